#pragma once
// SHA-256 fed piece by piece, for digests of data too large to hold in memory.
#include <memory>
#include <string>
#include <string_view>

namespace hxd::platform {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(std::string_view bytes);
  // Lower-case hexadecimal digest of everything fed so far. Ends the hash: feed no
  // more after it.
  std::string hexDigest();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace hxd::platform
