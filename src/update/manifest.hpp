#pragma once
// The signed manifest published beside each executable. A signature over the
// executable's digest alone would let anyone replay an older signed release, or the
// other system's signed executable, as any version of this one; the manifest binds the
// program, the version, the system and the digest under one signature.
//
// `<executable>.manifest.json` holds one JSON object of four strings,
//   {"name":"halvix-desktop","version":"0.0.62","platform":"windows","sha256":"<hex>"}
// and `<executable>.manifest.json.sig` the publisher's signature over the manifest's
// exact bytes (see platform/signature.hpp for its form). Members beyond the four are
// ignored, so that later releases may add some.
#include <string>
#include <string_view>

#include "platform/sha256.hpp"
#include "util/error.hpp"

namespace hxd::update {

// The program's name in every manifest it accepts.
inline constexpr std::string_view manifestProgramName = "halvix-desktop";

struct Manifest {
  std::string name;
  std::string version;
  std::string platform;
  std::string sha256;  // hexadecimal, either case
};

// The four members of a manifest's text. Errors name what is wrong with it.
util::Result<Manifest> parseManifest(std::string_view text);

// What the updater is about to install, for checking a manifest against.
struct ManifestExpectation {
  std::string_view version;   // as chosen from the listing, compared as text
  std::string_view platform;  // this system's segment of the download tree
};

// The manifest in `bytes` once `signatureBase64` signs exactly those bytes under
// `publicKey` and the manifest names this program, `expected.version` and
// `expected.platform`. Errors:
// "更新包签名无效，已放弃替换: <why>" when the signature does not vouch for the bytes,
// "更新包清单不符，已放弃替换: <what differs>" when it does but they describe another
// release.
util::Result<Manifest> verifyManifest(std::string_view publicKey, std::string_view bytes,
                                      std::string_view signatureBase64, const ManifestExpectation& expected);

// Whether the executable whose SHA-256 is `digest` is the one `manifest` describes.
// Error: "更新包清单不符，已放弃替换: 清单的 sha256 与下载的文件不符".
util::Status checkManifestDigest(const Manifest& manifest, const platform::Sha256Digest& digest);

// Refuses `version` unless it is newer than `running`: no signature makes an older or
// the same release an update. Error: "版本 <version> 不高于当前版本 <running>，拒绝安装".
util::Status checkNewer(std::string_view version, std::string_view running);

}  // namespace hxd::update
