// One normalisation pass and one mirror pass over a jar of 10,000 cookies, answered by
// an in-process browser stand-in, against the cost of only parsing that jar's JSON.
// Prints client CPU per pass as a ratio to that baseline and the live heap before and
// after many passes (growth should be nil once the mirror table is filled).
#include <atomic>
#include <boost/json/monotonic_resource.hpp>
#include <boost/json/parse.hpp>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <new>
#include <string>

#include "cdp/connection.hpp"
#include "rows.hpp"
#include "settings/server_conf.hpp"
#include "supervise/cookie_tasks.hpp"
#include "util/json.hpp"

namespace {
// Sum of the sizes asked for and not yet freed, without the 16-byte prefix or malloc's own
// overhead. It is atomic because any thread may allocate, and constant-initialised, so allocations
// made during static initialisation count too.
std::atomic<long long> liveBytes{0};
// Only ever rises; a difference between two readings gives the allocations in between.
std::atomic<long long> allocations{0};
}  // namespace

// Every allocation carries its size in front so the live heap can be counted exactly.
void* operator new(std::size_t n) {
  // The size itself needs fewer bytes, but the prefix is 16 so that the returned pointer keeps the
  // 16-byte alignment malloc gives on common 64-bit platforms. Array new reaches this function
  // through its default definition.
  void* p = std::malloc(n + 16);
  if (!p) throw std::bad_alloc();
  *static_cast<std::size_t*>(p) = n;
  liveBytes += static_cast<long long>(n);
  ++allocations;
  return static_cast<char*>(p) + 16;
}
// Steps back over the prefix to the pointer malloc returned, which is the one std::free needs. It
// works only on memory from the operator new above. Null has no prefix, hence the early return.
void operator delete(void* p) noexcept {
  if (!p) return;
  char* base = static_cast<char*>(p) - 16;
  liveBytes -= static_cast<long long>(*reinterpret_cast<std::size_t*>(base));
  std::free(base);
}
// The stored size is used instead of the one passed in, so both forms of delete count alike.
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

namespace hxd {
namespace {
namespace bj = boost::json;

// Answers from memory on the caller's thread, so the measured CPU holds no socket or browser work.
// The jar never changes: a cookie that is set is counted but not stored, and every pass sees the
// same input.
class benchBrowser : public hxd::cdp::cdp {
 public:
  std::string jar;
  // JSON text of the application list, handed out as the string result of Runtime.evaluate.
  std::string apps;
  long long setCookies = 0;

  // Returning `jar` copies it, so each pass pays for one copy of the reply; the parse baselines
  // make the same copy to stay comparable.
  util::Result<std::string> call(std::string_view method, std::optional<bj::value>, std::string_view) override {
    if (method == "Storage.getCookies") return jar;
    if (method == "Runtime.evaluate") {
      return util::json::write(bj::object{{"result", bj::object{{"type", "string"}, {"value", apps}}}});
    }
    // Whatever is neither of the two reads above counts as one cookie sent.
    ++setCookies;
    return std::string(R"({"success":true})");
  }
  // The handler runs before send returns, so all replies of a pass have been delivered by the time
  // its last send is over.
  void send(std::string_view method, std::optional<bj::value> params, std::string_view sessionId,
            hxd::cdp::ReplyHandler onReply) override {
    auto result = call(method, std::move(params), sessionId);
    if (onReply) onReply(std::move(result));
  }
  void handleOnReader(std::string, hxd::cdp::EventHandler) override {}
  util::Signal& Dead() override { return dead_; }
  util::BoundedQueue<hxd::cdp::cdpEvent>& events() override { return events_; }

 private:
  util::Signal dead_;
  util::BoundedQueue<hxd::cdp::cdpEvent> events_{1};
};

// A jar in the browser's own shape. `foreignSameSite` is what the foreign cookies carry.
std::string makeJar(int count, const char* foreignSameSite) {
  bj::array cookies;
  for (int i = 0; i < count; ++i) {
    std::string domain;
    const char* sameSite = foreignSameSite;
    switch (i % 10) {
      case 0:
        domain = "localhost";
        sameSite = "Lax";
        break;
      case 1:
        domain = ".srv.example.com";
        sameSite = "Lax";
        break;
      case 2:
        domain = "app" + std::to_string(i % 5) + ".apps.test";
        break;  // sites of the proxied apps
      default:
        domain = ".site" + std::to_string(i % 997) + ".example.org";
    }
    // The fields vary by index but agree with each other: cookie 8 is a session cookie with expiry
    // -1 and path "/", cookie 9 is persistent, expires at 1893456009.25 and has path "/some/path".
    bj::object c{{"name", "cookie_" + std::to_string(i)},
                 {"value", "v" + std::to_string(i * 7919) + "_abcdefghijklmnopqrstuvwxyz0123456789"},
                 {"domain", domain},
                 {"path", i % 3 ? "/" : "/some/path"},
                 {"expires", i % 4 ? 1893456000.25 + i : -1.0},
                 {"size", 64},
                 {"httpOnly", i % 2 == 0},
                 {"secure", true},
                 {"session", i % 4 == 0},
                 {"priority", "Medium"},
                 {"sourceScheme", "Secure"},
                 {"sourcePort", 443}};
    // An empty string leaves the member out altogether instead of writing an empty value.
    if (*sameSite) c["sameSite"] = sameSite;
    cookies.push_back(std::move(c));
  }
  return util::json::write(bj::object{{"cookies", std::move(cookies)}});
}

// std::clock measures processor time of the process, so time spent waiting or preempted does not
// count.
double cpuMs() { return 1000.0 * static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

// Mean CPU milliseconds per run. `runs` must be at least 1, as it is the divisor.
template <typename F>
double perRun(int runs, F f) {
  double start = cpuMs();
  for (int i = 0; i < runs; ++i) f();
  return (cpuMs() - start) / runs;
}

}  // namespace
}  // namespace hxd

int main(int argc, char** argv) {
  using namespace hxd;
  const int cookies = argc > 1 ? std::atoi(argv[1]) : 10000;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 30;
  settings::serverConf conf("", {}, "https://srv.example.com:8443/");
  supervise::SessionAccessor session = [] { return std::string("MAIN"); };

  benchBrowser b;
  b.apps = R"([{"id":"one","host":"app0.apps.test"},{"id":"two","host":"www.apps.test"},)"
           R"({"id":"three","host":"app3.apps.test"},{"id":"four","host":"other.test"},{"id":"five","host":"x.y.z"}])";
  b.jar = makeJar(cookies, "None");

  // The parsed tree is destroyed inside the lambda, so the baseline includes freeing it.
  const double parse = perRun(runs, [&] {
    std::string copy = b.jar;  // the browser stand-in hands over a copy too
    auto v = util::json::parse(copy);
    if (!v) std::abort();
  });

  // The arena is declared before the value, so it is destroyed after it; the value's memory lies
  // in the arena. The whole tree is released in one go instead of node by node.
  const double parseArena = perRun(runs, [&] {
    std::string copy = b.jar;
    bj::monotonic_resource arena;
    boost::system::error_code ec;
    auto v = bj::parse(copy, ec, &arena);
    if (ec) std::abort();
  });

  // Steady state: foreign cookies are already SameSite None, nothing to send.
  const double normalizeQuiet = perRun(runs, [&] { supervise::normalizePass(b, session, conf); });
  // A total over all runs, not a mean, so a single needless send in any run shows up.
  const long long quietSets = b.setCookies;

  // Carried from pass to pass: the first mirror pass fills it and the later ones compare against
  // it. A fresh table for each run would make every pass a first one.
  supervise::MirrorTable table;
  b.setCookies = 0;
  // Timed once only, because a second run would already find the table filled.
  const double mirrorFirst = perRun(1, [&] { supervise::mirrorPass(b, session, conf, table); });
  const long long firstSets = b.setCookies;
  b.setCookies = 0;
  const double mirrorQuiet = perRun(runs, [&] { supervise::mirrorPass(b, session, conf, table); });
  const long long quietMirrorSets = b.setCookies;

  // Growth: the same passes many times over, live heap compared before and after.
  supervise::normalizePass(b, session, conf);
  // One more pair before the readings, so that whatever the passes keep for good is in place and
  // only later additions count as growth.
  supervise::mirrorPass(b, session, conf, table);
  const long long liveBefore = liveBytes.load();
  const long long allocBefore = allocations.load();
  for (int i = 0; i < runs; ++i) {
    supervise::normalizePass(b, session, conf);
    supervise::mirrorPass(b, session, conf, table);
  }
  const long long growth = liveBytes.load() - liveBefore;
  const double allocsPerPair = static_cast<double>(allocations.load() - allocBefore) / runs;

  // Worst case: every foreign cookie still needs SameSite None (first pass after start).
  b.jar = makeJar(cookies, "Lax");
  b.setCookies = 0;
  const double normalizeAll = perRun(runs, [&] { supervise::normalizePass(b, session, conf); });
  const long long allSets = b.setCookies / runs;

  std::printf("jar of %d cookies (%.1f MiB reply), %d runs; baseline = parsing the reply JSON once (%.2f ms CPU)\n",
              cookies, static_cast<double>(b.jar.size()) / (1 << 20), runs, parse);
  std::printf("  parsing the reply into one arena (as the passes do)  %.2fx  (%.2f ms)\n", parseArena / parse,
              parseArena);
  std::printf("  normalisation pass, steady state (%lld sent)   %.2fx  (%.2f ms)\n", quietSets, normalizeQuiet / parse,
              normalizeQuiet);
  std::printf("  normalisation pass, %lld cookies to send       %.2fx  (%.2f ms)\n", allSets, normalizeAll / parse,
              normalizeAll);
  std::printf("  mirror pass, first (%lld copies sent)          %.2fx  (%.2f ms)\n", firstSets, mirrorFirst / parse,
              mirrorFirst);
  std::printf("  mirror pass, steady state (%lld sent)           %.2fx  (%.2f ms)\n", quietMirrorSets,
              mirrorQuiet / parse, mirrorQuiet);
  std::printf("  live heap growth over %d normalise+mirror pairs: %lld bytes (mirror table %zu entries)\n", runs,
              growth, table.size());
  std::printf("  allocations per normalise+mirror pair: %.0f (%.2f per cookie)\n", allocsPerPair,
              allocsPerPair / cookies);
  const std::string jar = "jar of " + std::to_string(cookies) + " cookies";
  bench::row("CPU per cookie normalisation pass, steady, " + jar, "ms", normalizeQuiet, "parsing the jar alone", parse);
  bench::row("CPU per cookie mirror pass, steady, " + jar, "ms", mirrorQuiet, "parsing the jar alone", parse);
  return 0;
}
