#include "supervise/watcher.hpp"

#include <boost/json.hpp>
#include <map>
#include <mutex>

#include "platform/console.hpp"
#include "platform/system.hpp"
#include "platform/threads.hpp"
#include "settings/server_address.hpp"
#include "supervise/cookie_bridge.hpp"
#include "supervise/cookie_tasks.hpp"
#include "supervise/fetch_handler.hpp"
#include "supervise/initial_watch.hpp"
#include "supervise/main_frame_guard.hpp"
#include "supervise/network_events.hpp"
#include "supervise/page_scripts.hpp"
#include "supervise/release_gate.hpp"
#include "supervise/worker_guard.hpp"
#include "util/format.hpp"
#include "util/json.hpp"
#include "util/origin.hpp"
#include "util/task_group.hpp"

namespace hxd::supervise {
namespace bj = boost::json;
using util::json::memberString;

namespace {

// Automatic attachment of `filter`'s targets, each held at its start until prepared.
bj::value attachHeld(bj::array filter) {
  return bj::object{
      {"autoAttach", true}, {"waitForDebuggerOnStart", true}, {"flatten", true}, {"filter", std::move(filter)}};
}

// A page's attachment holds its dedicated workers at their start whether the filter
// names them or not: they are attached too, only to be let run.
bj::value framesHeldAtStart() {
  return attachHeld(bj::array{bj::object{{"type", "iframe"}}, bj::object{{"type", "worker"}}});
}

// The session of the first page target, set once by the watcher and read by the
// cookie tasks on their own threads.
class FirstPage {
 public:
  void offer(const std::string& session) {
    std::lock_guard lock(mu_);
    if (first_.empty()) first_ = session;
  }
  std::string get() const {
    std::lock_guard lock(mu_);
    return first_;
  }

 private:
  mutable std::mutex mu_;
  std::string first_;
};

struct WatchArgs {
  std::shared_ptr<cdp::cdp> connection;
  settings::serverConf& conf;
  // Shared with the replies to preparation commands, which may come after the watcher.
  std::shared_ptr<PageSessionTable> pages;
  std::string settingsAddress;
  WorkerGuard& workers;
  mainWindow& window;
  util::Signal& done;
  const WatchTuning& tuning;
};

class TargetWatcher {
 public:
  TargetWatcher(WatchArgs args, std::string markerSource, std::string scriptBundle, std::shared_ptr<FirstPage> first,
                util::TaskGroup& tasks)
      : a_(std::move(args)),
        cdp_(*a_.connection),
        markerSource_(std::move(markerSource)),
        scriptBundle_(std::move(scriptBundle)),
        first_(std::move(first)),
        tasks_(tasks) {}

  // Reads the general event queue until the main window is gone (true) or stop is
  // requested (false).
  bool run() {
    while (auto ev = cdp_.events().pop(a_.tuning.stop)) {
      auto params = util::json::parse(ev->Params);
      if (!params) continue;
      if (ev->Method == "Target.targetDestroyed") {
        if (mainTargetDestroyed(*params)) return true;
        forgetTarget(*params);
      } else if (ev->Method == "Target.attachedToTarget") {
        onAttached(*params);
      } else if (ev->Method == "Page.frameNavigated") {
        onFrameNavigated(ev->SessionID, *params);
      } else if (ev->Method == "Page.frameRequestedNavigation") {
        onRequestedNavigation(*params);
      } else if (ev->Method == "Runtime.executionContextCreated") {
        onContextCreated(ev->SessionID, *params);
      }
    }
    return false;
  }

 private:
  // Waits for the reply, as the connection's `call` does.
  util::Result<std::string> call(std::string_view method, std::optional<bj::value> params, const std::string& session) {
    return cdp_.call(method, std::move(params), session);
  }
  // Waits for nothing; `onReply`, when given, runs on the connection's thread.
  void send(std::string_view method, std::optional<bj::value> params, const std::string& session,
            cdp::ReplyHandler onReply = {}) {
    cdp_.send(method, std::move(params), session, std::move(onReply));
  }

  void onAttached(const bj::value& params) {
    auto session = memberString(params, "sessionId");
    const bj::value* info = util::json::member(params, "targetInfo");
    if (!session || !info) return;
    std::string target = memberString(*info, "targetId").value_or("");
    std::string type = memberString(*info, "type").value_or("");
    if (runsApartFromPages(type)) {
      if (auto admitted = a_.workers.admit(*session, target); !admitted) {
        platform::writeErr(util::format("工作线程 %s 未能隔开调试端口，保持暂停: %v\n", target, admitted.error()));
      }
      return;
    }
    // Their requests go through their page's interception.
    if (type == "worker") {
      send("Runtime.runIfWaitingForDebugger", std::nullopt, *session);
      return;
    }
    if (type != "page" && type != "iframe") return;

    const std::string& s = *session;
    if (mainTarget_.empty() && type == "page") mainTarget_ = target;
    if (type == "page") first_->offer(s);
    targetBySession_[s] = target;

    // Everything goes out at once, in order; the target runs when every reply is in. A
    // window that a page opens stays paused under automatic attachment (whatever the event
    // says about waiting) and its opener with it, until it is told to run.
    auto gate = ReleaseGate::make([weak = std::weak_ptr(a_.connection), s] {
      if (auto connection = weak.lock()) connection->send("Runtime.runIfWaitingForDebugger", std::nullopt, s, {});
    });
    // A page that was running before automatic attachment is not held: its requests are
    // intercepted before the marker, which names the debug port, reaches it.
    if (a_.tuning.interceptPages) {
      bj::value patterns = bj::array{bj::object{{"urlPattern", "*"}, {"requestStage", "Request"}}};
      send("Fetch.enable", bj::object{{"patterns", std::move(patterns)}}, s, gate->waitFor());
    }
    send("Page.addScriptToEvaluateOnNewDocument", bj::object{{"source", markerSource_}}, s, gate->waitFor());
    send("Runtime.evaluate", bj::object{{"expression", markerSource_}}, s, gate->waitFor());

    if (!mainTarget_.empty() && target == mainTarget_) adoptMainWindow(s);

    // The session's first network events may be read before this thread learns that
    // the domain is on: the record must be there before them.
    a_.pages->open(s);
    send("Network.enable", networkBuffers(), s, gate->waitFor([pages = a_.pages, s](const auto& enabled) {
      if (!enabled) pages->close(s);
    }));
    send("Page.enable", std::nullopt, s, gate->waitFor());
    // A browser that isolates sites anyway (an administrator's policy, or flags it no
    // longer honours) runs cross-site frames as targets of their own, which only their
    // page's session attaches; each comes here held, like a page.
    send("Target.setAutoAttach", framesHeldAtStart(), s, gate->waitFor());
    send("Runtime.enable", std::nullopt, s, gate->waitFor());
    gate->allSent();
    // Ends at its first failed command, on a session that could not be prepared too.
    tasks_.add(platform::startThread(
        "hxd-patch", [connection = a_.connection, s, bundle = scriptBundle_, period = a_.tuning.patchPeriod,
                      stop = a_.tuning.stop] { patchLoopEvery(connection, s, bundle, period, stop); }));
  }

  void adoptMainWindow(const std::string& session) {
    a_.window.set(session, mainTarget_);
    if (auto tree = call("Page.getFrameTree", std::nullopt, session)) {
      if (auto parsed = util::json::parse(*tree)) {
        const bj::value* id = util::json::at(*parsed, {"frameTree", "frame", "id"});
        if (id && id->is_string() && !id->get_string().empty()) mainFrame_ = id->get_string();
      }
    }
    if (a_.settingsAddress.empty()) return;
    InitialWatchTiming timing{a_.tuning.initialWatchLimit, a_.tuning.initialWatchPoll, a_.tuning.stop};
    tasks_.add(platform::startThread(
        "hxd-first-watch", [connection = a_.connection, session, &conf = a_.conf, address = a_.settingsAddress,
                            timing] { initialWatch(connection, session, conf, address, timing); }));
  }

  bool mainTargetDestroyed(const bj::value& params) {
    auto target = memberString(params, "targetId");
    if (mainTarget_.empty() || !target || *target != mainTarget_) return false;
    a_.done.fire();
    return true;
  }

  // A closed page or frame sends no more events: its session's records can go, which
  // keeps the tables bounded over a long run.
  void forgetTarget(const bj::value& params) {
    auto target = memberString(params, "targetId");
    if (!target) return;
    a_.workers.forget(*target);
    for (auto it = targetBySession_.begin(); it != targetBySession_.end();) {
      if (it->second == *target) {
        a_.pages->close(it->first);
        it = targetBySession_.erase(it);
      } else {
        ++it;
      }
    }
  }

  void onFrameNavigated(const std::string& session, const bj::value& params) {
    const bj::value* frame = util::json::member(params, "frame");
    if (!frame) return;
    std::string parent = memberString(*frame, "parentId").value_or("");
    std::string url = memberString(*frame, "url").value_or("");
    if (!parent.empty() || url.empty()) return;
    if (mainTarget_.empty()) return;
    auto known = targetBySession_.find(session);
    if (known == targetBySession_.end() || known->second != mainTarget_) return;
    if (auto id = memberString(*frame, "id"); id && !id->empty()) mainFrame_ = *id;

    std::string origin = a_.conf.Origin();
    std::string current = a_.conf.Current();
    std::string destination = a_.window.destination();
    GuardView view{origin, current, a_.settingsAddress, destination};
    GuardDecision d = judgeMainFrame(guard_, url, view, GuardClock::now(), a_.tuning.fallbackSpacing);
    if (!destination.empty() && util::onOrigin(url, settings::originOf(destination))) a_.window.forget(destination);
    if (!d.message.empty()) platform::writeOut(d.message);
    if (!d.navigateTo.empty()) send("Page.navigate", bj::object{{"url", d.navigateTo}}, session);
  }

  void onRequestedNavigation(const bj::value& params) {
    auto frame = memberString(params, "frameId");
    if (mainFrame_.empty() || !frame || *frame != mainFrame_) return;
    std::string origin = a_.conf.Origin();
    GuardView view{origin, {}, a_.settingsAddress};
    guard_.ownRequest = isOwnRequest(memberString(params, "url").value_or(""), view);
  }

  void onContextCreated(const std::string& session, const bj::value& params) {
    const bj::value* context = util::json::member(params, "context");
    if (!context) return;
    auto id = util::json::memberInt(*context, "id");
    const bj::value* aux = util::json::member(*context, "auxData");
    if (!id || !aux || !util::json::memberBool(*aux, "isDefault").value_or(false)) return;
    send("Runtime.evaluate", bj::object{{"expression", scriptBundle_}, {"contextId", *id}}, session);
  }

  WatchArgs a_;
  cdp::cdp& cdp_;
  const std::string markerSource_;
  const std::string scriptBundle_;
  std::shared_ptr<FirstPage> first_;
  util::TaskGroup& tasks_;

  std::string mainTarget_;
  std::string mainFrame_;
  std::map<std::string, std::string> targetBySession_;
  FrameGuard guard_;
};

}  // namespace

util::Status watchTargets(std::shared_ptr<cdp::cdp> connection, int pid, int debugPort, settings::serverConf& conf,
                  std::string docReferrer, std::string settingsAddress, mainWindow& window, util::Signal& done,
                  const WatchTuning& tuning, OwnPages* ownPages) {
  // Every target attached here starts held until it is prepared: a page's first request
  // waits for its interception, a worker's for its refusal of the debug port.
  bj::value autoAttach = attachHeld(bj::array{bj::object{{"type", "page"}}, bj::object{{"type", "shared_worker"}},
                                              bj::object{{"type", "service_worker"}}});
  if (auto attached = connection->call("Target.setAutoAttach", std::move(autoAttach)); !attached) {
    return util::fail(util::wrap("CDP 自动附身失败: %w", attached.error()));
  }
  // Requests and network events are handled as the connection reads them, from before
  // the first of them can come until the watcher returns (the client is ending then, or a
  // test stopped it), before what the handlers use goes.
  auto pages = std::make_shared<PageSessionTable>();
  const cdp::ReaderHandlers intercepting = interceptRequests(*connection, conf, debugPort, ownPages);
  const cdp::ReaderHandlers bridging = bridgeOnReader(*connection, *pages);
  WorkerGuard workers(*connection, debugPort);

  // Auto-attachment alone reports a closed page as a detach; discovery makes the browser
  // send Target.targetDestroyed, which is how the end of the main window is noticed.
  (void)connection->call("Target.setDiscoverTargets", bj::object{{"discover", true}});
  // Without the interception of each page, the browser's own keeps the pages off the
  // debug port, at a cost to every request of the browser.
  if (!tuning.interceptPages) {
    bj::value debugPortOnly =
        bj::array{bj::object{{"urlPattern", "*:" + std::to_string(debugPort) + "/*"}, {"requestStage", "Request"}}};
    (void)connection->call("Fetch.enable", bj::object{{"patterns", std::move(debugPortOnly)}});
  }

  std::string markerSource = markSource(pid, debugPort, docReferrer, settingsAddress);
  std::string bundle = scriptBundle();

  auto first = std::make_shared<FirstPage>();
  SessionAccessor firstPageSession = [first] { return first->get(); };

  util::TaskGroup tasks(tuning.stop);
  tasks.add(platform::startThread(
      "hxd-cookie-norm", [connection, firstPageSession, &conf, period = tuning.normalizePeriod, stop = tuning.stop] {
        normalizeLoop(connection, firstPageSession, conf, period, stop);
      }));
  tasks.add(platform::startThread(
      "hxd-cookie-mirror", [connection, firstPageSession, &conf, period = tuning.mirrorPeriod, stop = tuning.stop] {
        mirrorLoop(connection, firstPageSession, conf, period, stop);
      }));

  TargetWatcher watcher({connection, conf, pages, std::move(settingsAddress), workers, window, done, tuning},
                        std::move(markerSource), std::move(bundle), first, tasks);
  watcher.run();
  return {};
}

}  // namespace hxd::supervise
