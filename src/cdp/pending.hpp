#pragma once
// The commands of one connection still awaiting their replies, each with the callback
// its outcome goes to. Every command gets the same reply limit from the moment it is
// added, so deadlines rise in the order of adding: the earliest one still waiting sits
// at the front of one queue, and a single timer serves them all. Not thread-safe: the
// connection touches it from its I/O thread only.
#include <chrono>
#include <deque>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "cdp/connection.hpp"

namespace hxd::cdp {

class PendingTable {
 public:
  using clock = std::chrono::steady_clock;

  struct Entry {
    std::string method;
    ReplyHandler done;
    bool written = false;  // the frame has left
  };

  // `deadline` must not be earlier than that of any entry added before.
  void add(long long id, Entry e, clock::time_point deadline);

  // The waiting entry with this id, or null (answered, expired or never added).
  Entry* find(long long id);

  // Removes the entry with this id; nullopt when there is none.
  std::optional<Entry> take(long long id);

  // Removes the entries whose deadline is not after `now`, oldest first.
  std::vector<Entry> takeExpired(clock::time_point now);

  // Removes every entry whose frame has left.
  std::vector<Entry> takeWritten();

  // The earliest deadline among the waiting entries.
  std::optional<clock::time_point> nextDeadline();

 private:
  // Drops ids that are no longer waiting from the front of `order_`, and from all of it
  // once they outnumber the waiting ones, so it stays in proportion to `byId_`.
  void prune();

  std::unordered_map<long long, Entry> byId_;
  std::deque<std::pair<clock::time_point, long long>> order_;  // deadline and id, as added
};

}  // namespace hxd::cdp
