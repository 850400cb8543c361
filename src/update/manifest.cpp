/*
 * Decides whether a signed manifest describes the release about to be installed. verifyManifest
 * checks the signature over the raw bytes first and parses them only afterwards, then compares
 * name, platform and version. It leaves the sha256 alone, so the Manifest it returns still has to
 * go through checkManifestDigest once the executable's digest is known. checkNewer depends on
 * neither and works on two version strings. Nothing is kept between calls, and refusals come back
 * as error values.
 */
#include "update/manifest.hpp"

#include <optional>

#include "platform/signature.hpp"
#include "update/release.hpp"
#include "util/format.hpp"
#include "util/json.hpp"
#include "util/text.hpp"

namespace hxd::update {
namespace {

constexpr std::string_view badSignature = "更新包签名无效，已放弃替换: %w";
constexpr std::string_view otherRelease = "更新包清单不符，已放弃替换: %w";

// Why the signature does not vouch for exactly `bytes`, or nothing when it does.
std::optional<util::Error> signatureFault(std::string_view publicKey, std::string_view bytes,
                                          std::string_view signatureBase64) {
  platform::Sha256 hash;
  hash.update(bytes);
  const auto digest = hash.digest();
  auto checked = platform::checkP256Signature(publicKey, digest, signatureBase64);
  // An error here means the check reached no verdict, which is worded apart from a signature that
  // was checked and rejected. Both count as a fault.
  if (!checked) return util::wrap("内置公钥无法使用: %w", checked.error());
  switch (*checked) {
    case platform::SignatureCheck::valid:
      return std::nullopt;
    case platform::SignatureCheck::malformed:
      return util::Error("签名格式不符，应为 64 字节 r||s 的 base64");
    case platform::SignatureCheck::mismatch:
      // Leaves the switch for the final return, so a value without a case of its own is refused
      // too; only valid yields nullopt.
      break;
  }
  return util::Error("签名与清单不符");
}

}  // namespace

util::Result<Manifest> parseManifest(std::string_view text) {
  auto value = util::json::parse(text);
  if (!value) return util::fail(util::wrap("清单不是有效的 JSON: %w", value.error()));
  if (!value->is_object()) return util::fail("清单不是 JSON 对象");
  Manifest m;
  const std::pair<std::string_view, std::string*> members[] = {
      {"name", &m.name}, {"version", &m.version}, {"platform", &m.platform}, {"sha256", &m.sha256}};
  for (const auto& [key, field] : members) {
    std::string typeError;
    auto member = util::json::memberString(*value, key, &typeError);
    // Tested before the missing case, because a member of the wrong type would otherwise be
    // reported as absent.
    if (!typeError.empty()) return util::fail(util::format("清单的 %s 不是字符串", key));
    if (!member || member->empty()) return util::fail(util::format("清单缺少 %s", key));
    *field = std::move(*member);
  }
  return m;
}

util::Result<Manifest> verifyManifest(std::string_view publicKey, std::string_view bytes,
                                      std::string_view signatureBase64, const ManifestExpectation& expected) {
  if (auto fault = signatureFault(publicKey, bytes, signatureBase64)) {
    return util::fail(util::wrap(badSignature, *fault));
  }
  auto m = parseManifest(bytes);
  if (!m) return util::fail(util::wrap(otherRelease, m.error()));
  auto differs = [](std::string_view what, const std::string& said, std::string_view wanted) {
    return util::fail(
        util::wrap(otherRelease, util::Error(util::format("清单的%s为 %s，应为 %s", what, said, wanted))));
  };
  if (m->name != manifestProgramName) return differs("程序名", m->name, manifestProgramName);
  if (m->platform != expected.platform) return differs("平台", m->platform, expected.platform);
  // Compared as text, so "1.2" does not match "1.2.0" although newerThan ranks them equal.
  if (m->version != expected.version) return differs("版本", m->version, expected.version);
  return m;
}

util::Status checkManifestDigest(const Manifest& manifest, const platform::Sha256Digest& digest) {
  // parseManifest only requires sha256 to be non-empty; text of the wrong length or with other
  // characters simply compares unequal here.
  if (util::equalFold(manifest.sha256, platform::hexText(digest))) return {};
  return util::fail(util::wrap(otherRelease, util::Error("清单的 sha256 与下载的文件不符")));
}

util::Status checkNewer(std::string_view version, std::string_view running) {
  if (newerThan(version, running)) return {};
  return util::fail(util::format("版本 %s 不高于当前版本 %s，拒绝安装", version, running));
}

}  // namespace hxd::update
