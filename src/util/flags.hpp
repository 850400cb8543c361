#pragma once
// Command-line flags in the conventions the client's users know: one or two dashes,
// the value after "=" or as the next argument, booleans by name alone, parsing stops at
// the first argument that is not a flag (or after "--").
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace hxd::util {

class FlagSet {
 public:
  explicit FlagSet(std::string programName) : program_(std::move(programName)) {}

  void addString(std::string name, std::string help, std::string* target);
  void addBool(std::string name, std::string help, bool* target);
  void addInt(std::string name, std::string help, long long* target);

  enum class Outcome { parsed, help, error };
  struct ParseResult {
    Outcome outcome = Outcome::parsed;
    std::string message;                 // for `error`: what was wrong
    std::vector<std::string> remaining;  // arguments after the flags
  };
  ParseResult parse(const std::vector<std::string>& args);

  // "Usage of <program>:" and one entry per flag, sorted by name.
  std::string usage() const;

 private:
  struct Flag {
    std::string help;
    std::variant<std::string*, bool*, long long*> target;
    std::string defaultText;
  };
  std::string program_;
  std::map<std::string, Flag> flags_;
};

}  // namespace hxd::util
