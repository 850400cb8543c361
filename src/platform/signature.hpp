#pragma once
// Publisher signatures: ECDSA on the P-256 curve over a SHA-256 digest, written as
// base64 of the raw pair r||s (64 bytes), checked with the system's own cryptography.
#include <span>
#include <string_view>

#include "util/error.hpp"

namespace hxd::platform {

enum class SignatureCheck { valid, malformed, mismatch };

// Whether `signatureBase64` signs `sha256Digest` (32 bytes) under `publicKeyPem`, a
// "PUBLIC KEY" PEM block holding a P-256 key. `malformed`: not base64 of exactly 64
// bytes. `mismatch`: well formed but made with another key or over other data. Fails
// only when the key is not a P-256 public key.
util::Result<SignatureCheck> checkP256Signature(std::string_view publicKeyPem,
                                                std::span<const unsigned char> sha256Digest,
                                                std::string_view signatureBase64);

}  // namespace hxd::platform
