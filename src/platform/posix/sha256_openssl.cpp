/*
 * Hashes data given in pieces through one OpenSSL context held for the object's life. Updates come
 * first and `digest` once at the end, since nothing here initialises the context again.
 */
#include <openssl/evp.h>

#include <new>

#include "platform/sha256.hpp"

namespace hxd::platform {

struct Sha256::Impl {
  EVP_MD_CTX* ctx = nullptr;
  // Runs also when the constructor below throws; freeing null does nothing.
  ~Impl() { EVP_MD_CTX_free(ctx); }
};

Sha256::Sha256() : impl_(std::make_unique<Impl>()) {
  impl_->ctx = EVP_MD_CTX_new();
  // Both fail only when memory is exhausted.
  if (!impl_->ctx || EVP_DigestInit_ex(impl_->ctx, EVP_sha256(), nullptr) != 1) throw std::bad_alloc();
}

Sha256::~Sha256() = default;

void Sha256::update(std::string_view bytes) {
  if (!bytes.empty()) EVP_DigestUpdate(impl_->ctx, bytes.data(), bytes.size());
}

Sha256Digest Sha256::digest() {
  Sha256Digest out{};
  unsigned int length = 0;
  EVP_DigestFinal_ex(impl_->ctx, out.data(), &length);
  return out;
}

}  // namespace hxd::platform
