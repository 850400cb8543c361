#pragma once
// The DevTools wire format: how one command is written into a text frame, and how one
// received message is read into the envelope that tells replies from events.
#include <boost/json/value.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "cdp/connection.hpp"
#include "util/error.hpp"

namespace hxd::cdp::wire {

// One received message. `result` and `params` are the members' raw JSON text, viewing
// into the message; every absent member is empty (0 for the id).
struct envelope {
  long long id = 0;
  std::string_view result;
  std::optional<cdpError> error;
  std::string method;
  std::string_view params;
  std::string sessionId;
};

// The frame text of one command: "id", "method", "params" only when given, "sessionId"
// only when not empty, HTML-safe, followed by one line feed.
std::string encodeCommand(long long id, std::string_view method, std::optional<boost::json::value> params,
                          std::string_view sessionId);

// Reads one message. Member names match without regard to case; other members are
// ignored. Fails when the text is not JSON or a known member has another type.
util::Result<envelope> decodeMessage(std::string_view text);

}  // namespace hxd::cdp::wire
