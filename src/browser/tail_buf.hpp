#pragma once
// Keeps the last 8192 bytes of the browser's error output for failure messages.
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>

namespace hxd::browser {

class tailBuf {
 public:
  static constexpr std::size_t limit = 8192;

  // Always takes the whole input.
  std::size_t Write(std::string_view bytes) {
    std::lock_guard lock(mu_);
    if (bytes.size() >= limit) {
      buf_.assign(bytes.substr(bytes.size() - limit));
    } else {
      buf_.append(bytes);
      if (buf_.size() > limit) buf_.erase(0, buf_.size() - limit);
    }
    return bytes.size();
  }

  std::string String() const {
    std::lock_guard lock(mu_);
    return buf_;
  }

 private:
  mutable std::mutex mu_;
  std::string buf_;
};

}  // namespace hxd::browser
