#!/usr/bin/env bash
# Soak: soak.mjs reloads a busy page over and over in the client and in the raw Node.js
# client, both intercepting, taking turns.
# Usage: bench/soak.sh <build dir> [seconds, default 300] [--tiny]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$1
shift
exec node "$root/bench/soak.mjs" "$build/halvix-desktop" "$build/hxd-test-desktop" \
  "$root/tests/support/chromium-wrapper.sh" "$@"
