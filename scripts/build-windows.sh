#!/usr/bin/env bash
# Cross-builds the Windows client with mingw-w64.
#   scripts/build-windows.sh [test|release]
# test (the default): build/windows, the executable built as it is published (optimised,
#   stripped) with its tests, which run under Wine: ctest --preset windows. The
#   whole-session test also needs the Linux test web desktop, built here into
#   build/release (a no-op when it is there). The executable has a throwaway update key
#   built in, made in the build tree; the tests sign updates with its private half.
# release: build/windows-release, the executable alone, optimised and stripped (its debug information split off beside it), as it
#   is published (see scripts/package-update-tree.sh). HXD_UPDATE_PUBLIC_KEY_FILE names
#   the publisher's public key (PEM): it installs only updates signed with it. Without
#   one the build stops, unless HXD_ALLOW_UNSIGNED_UPDATES=1 says that a build installing
#   unsigned updates is what is wanted.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
flavour=${1:-test}
case "$flavour" in
  test)
    preset=windows
    HXD_BUILD_TARGETS="-j${HXD_JOBS:-2} hxd-test-desktop" "$root/scripts/build.sh" release
    extra=()
    ;;
  release)
    key=""
    if [[ -n ${HXD_UPDATE_PUBLIC_KEY_FILE:-} ]]; then
      key=$(realpath -e "$HXD_UPDATE_PUBLIC_KEY_FILE") || { echo "no such key: $HXD_UPDATE_PUBLIC_KEY_FILE" >&2; exit 2; }
    fi
    preset=windows-release
    unsigned=OFF
    if [[ ${HXD_ALLOW_UNSIGNED_UPDATES:-0} == 1 ]]; then unsigned=ON; fi
    extra=("-DHXD_UPDATE_PUBLIC_KEY=$key" "-DHXD_ALLOW_UNSIGNED_UPDATES=$unsigned")
    ;;
  *) echo "unknown flavour: $flavour" >&2; exit 2 ;;
esac
dir=build/$preset
(cd "$root" && cmake --preset "$preset" "${extra[@]}" >/dev/null)
ninja -C "$root/$dir" -j"${HXD_JOBS:-2}" ${HXD_BUILD_TARGETS:-}

# Only DLLs that every Windows has may be needed: the executable is copied alone.
exe="$root/$dir/halvix-desktop-windows.exe"
allowed='^(kernel32|user32|shell32|advapi32|ws2_32|mswsock|winhttp|bcrypt|msvcrt|ntdll|ole32|gdi32|crypt32)\.dll$'
extra_dlls=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^\s*DLL Name: //p' | tr 'A-Z' 'a-z' | grep -Ev "$allowed" || true)
if [[ -n $extra_dlls ]]; then
  echo "build-windows: $exe needs DLLs that Windows does not have: $extra_dlls" >&2
  exit 1
fi
