#pragma once
// Stands between the client and the browser's DevTools endpoint and records every
// message the client sends, for what a headless browser does not show (a window brought
// to the front looks no different). The client is given `port()` as its debug port and
// `browserWrapper()` as its browser, with the environment `browserEnv()`: the browser
// then listens on a port of its own, which only the recorder and the test use.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace hxd::test {

class DevtoolsRecorder {
 public:
  DevtoolsRecorder();
  ~DevtoolsRecorder();
  DevtoolsRecorder(const DevtoolsRecorder&) = delete;
  DevtoolsRecorder& operator=(const DevtoolsRecorder&) = delete;

  int port() const;
  int browserPort() const;
  static std::string browserWrapper();
  std::vector<std::string> browserEnv() const;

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
