#!/usr/bin/env bash
# Interception overhead: interception.mjs loads pages with many requests through the
# browser alone and five contenders, interleaved in one run.
# Usage: bench/interception.sh <build dir> [rounds, default 8] [--tiny]
exec bash "$(dirname "$0")/node_bench.sh" interception "$@"
