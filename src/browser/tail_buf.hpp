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
    std::lock_guard lock(mu);
    if (bytes.size() >= limit) {
      buf.assign(bytes.substr(bytes.size() - limit));
    } else {
      buf.append(bytes);
      if (buf.size() > limit) buf.erase(0, buf.size() - limit);
    }
    return bytes.size();
  }

  std::string String() const {
    std::lock_guard lock(mu);
    return buf;
  }

 private:
  mutable std::mutex mu;
  std::string buf;
};

}  // namespace hxd::browser
