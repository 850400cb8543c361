# Cross-compiles the Windows product with mingw-w64 (POSIX thread model, so that
# std::thread and std::mutex come from winpthreads) and runs its tests under Wine.
#   cmake -S . -B build/windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(HXD_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${HXD_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${HXD_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${HXD_MINGW_TRIPLE}-windres)

# Only the cross tool chain's own headers and libraries are searched; the host's
# include tree must never reach the cross-compiler (Boost is exposed on its own).
set(CMAKE_FIND_ROOT_PATH /usr/${HXD_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# GNU ld needs minutes for each test program (Asio and Beast leave many thousands of
# COMDAT sections); lld needs a second. Debian's cross GCC is built with a fixed linker
# path, which -fuse-ld cannot change, but it looks for its link driver in -B directories
# first, where a stand-in hands the link to lld.
find_program(HXD_LLD ld.lld)
if(HXD_LLD)
  set(CMAKE_EXE_LINKER_FLAGS_INIT "-B${CMAKE_CURRENT_LIST_DIR}/lld-driver/")
endif()

# GNU ar indexes COFF objects slowly (half a minute for the client's library), and
# `ar qc` indexes already: CMake's ranlib after it would do it all again.
set(CMAKE_CXX_ARCHIVE_FINISH "")

# Test programs run under Wine, in a prefix inside the build tree (the wrapper creates
# it on first use). Debian installs the 64-bit loader outside PATH; the wrapper finds it.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../tests/windows/wine-run.sh ${CMAKE_BINARY_DIR}/wineprefix)
