#pragma once
// Whether any page but the client's own (the settings page) has run in the browser. Until
// one has, a request of the settings page can only be the user's; from then on a page may
// have scripted it.
#include <atomic>
#include <string>
#include <string_view>

namespace hxd::supervise {

class OwnPages {
 public:
  // From now on only pages on `settingsOrigin` count as the client's own; `startsOwn` says
  // whether the browser starts on one of them. Call before the browser starts.
  void expect(std::string settingsOrigin, bool startsOwn);
  // A request that some page of the browser makes: one that leaves the client's own
  // origin means a page other than the client's has run (or is about to).
  void see(std::string_view url);
  bool onlyOwnSoFar() const { return only_.load(std::memory_order_acquire); }

 private:
  std::string origin_;
  std::atomic<bool> only_{false};
};

}  // namespace hxd::supervise
