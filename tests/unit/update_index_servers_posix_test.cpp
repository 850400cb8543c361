// Listings written by real web servers' automatic directory indexes. POSIX only: the
// servers are Debian's python3 and nginx.
#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <regex>

#include "platform/process.hpp"
#include "platform/system.hpp"
#include "support/nginx_server.hpp"
#include "support/temp_dir.hpp"
#include "update/release.hpp"

namespace hxd::update {
namespace {
using namespace std::chrono_literals;
using test::TempDir;

// The published tree of the example: version directories among things that are not.
void writeTree(const std::filesystem::path& root) {
  for (const char* d : {"0.0.60", "0.0.62", "0.0.61", "v0.0.63", "latest"}) {
    std::filesystem::create_directories(root / "linux" / d);
  }
  std::ofstream(root / "linux" / "0.0.61.zip") << "zip";
}

// A server process started by the test and ended, by its pid, with the test.
class ServerProcess {
 public:
  explicit ServerProcess(platform::ProcessSpec launchSpec) {
    // The process layer's copier of standard error may outlive this object.
    launchSpec.stderrSink = [out = out_](std::string_view bytes) {
      std::lock_guard lock(out->mu);
      out->text.append(bytes);
      out->cv.notify_all();
    };
    auto started = platform::startProcess(launchSpec);
    if (!started) throw std::runtime_error(started.error().text);
    process_ = *started;
  }
  ~ServerProcess() {
    process_->kill();
    (void)process_->wait();
  }
  // The first capture of `pattern` in the server's error output within `limit`.
  std::optional<std::string> awaitOutput(const std::regex& pattern, std::chrono::milliseconds limit) {
    std::unique_lock lock(out_->mu);
    std::smatch m;
    if (out_->cv.wait_for(lock, limit, [&] { return std::regex_search(out_->text, m, pattern); })) return m[1].str();
    return std::nullopt;
  }
  std::string output() {
    std::lock_guard lock(out_->mu);
    return out_->text;
  }

 private:
  struct Output {
    std::mutex mu;
    std::condition_variable cv;
    std::string text;
  };
  std::shared_ptr<Output> out_ = std::make_shared<Output>();
  std::shared_ptr<platform::Process> process_;
};

TEST(IndexServers, PythonHttpServerListing) {
  auto python = platform::lookPath("python3", platform::envOrEmpty("PATH"));
  if (!python) GTEST_SKIP() << "python3 is not installed";
  TempDir dir;
  writeTree(dir.path());
  // The server announces its port on standard output, which the process layer sends to
  // the null device; the shell moves it to standard error.
  ServerProcess server(
      {"/bin/sh",
       {"-c", "exec \"$0\" -u -m http.server --bind 127.0.0.1 --directory \"$1\" 0 1>&2", *python, dir.str()}});
  auto port = server.awaitOutput(std::regex("port ([0-9]+)"), 10s);
  ASSERT_TRUE(port) << server.output();

  auto got = listRemoteVersions("http://127.0.0.1:" + *port, "linux");
  ASSERT_TRUE(got) << got.error().text;
  EXPECT_EQ(*got, (std::vector<std::string>{"0.0.62", "0.0.61", "0.0.60"}));
}

TEST(IndexServers, NginxAutoindexListing) {
  if (!std::filesystem::exists(test::NginxServer::binary)) GTEST_SKIP() << "nginx is not installed";
  TempDir dir;
  writeTree(dir.path() / "www" / "cli");
  test::NginxServer nginx(dir.path(), "autoindex on;");

  auto got = listRemoteVersions(nginx.origin() + "/cli", "linux");
  ASSERT_TRUE(got) << got.error().text << "\n" << nginx.errorOutput();
  EXPECT_EQ(*got, (std::vector<std::string>{"0.0.62", "0.0.61", "0.0.60"}));
}

}  // namespace
}  // namespace hxd::update
