#!/usr/bin/env bash
# Settings service load benchmark: wrk against /api/version with 64 connections for 30
# seconds (or the seconds given), against nginx serving the same bytes as a static file
# in the same run; threads and resident memory after.
# Usage: bench/settings_service.sh <build dir> [seconds, default 30]
set -euo pipefail
build=$1
shift
exec "$build/bench/hxd_bench_settings_service" "$@"
