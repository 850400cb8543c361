#pragma once
// The DevTools wire format: how one command is written into a text frame, and how one
// received message is read into the envelope that tells replies from events.
#include <boost/json/value.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "cdp/connection.hpp"
#include "util/error.hpp"

namespace hxd::cdp::wire {

// One received message. `result` and `params` are the members' raw JSON text, viewing
// into the message; every absent member is empty (0 for the id).
struct Envelope {
  long long id = 0;
  std::string_view result;
  std::optional<cdpError> error;
  std::string method;
  std::string_view params;
  std::string sessionId;
  // Set for a reply (an id other than 0) whose other members could not be read; only
  // `id` is filled in then, so that the one command it answers can fail.
  std::optional<util::Error> unreadable;
};

// The frame text of one command: "id", "method", "params" only when given, "sessionId"
// only when not empty, HTML-safe, followed by one line feed.
std::string encodeCommand(long long id, std::string_view method, std::optional<boost::json::value> params,
                          std::string_view sessionId);

// The browser escapes every UTF-16 unit of its strings on its own, so text a page prints
// can reach us as half of a surrogate pair ("\ud800"), which JSON parsers refuse. This
// rewrites each such escape, in place, into "\ufffd" (what a browser shows for it);
// escapes of whole pairs and everything else stay as they are. Same length, so views
// into the text stay valid. Meant for text about to be decoded: a text that is not JSON
// may be changed in ways that do not matter, since decoding it fails anyway.
void replaceLoneSurrogates(std::span<char> text);

// Reads one message. Member names match without regard to case; other members are
// ignored. Fails when the text is not one JSON object or null, or when its "id" is not
// an integer, or, for an id of 0, when another known member has another type; a reply
// whose other members have other types comes back with `unreadable` set.
util::Result<Envelope> decodeMessage(std::string_view text);

// The method, raw "params" and session of a message that is plainly an event, read from
// its top level without decoding or checking the rest, so that an event costs no more
// than one pass over its text. nullopt whenever the message could be anything else (a
// member named "id" or "error" in any case, an escape in a name, the method or the
// session, a method that is not a non-empty text, a session that is not a text, a top
// level that does not scan); `decodeMessage` then decides. What it does return is what
// `decodeMessage` would make of the same text, when that text is JSON; a text that is not
// can pass.
struct EventPeek {
  std::string_view method;
  std::string_view params;
  std::string_view sessionId;
};
std::optional<EventPeek> peekEvent(std::string_view text);

// The method of a message that opens exactly as the browser writes every event,
// `{"method":"` and a name without escapes, read from those first bytes alone; nullopt
// for any other opening. The browser writes a reply's "id" first, so a message that
// opens so is an event: one that nobody reads can be dropped before its text, which can
// be tens of kilobytes, is scanned. Where `decodeMessage` reads the same text's method,
// it reads this one.
std::optional<std::string_view> leadingMethod(std::string_view text);

}  // namespace hxd::cdp::wire
