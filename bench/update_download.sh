#!/usr/bin/env bash
# Update download benchmark: the updater's download, hash and install of a large
# executable from nginx on loopback, against `curl -o` followed by `sha256sum` on the
# same file in the same run, and its resident-memory growth. Needs a build without an
# update key (scripts/bench.sh builds one), as it publishes no signatures.
# Usage: bench/update_download.sh <build dir> [megabytes, default 200] [rounds, default 3]
set -euo pipefail
build=$1
shift
exec "$build/bench/hxd_bench_update_download" "$@"
