#pragma once
// Versions relative to the one this build carries, for tests of what is offered as an
// update: none of them needs changing when the version does.
#include <string>

#include "util/version.hpp"

namespace hxd::test {

// The version this build carries (the project's version in CMakeLists.txt).
inline std::string builtVersion() { return std::string(util::clientVersion); }

// A version the client takes for a newer one: the built version with its last number
// one higher.
inline std::string newerVersion() {
  std::string v = builtVersion();
  const auto dot = v.rfind('.');
  return v.substr(0, dot + 1) + std::to_string(std::stoi(v.substr(dot + 1)) + 1);
}

}  // namespace hxd::test
