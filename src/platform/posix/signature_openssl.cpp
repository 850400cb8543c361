/*
 * Checks an ECDSA P-256 signature over a digest the caller has already computed. The PEM key is
 * read and its curve confirmed, the base64 text is decoded to 64 bytes, those are split into r and
 * s and re-encoded as DER, and OpenSSL verifies the result. An unusable key is returned as an
 * error, a bad signature as malformed or mismatch, and a failed allocation throws bad_alloc.
 */
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>

#include "platform/signature.hpp"

namespace hxd::platform {
namespace {

// Turns an OpenSSL free function into a stateless deleter, so the handles below are released on
// return and on throw alike.
template <auto Free>
struct Freer {
  template <typename T>
  void operator()(T* p) const {
    Free(p);
  }
};
using Key = std::unique_ptr<EVP_PKEY, Freer<EVP_PKEY_free>>;
using Bio = std::unique_ptr<BIO, Freer<BIO_free>>;
using Signature = std::unique_ptr<ECDSA_SIG, Freer<ECDSA_SIG_free>>;
using VerifyContext = std::unique_ptr<EVP_PKEY_CTX, Freer<EVP_PKEY_CTX_free>>;
using DecodeContext = std::unique_ptr<EVP_ENCODE_CTX, Freer<EVP_ENCODE_CTX_free>>;

constexpr std::size_t pairSize = 64;

// Leaves nothing in this thread's OpenSSL error queue, which libcurl shares.
struct ClearErrors {
  ~ClearErrors() { ERR_clear_error(); }
};

util::Result<Key> readKey(std::string_view pem) {
  Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  Key key(bio ? PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr) : nullptr);
  if (!key) return util::fail("公钥不是 PEM 格式的 PUBLIC KEY");
  char group[64] = "";
  std::size_t length = 0;
  // An EC key on another curve, such as P-384, parses well but is refused here by its group name.
  if (!EVP_PKEY_is_a(key.get(), "EC") ||
      EVP_PKEY_get_utf8_string_param(key.get(), OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group, &length) != 1 ||
      std::strcmp(group, SN_X9_62_prime256v1) != 0) {
    return util::fail("公钥不是 P-256 曲线上的 ECDSA 公钥");
  }
  return key;
}

// Anything far longer than the 88 characters of a pair is not one; the limit also keeps
// the length within OpenSSL's int.
constexpr std::size_t textLimit = 4096;

std::optional<std::string> decodeBase64(std::string_view text) {
  if (text.size() > textLimit) return std::nullopt;
  DecodeContext ctx(EVP_ENCODE_CTX_new());
  if (!ctx) throw std::bad_alloc();
  // Decoding shrinks the text, four characters giving at most three bytes, so the input's length
  // is room enough: 88 characters ending in "==" give 64 bytes.
  std::string out(text.size(), '\0');
  int written = 0;
  int last = 0;
  EVP_DecodeInit(ctx.get());
  auto* in = reinterpret_cast<const unsigned char*>(text.data());
  auto* dst = reinterpret_cast<unsigned char*>(out.data());
  if (EVP_DecodeUpdate(ctx.get(), dst, &written, in, static_cast<int>(text.size())) < 0 ||
      EVP_DecodeFinal(ctx.get(), dst + written, &last) != 1) {
    return std::nullopt;
  }
  out.resize(static_cast<std::size_t>(written + last));
  return out;
}

}  // namespace

util::Result<SignatureCheck> checkP256Signature(std::string_view publicKeyPem,
                                                std::span<const unsigned char> sha256Digest,
                                                std::string_view signatureBase64) {
  // Declared first so that it is destroyed last, after the handles below have been freed,
  // whichever way the function is left.
  ClearErrors clear;
  HXD_TRY_ASSIGN(const auto key, readKey(publicKeyPem));
  auto pair = decodeBase64(signatureBase64);
  if (!pair || pair->size() != pairSize) return SignatureCheck::malformed;

  // OpenSSL checks ECDSA signatures in their DER form.
  Signature sig(ECDSA_SIG_new());
  if (!sig) throw std::bad_alloc();
  auto* raw = reinterpret_cast<const unsigned char*>(pair->data());
  // Both halves are 32-byte big-endian numbers, r before s.
  BIGNUM* r = BN_bin2bn(raw, pairSize / 2, nullptr);
  BIGNUM* s = BN_bin2bn(raw + pairSize / 2, pairSize / 2, nullptr);
  // On success `sig` owns r and s; on failure they are still ours, and BN_free accepts null.
  if (!r || !s || ECDSA_SIG_set0(sig.get(), r, s) != 1) {
    BN_free(r);
    BN_free(s);
    throw std::bad_alloc();
  }
  // Starting from null makes i2d_ECDSA_SIG allocate the buffer, which then has to go back through
  // OPENSSL_free.
  unsigned char* der = nullptr;
  const int derLength = i2d_ECDSA_SIG(sig.get(), &der);
  if (derLength <= 0) throw std::bad_alloc();
  std::unique_ptr<unsigned char, void (*)(unsigned char*)> derOwned(der, [](unsigned char* p) { OPENSSL_free(p); });

  VerifyContext ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
  if (!ctx || EVP_PKEY_verify_init(ctx.get()) != 1) throw std::bad_alloc();
  // 1 is a valid signature; 0 a wrong one, and below 0 one OpenSSL could not even
  // check (a zero r or s): neither is valid.
  const int verified =
      EVP_PKEY_verify(ctx.get(), der, static_cast<std::size_t>(derLength), sha256Digest.data(), sha256Digest.size());
  return verified == 1 ? SignatureCheck::valid : SignatureCheck::mismatch;
}

}  // namespace hxd::platform
