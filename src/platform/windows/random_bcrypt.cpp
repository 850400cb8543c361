/*
 * Draws random bytes from the system's generator and returns them as hexadecimal text, or an error
 * with the status code.
 */
#include <windows.h>

#include <bcrypt.h>

#include <vector>

#include "platform/random.hpp"
#include "platform/sha256.hpp"
#include "util/format.hpp"

namespace hxd::platform {

util::Result<std::string> randomHex(std::size_t count) {
  std::vector<unsigned char> bytes(count);
  // The null algorithm handle is accepted only together with the flag that picks the system's
  // preferred generator.
  const NTSTATUS status = ::BCryptGenRandom(nullptr, bytes.data(), static_cast<ULONG>(bytes.size()),
                                            BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  if (!BCRYPT_SUCCESS(status)) {
    return util::fail(util::format("系统随机数生成失败（NTSTATUS %d）", static_cast<long>(status)));
  }
  return hexText(bytes);
}

}  // namespace hxd::platform
