/*
 * Asks OpenSSL for `count` random bytes and returns them as text from hexText; when the generator
 * fails, the caller gets an error, never partial output.
 */
#include <openssl/err.h>
#include <openssl/rand.h>

#include <vector>

#include "platform/random.hpp"
#include "platform/sha256.hpp"
#include "util/format.hpp"

namespace hxd::platform {

util::Result<std::string> randomHex(std::size_t count) {
  std::vector<unsigned char> bytes(count);
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    return util::fail(util::format("系统随机数生成失败（OpenSSL 错误 %d）", ERR_peek_last_error()));
  }
  return hexText(bytes);
}

}  // namespace hxd::platform
