#!/usr/bin/env bash
# Interception overhead: the optimised client and the test web desktop are built, then
# interception_bench.mjs loads pages with many requests through three browsers in one run.
# Usage: bench/interception.sh [build dir] [rounds]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/bench-release}
rounds=${2:-8}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
ninja -C "$build" -j2 halvix-desktop hxd-test-desktop >/dev/null
(cd "$root/bench" && npm install --no-audit --no-fund --silent >/dev/null)
node "$root/bench/interception_bench.mjs" "$build/halvix-desktop" "$build/hxd-test-desktop" \
  "$root/tests/support/chromium-wrapper.sh" "$rounds"
