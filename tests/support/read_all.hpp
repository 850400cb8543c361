#pragma once
#include <filesystem>
#include <string>

#include "platform/files.hpp"

namespace hxd::test {

// The bytes of the file at `utf8Path`; empty when it cannot be read (nor when it fails
// while being read, as the /proc file of a process that ends meanwhile does).
inline std::string readAll(const std::string& utf8Path) { return platform::readFile(utf8Path).value_or(""); }
inline std::string readAll(const char* utf8Path) { return readAll(std::string(utf8Path)); }

inline std::string readAll(const std::filesystem::path& path) {
  const std::u8string utf8 = path.u8string();
  return readAll(std::string(utf8.begin(), utf8.end()));
}

}  // namespace hxd::test
