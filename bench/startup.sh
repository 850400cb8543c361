#!/usr/bin/env bash
# Start-up: startup.mjs times the client's start to its main page's load event against
# the browser alone started with the same arguments, taking turns.
# Usage: bench/startup.sh <build dir> [rounds, default 8]
exec bash "$(dirname "$0")/node_bench.sh" startup "$@"
