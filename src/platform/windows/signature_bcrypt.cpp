/*
 * Checks an ECDSA signature on the P-256 curve against a SHA-256 digest the caller has already
 * computed. The PEM key goes from base64 to DER to a decoded key structure, whose curve point is
 * repacked into the blob BCrypt imports. A key that cannot be read is an error of the call, while
 * a bad signature is an ordinary result, either malformed or mismatch.
 */
#include <windows.h>
// bcrypt.h and wincrypt.h need the types of windows.h first.
#include <bcrypt.h>
#include <wincrypt.h>

#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "platform/signature.hpp"

namespace hxd::platform {
namespace {

// A signature is two 32-byte numbers back to back. In base64, 64 bytes take 22 groups of 4
// characters, hence 88.
constexpr std::size_t pairSize = 64;
constexpr std::size_t coordinateSize = 32;
// Anything far longer than the 88 characters of a pair is not one.
constexpr std::size_t textLimit = 4096;
// The DER form of the curve's object identifier, as a public key's algorithm
// parameters name it.
constexpr unsigned char p256Parameters[] = {0x06, 0x08, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x03, 0x01, 0x07};

struct LocalFreer {
  void operator()(void* p) const { ::LocalFree(p); }
};

// The first conversion only reports the size needed, the second fills the buffer. Empty or
// overlong text is turned down before either, which also keeps the length within a DWORD.
std::optional<std::vector<BYTE>> decodeBase64(std::string_view text, DWORD format) {
  if (text.empty() || text.size() > textLimit) return std::nullopt;
  DWORD size = 0;
  if (!::CryptStringToBinaryA(text.data(), static_cast<DWORD>(text.size()), format, nullptr, &size, nullptr, nullptr)) {
    return std::nullopt;
  }
  std::vector<BYTE> out(size);
  if (!::CryptStringToBinaryA(text.data(), static_cast<DWORD>(text.size()), format, out.data(), &size, nullptr,
                              nullptr)) {
    return std::nullopt;
  }
  // The second call sets size to the bytes really written, so any surplus is cut off before
  // callers check the length.
  out.resize(size);
  return out;
}

// Owns the BCrypt handles of one key. Copying is barred because two owners would destroy the same
// handles twice; get() gives null until read() has succeeded.
class PublicKey {
 public:
  PublicKey() = default;
  PublicKey(const PublicKey&) = delete;
  PublicKey& operator=(const PublicKey&) = delete;
  ~PublicKey() {
    if (key_) ::BCryptDestroyKey(key_);
    if (algorithm_) ::BCryptCloseAlgorithmProvider(algorithm_, 0);
  }

  // The X and Y of the key's point, taken from its SubjectPublicKeyInfo, become the
  // blob BCrypt imports.
  util::Status read(std::string_view pem) {
    constexpr DWORD pemBlock = CRYPT_STRING_BASE64HEADER;
    auto der = pem.size() <= textLimit ? decodeBase64(pem, pemBlock) : std::nullopt;
    CERT_PUBLIC_KEY_INFO* decoded = nullptr;
    DWORD decodedSize = 0;
    if (!der ||
        !::CryptDecodeObjectEx(X509_ASN_ENCODING, X509_PUBLIC_KEY_INFO, der->data(), static_cast<DWORD>(der->size()),
                               CRYPT_DECODE_ALLOC_FLAG, nullptr, &decoded, &decodedSize)) {
      return util::fail("公钥不是 PEM 格式的 PUBLIC KEY");
    }
    // CRYPT_DECODE_ALLOC_FLAG had the system allocate the structure, and LocalFree must release
    // it. The point below refers into that memory, so info has to outlive its use.
    std::unique_ptr<CERT_PUBLIC_KEY_INFO, LocalFreer> info(decoded);
    // The order of the tests matters: each length is compared before the bytes it covers are read.
    const CRYPT_BIT_BLOB& point = info->PublicKey;
    // An uncompressed point: 0x04, X, Y.
    if (std::strcmp(info->Algorithm.pszObjId, szOID_ECC_PUBLIC_KEY) != 0 ||
        info->Algorithm.Parameters.cbData != sizeof p256Parameters ||
        std::memcmp(info->Algorithm.Parameters.pbData, p256Parameters, sizeof p256Parameters) != 0 ||
        point.cbData != 1 + 2 * coordinateSize || point.pbData[0] != 0x04) {
      return util::fail("公钥不是 P-256 曲线上的 ECDSA 公钥");
    }
    // Layout: the header, then X, then Y. The copy starts one byte into the point to leave out the
    // 0x04 marker.
    std::vector<BYTE> blob(sizeof(BCRYPT_ECCKEY_BLOB) + 2 * coordinateSize);
    BCRYPT_ECCKEY_BLOB header{BCRYPT_ECDSA_PUBLIC_P256_MAGIC, coordinateSize};
    std::memcpy(blob.data(), &header, sizeof header);
    std::memcpy(blob.data() + sizeof header, point.pbData + 1, 2 * coordinateSize);
    // Both handles land in members, so if the import fails the destructor still closes the
    // provider.
    if (!BCRYPT_SUCCESS(::BCryptOpenAlgorithmProvider(&algorithm_, BCRYPT_ECDSA_P256_ALGORITHM, nullptr, 0)) ||
        !BCRYPT_SUCCESS(::BCryptImportKeyPair(algorithm_, nullptr, BCRYPT_ECCPUBLIC_BLOB, &key_, blob.data(),
                                              static_cast<ULONG>(blob.size()), 0))) {
      return util::fail("公钥不是 P-256 曲线上的 ECDSA 公钥");
    }
    return {};
  }

  BCRYPT_KEY_HANDLE get() const { return key_; }

 private:
  BCRYPT_ALG_HANDLE algorithm_ = nullptr;
  BCRYPT_KEY_HANDLE key_ = nullptr;
};

}  // namespace

util::Result<SignatureCheck> checkP256Signature(std::string_view publicKeyPem,
                                                std::span<const unsigned char> sha256Digest,
                                                std::string_view signatureBase64) {
  PublicKey key;
  HXD_TRY(key.read(publicKeyPem));
  auto pair = decodeBase64(signatureBase64, CRYPT_STRING_BASE64);
  if (!pair || pair->size() != pairSize) return SignatureCheck::malformed;
  // BCrypt takes the raw pair as it is. Any failure, not only STATUS_INVALID_SIGNATURE,
  // leaves the signature unproven.
  const NTSTATUS verified = ::BCryptVerifySignature(key.get(), nullptr, const_cast<PUCHAR>(sha256Digest.data()),
                                                    static_cast<ULONG>(sha256Digest.size()), pair->data(),
                                                    static_cast<ULONG>(pair->size()), 0);
  return BCRYPT_SUCCESS(verified) ? SignatureCheck::valid : SignatureCheck::mismatch;
}

}  // namespace hxd::platform
