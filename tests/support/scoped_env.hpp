/*
 * Sets or unsets one environment variable and puts its former state back on destruction, so nested
 * scopes for the same variable unwind correctly.
 */
#pragma once
#include <cstdlib>
#include <optional>
#include <string>

namespace hxd::test {

// Sets (or unsets, with nullopt) an environment variable for the scope's duration.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    // Copied before apply(), since the pointer from getenv may not survive a change to the
    // variable. A variable that was not set leaves old_ empty, and the destructor unsets it again.
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    apply(value);
  }
  ~ScopedEnv() { apply(old_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  void apply(const std::optional<std::string>& v) {
#ifdef _WIN32
    _putenv_s(name_.c_str(), v ? v->c_str() : "");
#else
    if (v)
      ::setenv(name_.c_str(), v->c_str(), 1);
    else
      ::unsetenv(name_.c_str());
#endif
  }
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace hxd::test
