#include "util/format.hpp"

#include <cstdio>

namespace hxd::util {

std::string durationText(std::chrono::nanoseconds d) {
  using namespace std::chrono;
  long long ns = d.count();
  if (ns == 0) return "0s";
  std::string sign = ns < 0 ? "-" : "";
  unsigned long long u = ns < 0 ? 0ULL - static_cast<unsigned long long>(ns) : static_cast<unsigned long long>(ns);
  auto fraction = [](unsigned long long value, unsigned long long unit) {
    std::string s = std::to_string(value / unit);
    unsigned long long rest = value % unit;
    if (rest != 0) {
      std::string digits = std::to_string(rest + unit).substr(1);  // zero-padded
      while (!digits.empty() && digits.back() == '0') digits.pop_back();
      s += "." + digits;
    }
    return s;
  };
  if (u < 1'000ULL) return sign + std::to_string(u) + "ns";
  if (u < 1'000'000ULL) return sign + fraction(u, 1'000ULL) + "µs";
  if (u < 1'000'000'000ULL) return sign + fraction(u, 1'000'000ULL) + "ms";
  unsigned long long hours = u / 3'600'000'000'000ULL;
  u %= 3'600'000'000'000ULL;
  unsigned long long minutes = u / 60'000'000'000ULL;
  u %= 60'000'000'000ULL;
  std::string out = sign;
  if (hours) out += std::to_string(hours) + "h";
  if (hours || minutes) out += std::to_string(minutes) + "m";
  return out + fraction(u, 1'000'000'000ULL) + "s";
}

std::string formatArgs(std::string_view pattern, const std::vector<std::string>& args, const Error* cause) {
  std::string out;
  out.reserve(pattern.size() + 32);
  std::size_t next = 0;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    char c = pattern[i];
    if (c != '%' || i + 1 == pattern.size()) {
      out += c;
      continue;
    }
    char verb = pattern[i + 1];
    if (verb == '%') {
      out += '%';
      ++i;
    } else if (verb == 'w' && cause) {
      out += cause->text;
      ++i;
    } else if ((verb == 's' || verb == 'd' || verb == 'v') && next < args.size()) {
      out += args[next++];
      ++i;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace hxd::util
