#pragma once
// SHA-256 fed piece by piece, for digests of data too large to hold in memory.
#include <array>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace hxd::platform {

using Sha256Digest = std::array<unsigned char, 32>;

// Lower-case hexadecimal.
std::string hexText(std::span<const unsigned char> bytes);

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(std::string_view bytes);
  // The digest of everything fed so far. Either of these ends the hash: feed no more
  // and ask only once.
  Sha256Digest digest();
  // The digest in lower-case hexadecimal.
  std::string hexDigest() { return hexText(digest()); }

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace hxd::platform
