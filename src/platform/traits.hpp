#pragma once
// What differs between the systems as plain facts, so that portable modules choose by a
// constant instead of by the compiler's target.
#include <string_view>

namespace hxd::platform {

#ifdef _WIN32
// The system's name in the client's download tree.
inline constexpr std::string_view systemName = "windows";
// The ending of an executable's file name.
inline constexpr std::string_view executableSuffix = ".exe";
// Whether a listening socket takes the address-reuse option: on POSIX it lets a restarted
// service take its port while connections of the previous run linger in TIME_WAIT; on
// Windows the same option would let two services share a port.
inline constexpr bool listenersReuseAddress = false;
// Whether a package manager may own the installed executable, which then must not be
// replaced by the client itself.
inline constexpr bool packageManagedInstalls = false;
#else
inline constexpr std::string_view systemName = "linux";
inline constexpr std::string_view executableSuffix = "";
inline constexpr bool listenersReuseAddress = true;
inline constexpr bool packageManagedInstalls = true;
#endif

}  // namespace hxd::platform
