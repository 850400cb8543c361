#!/usr/bin/env bash
# Configures and builds one flavour of the client into build/<flavour>, with the
# CMake preset of that name.
#   scripts/build.sh [release|debug|asan|tsan]
# The asan flavour is built with clang-19, and builds the libFuzzer targets (tests/fuzz,
# ninja target hxd_fuzz) beside the tests.
# With HXD_UPDATE_PUBLIC_KEY_FILE naming the publisher's public key (PEM), the client
# installs only updates signed with it; without, it installs unsigned ones.
# release is the build that is published and packaged: its client executable is
# stripped, with the debug information in halvix-desktop.debug beside it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
key=""
if [[ -n ${HXD_UPDATE_PUBLIC_KEY_FILE:-} ]]; then
  key=$(realpath -e "$HXD_UPDATE_PUBLIC_KEY_FILE") || { echo "no such key: $HXD_UPDATE_PUBLIC_KEY_FILE" >&2; exit 2; }
fi
flavour=${1:-release}
# The flavours are the configure presets of CMakePresets.json (warnings are errors in each).
case "$flavour" in
  release | debug | asan | tsan) ;;
  *) echo "unknown flavour: $flavour" >&2; exit 2 ;;
esac
extra=()
# HXD_BENCH=ON adds the benchmarks (bench/, scripts/bench.sh); the build keeps the choice.
if [[ -n ${HXD_BENCH:-} ]]; then extra+=("-DHXD_BENCH=$HXD_BENCH"); fi
(cd "$root" && cmake --preset "$flavour" "-DHXD_UPDATE_PUBLIC_KEY=$key" "${extra[@]}" >/dev/null)
ninja -C "$root/build/$flavour" ${HXD_BUILD_TARGETS:-}
