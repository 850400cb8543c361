#!/usr/bin/env bash
# Cookie task benchmark: one normalisation pass and one mirror pass over a large jar
# answered in-process, as ratios to parsing the jar's JSON alone.
# Usage: bench/cookie_passes.sh <build dir> [cookies, default 10000] [runs, default 30]
set -euo pipefail
build=$1
shift
exec "$build/bench/hxd_bench_cookie_passes" "$@"
