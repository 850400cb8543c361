#!/usr/bin/env bash
# Configures and builds one CMake preset of CMakePresets.json into build/<preset>.
#   scripts/build.sh [preset] [-DNAME=VALUE...]     (the preset defaults to release)
# HXD_BUILD_TARGETS names the targets to build (all when unset), HXD_JOBS how many
# compilers run at once (the generator's choice when unset).
# The asan preset is built with clang-19, and builds the libFuzzer targets (tests/fuzz,
# target hxd_fuzz) beside the tests.
# With HXD_UPDATE_PUBLIC_KEY_FILE naming the publisher's public key (PEM), the client
# installs only updates signed with it; without, it installs unsigned ones (which a
# Windows preset accepts only with -DHXD_ALLOW_UNSIGNED_UPDATES=ON).
# release is the build that is published and packaged: its client executable is
# stripped, with the debug information in halvix-desktop.debug beside it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
preset=${1:-release}
shift || true
key=""
if [[ -n ${HXD_UPDATE_PUBLIC_KEY_FILE:-} ]]; then
  key=$(realpath -e "$HXD_UPDATE_PUBLIC_KEY_FILE") || { echo "no such key: $HXD_UPDATE_PUBLIC_KEY_FILE" >&2; exit 2; }
fi
configure=("-DHXD_UPDATE_PUBLIC_KEY=$key" "$@")
# HXD_BENCH=ON adds the benchmarks (bench/, scripts/bench.sh); the build keeps the choice.
if [[ -n ${HXD_BENCH:-} ]]; then configure+=("-DHXD_BENCH=$HXD_BENCH"); fi
build=()
if [[ -n ${HXD_JOBS:-} ]]; then build+=(--parallel "$HXD_JOBS"); fi
# shellcheck disable=SC2206 # a list of target names
if [[ -n ${HXD_BUILD_TARGETS:-} ]]; then build+=(--target $HXD_BUILD_TARGETS); fi
cd "$root"
cmake --preset "$preset" "${configure[@]}" >/dev/null
cmake --build --preset "$preset" "${build[@]}"
