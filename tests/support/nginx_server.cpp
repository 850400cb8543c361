/*
 * Starts nginx as a child process and returns from the constructor only once its port accepts a
 * connection. An attempt picks a free port, writes the configuration for it, launches nginx and
 * polls; an attempt that times out is killed and the next uses a newly picked port. The child's
 * error output goes into a buffer under a mutex, which the process layer's callback fills and
 * errorOutput() copies.
 */
#include "support/nginx_server.hpp"

#include <boost/asio.hpp>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "platform/process.hpp"
#include "support/nginx_conf.hpp"
#include "support/wait_until.hpp"

namespace hxd::test {
namespace {
namespace net = boost::asio;

// Binds port 0 so that the system picks, then releases the port on return. The number is free at
// that moment but not reserved.
int freePort() {
  net::io_context ioc;
  net::ip::tcp::acceptor a(ioc, {net::ip::make_address("127.0.0.1"), 0});
  return a.local_endpoint().port();
}

bool accepts(int port) {
  net::io_context ioc;
  net::ip::tcp::socket s(ioc);
  boost::system::error_code ec;
  s.connect({net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)}, ec);
  return !ec;
}

// Shared with the process layer's copier of standard error, which may outlive the server.
struct Output {
  std::mutex mu;
  std::string text;
};

}  // namespace

struct NginxServer::Run {
  std::shared_ptr<Output> output = std::make_shared<Output>();
  std::shared_ptr<platform::Process> process;
  // The kill comes first because nginx runs in the foreground and would not end by itself for
  // wait() to return. process is null when the launch failed.
  ~Run() {
    if (process) {
      process->kill();
      (void)process->wait();
    }
  }
};

NginxServer::NginxServer(const std::filesystem::path& dir, std::string_view serverLines, int workerConnections) {
  using namespace std::chrono_literals;
  std::filesystem::create_directories(dir / "temp");
  // nginx cannot report a port chosen by the system: take a free one, and another if it
  // was taken in between.
  for (int attempt = 0; attempt < 3; ++attempt) {
    port_ = freePort();
    const auto conf = dir / "nginx.conf";
    // The unnamed stream is closed at the end of this statement, so the file is complete before
    // nginx reads it.
    std::ofstream(conf) << nginxConf(dir, port_, serverLines, workerConnections);
    auto run = std::make_unique<Run>();
    platform::ProcessSpec launch{binary, {"-e", "stderr", "-p", dir.string(), "-c", conf.string()}, nullptr};
    launch.stderrSink = [out = run->output](std::string_view bytes) {
      std::lock_guard lock(out->mu);
      out->text.append(bytes);
    };
    auto started = platform::startProcess(launch);
    // A failed launch throws at once. Only an nginx that does not accept within 5 seconds is tried
    // again, so three attempts can take about 15 seconds.
    if (!started) throw std::runtime_error("nginx: " + started.error().text);
    run->process = *started;
    if (waitUntil([&] { return accepts(port_); }, 5s, 10ms)) {
      // Only a run that accepts is kept. Otherwise `run` is destroyed here, ending its process
      // before the next attempt rewrites the configuration.
      run_ = std::move(run);
      return;
    }
  }
  throw std::runtime_error("nginx did not start accepting connections");
}

NginxServer::~NginxServer() = default;

std::string NginxServer::errorOutput() const {
  std::lock_guard lock(run_->output->mu);
  return run_->output->text;
}

}  // namespace hxd::test
