#!/usr/bin/env bash
# Interception overhead: interception.mjs loads pages with many requests through the
# browser alone and five contenders, interleaved in one run.
# Usage: bench/interception.sh <build dir> [rounds, default 8] [--tiny]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$1
shift
exec node "$root/bench/interception.mjs" "$build/halvix-desktop" "$build/hxd-test-desktop" \
  "$root/tests/support/chromium-wrapper.sh" "$@"
