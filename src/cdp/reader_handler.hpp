#pragma once
// A handler on the connection's reader for as long as its scope lives: whoever installs
// one cannot forget to take it back before what it uses goes.
#include <string>
#include <vector>

#include "cdp/connection.hpp"

namespace hxd::cdp {

class ReaderHandlers {
 public:
  explicit ReaderHandlers(cdp& connection) : connection_(&connection) {}
  // Takes every handler back: events read afterwards are routed as if there were none.
  ~ReaderHandlers() { clear(); }
  ReaderHandlers(ReaderHandlers&& other) noexcept
      : connection_(other.connection_), methods_(std::move(other.methods_)) {
    other.methods_.clear();
  }
  ReaderHandlers& operator=(ReaderHandlers&&) = delete;
  ReaderHandlers(const ReaderHandlers&) = delete;
  ReaderHandlers& operator=(const ReaderHandlers&) = delete;

  // Events of exactly `method` go to `handler` on the reader from now on (cdp::handleOnReader).
  void add(std::string method, EventHandler handler) {
    connection_->handleOnReader(method, std::move(handler));
    methods_.push_back(std::move(method));
  }
  void clear() {
    for (auto& method : methods_) connection_->handleOnReader(std::move(method), {});
    methods_.clear();
  }

 private:
  cdp* connection_;
  std::vector<std::string> methods_;
};

}  // namespace hxd::cdp
