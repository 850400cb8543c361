#pragma once
// An in-process DevTools connection for unit tests: records every command in the order
// it was sent, answers each by a rule chosen per method, and lets the test hand on events
// as the browser's reader would. A command sent with `send` is recorded at once and
// answered on a thread of its own, as the real connection answers on its I/O thread;
// those threads are joined when the fake goes.
#include <atomic>
#include <boost/json/value.hpp>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cdp/connection.hpp"

namespace hxd::test {

struct CdpCall {
  std::string method;
  boost::json::value params;  // null when the command was sent without parameters
  std::string session;
};

class ScriptedCdp : public hxd::cdp::cdp {
 public:
  using Rule = std::function<util::Result<std::string>(const CdpCall&)>;

  explicit ScriptedCdp(std::size_t eventsCapacity = 8192);
  ~ScriptedCdp() override;
  ScriptedCdp(const ScriptedCdp&) = delete;
  ScriptedCdp& operator=(const ScriptedCdp&) = delete;

  // Later commands of `method` are answered by `rule`, which may block: on the caller's
  // thread for `call`, on the answering thread for `send`. Methods without a rule succeed
  // with the result "{}".
  void on(const std::string& method, Rule rule);
  void reply(const std::string& method, std::string result);
  // Later calls of `method` fail with the protocol error (code -32000, `message`).
  void refuse(const std::string& method, std::string message = "refused");

  std::vector<CdpCall> calls() const;
  std::vector<CdpCall> callsOf(const std::string& method) const;
  // Methods in order, each as "<session>:<method>" ("browser:..." for the empty session).
  std::vector<std::string> trace() const;

  // Waits until `done` holds over the calls so far; false after `limit`.
  bool waitUntil(const std::function<bool(const std::vector<CdpCall>&)>& done,
                 std::chrono::milliseconds limit = std::chrono::seconds(5)) const;
  bool waitForCount(const std::string& method, std::size_t count,
                    std::chrono::milliseconds limit = std::chrono::seconds(5)) const;

  // As the reader hands it on: to the method's handler, on the calling thread, or else
  // onto the event queue (waiting for room).
  void pushEvent(std::string method, const boost::json::value& params, std::string session = {});
  // Whether events of `method` go to a handler.
  bool handles(const std::string& method) const;
  // Returns once every reply callback of a command sent so far has run.
  void waitForAnswers();

  util::Result<std::string> call(std::string_view method, std::optional<boost::json::value> params,
                                 std::string_view sessionId) override;
  void send(std::string_view method, std::optional<boost::json::value> params, std::string_view sessionId,
            hxd::cdp::ReplyHandler onReply) override;
  void handleOnReader(std::string method, hxd::cdp::EventHandler handler) override;
  util::Signal& Dead() override { return dead_; }
  util::BoundedQueue<hxd::cdp::cdpEvent>& events() override { return events_; }

 private:
  // Records the command and picks its rule (empty when the method has none).
  std::pair<CdpCall, Rule> record(std::string_view method, std::optional<boost::json::value> params,
                                  std::string_view sessionId);
  static util::Result<std::string> answer(const Rule& rule, const CdpCall& call);

  struct answering {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };

  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  std::vector<CdpCall> calls_;
  std::map<std::string, Rule, std::less<>> rules_;
  std::map<std::string, hxd::cdp::EventHandler, std::less<>> handlers_;
  util::Signal dead_;
  util::BoundedQueue<hxd::cdp::cdpEvent> events_;
  std::mutex answeringMu_;
  std::vector<answering> answering_;
};

}  // namespace hxd::test
