/*
 * Makes a P-256 key pair with Windows CNG and signs with it. The constructor exports the raw
 * public point, has CryptoAPI encode it as DER and wraps that in PEM lines; sign() hashes the data
 * itself and signs the digest. Both end in base64(), and a failed call throws through check().
 */
#include <windows.h>
// bcrypt.h and wincrypt.h need the types of windows.h first.
#include <bcrypt.h>
#include <wincrypt.h>

#include <stdexcept>
#include <vector>

#include "platform/sha256.hpp"
#include "support/test_publisher.hpp"

namespace hxd::test {
namespace {

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test publisher: ") + what);
}

std::string base64(const BYTE* data, DWORD size) {
  const DWORD flags = CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF;
  // The first call reports the size with the terminating NUL, the second sets `length` to the
  // characters without it, so the resize drops the NUL. NOCRLF keeps the text on one line.
  DWORD length = 0;
  check(::CryptBinaryToStringA(data, size, flags, nullptr, &length), "base64");
  std::string out(length, '\0');
  check(::CryptBinaryToStringA(data, size, flags, out.data(), &length), "base64");
  out.resize(length);
  return out;
}

}  // namespace

struct TestPublisher::Impl {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  BCRYPT_KEY_HANDLE key = nullptr;
  // Also runs when the publisher's constructor throws half-way, hence the null checks. The key
  // goes before the provider it came from.
  ~Impl() {
    if (key) ::BCryptDestroyKey(key);
    if (algorithm) ::BCryptCloseAlgorithmProvider(algorithm, 0);
  }
};

TestPublisher::TestPublisher() : impl_(std::make_unique<Impl>()) {
  check(BCRYPT_SUCCESS(::BCryptOpenAlgorithmProvider(&impl_->algorithm, BCRYPT_ECDSA_P256_ALGORITHM, nullptr, 0)),
        "algorithm");
  // A generated key cannot be used until it is finalized.
  check(BCRYPT_SUCCESS(::BCryptGenerateKeyPair(impl_->algorithm, &impl_->key, 256, 0)) &&
            BCRYPT_SUCCESS(::BCryptFinalizeKeyPair(impl_->key, 0)),
        "key pair");
  // The exported point becomes a SubjectPublicKeyInfo, as openssl writes one.
  std::vector<BYTE> blob(sizeof(BCRYPT_ECCKEY_BLOB) + 64);
  ULONG size = 0;
  check(BCRYPT_SUCCESS(::BCryptExportKey(impl_->key, nullptr, BCRYPT_ECCPUBLIC_BLOB, blob.data(),
                                         static_cast<ULONG>(blob.size()), &size, 0)),
        "export");
  // 0x04 marks an uncompressed point; with the 32-byte X and Y that follow the blob's header it
  // makes 65 bytes.
  std::vector<BYTE> point{0x04};
  point.insert(point.end(), blob.begin() + sizeof(BCRYPT_ECCKEY_BLOB), blob.end());
  BYTE curve[] = {0x06, 0x08, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x03, 0x01, 0x07};
  CERT_PUBLIC_KEY_INFO info{};
  info.Algorithm.pszObjId = const_cast<LPSTR>(szOID_ECC_PUBLIC_KEY);
  info.Algorithm.Parameters = {sizeof curve, curve};
  // `info` only points at `curve` and `point`, so both must live until the encode call returns.
  info.PublicKey = {static_cast<DWORD>(point.size()), point.data(), 0};
  BYTE* der = nullptr;
  DWORD derSize = 0;
  // CRYPT_ENCODE_ALLOC_FLAG makes the encoder allocate `der`, which is why it is released with
  // LocalFree.
  check(::CryptEncodeObjectEx(X509_ASN_ENCODING, X509_PUBLIC_KEY_INFO, &info, CRYPT_ENCODE_ALLOC_FLAG, nullptr, &der,
                              &derSize),
        "encode");
  publicKey_ = "-----BEGIN PUBLIC KEY-----\n" + base64(der, derSize) + "\n-----END PUBLIC KEY-----\n";
  ::LocalFree(der);
}

TestPublisher::~TestPublisher() = default;

std::string TestPublisher::sign(std::string_view data) const {
  platform::Sha256 hash;
  hash.update(data);
  auto digest = hash.digest();
  BYTE pair[64];
  ULONG size = 0;
  // Takes the digest, not the data, and writes r and s as 32 bytes each, so there is no DER to
  // take apart before the base64 step.
  check(BCRYPT_SUCCESS(::BCryptSignHash(impl_->key, nullptr, digest.data(), static_cast<ULONG>(digest.size()), pair,
                                        sizeof pair, &size, 0)) &&
            size == sizeof pair,
        "sign");
  return base64(pair, sizeof pair);
}

}  // namespace hxd::test
