#!/usr/bin/env bash
# Cross-builds the Windows client with mingw-w64.
#   scripts/build-windows.sh [test|release]
# test (the default): build/windows, the executable built as it is published (optimised,
#   stripped) with its tests, which run under Wine: ctest --preset windows. The
#   whole-session test also needs the Linux test web desktop, built here into
#   build/release (a no-op when it is there). The executable has a throwaway update key
#   built in, made in the build tree; the tests sign updates with its private half.
# release: build/windows-release, the executable alone, optimised and stripped (its debug
#   information split off beside it), as it is published (see
#   scripts/package-update-tree.sh). HXD_UPDATE_PUBLIC_KEY_FILE names the publisher's
#   public key (PEM): it installs only updates signed with it. Without one the build
#   stops, unless HXD_ALLOW_UNSIGNED_UPDATES=1 says that a build installing unsigned
#   updates is what is wanted.
# Two compilers at a time unless HXD_JOBS says otherwise: Beast's translation units take
# more memory under the cross-compiler than a small machine has for more.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
export HXD_JOBS=${HXD_JOBS:-2}
case "${1:-test}" in
  test)
    HXD_BUILD_TARGETS=hxd-test-desktop "$root/scripts/build.sh" release
    # The tests sign updates with the build tree's own throwaway key, whatever key the
    # environment names for published builds.
    HXD_UPDATE_PUBLIC_KEY_FILE="" "$root/scripts/build.sh" windows
    ;;
  release)
    unsigned=OFF
    if [[ ${HXD_ALLOW_UNSIGNED_UPDATES:-0} == 1 ]]; then unsigned=ON; fi
    "$root/scripts/build.sh" windows-release "-DHXD_ALLOW_UNSIGNED_UPDATES=$unsigned"
    ;;
  *) echo "unknown flavour: $1" >&2; exit 2 ;;
esac
