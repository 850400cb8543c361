#!/usr/bin/env bash
# Cross-builds the Windows client with mingw-w64.
#   scripts/build-windows.sh [debug|release]
# debug (the default): build/windows, with the tests, which run under Wine:
#   (cd build/windows && ctest -L windows)
# release: build/windows-release, the executable alone, optimised and stripped, as it
#   is published (see scripts/package-update-tree.sh).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
flavour=${1:-debug}
case "$flavour" in
  debug) dir=build/windows extra=(-DCMAKE_BUILD_TYPE=Debug) ;;
  release) dir=build/windows-release extra=(-DCMAKE_BUILD_TYPE=Release -DHXD_TESTS=OFF -DCMAKE_EXE_LINKER_FLAGS=-s) ;;
  *) echo "unknown flavour: $flavour" >&2; exit 2 ;;
esac
cmake -S "$root" -B "$root/$dir" -G Ninja -DHXD_WERROR=ON -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  "${extra[@]}" >/dev/null
ninja -C "$root/$dir" -j"${HXD_JOBS:-2}" ${HXD_BUILD_TARGETS:-}

# Only DLLs that every Windows has may be needed: the executable is copied alone.
exe="$root/$dir/halvix-desktop-windows.exe"
allowed='^(kernel32|user32|shell32|advapi32|ws2_32|mswsock|winhttp|bcrypt|msvcrt|ntdll|ole32|gdi32|crypt32)\.dll$'
extra_dlls=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^\s*DLL Name: //p' | tr 'A-Z' 'a-z' | grep -Ev "$allowed" || true)
if [[ -n $extra_dlls ]]; then
  echo "build-windows: $exe needs DLLs that Windows does not have: $extra_dlls" >&2
  exit 1
fi
