#pragma once
// The error of a failed system call on a file, in the one form every POSIX file
// operation reports: "<op> <path>: <system's message>".
#include <cstring>
#include <string>
#include <string_view>
#include <system_error>

#include "util/error.hpp"

namespace hxd::platform::posix {

inline util::Error sysError(std::string_view op, std::string_view path, int err) {
  return util::Error(std::string(op) + " " + std::string(path) + ": " + std::strerror(err),
                     std::error_code(err, std::system_category()));
}

}  // namespace hxd::platform::posix
