/*
 * Makes a P-256 key pair with OpenSSL and signs with it. The constructor exports the public half
 * as PEM through a memory BIO; sign() hashes and signs in one step, then turns the DER signature
 * into the raw 64-byte pair and that into base64. A failed key or signing step throws through
 * check().
 */
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <stdexcept>
#include <vector>

#include "support/test_publisher.hpp"

namespace hxd::test {
namespace {

// Makes a C free function into a deleter type without state; unique_ptr calls it for non-null
// pointers only.
template <auto Free>
struct Freer {
  template <typename T>
  void operator()(T* p) const {
    Free(p);
  }
};

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test publisher: ") + what);
}

}  // namespace

struct TestPublisher::Impl {
  std::unique_ptr<EVP_PKEY, Freer<EVP_PKEY_free>> key;
};

TestPublisher::TestPublisher() : impl_(std::make_unique<Impl>()) {
  impl_->key.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  std::unique_ptr<BIO, Freer<BIO_free>> bio(BIO_new(BIO_s_mem()));
  check(impl_->key && bio && PEM_write_bio_PUBKEY(bio.get(), impl_->key.get()) == 1, "key pair");
  char* pem = nullptr;
  const long length = BIO_get_mem_data(bio.get(), &pem);
  // `pem` points into the BIO's own memory, so the text is copied before `bio` is freed.
  publicKey_.assign(pem, static_cast<std::size_t>(length));
}

TestPublisher::~TestPublisher() = default;

std::string TestPublisher::sign(std::string_view data) const {
  std::unique_ptr<EVP_MD_CTX, Freer<EVP_MD_CTX_free>> ctx(EVP_MD_CTX_new());
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  std::size_t length = 0;
  // With a null buffer the second call reports only the largest size the signature can have.
  check(ctx && EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, impl_->key.get()) == 1 &&
            EVP_DigestSign(ctx.get(), nullptr, &length, bytes, data.size()) == 1,
        "sign");
  std::vector<unsigned char> der(length);
  // `length` now becomes the size written, which may be less than der.size(), so the parser below
  // is given `length`.
  check(EVP_DigestSign(ctx.get(), der.data(), &length, bytes, data.size()) == 1, "sign");
  // OpenSSL signs in DER; the published form is the raw pair.
  const unsigned char* p = der.data();
  std::unique_ptr<ECDSA_SIG, Freer<ECDSA_SIG_free>> sig(d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(length)));
  check(sig != nullptr, "sign");
  unsigned char pair[64];
  // Pads with leading zeros to 32 bytes, so s starts at byte 32 even when r is a shorter number.
  BN_bn2binpad(ECDSA_SIG_get0_r(sig.get()), pair, 32);
  BN_bn2binpad(ECDSA_SIG_get0_s(sig.get()), pair + 32, 32);
  // 64 bytes make 22 groups of 4 characters, which is 88, plus a terminating NUL; n is 88.
  unsigned char text[89];
  const int n = EVP_EncodeBlock(text, pair, sizeof pair);
  return std::string(reinterpret_cast<char*>(text), static_cast<std::size_t>(n));
}

}  // namespace hxd::test
