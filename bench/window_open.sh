#!/usr/bin/env bash
# Opening windows: window_open.mjs times window.open in the main page to the new
# window's first request, one window and 20 at once, in the client and in the browser
# alone started with the same arguments, taking turns.
# Usage: bench/window_open.sh <build dir> [rounds, default 8]
exec bash "$(dirname "$0")/node_bench.sh" window_open "$@"
