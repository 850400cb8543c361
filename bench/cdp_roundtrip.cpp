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
#include <latch>
#include <memory>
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

// User plus system time of the whole process, all threads together, so the connection's I/O thread
// and the calling threads both count towards the cost of a command.
double cpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The high-water mark of the process's whole life, in KiB on Linux. It never falls, so it suits
// one reading at the end; flood compares moments and therefore uses currentRssKb.
long peakRssKb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// std::stol skips the blanks after the colon and stops at the unit, leaving the number of KiB.
// Without a VmRSS line the result is -1.
long currentRssKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// Needs an ascending, non-empty vector. With 1000 samples p = 99 picks index 990; the std::min
// keeps p = 100, which would give 1000, on the last index 999.
double percentile(std::vector<double>& sorted, double p) {
  std::size_t i = std::min(sorted.size() - 1, std::size_t(double(sorted.size()) * p / 100));
  return sorted[i];
}

// Being noreturn, it lets callers dereference a result right after the failed check, and lets
// pageSession end without a return value.
[[noreturn]] void die(const std::string& text) {
  std::fprintf(stderr, "cdp_roundtrip: %s\n", text.c_str());
  std::exit(1);
}

// Attaches to the first target of type "page" and returns the session id that later commands
// carry. With "flatten" the browser sends that session's messages over this same connection,
// tagged with the id, so no second socket is needed.
std::string pageSession(cdp::cdp& conn) {
  auto targets = conn.call("Target.getTargets");
  if (!targets) die(targets.error().text);
  auto doc = util::json::parse(*targets);
  const bj::value* list = doc ? util::json::member(*doc, "targetInfos") : nullptr;
  if (!list || !list->is_array()) die("no targetInfos");
  for (const auto& t : list->get_array()) {
    // A target without a "type" compares unequal to "page" as well, so it is skipped too.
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

// One command in flight at a time per caller: the next is sent only after the blocking call
// returns. Each latency, in microseconds, runs from building the parameters to having the reply in
// hand.
void timedCalls(cdp::cdp& conn, const std::string& session, int n, std::vector<double>& latencies) {
  for (int i = 0; i < n; ++i) {
    auto start = clock_type::now();
    auto r = conn.call("Runtime.evaluate", bj::value{{"expression", "1+1"}, {"returnByValue", true}}, session);
    if (!r) die(r.error().text);
    latencies.push_back(std::chrono::duration<double, std::micro>(clock_type::now() - start).count());
  }
}

// Commands in `chains` chains on the connection's I/O thread, each sending its next
// command from the reply to its last with `send`: the shape of a Node.js client's
// promise chains, and of the client's own hot paths (paused requests, the cookie bridge).
void chainedCalls(cdp::cdp& conn, const std::string& session, int chains, int perChain, std::vector<double>& latencies) {
  // One chain's state. It holds references into chainedCalls and its callers, so it must not
  // outlive done.wait(). With `left` = 3, next() sends three commands and its fourth call counts
  // the latch down, which is after the last latency was stored.
  struct Chain {
    cdp::cdp& conn;
    const std::string& session;
    std::vector<double>& latencies;  // touched on the I/O thread only, until `done`
    std::latch& done;
    int left;
    clock_type::time_point start{};
    void next() {
      if (left-- == 0) return done.count_down();
      start = clock_type::now();
      conn.send("Runtime.evaluate", bj::value{{"expression", "1+1"}, {"returnByValue", true}}, session,
                [this](util::Result<std::string> r) {
                  if (!r) die(r.error().text);
                  latencies.push_back(std::chrono::duration<double, std::micro>(clock_type::now() - start).count());
                  next();
                });
    }
  };
  std::latch done(chains);
  // The reply handlers capture `this`, so a chain's address must stay fixed; through the pointers,
  // growth of the vector does not move the chains.
  std::vector<std::unique_ptr<Chain>> all;
  for (int c = 0; c < chains; ++c) all.push_back(std::make_unique<Chain>(Chain{conn, session, latencies, done, perChain}));
  // The first command of each chain is sent from this thread, the later ones from the reply
  // handlers. Early chains may already be running while the rest are started.
  for (auto& chain : all) chain->next();
  // Keeps the chains and the latch alive until the last reply, and makes the handlers' writes to
  // `latencies` visible to the caller.
  done.wait();
}

// Commands per second, CPU microseconds per command, and latency percentiles in microseconds.
struct Phase {
  double rate = 0, cpuUs = 0, p50 = 0, p99 = 0;
};

// Runs one body and turns its totals into figures per command: 20,000 commands in 4 s give a rate
// of 5000, and 0.6 s of CPU gives 30 us each. `count` must be above zero and the body must append
// at least one latency.
template <typename Body>
Phase timedPhase(int count, Body body) {
  std::vector<double> latencies;
  latencies.reserve(count);
  double cpu0 = cpuSeconds();
  auto t0 = clock_type::now();
  body(latencies);
  double seconds = std::chrono::duration<double>(clock_type::now() - t0).count();
  std::sort(latencies.begin(), latencies.end());
  return {count / seconds, (cpuSeconds() - cpu0) * 1e6 / count, percentile(latencies, 50), percentile(latencies, 99)};
}

int roundtrip(const std::string& address, int count) {
  auto dialed = cdp::dialCDP(address);
  if (!dialed) die(dialed.error().text);
  auto conn = *dialed;
  std::string session = pageSession(*conn);
  std::vector<double> warm;
  // Up to 1000 commands whose latencies are thrown away, so that first-use costs stay out of the
  // measured phases.
  timedCalls(*conn, session, std::min(1000, count), warm);

  constexpr int callers = 8;
  Phase seq = timedPhase(count, [&](std::vector<double>& lat) { timedCalls(*conn, session, count, lat); });
  // Eight blocking callers share one connection, each writing to a vector of its own, so no lock
  // is needed. Use a count divisible by 8: 20,000 gives 2500 per caller, and timedPhase divides by
  // the full count.
  Phase par = timedPhase(count, [&](std::vector<double>& lat) {
    std::vector<std::vector<double>> perThread(callers);
    {
      // The jthreads join when this block ends, so every vector is complete before the merge
      // below.
      std::vector<std::jthread> workers;
      for (int t = 0; t < callers; ++t) {
        perThread[t].reserve(count / callers);
        workers.emplace_back([&, t] { timedCalls(*conn, session, count / callers, perThread[t]); });
      }
    }
    for (auto& v : perThread) lat.insert(lat.end(), v.begin(), v.end());
  });
  Phase seqChain = timedPhase(count, [&](std::vector<double>& lat) { chainedCalls(*conn, session, 1, count, lat); });
  Phase parChain =
      timedPhase(count, [&](std::vector<double>& lat) { chainedCalls(*conn, session, callers, count / callers, lat); });

  std::printf(
      "{\"client\":\"cpp\",\"seqRate\":%.1f,\"parRate\":%.1f,\"seqP50\":%.1f,\"seqP99\":%.1f,\"parP50\":%.1f,"
      "\"parP99\":%.1f,\"seqCpuUs\":%.2f,\"parCpuUs\":%.2f,\"seqChainRate\":%.1f,\"parChainRate\":%.1f,"
      "\"seqChainCpuUs\":%.2f,\"parChainCpuUs\":%.2f,\"peakRssKb\":%ld}\n",
      seq.rate, par.rate, seq.p50, seq.p99, par.p50, par.p99, seq.cpuUs, par.cpuUs, seqChain.rate, parChain.rate,
      seqChain.cpuUs, parChain.cpuUs, peakRssKb());
  return 0;
}

// Sends the same number of events of two kinds and reads resident memory after a tenth and after
// all of them. If memory is bounded, the two readings of a kind stay close; if events pile up, the
// second is far higher.
int flood(long events) {
  test::FakeBrowser fake;
  fake.setResponder(test::FakeBrowser::emptyResults());
  cdp::ConnectionLimits limits;
  // The reply to Sync.point waits behind the whole flood, so a short limit could fail the call
  // when many events are asked for.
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
  // 1000 events are split into 100 and 900, so the second reading stands for ten times the events
  // of the first.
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

// A known word with the wrong number of arguments also ends at the usage text, with exit code 2.
int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 3 && args[0] == "roundtrip") return roundtrip(args[1], std::stoi(args[2]));
  if (args.size() == 2 && args[0] == "flood") return flood(std::stol(args[1]));
  std::fprintf(stderr, "usage: cdp_roundtrip roundtrip <ws address> <commands> | flood <events>\n");
  return 2;
}
