#pragma once
// The client binary started as a user starts it, on the browser wrapper, with a
// DevTools connection of the test's own to the browser the client started. The client
// picks its DevTools port and its settings port itself; both are read from its banner.
#include <memory>
#include <string>
#include <vector>

#include "harness/devtools_driver.hpp"
#include "harness/devtools_recorder.hpp"
#include "support/child_process.hpp"
#include "support/temp_dir.hpp"

namespace hxd::test {

struct ClientOptions {
  std::string url;      // -url, when not empty
  std::string profile;  // a fresh directory when empty
  std::vector<std::string> extraArgs;
  // Variables the client gets in its own environment ("NAME=value").
  std::vector<std::string> env;
  std::string program = HXD_CLIENT_BINARY;
  // With a recorder, the client reaches its browser through it.
  const DevtoolsRecorder* recorder = nullptr;
};

class Client {
 public:
  Client() : Client(ClientOptions{}) {}
  explicit Client(ClientOptions options);
  explicit Client(const std::string& url, const std::string& profile = {}, const DevtoolsRecorder* recorder = nullptr)
      : Client(ClientOptions{.url = url, .profile = profile, .recorder = recorder}) {}
  // An interrupt makes the client stop its browser and wait for it: nothing outlives a test.
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  ChildProcess& proc() { return *proc_; }
  const std::string& profile() const { return profile_; }
  // The DevTools port the client announced (the recorder's, with one).
  int debugPort() const { return debugPort_; }
  // The settings page's address the client announced; empty without the service.
  const std::string& settingsAddress() const { return settingsAddress_; }

  DevtoolsDriver& driver() { return *driver_; }
  util::Result<std::string> call(std::string_view method, std::optional<boost::json::value> params = {}) {
    return driver_->call(method, std::move(params));
  }
  std::vector<PageTarget> pages() { return driver_->pages(); }
  PageTarget appWindow() { return driver_->appWindow(); }
  Page attach(const std::string& targetId) { return driver_->attach(targetId); }
  // The app window, attached.
  Page app() { return attach(appWindow().id); }

 private:
  void connect(const ClientOptions& options);
  void stop();

  TempDir dir_;
  std::string profile_;
  std::unique_ptr<ChildProcess> proc_;
  int debugPort_ = 0;
  std::string settingsAddress_;
  std::unique_ptr<DevtoolsDriver> driver_;
};

}  // namespace hxd::test
