/*
 * Stands in for a CDP connection, answering commands from rules set per method. call() and send()
 * both log the command and pick its rule through record(); call() then answers on the caller's
 * thread, while send() answers on a thread of its own that runs the reply callback. Events go the
 * other way, from pushEvent() to a registered handler or else into the queue. One mutex guards the
 * log, rules and handlers, another the list of reply threads, and rules and handlers run with
 * neither held.
 */
#include "support/scripted_cdp.hpp"

#include <boost/json.hpp>

namespace hxd::test {

ScriptedCdp::ScriptedCdp(std::size_t eventsCapacity) : events_(eventsCapacity) {}

// Reply callbacks may still use this object, so their threads are joined while its members exist.
ScriptedCdp::~ScriptedCdp() { waitForAnswers(); }

// Takes the whole list in each round and returns once a round finds it empty, which also covers
// commands sent by callbacks in the meantime. It must not be called from a reply callback, whose
// thread would then join itself.
void ScriptedCdp::waitForAnswers() {
  // Joined outside the lock: a reply callback may send again while it is being joined.
  for (;;) {
    std::vector<answering> left;
    {
      std::lock_guard lock(answeringMu_);
      left.swap(answering_);
    }
    if (left.empty()) return;
    for (auto& a : left) a.thread.join();
  }
}

void ScriptedCdp::on(const std::string& method, Rule rule) {
  std::lock_guard lock(mu_);
  rules_[method] = std::move(rule);
}

void ScriptedCdp::reply(const std::string& method, std::string result) {
  on(method, [result = std::move(result)](const CdpCall&) -> util::Result<std::string> { return result; });
}

void ScriptedCdp::refuse(const std::string& method, std::string message) {
  on(method, [message = std::move(message)](const CdpCall&) -> util::Result<std::string> {
    return util::fail("cdp 错误 -32000: " + message);
  });
}

std::vector<CdpCall> ScriptedCdp::calls() const {
  std::lock_guard lock(mu_);
  return calls_;
}

std::vector<CdpCall> ScriptedCdp::callsOf(const std::string& method) const {
  std::vector<CdpCall> out;
  for (auto& c : calls()) {
    if (c.method == method) out.push_back(c);
  }
  return out;
}

// A command without a session reads browser:Page.enable, one in session s1 reads s1:Page.enable.
std::vector<std::string> ScriptedCdp::trace() const {
  std::vector<std::string> out;
  for (auto& c : calls()) out.push_back((c.session.empty() ? std::string("browser") : c.session) + ":" + c.method);
  return out;
}

// The predicate is tried at once and again after a command is recorded, with mu_ held: it should
// use the list it is given, not calls(), which locks mu_ itself. The result is false if it still
// does not hold when the limit runs out.
bool ScriptedCdp::waitUntil(const std::function<bool(const std::vector<CdpCall>&)>& done,
                            std::chrono::milliseconds limit) const {
  std::unique_lock lock(mu_);
  return changed_.wait_for(lock, limit, [&] { return done(calls_); });
}

bool ScriptedCdp::waitForCount(const std::string& method, std::size_t count, std::chrono::milliseconds limit) const {
  return waitUntil(
      [&](const std::vector<CdpCall>& all) {
        std::size_t n = 0;
        for (auto& c : all) n += c.method == method;
        return n >= count;
      },
      limit);
}

void ScriptedCdp::pushEvent(std::string method, const boost::json::value& params, std::string session) {
  std::string raw = boost::json::serialize(params);
  // Copied out so that it runs without the lock and may itself add or remove handlers.
  hxd::cdp::EventHandler handler;
  {
    std::lock_guard lock(mu_);
    if (auto it = handlers_.find(method); it != handlers_.end()) handler = it->second;
  }
  // Runs on the thread that called pushEvent(), before that returns; an event handled here is not
  // queued.
  if (handler) return handler(*this, hxd::cdp::EventView{method, raw, session});
  events_.push({std::move(method), std::move(raw), std::move(session)});
}

void ScriptedCdp::handleOnReader(std::string method, hxd::cdp::EventHandler handler) {
  std::lock_guard lock(mu_);
  // An empty handler removes the registration, and later events of that method go to the queue
  // again.
  if (handler) {
    handlers_.insert_or_assign(std::move(method), std::move(handler));
  } else {
    handlers_.erase(method);
  }
}

bool ScriptedCdp::handles(const std::string& method) const {
  std::lock_guard lock(mu_);
  return handlers_.contains(method);
}

std::pair<CdpCall, ScriptedCdp::Rule> ScriptedCdp::record(std::string_view method,
                                                          std::optional<boost::json::value> params,
                                                          std::string_view sessionId) {
  CdpCall recorded{std::string(method), params ? std::move(*params) : boost::json::value(), std::string(sessionId)};
  Rule rule;
  {
    std::lock_guard lock(mu_);
    calls_.push_back(recorded);
    // The rule is fixed at this moment: a later on() affects only commands recorded after it.
    if (auto it = rules_.find(method); it != rules_.end()) rule = it->second;
  }
  changed_.notify_all();
  return {std::move(recorded), std::move(rule)};
}

util::Result<std::string> ScriptedCdp::answer(const Rule& rule, const CdpCall& call) {
  // A command without a rule succeeds with an empty object, so tests need rules only for the
  // answers they care about.
  if (!rule) return std::string("{}");
  return rule(call);
}

util::Result<std::string> ScriptedCdp::call(std::string_view method, std::optional<boost::json::value> params,
                                            std::string_view sessionId) {
  auto [recorded, rule] = record(method, std::move(params), sessionId);
  return answer(rule, recorded);
}

void ScriptedCdp::send(std::string_view method, std::optional<boost::json::value> params, std::string_view sessionId,
                       hxd::cdp::ReplyHandler onReply) {
  auto [recorded, rule] = record(method, std::move(params), sessionId);
  // The command is already in the log, but its rule does not run.
  if (!onReply) return;  // nothing waits for the reply
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::thread thread([call = std::move(recorded), matched = std::move(rule), onReply = std::move(onReply), done] {
    onReply(answer(matched, call));
    // Set last, so a thread whose flag is true has finished its callback and joining it takes no
    // noticeable time.
    done->store(true);
  });
  std::lock_guard lock(answeringMu_);
  // Threads that have answered are joined here, so a long test does not pile them up.
  std::erase_if(answering_, [](answering& a) {
    // Also keeps a callback that sends from joining its own thread, since its flag is still false.
    if (!a.done->load()) return false;
    a.thread.join();
    return true;
  });
  answering_.push_back({std::move(thread), std::move(done)});
}

}  // namespace hxd::test
