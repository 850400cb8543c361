/*
 * Starts the client binary and learns from its printed banner which ports it chose, then connects
 * a DevTools driver to its browser. Nothing can be read before the banner's last line has
 * appeared, so connect() waits for that first. The destructor and a failed start share stop(),
 * which signals a client only if it still runs.
 */
#include "harness/client_under_test.hpp"

#include <signal.h>

#include <stdexcept>

#include "harness/browser_under_test.hpp"
#include "harness/test_desktop.hpp"

namespace hxd::test {
using namespace std::chrono_literals;

Client::Client(ClientOptions options) : profile_(options.profile.empty() ? dir_ / "profile" : options.profile) {
  std::vector<std::string> args{"-chrome", options.recorder ? DevtoolsRecorder::browserWrapper() : chromiumWrapper(),
                                "-profile", profile_};
  if (options.recorder) args.insert(args.end(), {"-port", std::to_string(options.recorder->port())});
  if (!options.url.empty()) args.insert(args.end(), {"-url", options.url});
  args.insert(args.end(), options.extraArgs.begin(), options.extraArgs.end());
  proc_ = std::make_unique<ChildProcess>(options.program, args, options.env);
  try {
    connect(options);
  } catch (...) {
    // The destructor will not run after this throw, so the started client is ended here.
    stop();
    throw;
  }
}

void Client::connect(const ClientOptions& options) {
  // The banner is written at once; its last line names the profile.
  if (!proc_->waitForOutput("  用户目录: " + profile_ + "\n", 30s)) {
    throw std::runtime_error("no banner: " + proc_->out() + proc_->err());
  }
  const std::string banner = proc_->out();
  debugPort_ = std::stoi(lineAfter(banner, "  调试端口: "));
  const std::string settings = lineAfter(banner, "  设置页:   ");
  settingsAddress_ = settings.substr(0, settings.find("（"));
  // With a recorder the announced port is the recorder's, so the driver asks it for the browser's
  // own.
  const int browserPort = options.recorder ? options.recorder->browserPort(30s) : debugPort_;
  driver_ = std::make_unique<DevtoolsDriver>(browserPort);
}

Client::~Client() { stop(); }

void Client::stop() {
  if (!proc_->waitFor(0ms)) {
    proc_->signal(SIGTERM);
    proc_->waitFor(30s);
  }
}

}  // namespace hxd::test
