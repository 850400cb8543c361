#!/usr/bin/env bash
# Soak: soak.mjs reloads a busy page over and over in the client and in the raw Node.js
# client, both intercepting, taking turns.
# Usage: bench/soak.sh <build dir> [seconds, default 300] [--tiny]
exec bash "$(dirname "$0")/node_bench.sh" soak "$@"
