#!/usr/bin/env bash
# Builds the Debian package of the Linux client from the release build and prints its
# path: build/package/halvix-desktop_<version>_<architecture>.deb. It holds the stripped
# executable in /usr/bin, the desktop entry and the icon in the hicolor theme; its
# dependencies are read from the executable by dpkg-shlibdeps.
#   scripts/package-deb.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
HXD_WITH_WINDOWS=0 "$root/scripts/setup.sh"
# What the package holds, and nothing else of the build (the tests).
HXD_BUILD_TARGETS="${HXD_BUILD_TARGETS:-} halvix-desktop hxd_icons hxd_package_docs" "$root/scripts/build.sh" release >&2
out="$root/build/package"
rm -f "$out"/*.deb
(cd "$root/build/release" && cpack -G DEB -B "$out" >&2)
debs=("$out"/*.deb)
[[ -f ${debs[0]} ]] || { echo "package-deb: cpack wrote no package into $out" >&2; exit 1; }
echo "${debs[0]}"
