#include "supervise/fetch_handler.hpp"

#include <array>
#include <boost/json.hpp>
#include <boost/url/parse.hpp>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stop_token>

#include "supervise/devtools_request.hpp"
#include "supervise/task_support.hpp"
#include "util/json.hpp"
#include "util/origin.hpp"
#include "util/text.hpp"

namespace hxd::supervise {
namespace bj = boost::json;

namespace {

constexpr std::string_view fetchMetadataPrefix = "sec-fetch-";

std::string_view stringOr(const bj::value* v, std::string_view fallback = {}) {
  if (v) {
    if (const bj::string* s = v->if_string()) return *s;
  }
  return fallback;
}

// The root of the request's own origin, or nullopt when the URL gives none to name.
std::optional<std::string> originRoot(std::string_view requestUrl) {
  auto url = boost::urls::parse_uri(requestUrl);
  if (!url || url->encoded_host().empty()) return std::nullopt;
  std::string root;
  root.reserve(requestUrl.size());
  root.append(url->scheme()).append("://").append(url->encoded_host_and_port()).push_back('/');
  return root;
}

}  // namespace

rewrittenHeaders rewriteHeaders(const bj::object* headers, std::string_view requestUrl, std::string_view serverOrigin) {
  rewrittenHeaders out;
  if (!headers) return out;
  out.entries.reserve(headers->size());
  const bool leavesServer = !serverOrigin.empty() && !util::onOrigin(requestUrl, serverOrigin);
  for (const auto& header : *headers) {
    std::string_view name = header.key();
    if (util::startsWithFold(name, fetchMetadataPrefix)) {
      out.changed = true;
      continue;
    }
    std::string value =
        header.value().is_string() ? std::string(header.value().get_string()) : bj::serialize(header.value());
    if (leavesServer && util::equalFold(name, "referer") && util::onOrigin(value, serverOrigin)) {
      if (auto root = originRoot(requestUrl)) {
        out.changed = out.changed || *root != value;
        value = std::move(*root);
      }
    }
    out.entries.push_back({std::string(name), std::move(value)});
  }
  return out;
}

namespace {

// One decode of the event into a buffer on the stack: the request's strings are only
// read, and a typical paused request fits without touching the heap for the DOM.
class decodedParams {
 public:
  explicit decodedParams(std::string_view raw) : mr_(buffer_.data(), buffer_.size()), value_(parse(raw, &mr_)) {}
  const bj::value& value() const { return value_; }

 private:
  static bj::value parse(std::string_view raw, bj::storage_ptr sp) {
    boost::system::error_code ec;
    bj::value v = bj::parse(raw, ec, sp);
    if (ec) return bj::value(std::move(sp));
    return v;
  }

  std::array<unsigned char, 8192> buffer_;
  bj::monotonic_resource mr_;
  bj::value value_;
};

// The answer to one Fetch event, ready to send on the event's session.
struct command {
  std::string_view method;
  bj::value params;
  std::string session;
};

command answerPaused(const cdp::cdpEvent& ev, settings::serverConf& conf, int debugPort) {
  decodedParams decoded(ev.Params);
  const bj::value& params = decoded.value();
  const bj::value* request = util::json::member(params, "request");
  std::string_view url = request ? stringOr(util::json::member(*request, "url")) : std::string_view{};

  bj::object reply;
  reply["requestId"] = stringOr(util::json::member(params, "requestId"));
  if (aimsAtDevtools(url, debugPort)) {
    reply["errorReason"] = "AccessDenied";
    return {"Fetch.failRequest", std::move(reply), ev.SessionID};
  }
  const bj::value* headers = request ? util::json::member(*request, "headers") : nullptr;
  auto rewritten = rewriteHeaders(headers ? headers->if_object() : nullptr, url, conf.Origin());
  if (rewritten.changed) {
    bj::array list;
    list.reserve(rewritten.entries.size());
    for (auto& entry : rewritten.entries) {
      list.push_back(bj::object{{"name", std::move(entry.name)}, {"value", std::move(entry.value)}});
    }
    reply["headers"] = std::move(list);
  }
  return {"Fetch.continueRequest", std::move(reply), ev.SessionID};
}

std::optional<command> continueWithAuth(const cdp::cdpEvent& ev) {
  decodedParams decoded(ev.Params);
  const bj::value* id = util::json::member(decoded.value(), "requestId");
  if (!id || !id->is_string()) return std::nullopt;
  bj::object reply{{"requestId", id->get_string()}, {"authChallengeResponse", bj::object{{"response", "Default"}}}};
  return command{"Fetch.continueWithAuth", std::move(reply), ev.SessionID};
}

// How often a handler waiting for a free slot looks whether the reader has stalled.
constexpr auto stallCheck = std::chrono::milliseconds(5);

// Answers handed to the connection and not yet replied to, at most `limit`. Shared with
// the reply callbacks, which may run after the handler has returned.
class answerSlots {
 public:
  enum class grant { slot, beyondLimit, stopped };

  explicit answerSlots(std::size_t limit) : free_(limit) {}

  // Takes a slot, waiting while none is free. Grants an answer beyond the limit, without a
  // slot, once `stalled` says the replies that would free one cannot arrive.
  template <typename Stalled>
  grant take(const std::stop_token& stop, Stalled stalled) {
    std::unique_lock lock(mu_);
    for (;;) {
      if (free_ > 0) {
        --free_;
        return grant::slot;
      }
      if (stop.stop_requested()) return grant::stopped;
      if (stalled()) return grant::beyondLimit;
      // The stop is looked at on each round; a wait that registers with the token would
      // be the stop callback that can hang in GCC 12's Windows library.
      freed_.wait_for(lock, stallCheck, [this] { return free_ > 0; });
    }
  }

  void give() {
    {
      std::lock_guard lock(mu_);
      ++free_;
    }
    freed_.notify_one();
  }

 private:
  std::mutex mu_;
  std::condition_variable freed_;
  std::size_t free_;
};

}  // namespace

void fetchHandler(std::shared_ptr<cdp::cdp> connection, settings::serverConf& conf, int debugPort,
                  const fetchTuning& tuning) {
  auto& queue = connection->fetchEvent();
  // The connection's reader stops at a full fetch queue, so replies that would free a
  // slot can sit unread behind the events waiting for room, and waiting would end only
  // with the reply limit. Just after this task's own take, a stopped reader has not yet
  // refilled the queue, hence one short of full counts too.
  auto readerStalled = [&queue] { return queue.size() + 1 >= queue.capacity(); };
  std::shared_ptr<answerSlots> slots;
  if (tuning.inFlight > 1) slots = std::make_shared<answerSlots>(tuning.inFlight);
  auto answer = [&](std::optional<command> c) {
    if (!c) return;
    if (!slots) {
      (void)connection->call(c->method, std::move(c->params), c->session);
      return;
    }
    switch (slots->take(tuning.stop, readerStalled)) {
      case answerSlots::grant::slot:
        connection->send(c->method, std::move(c->params), c->session,
                         [slots](const util::Result<std::string>&) { slots->give(); });
        return;
      case answerSlots::grant::beyondLimit:
        connection->send(c->method, std::move(c->params), c->session, [](const util::Result<std::string>&) {});
        return;
      case answerSlots::grant::stopped:
        return;
    }
  };
  while (auto ev = popUnlessStopped(queue, tuning.stop, tuning.stopPoll)) {
    if (ev->Method == "Fetch.requestPaused") {
      answer(answerPaused(*ev, conf, debugPort));
    } else if (ev->Method == "Fetch.authRequired") {
      answer(continueWithAuth(*ev));
    } else {
      connection->events().push(std::move(*ev));
    }
  }
}

}  // namespace hxd::supervise
