#!/usr/bin/env bash
# Configures and builds one flavour of the client into build/<flavour>.
#   scripts/build.sh [release|debug|asan|tsan|fuzz]
# The fuzz flavour builds the libFuzzer targets with clang (tests/fuzz) instead of the tests.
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
extra=()
case "$flavour" in
  release) extra=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DHXD_SPLIT_DEBUG=ON) ;;
  debug) extra=(-DCMAKE_BUILD_TYPE=Debug) ;;
  asan) extra=(-DCMAKE_BUILD_TYPE=Debug -DHXD_SANITIZE=ON) ;;
  tsan) extra=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DHXD_TSAN=ON) ;;
  fuzz) extra=(-DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=clang++-19 -DHXD_TESTS=OFF -DHXD_FUZZ=ON) ;;
  *) echo "unknown flavour: $flavour" >&2; exit 2 ;;
esac
# HXD_BENCH=ON adds the benchmarks (bench/, scripts/bench.sh); the build keeps the choice.
if [[ -n ${HXD_BENCH:-} ]]; then extra+=("-DHXD_BENCH=$HXD_BENCH"); fi
cmake -S "$root" -B "$root/build/$flavour" -G Ninja -DHXD_WERROR=ON "-DHXD_UPDATE_PUBLIC_KEY=$key" "${extra[@]}" >/dev/null
ninja -C "$root/build/$flavour" ${HXD_BUILD_TARGETS:-}
