#pragma once
// A lock that one holder at a time has, across processes, named by a file path. Taking
// it never waits, and a holder that dies, however it dies, lets go of it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace hxd::platform {

class ExclusiveLock {
 public:
  // Takes the lock, creating its file. nullopt when another holder has it; an error
  // when the file cannot be created.
  static util::Result<std::optional<ExclusiveLock>> tryTake(std::string_view path);

  ExclusiveLock(ExclusiveLock&& other) noexcept;
  ExclusiveLock& operator=(ExclusiveLock&&) = delete;
  ExclusiveLock(const ExclusiveLock&) = delete;
  ExclusiveLock& operator=(const ExclusiveLock&) = delete;
  // Lets go and removes the file.
  ~ExclusiveLock();

 private:
  ExclusiveLock(std::intptr_t handle, std::string path) : handle_(handle), path_(std::move(path)) {}
  static constexpr std::intptr_t released = -1;
  std::intptr_t handle_ = released;
  std::string path_;
};

}  // namespace hxd::platform
