#!/usr/bin/env bash
# Cookie task benchmark (not part of the test run): one normalisation pass and one mirror
# pass over a large jar answered in-process, as ratios to parsing the jar's JSON alone.
# Usage: bench/cookie_passes.sh [cookies, default 10000] [runs, default 30]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/cookie-bench
mkdir -p "$build"

# Only the cookie tasks and what they use, optimised.
g++ -std=c++23 -O2 -DNDEBUG -DHXD_VERSION='"0.0.61"' -I"$root/src" \
  "$root/bench/cookie_passes_bench.cpp" "$root"/src/supervise/cookie_tasks.cpp "$root"/src/supervise/cookie_bridge.cpp \
  "$root"/src/supervise/set_cookie.cpp "$root"/src/settings/server_conf.cpp "$root"/src/settings/server_address.cpp \
  "$root"/src/settings/desktop_config.cpp "$root"/src/util/*.cpp "$root"/src/platform/posix/*.cpp \
  -lboost_json -lboost_url -lcurl -lcrypto -pthread -o "$build/cookie_passes"
"$build/cookie_passes" "$@"
