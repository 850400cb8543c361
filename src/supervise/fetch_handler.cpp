/*
 * Turns each intercepted event into one command and sends it on the session the event came from.
 * The raw parameters are decoded on the stack, and the reply carries the event's requestId so that
 * the browser can match it. A paused request has its address shown to ownPages, is then tested
 * against the debug port, and only if it passes are its headers rewritten. The server origin is
 * read again for each paused request, so a changed server takes effect at the next one.
 */
#include "supervise/fetch_handler.hpp"

#include <boost/json.hpp>
#include <optional>

#include "supervise/decoded_params.hpp"
#include "supervise/devtools_request.hpp"
#include "util/json.hpp"
#include "util/origin.hpp"
#include "util/text.hpp"

namespace hxd::supervise {
namespace bj = boost::json;

namespace {

constexpr std::string_view fetchMetadataPrefix = "sec-fetch-";

// The result points into the decoded value, so it may be used only while that document lives.
std::string_view stringOr(const bj::value* v, std::string_view fallback = {}) {
  if (v) {
    if (const bj::string* s = v->if_string()) return *s;
  }
  return fallback;
}

}  // namespace

RewrittenHeaders rewriteHeaders(const bj::object* headers, std::string_view requestUrl, std::string_view serverOrigin) {
  RewrittenHeaders out;
  if (!headers) return out;
  out.entries.reserve(headers->size());
  const auto destination = util::readUrl(requestUrl);
  const bool leavesServer = !serverOrigin.empty() && !(destination && util::onOrigin(*destination, serverOrigin));
  for (const auto& header : *headers) {
    std::string_view name = header.key();
    if (util::startsWithFold(name, fetchMetadataPrefix)) {
      out.changed = true;
      continue;
    }
    // A value that is not a string is kept as its JSON text, so the number 5 becomes "5".
    std::string value =
        header.value().is_string() ? std::string(header.value().get_string()) : bj::serialize(header.value());
    // With the server on a.example, a request to b.example/x whose Referer is a page of a.example
    // sends the root of b.example instead. The destination is tested again because leavesServer is
    // also true for an unreadable URL, which has no origin to write.
    if (destination && leavesServer && util::equalFold(name, "referer") && util::onOrigin(value, serverOrigin)) {
      std::string root = destination->origin + '/';
      out.changed = out.changed || root != value;
      value = std::move(root);
    }
    out.entries.push_back({std::string(name), std::move(value)});
  }
  return out;
}

namespace {

// The answer to one Fetch event, ready to send on the event's session.
struct Command {
  // Both commands built here name a string literal, so the view outlives the decoded event.
  std::string_view method;
  bj::value params;
};

Command answerPaused(std::string_view rawParams, const std::string& serverOrigin, int debugPort, OwnPages* ownPages) {
  DecodedParams decoded(rawParams);
  const bj::value& params = decoded.value();
  const bj::value* request = util::json::member(params, "request");
  std::string_view url = request ? stringOr(util::json::member(*request, "url")) : std::string_view{};
  if (ownPages) ownPages->see(url);

  bj::object reply;
  reply["requestId"] = stringOr(util::json::member(params, "requestId"));
  if (aimsAtDevtools(url, debugPort)) {
    reply["errorReason"] = "AccessDenied";
    return {"Fetch.failRequest", std::move(reply)};
  }
  const bj::value* headers = request ? util::json::member(*request, "headers") : nullptr;
  auto rewritten = rewriteHeaders(headers ? headers->if_object() : nullptr, url, serverOrigin);
  // Headers given in the reply replace the request's whole set, so the list includes the untouched
  // ones. When nothing changed the field is left out and the browser keeps its own.
  if (rewritten.changed) {
    bj::array list;
    list.reserve(rewritten.entries.size());
    for (auto& entry : rewritten.entries) {
      list.push_back(bj::object{{"name", std::move(entry.name)}, {"value", std::move(entry.value)}});
    }
    reply["headers"] = std::move(list);
  }
  return {"Fetch.continueRequest", std::move(reply)};
}

std::optional<Command> continueWithAuth(std::string_view rawParams) {
  DecodedParams decoded(rawParams);
  const bj::value* id = util::json::member(decoded.value(), "requestId");
  // Without a string id there is no request to answer, and nothing is sent. "Default" leaves the
  // challenge to the browser's normal handling.
  if (!id || !id->is_string()) return std::nullopt;
  bj::object reply{{"requestId", id->get_string()}, {"authChallengeResponse", bj::object{{"response", "Default"}}}};
  return Command{"Fetch.continueWithAuth", std::move(reply)};
}

// Nothing waits for an answer's reply: whatever it says, the request is the browser's
// again, and a failure would not be reported or retried.
void answer(cdp::cdp& connection, const cdp::EventView& event, std::optional<Command> c) {
  if (c) connection.send(c->method, std::move(c->params), event.sessionId, {});
}

}  // namespace

cdp::ReaderHandlers interceptRequests(cdp::cdp& connection, const settings::serverConf& conf, int debugPort,
                                      OwnPages* ownPages) {
  cdp::ReaderHandlers handlers(connection);
  handlers.add("Fetch.requestPaused", [&conf, debugPort, ownPages](cdp::cdp& c, const cdp::EventView& event) {
    answer(c, event, answerPaused(event.params, conf.Origin(), debugPort, ownPages));
  });
  handlers.add("Fetch.authRequired",
               [](cdp::cdp& c, const cdp::EventView& event) { answer(c, event, continueWithAuth(event.params)); });
  return handlers;
}

}  // namespace hxd::supervise
