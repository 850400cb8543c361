#!/usr/bin/env bash
# The Node.js benchmarks' common start: bench/<name>.mjs with the client, the test web
# desktop and the browser wrapper, then the benchmark's own arguments.
# Usage: bench/node_bench.sh <name> <build dir> [arguments...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
name=$1
build=$2
shift 2
exec node "$root/bench/$name.mjs" "$build/halvix-desktop" "$build/hxd-test-desktop" \
  "$root/tests/support/chromium-wrapper.sh" "$@"
