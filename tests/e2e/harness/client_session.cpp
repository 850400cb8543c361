/*
 * Runs the test desktop and the client as child processes and drives the client's browser over a
 * separate DevTools connection. The desktop's printed origins give a test its addresses; pages()
 * and appWindow() yield target ids, attach() turns one into a session id, and eval() and
 * waitForHref() work in that session. waitUntilSupervised() joins both sides: it makes the page
 * send a request and reads from the desktop's log what arrived.
 */
#include "harness/client_session.hpp"

#include <signal.h>

#include <boost/json.hpp>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "browser/devtools_endpoint.hpp"
#include "platform/http_client.hpp"
#include "util/json.hpp"

namespace hxd::test {
namespace bj = boost::json;
using namespace std::chrono_literals;

namespace {
// The desktop binary is looked up beside the client binary, so both have to be in one directory.
std::string testDesktopBinary() {
  return (std::filesystem::path(HXD_CLIENT_BINARY).parent_path() / "hxd-test-desktop").string();
}
}  // namespace

std::string chromiumWrapper() { return std::string(HXD_TEST_SUPPORT_DIR) + "/chromium-wrapper.sh"; }

// Takes the first match, wherever in a line it stands. For "port 81\nend" and "port ", `at` moves
// from 0 to 5, the line end is at 7, and the 2 characters "81" come back. Without a line end the
// rest of the text is taken.
std::string lineAfter(const std::string& text, const std::string& prefix) {
  auto at = text.find(prefix);
  if (at == std::string::npos) return {};
  at += prefix.size();
  return text.substr(at, text.find('\n', at) - at);
}

TestDesktop::TestDesktop() : proc(testDesktopBinary(), {"--port", "0"}) {
  // Both lines are written and flushed together.
  if (!proc.waitForOutput("foreign http://127.0.0.1:", 10s)) {
    throw std::runtime_error("test desktop did not start: " + proc.err());
  }
  origin = lineAfter(proc.out(), "desktop ");
  foreign = lineAfter(proc.out(), "foreign ");
}

std::string TestDesktop::get(const std::string& path) const {
  std::string body;
  auto got = platform::httpGet({origin + path, 10s},
                               {nullptr, [&](std::string_view piece) { return body.append(piece), true; }});
  // Pieces received before a failure are dropped, so a caller does not get half a body.
  return got ? body : std::string();
}

// port_ is the browser's own port, which the test dials. With a recorder on 9001 and its browser
// on 9002, the client is told 9001 while the test connects to 9002; without one, both use the same
// free port.
Client::Client(const std::string& url, const std::string& profile, const DevtoolsRecorder* recorder)
    : port_(recorder ? recorder->browserPort() : *browser::freePort()) {
  proc_ = std::make_unique<ChildProcess>(
      HXD_CLIENT_BINARY,
      std::vector<std::string>{"-chrome", recorder ? DevtoolsRecorder::browserWrapper() : chromiumWrapper(), "-profile",
                               profile.empty() ? dir_ / "profile" : profile, "-port",
                               std::to_string(recorder ? recorder->port() : port_), "-conf-port",
                               std::to_string(*browser::freePort()), "-url", url},
      recorder ? recorder->browserEnv() : std::vector<std::string>{});
  auto address = browser::waitDevtools(port_, 30s);
  if (!address) throw std::runtime_error(address.error().text + "\n" + proc_->err());
  auto dialed = cdp::dialCDP(*address);
  if (!dialed) throw std::runtime_error(dialed.error().text);
  devtools_ = *dialed;
}

Client::~Client() {
  // A wait of 0 ms only polls, so a client that has already ended gets no signal.
  if (!proc_->waitFor(0ms)) {
    proc_->signal(SIGTERM);
    proc_->waitFor(30s);
  }
}

std::vector<PageTarget> Client::pages() {
  std::vector<PageTarget> out;
  auto reply = devtools_->call("Target.getTargets");
  // A failed call or an unusable reply gives an empty list, which appWindow() treats as a reason
  // to poll again.
  if (!reply) return out;
  auto parsed = util::json::parse(*reply);
  const bj::value* infos = parsed ? util::json::member(*parsed, "targetInfos") : nullptr;
  if (!infos || !infos->is_array()) return out;
  for (const auto& info : infos->get_array()) {
    if (util::json::memberString(info, "type") != "page") continue;
    out.push_back(
        {util::json::memberString(info, "targetId").value_or(""), util::json::memberString(info, "url").value_or("")});
  }
  return out;
}

PageTarget Client::appWindow() {
  for (auto deadline = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < deadline;) {
    auto all = pages();
    // The browser may still show its blank start page, so the first page counts only once it has a
    // real address.
    if (!all.empty() && !all[0].url.empty() && all[0].url != "about:blank") return all[0];
    std::this_thread::sleep_for(100ms);
  }
  throw std::runtime_error("no app window");
}

std::string Client::attach(const std::string& targetId) {
  // With flatten, the session's messages share this connection and are told apart by session id.
  auto reply = devtools_->call("Target.attachToTarget", bj::object{{"targetId", targetId}, {"flatten", true}});
  if (!reply) throw std::runtime_error(reply.error().text);
  return util::json::memberString(*util::json::parse(*reply), "sessionId").value_or("");
}

// The script yields an empty string until loading is complete. `accept` should be specific, since
// eval() also returns a failed call's error text as a string. The prefix on the timeout result
// keeps it from matching an expected address.
std::string Client::waitForHref(const std::string& session, const std::function<bool(const std::string&)>& accept,
                                std::chrono::milliseconds limit) {
  std::string last;
  for (auto deadline = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < deadline;) {
    bj::value v = eval(session, "document.readyState === 'complete' ? location.href : ''");
    if (v.is_string() && !v.get_string().empty()) {
      last = v.get_string();
      if (accept(last)) return last;
    }
    std::this_thread::sleep_for(100ms);
  }
  return "(timed out) " + last;
}

bj::value Client::eval(const std::string& session, const std::string& expression) {
  auto reply = devtools_->call(
      "Runtime.evaluate",
      bj::object{{"expression", expression}, {"returnByValue", true}, {"awaitPromise", true}, {"userGesture", true}},
      session);
  if (!reply) return bj::value(reply.error().text);
  auto parsed = util::json::parse(*reply);
  const bj::value* value = parsed ? util::json::at(*parsed, {"result", "value"}) : nullptr;
  // An expression that yields undefined has no value in the reply and comes back as null.
  return value ? *value : bj::value();
}

util::Result<std::string> Client::call(std::string_view method, std::optional<bj::value> params) {
  return devtools_->call(method, std::move(params));
}

// The prefix is captured by copy, so the returned function may outlive the argument.
std::function<bool(const std::string&)> startsWith(const std::string& prefix) {
  return [prefix](const std::string& url) { return url.starts_with(prefix); };
}

std::function<bool(const std::string&)> is(const std::string& want) {
  return [want](const std::string& url) { return url == want; };
}

// Each round sends a fresh probe, because one sent too early keeps its old Referer, and checks
// just the newest log entry. 100 rounds with 100 ms pauses give about 10 s plus the calls
// themselves. A probe that does not return true ends the wait at once.
bool waitUntilSupervised(Client& client, const std::string& session, const TestDesktop& desktop) {
  for (int i = 0; i < 100; ++i) {
    if (client.eval(session, "probeForeign('warm')") != true) return false;
    auto log = bj::parse(desktop.get("/__probes"));
    if (log.as_array().back().at("referer") == bj::value(desktop.foreign + "/")) return true;
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

}  // namespace hxd::test
