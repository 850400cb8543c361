// Settings service under load (not part of the test run): wrk against /api/version with
// 64 connections, against the same wrk on a static file of the same size from nginx on
// loopback in the same run. Prints requests per second as a ratio, wrk's errors, and the
// service's threads and resident memory before, right after and a while after each
// round, so that growth shows. Linux only; run through settings_service.sh.
#include "settings/settings_service.hpp"

#include <boost/asio.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "platform/process.hpp"
#include "rows.hpp"
#include "settings/server_conf.hpp"
#include "support/nginx_conf.hpp"
#include "update/updater.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Matches the name with its colon at the start of a line, so a longer name with the same beginning
// does not match. std::atol skips the blanks and stops at a unit such as kB. The result is -1 when
// the field is absent.
long statusField(const std::string& name) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(name + ":")) return std::atol(line.c_str() + name.size() + 1);
  }
  return -1;
}
long threads() { return statusField("Threads"); }
long rssKiB() { return statusField("VmRSS"); }

// Port 0 lets the kernel choose. The acceptor closes on return, which leaves the port free for
// nginx to bind.
int freePort() {
  boost::asio::io_context ioc;
  boost::asio::ip::tcp::acceptor a(ioc, {boost::asio::ip::address_v4::loopback(), 0});
  return a.local_endpoint().port();
}

// Uses the error_code form, so a refused connection gives false instead of an exception. The
// probe's connection closes on return.
bool accepts(int port) {
  boost::asio::io_context ioc;
  boost::asio::ip::tcp::socket s(ioc);
  boost::system::error_code ec;
  s.connect({boost::asio::ip::address_v4::loopback(), static_cast<unsigned short>(port)}, ec);
  return !ec;
}

// A file that cannot be opened gives an empty string.
std::string readFile(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The rate stays 0 when wrk's output has no such line.
struct wrkResult {
  double requestsPerSecond = 0;
  std::string errors;  // wrk's error lines, empty when none
};

// Blocks for the length of the run. The command goes through a shell, so neither the URL nor the
// path may hold a single quote. Output and error text both land in `out`, which is overwritten by
// each run and can be read again afterwards.
wrkResult runWrk(const std::string& url, int seconds, const fs::path& out) {
  const std::string command =
      "wrk -t2 -c64 -d" + std::to_string(seconds) + "s --latency '" + url + "' > '" + out.string() + "' 2>&1";
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "wrk failed:\n%s\n", readFile(out).c_str());
    std::exit(1);
  }
  const std::string text = readFile(out);
  wrkResult r;
  std::smatch m;
  if (std::regex_search(text, m, std::regex(R"(Requests/sec:\s+([0-9.]+))"))) r.requestsPerSecond = std::stod(m[1]);
  // Copies each error line from its marker to the end of the line, so twelve bad answers become
  // "Non-2xx or 3xx responses: 12; ". On a last line without a line break, substr stops at the end
  // of the text.
  for (const char* marker : {"Socket errors", "Non-2xx"}) {
    if (auto at = text.find(marker); at != std::string::npos)
      r.errors += text.substr(at, text.find('\n', at) - at) + "; ";
  }
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 30;
  // The process id keeps runs at the same time out of each other's directories.
  const fs::path dir = fs::temp_directory_path() / ("hxd-settings-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir / "www" / "cli" / "linux" / "0.0.61");
  fs::create_directories(dir / "temp");

  // nginx serves the baseline file and the download tree the one release check reads.
  const int nginxPort = freePort();
  // A directory listing with one link. Its version equals the one the updater is given below, so
  // the check is offered nothing newer.
  std::ofstream(dir / "www" / "cli" / "linux" / "index.html") << "<a href=\"0.0.61/\">0.0.61/</a>\n";
  std::ofstream(dir / "nginx.conf") << hxd::test::nginxConf(dir, nginxPort, "", 1024);
  auto nginx = hxd::platform::startProcess(
      {"/usr/sbin/nginx", {"-e", "stderr", "-p", dir.string(), "-c", (dir / "nginx.conf").string()}, nullptr});
  if (!nginx) {
    std::fprintf(stderr, "nginx: %s\n", nginx.error().text.c_str());
    return 1;
  }
  // Polls for up to 500 x 10 ms = 5 s, since nginx needs a moment after its start before it
  // listens.
  for (int i = 0; i < 500 && !accepts(nginxPort); ++i) std::this_thread::sleep_for(10ms);
  // Goes into the environment before the updater and the server exist, because setenv must not run
  // while another thread may read the environment.
  const std::string nginxBase = "http://127.0.0.1:" + std::to_string(nginxPort);
  ::setenv("HALVIX_DESKTOP_UPDATE_URL", (nginxBase + "/cli").c_str(), 1);

  hxd::settings::serverConf conf((dir / "config.json").string(), {}, "http://127.0.0.1:8081");
  hxd::update::updater upd("0.0.61");
  auto server = hxd::settings::settingsServer::bind(0, 1);
  server->start(std::make_shared<const hxd::settings::settingsHandler>(
      hxd::settings::settingsHandler{conf, upd, [](std::string) {}, server->address()}));

  // The baseline serves the same bytes as a static file.
  upd.check();
  // Written from the state after check(), since the check may change that state and so the size of
  // the answer being compared.
  std::ofstream(dir / "www" / "version.json") << hxd::update::writeJSON(upd.state());

  std::printf("wrk -t2 -c64 -d%ds on loopback; baseline: nginx (1 worker), a static file of the same size\n", seconds);
  // Measured first, while the service has no load.
  wrkResult base = runWrk(nginxBase + "/version.json", seconds, dir / "wrk-nginx.txt");
  std::printf("baseline nginx:        %.0f requests/s %s\n", base.requestsPerSecond,
              base.errors.empty() ? "(no errors)" : base.errors.c_str());

  // The reference for both rounds, taken with the service running but before its first request
  // from wrk.
  const long threads0 = threads(), rss0 = rssKiB();
  std::printf("service before:        %ld threads, %ld KiB resident\n", threads0, rss0);
  double lastRate = 0;
  long lastGrowth = 0;
  // Two rounds tell warm-up from a leak: memory taken once appears in the first round only, a leak
  // adds to it again in the second.
  for (int round = 1; round <= 2; ++round) {
    wrkResult ours = runWrk(server->address() + "/api/version", seconds, dir / "wrk-service.txt");
    // Read at once, before the wait below gives connection threads up to 200 x 10 ms = 2 s to end.
    const long threadsEnd = threads(), rssEnd = rssKiB();
    // Connection threads end as soon as wrk's connections close.
    for (int i = 0; i < 200 && threads() > threads0; ++i) std::this_thread::sleep_for(10ms);
    std::printf("service round %d:       %.2f x baseline (%.0f requests/s) %s\n", round,
                ours.requestsPerSecond / base.requestsPerSecond, ours.requestsPerSecond,
                ours.errors.empty() ? "(no errors)" : ours.errors.c_str());
    std::printf("  at wrk's end:        %ld threads, %ld KiB resident\n", threadsEnd, rssEnd);
    std::this_thread::sleep_for(2s);
    const long threadsLater = threads(), rssLater = rssKiB();
    std::printf("  2 s later:           %ld threads, %ld KiB resident (%+ld KiB since before)\n", threadsLater,
                rssLater, rssLater - rss0);
    // Overwritten each round, so the rows below report the second one, after warm-up.
    lastRate = ours.requestsPerSecond;
    lastGrowth = rssLater - rss0;
  }
  hxd::bench::row("settings service, requests per second (64 connections)", "/s", lastRate, "nginx, static file",
                  base.requestsPerSecond);
  hxd::bench::row("settings service, resident memory growth after load", "MiB", double(lastGrowth) / 1024, "-", 0);
  std::printf("latency, last service round:\n%s", readFile(dir / "wrk-service.txt").c_str());

  // The service stops first, while the updater and settings its handler was built from still
  // exist. nginx is then killed and waited for, so that no process uses the directory when it is
  // removed.
  server.reset();
  (*nginx)->kill();
  (void)(*nginx)->wait();
  fs::remove_all(dir);
  return 0;
}
