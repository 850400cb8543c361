#pragma once
// A property of the code under fuzzing that no input may break. A broken one aborts, so
// libFuzzer keeps the input as a crash like any memory error.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace hxd::fuzz {

inline void require(bool holds, std::string_view property, std::string_view detail = {}) {
  if (holds) return;
  std::fprintf(stderr, "property broken: %.*s\n%.*s\n", static_cast<int>(property.size()), property.data(),
               static_cast<int>(detail.size()), detail.data());
  std::abort();
}

// True when `part` is empty or lies within `whole`.
inline bool within(std::string_view whole, std::string_view part) {
  if (part.empty()) return true;
  const auto start = reinterpret_cast<std::uintptr_t>(whole.data());
  const auto at = reinterpret_cast<std::uintptr_t>(part.data());
  return at >= start && at - start <= whole.size() && part.size() <= whole.size() - (at - start);
}

}  // namespace hxd::fuzz
