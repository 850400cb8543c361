// Publisher signatures as each platform's own cryptography checks them.
#include <gtest/gtest.h>

#include <string>

#include "platform/sha256.hpp"
#include "platform/signature.hpp"
#include "support/test_publisher.hpp"

namespace hxd::platform {
namespace {

// The signature check takes a digest, not the data, so the tests hash the signed bytes here in one
// update.
Sha256Digest digestOf(std::string_view data) {
  Sha256 hash;
  hash.update(data);
  return hash.digest();
}

// Made once with scripts/make-update-key.sh and scripts/package-update-tree.sh --sign
// (the private key was thrown away): what the release scripts publish must verify.
constexpr std::string_view scriptKey =
    "-----BEGIN PUBLIC KEY-----\n"
    "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAE7G8xVtPcQmQpgbyzJHzL2FU0U7xI\n"
    "2QMRAWJ9LQxAx7F08uBvzaLSKs5FRS5DIo+RAQk1yAEx75dojujyQ6S/bA==\n"
    "-----END PUBLIC KEY-----\n";
// The trailing newline is among the signed bytes. With the private key gone, this text, the key
// and the signature can only be replaced together, as a newly made set.
constexpr std::string_view scriptFile = "halvix-desktop 0.0.62\n";
constexpr std::string_view scriptSignature =
    "Gcl45Kb7DXXUZOtCg23JrphS0Vord3L3hiZDi793furI74J6TmN3i0QctrNLB9IkGw4r7qzrbsoLcAKBubhWSA==";

TEST(PublisherSignature, WhatTheReleaseScriptsSignVerifies) {
  // The second check keeps key and signature and changes one version digit, so the answer has to
  // be a mismatch, not a format complaint.
  EXPECT_EQ(checkP256Signature(scriptKey, digestOf(scriptFile), scriptSignature), SignatureCheck::valid);
  EXPECT_EQ(checkP256Signature(scriptKey, digestOf("halvix-desktop 0.0.63\n"), scriptSignature),
            SignatureCheck::mismatch);
}

TEST(PublisherSignature, OnlyTheKeysOwnSignatureOverTheSameDataIsValid) {
  test::TestPublisher publisher;
  test::TestPublisher stranger;
  const std::string file = "the published executable";
  const std::string good = publisher.sign(file);
  // 64 bytes of r and s make 22 base64 groups, 88 characters ending in "==". The cuts below count
  // on it: the first 84 characters are 21 whole groups, or 63 bytes, and 86 is everything but the
  // padding.
  ASSERT_EQ(good.size(), 88u);
  std::string flipped = good;
  // Swapping one base64 letter for another keeps the text decodable and 64 bytes long. Character
  // 10 lies within r, so the altered signature must fail in the mathematics and not in the
  // parsing.
  flipped[10] = flipped[10] == 'A' ? 'B' : 'A';
  const std::string zeros = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA==";

  struct Case {
    std::string name, signature;
    // A view, so the text must outlive the table: `file` and the string literals do.
    std::string_view signedData;
    SignatureCheck want;
  };
  const Case cases[] = {
      {"good", good, file, SignatureCheck::valid},
      {"good, with a line end", good + "\n", file, SignatureCheck::valid},
      {"another file's", publisher.sign("another file"), file, SignatureCheck::mismatch},
      {"another key's", stranger.sign(file), file, SignatureCheck::mismatch},
      {"one character changed", flipped, file, SignatureCheck::mismatch},
      {"r and s zero", zeros, file, SignatureCheck::mismatch},
      {"empty", "", file, SignatureCheck::malformed},
      {"not base64", "not a signature at all!", file, SignatureCheck::malformed},
      {"63 bytes", good.substr(0, 84), file, SignatureCheck::malformed},
      {"twice the size", good.substr(0, 86) + good, file, SignatureCheck::malformed},
      {"DER instead of r||s",
       "MEYCIQCEve50ZmwxdvPqEqc+GtSnbIbutPnrhwA8fEx71sXNawIhAISPpGkntEjEi/XYhMBs146CGh0je9VW0pTL0jmkaP19", file,
       SignatureCheck::malformed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto checked = checkP256Signature(publisher.publicKey(), digestOf(c.signedData), c.signature);
    // Mismatch and malformed are both ordinary answers about the signature. Only the inability to
    // check at all is an error, which the key test below covers.
    ASSERT_TRUE(checked) << checked.error().text;
    EXPECT_EQ(*checked, c.want);
  }
}

TEST(PublisherSignature, AKeyThatIsNotAP256PublicKeyIsAnError) {
  test::TestPublisher publisher;
  const std::string file = "the published executable";
  const std::string signature = publisher.sign(file);
  // The first two keys lack the PEM frame, the second being bare base64. The last two are framed
  // properly but hold keys of another kind, and so get the other message.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", "公钥不是 PEM 格式的 PUBLIC KEY"},
      {"MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAE", "公钥不是 PEM 格式的 PUBLIC KEY"},
      {"-----BEGIN PUBLIC KEY-----\n"
       "MHYwEAYHKoZIzj0CAQYFK4EEACIDYgAEuiV4TTqGCuEIBjyQPr+lFXooCfWPjEeb\n"
       "6H4w2AbXuayCzgnNIJFYU+AZT+lkJr839kHcJ90m/yqLNSP4enV5Qx4bmS06NPnt\n"
       "lC2mK5DRwk3rJ4JjO/9jadN4kfw+5kSY\n"
       "-----END PUBLIC KEY-----\n",
       "公钥不是 P-256 曲线上的 ECDSA 公钥"},
      {"-----BEGIN PUBLIC KEY-----\n"
       "MCowBQYDK2VwAyEAat9tX5XsSQ4x+xmZ2f+sILqXpQCnTpCQsRPtDGE87z4=\n"
       "-----END PUBLIC KEY-----\n",
       "公钥不是 P-256 曲线上的 ECDSA 公钥"},
  };
  for (const auto& [key, want] : cases) {
    SCOPED_TRACE(key);
    auto checked = checkP256Signature(key, digestOf(file), signature);
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().text, want);
  }
}

}  // namespace
}  // namespace hxd::platform
