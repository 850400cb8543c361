#!/usr/bin/env bash
# Start-up: startup.mjs times the client's start to its main page's load event against
# the browser alone started with the same arguments, taking turns.
# Usage: bench/startup.sh <build dir> [rounds, default 8]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$1
shift
exec node "$root/bench/startup.mjs" "$build/halvix-desktop" "$build/hxd-test-desktop" \
  "$root/tests/support/chromium-wrapper.sh" "$@"
