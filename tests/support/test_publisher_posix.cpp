#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <stdexcept>
#include <vector>

#include "support/test_publisher.hpp"

namespace hxd::test {

struct TestPublisher::Impl {
  EVP_PKEY* key = nullptr;
  ~Impl() { EVP_PKEY_free(key); }
};

TestPublisher::TestPublisher() : impl_(std::make_unique<Impl>()) {
  impl_->key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
  BIO* bio = BIO_new(BIO_s_mem());
  if (!impl_->key || !bio || PEM_write_bio_PUBKEY(bio, impl_->key) != 1) throw std::runtime_error("test key");
  char* pem = nullptr;
  const long length = BIO_get_mem_data(bio, &pem);
  publicKey_.assign(pem, static_cast<std::size_t>(length));
  BIO_free(bio);
}

TestPublisher::~TestPublisher() = default;

std::string TestPublisher::sign(std::string_view data) const {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  std::size_t length = 0;
  std::vector<unsigned char> der;
  if (!ctx || EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, impl_->key) != 1 ||
      EVP_DigestSign(ctx, nullptr, &length, reinterpret_cast<const unsigned char*>(data.data()), data.size()) != 1) {
    throw std::runtime_error("test signature");
  }
  der.resize(length);
  if (EVP_DigestSign(ctx, der.data(), &length, reinterpret_cast<const unsigned char*>(data.data()), data.size()) != 1) {
    throw std::runtime_error("test signature");
  }
  EVP_MD_CTX_free(ctx);
  const unsigned char* p = der.data();
  ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(length));
  if (!sig) throw std::runtime_error("test signature");
  unsigned char pair[64];
  BN_bn2binpad(ECDSA_SIG_get0_r(sig), pair, 32);
  BN_bn2binpad(ECDSA_SIG_get0_s(sig), pair + 32, 32);
  ECDSA_SIG_free(sig);
  unsigned char text[89];
  const int n = EVP_EncodeBlock(text, pair, sizeof pair);
  return std::string(reinterpret_cast<char*>(text), static_cast<std::size_t>(n));
}

}  // namespace hxd::test
