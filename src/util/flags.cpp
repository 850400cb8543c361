#include "util/flags.hpp"

#include <charconv>

namespace hxd::util {

void FlagSet::addString(std::string name, std::string help, std::string* target) {
  flags_[std::move(name)] = Flag{std::move(help), target, *target};
}
void FlagSet::addBool(std::string name, std::string help, bool* target) {
  flags_[std::move(name)] = Flag{std::move(help), target, *target ? "true" : ""};
}
void FlagSet::addInt(std::string name, std::string help, long long* target) {
  flags_[std::move(name)] = Flag{std::move(help), target, *target ? std::to_string(*target) : ""};
}

namespace {
std::optional<bool> parseBool(std::string_view v) {
  if (v == "1" || v == "t" || v == "T" || v == "true" || v == "TRUE" || v == "True") return true;
  if (v == "0" || v == "f" || v == "F" || v == "false" || v == "FALSE" || v == "False") return false;
  return std::nullopt;
}
std::optional<long long> parseInt(std::string_view v) {
  long long out = 0;
  std::string_view digits = v;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), out);
  if (ec != std::errc() || p != digits.data() + digits.size() || digits.empty()) return std::nullopt;
  return out;
}
}  // namespace

FlagSet::ParseResult FlagSet::parse(const std::vector<std::string>& args) {
  ParseResult r;
  std::size_t i = 0;
  auto error = [&](std::string message) {
    r.outcome = Outcome::error;
    r.message = std::move(message);
    return r;
  };
  for (; i < args.size(); ++i) {
    std::string_view a = args[i];
    if (a.size() < 2 || a[0] != '-') break;
    std::size_t dashes = 1;
    if (a[1] == '-') {
      dashes = 2;
      if (a.size() == 2) {  // "--" ends the flags
        ++i;
        break;
      }
    }
    std::string_view body = a.substr(dashes);
    if (body.empty() || body[0] == '-' || body[0] == '=') return error("bad flag syntax: " + std::string(a));
    std::string name(body);
    std::optional<std::string> value;
    if (auto eq = body.find('='); eq != std::string_view::npos) {
      name = std::string(body.substr(0, eq));
      value = std::string(body.substr(eq + 1));
    }
    auto it = flags_.find(name);
    if (it == flags_.end()) {
      if (name == "h" || name == "help") {
        r.outcome = Outcome::help;
        return r;
      }
      return error("flag provided but not defined: -" + name);
    }
    Flag& flag = it->second;
    if (auto* b = std::get_if<bool*>(&flag.target)) {
      if (!value) {
        **b = true;
        continue;
      }
      auto parsed = parseBool(*value);
      if (!parsed) return error("invalid boolean value \"" + *value + "\" for -" + name + ": parse error");
      **b = *parsed;
      continue;
    }
    if (!value) {
      if (i + 1 >= args.size()) return error("flag needs an argument: -" + name);
      value = args[++i];
    }
    if (auto* s = std::get_if<std::string*>(&flag.target)) {
      **s = *value;
    } else if (auto* n = std::get_if<long long*>(&flag.target)) {
      auto parsed = parseInt(*value);
      if (!parsed) return error("invalid value \"" + *value + "\" for flag -" + name + ": parse error");
      **n = *parsed;
    }
  }
  r.remaining.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  return r;
}

std::string FlagSet::usage() const {
  std::string out = "Usage of " + program_ + ":\n";
  for (const auto& [name, flag] : flags_) {
    out += "  -" + name;
    if (std::holds_alternative<std::string*>(flag.target)) out += " string";
    if (std::holds_alternative<long long*>(flag.target)) out += " int";
    out += "\n    \t" + flag.help;
    if (!flag.defaultText.empty()) {
      bool quoted = std::holds_alternative<std::string*>(flag.target);
      out += " (default " + (quoted ? "\"" + flag.defaultText + "\"" : flag.defaultText) + ")";
    }
    out += "\n";
  }
  return out;
}

}  // namespace hxd::util
