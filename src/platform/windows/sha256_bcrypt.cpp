#include <windows.h>
// bcrypt.h needs the types of windows.h first.
#include <bcrypt.h>

#include <algorithm>
#include <new>

#include "platform/sha256.hpp"

namespace hxd::platform {

struct Sha256::Impl {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  ~Impl() {
    if (hash) ::BCryptDestroyHash(hash);
    if (algorithm) ::BCryptCloseAlgorithmProvider(algorithm, 0);
  }
};

Sha256::Sha256() : impl_(std::make_unique<Impl>()) {
  // With the hash object left to BCrypt, both calls fail only when resources run out.
  if (!BCRYPT_SUCCESS(::BCryptOpenAlgorithmProvider(&impl_->algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0)) ||
      !BCRYPT_SUCCESS(::BCryptCreateHash(impl_->algorithm, &impl_->hash, nullptr, 0, nullptr, 0, 0))) {
    throw std::bad_alloc();
  }
}

Sha256::~Sha256() = default;

void Sha256::update(std::string_view bytes) {
  while (!bytes.empty()) {
    ULONG piece = static_cast<ULONG>(std::min<std::size_t>(bytes.size(), 1u << 30));
    ::BCryptHashData(impl_->hash, reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data())), piece, 0);
    bytes.remove_prefix(piece);
  }
}

Sha256Digest Sha256::digest() {
  Sha256Digest out{};
  ::BCryptFinishHash(impl_->hash, out.data(), static_cast<ULONG>(out.size()), 0);
  return out;
}

}  // namespace hxd::platform
