// DevTools round-trip benchmark of the client's connection, and a memory check under a
// flood of events nobody takes. Driven by cdp_roundtrip.sh, which compares the figures
// with a Node.js client against the same browser in the same run.
//   cdp_roundtrip roundtrip <ws address> <commands>   one JSON line of figures
//   cdp_roundtrip flood <events>                      resident memory while flooded
#include <sys/resource.h>

#include <algorithm>
#include <boost/json.hpp>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "cdp/connection.hpp"
#include "support/fake_browser.hpp"
#include "util/json.hpp"

namespace {
using namespace hxd;
using clock_type = std::chrono::steady_clock;
namespace bj = boost::json;

double cpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

long peakRssKb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

long currentRssKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

double percentile(std::vector<double>& sorted, double p) {
  std::size_t i = std::min(sorted.size() - 1, std::size_t(double(sorted.size()) * p / 100));
  return sorted[i];
}

[[noreturn]] void die(const std::string& text) {
  std::fprintf(stderr, "cdp_roundtrip: %s\n", text.c_str());
  std::exit(1);
}

std::string pageSession(cdp::cdp& conn) {
  auto targets = conn.call("Target.getTargets");
  if (!targets) die(targets.error().text);
  auto doc = util::json::parse(*targets);
  const bj::value* list = doc ? util::json::member(*doc, "targetInfos") : nullptr;
  if (!list || !list->is_array()) die("no targetInfos");
  for (const auto& t : list->get_array()) {
    if (util::json::memberString(t, "type") != "page") continue;
    auto attached = conn.call("Target.attachToTarget",
                              bj::value{{"targetId", *util::json::memberString(t, "targetId")}, {"flatten", true}});
    if (!attached) die(attached.error().text);
    auto reply = util::json::parse(*attached);
    if (!reply) die(reply.error().text);
    return util::json::memberString(*reply, "sessionId").value_or("");
  }
  die("no page target");
}

void timedCalls(cdp::cdp& conn, const std::string& session, int n, std::vector<double>& latencies) {
  for (int i = 0; i < n; ++i) {
    auto start = clock_type::now();
    auto r = conn.call("Runtime.evaluate", bj::value{{"expression", "1+1"}, {"returnByValue", true}}, session);
    if (!r) die(r.error().text);
    latencies.push_back(std::chrono::duration<double, std::micro>(clock_type::now() - start).count());
  }
}

int roundtrip(const std::string& address, int count) {
  auto dialed = cdp::dialCDP(address);
  if (!dialed) die(dialed.error().text);
  auto conn = *dialed;
  std::string session = pageSession(*conn);
  std::vector<double> warm;
  timedCalls(*conn, session, std::min(1000, count), warm);

  std::vector<double> seqLat;
  seqLat.reserve(count);
  double cpu0 = cpuSeconds();
  auto t0 = clock_type::now();
  timedCalls(*conn, session, count, seqLat);
  double seconds = std::chrono::duration<double>(clock_type::now() - t0).count();
  double seqCpuUs = (cpuSeconds() - cpu0) * 1e6 / count;
  double seqRate = count / seconds;

  constexpr int threads = 8;
  std::vector<std::vector<double>> perThread(threads);
  cpu0 = cpuSeconds();
  t0 = clock_type::now();
  {
    std::vector<std::jthread> workers;
    for (int t = 0; t < threads; ++t) {
      perThread[t].reserve(count / threads);
      workers.emplace_back([&, t] { timedCalls(*conn, session, count / threads, perThread[t]); });
    }
  }
  seconds = std::chrono::duration<double>(clock_type::now() - t0).count();
  double parCpuUs = (cpuSeconds() - cpu0) * 1e6 / count;
  double parRate = count / seconds;
  std::vector<double> parLat;
  for (auto& v : perThread) parLat.insert(parLat.end(), v.begin(), v.end());

  std::sort(seqLat.begin(), seqLat.end());
  std::sort(parLat.begin(), parLat.end());
  std::printf(
      "{\"client\":\"cpp\",\"seqRate\":%.1f,\"parRate\":%.1f,\"seqP50\":%.1f,\"seqP99\":%.1f,\"parP50\":%.1f,"
      "\"parP99\":%.1f,\"seqCpuUs\":%.2f,\"parCpuUs\":%.2f,\"peakRssKb\":%ld}\n",
      seqRate, parRate, percentile(seqLat, 50), percentile(seqLat, 99), percentile(parLat, 50), percentile(parLat, 99),
      seqCpuUs, parCpuUs, peakRssKb());
  return 0;
}

int flood(long events) {
  test::FakeBrowser fake;
  fake.setResponder(test::FakeBrowser::emptyResults());
  cdp::ConnectionLimits limits;
  limits.replyLimit = std::chrono::minutes(5);
  auto dialed = cdp::dialCDP(fake.address(), limits);
  if (!dialed) die(dialed.error().text);
  auto conn = *dialed;
  const std::string unrouted = test::FakeBrowser::event(
      "Network.dataReceived", R"({"requestId":"1000.1","timestamp":1.5,"dataLength":512,"encodedDataLength":0})",
      "4A6E5F2C8B1D9E3F");
  const std::string overflow = test::FakeBrowser::event("Page.frameNavigated", R"({"frame":{"id":"F","url":"x"}})");
  auto pass = [&](const std::string& frame, long n) {
    fake.flood(frame, std::size_t(n));
    // The reply comes after the flood, so it proves every event has been read.
    if (auto r = conn->call("Sync.point"); !r) die(r.error().text);
  };
  long tenth = events / 10;
  pass(unrouted, tenth);
  long rssUnroutedTenth = currentRssKb();
  pass(unrouted, events - tenth);
  long rssUnroutedAll = currentRssKb();
  // Events routed to a general queue that nobody drains: it fills once, then drops.
  pass(overflow, tenth);
  long rssGeneralTenth = currentRssKb();
  pass(overflow, events - tenth);
  long rssGeneralAll = currentRssKb();
  std::printf(
      "{\"events\":%ld,\"unroutedAfterTenthKb\":%ld,\"unroutedAfterAllKb\":%ld,\"generalAfterTenthKb\":%ld,"
      "\"generalAfterAllKb\":%ld,\"queued\":%zu}\n",
      events, rssUnroutedTenth, rssUnroutedAll, rssGeneralTenth, rssGeneralAll, conn->events().size());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 3 && args[0] == "roundtrip") return roundtrip(args[1], std::stoi(args[2]));
  if (args.size() == 2 && args[0] == "flood") return flood(std::stol(args[1]));
  std::fprintf(stderr, "usage: cdp_roundtrip roundtrip <ws address> <commands> | flood <events>\n");
  return 2;
}
