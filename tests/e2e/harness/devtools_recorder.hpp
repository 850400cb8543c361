#pragma once
// Stands between the client and the browser's DevTools endpoint and records every
// message the client sends, for what a headless browser does not show (a window brought
// to the front looks no different). The client is given `port()` as its debug port and
// `browserWrapper()` as its browser: the browser then listens on a port of its own
// choosing, which it names in its profile, and which only the recorder and the test use.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace hxd::test {

class DevtoolsRecorder {
 public:
  // For the client that runs on `profile`.
  explicit DevtoolsRecorder(std::string profile);
  ~DevtoolsRecorder();
  DevtoolsRecorder(const DevtoolsRecorder&) = delete;
  DevtoolsRecorder& operator=(const DevtoolsRecorder&) = delete;

  int port() const;
  // The browser's own port, once it names one within `limit`; throws std::runtime_error
  // otherwise.
  int browserPort(std::chrono::milliseconds limit) const;
  static std::string browserWrapper();

  // From now on the browser answers the client's commands of `method` with an error, as a
  // browser without it would: the recorder passes them on under a name no browser knows.
  void refuse(const std::string& method);

  // The client's messages so far (DevTools commands as sent), oldest first.
  std::vector<std::string> sent() const;
  // True once `done` holds over the messages so far; false after `limit`.
  bool waitUntil(const std::function<bool(const std::vector<std::string>&)>& done,
                 std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace hxd::test
