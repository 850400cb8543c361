#!/usr/bin/env bash
# The whole test suite from a fresh machine: installs what is missing, builds, and runs
# the unit and end-to-end tests, each benchmark once on a tiny input and the Linux
# package's tests; then the unit tests again and each libFuzzer target over its committed
# corpus (scripts/fuzz.sh fuzzes) under ASan+UBSan, the unit tests under ThreadSanitizer,
# and the Windows executable, built as it is published, with its tests under Wine.
# Each phase's time goes to standard error, and the table of them at the end.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

phases=()
started=$SECONDS
# phase <name> <command...>: runs one phase and notes how long it took.
phase() {
  local name=$1 from=$SECONDS
  shift
  echo "test.sh: $name" >&2
  "$@"
  phases+=("$(printf '%5ds  %s' $((SECONDS - from)) "$name")")
  echo "test.sh: $name took $((SECONDS - from)) s" >&2
}
tests() { ctest --preset "$@" --output-on-failure; }
package_installed() { bash tests/package/install_test.sh "$(scripts/package-deb.sh)"; }

phase "setup" env HXD_WITH_BENCH=1 scripts/setup.sh

phase "release build" env HXD_BENCH=ON scripts/build.sh release
phase "release unit tests" tests release -L unit
phase "end-to-end tests" tests release -L e2e
# Each benchmark once on a tiny input, so that one that no longer builds or runs fails here.
phase "benchmarks, tiny" tests release -L bench
# The Linux executable as it is published, and the Debian package made of it installed,
# started and removed again as a user would.
phase "package tests" tests release -L package
phase "package installed" package_installed

phase "asan build" env HXD_BUILD_TARGETS="hxd_unit_tests hxd_fuzz" scripts/build.sh asan
phase "asan unit tests, fuzz corpora" tests asan

# A ThreadSanitizer report fails the test that caused it.
phase "tsan build" env HXD_BUILD_TARGETS=hxd_unit_tests scripts/build.sh tsan
phase "tsan unit tests" tests tsan

# The Windows product as it is published (optimised, stripped), with a throwaway update
# key whose private half signs the updates its tests install; its whole-session test
# reuses the Linux build's test web desktop.
phase "windows build" scripts/build-windows.sh
phase "windows tests" tests windows

printf '%s\n' "${phases[@]}" "$(printf '%5ds  %s' $((SECONDS - started)) "in all")" >&2
