#!/usr/bin/env bash
# Configures and builds one flavour of the client into build/<flavour>.
#   scripts/build.sh [release|debug|asan|tsan]
# release is the build that is published and packaged: its client executable is
# stripped, with the debug information in halvix-desktop.debug beside it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
flavour=${1:-release}
extra=()
case "$flavour" in
  release) extra=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DHXD_SPLIT_DEBUG=ON) ;;
  debug) extra=(-DCMAKE_BUILD_TYPE=Debug) ;;
  asan) extra=(-DCMAKE_BUILD_TYPE=Debug -DHXD_SANITIZE=ON) ;;
  tsan) extra=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DHXD_TSAN=ON) ;;
  *) echo "unknown flavour: $flavour" >&2; exit 2 ;;
esac
cmake -S "$root" -B "$root/build/$flavour" -G Ninja -DHXD_WERROR=ON "${extra[@]}" >/dev/null
ninja -C "$root/build/$flavour" ${HXD_BUILD_TARGETS:-}
