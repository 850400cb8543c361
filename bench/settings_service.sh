#!/usr/bin/env bash
# Settings service load benchmark (not part of the test run): wrk against /api/version
# with 64 connections for 30 seconds (or the seconds given), against nginx serving the
# same bytes as a static file in the same run; threads and resident memory after.
# Usage: bench/settings_service.sh [seconds, default 30]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/settings-bench
mkdir -p "$build/generated/resources"

# The page template as the client embeds it.
cmake -DFILES="$(ls "$root"/resources/*.html | paste -sd'|')" -DNAMESPACE=hxd::resources \
  -DHEADER="$build/generated/resources/embedded.hpp" -DSOURCE="$build/generated/resources/embedded.cpp" \
  -P "$root/cmake/embed_generate.cmake"

# Only the service and what it uses, optimised.
posix=$root/src/platform/posix
g++ -std=c++23 -O2 -DNDEBUG -DHXD_VERSION='"0.0.61"' -DBOOST_ASIO_NO_DEPRECATED -I"$root/src" -I"$root/tests" -I"$build/generated" \
  "$root/bench/settings_service_bench.cpp" "$root"/src/settings/*.cpp "$root"/src/update/*.cpp \
  "$root"/src/util/*.cpp "$build/generated/resources/embedded.cpp" \
  "$posix/http_client_curl.cpp" "$posix/sha256_openssl.cpp" "$posix/file_writer.cpp" "$posix/restart.cpp" \
  "$posix/system.cpp" "$posix/console.cpp" "$posix/process.cpp" "$posix/files.cpp" \
  -lboost_json -lboost_url -lcurl -lcrypto -pthread -o "$build/settings_service"
"$build/settings_service" "$@"
