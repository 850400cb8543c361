#pragma once
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace hxd::test {

// The bytes of the file at `path`; empty when it cannot be read. A file that fails
// while it is read (that of a process that ends meanwhile, under /proc) gives what was
// read before.
inline std::string readAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string text;
  try {
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  } catch (const std::ios_base::failure&) {
  }
  return text;
}

}  // namespace hxd::test
