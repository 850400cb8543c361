#!/usr/bin/env bash
# Update download benchmark (not part of the test run): the updater's download, hash and
# install of a large executable from nginx on loopback, against `curl -o` followed by
# `sha256sum` on the same file in the same run, and its resident-memory growth.
# Usage: bench/update_download.sh [megabytes, default 200] [rounds, default 3]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/update-bench
mkdir -p "$build"

# Only the updater and what it uses, optimised; built without an update key, as the
# benchmark publishes no signatures.
posix=$root/src/platform/posix
printf '#include "update/publisher_key.hpp"\nconst std::string_view hxd::update::builtinPublisherKey;\n' \
  >"$build/publisher_key.cpp"
g++ -std=c++23 -O2 -DNDEBUG -DHXD_VERSION='"0.0.61"' -I"$root/src" -I"$root/tests" \
  "$root/bench/update_download_bench.cpp" "$root/tests/support/nginx_server.cpp" "$root"/src/update/*.cpp "$root"/src/util/*.cpp \
  "$build/publisher_key.cpp" "$root/src/platform/sha256.cpp" "$posix/signature_openssl.cpp" "$posix/exclusive_lock.cpp" \
  "$posix/http_client_curl.cpp" "$posix/sha256_openssl.cpp" "$posix/file_writer.cpp" "$posix/restart.cpp" \
  "$posix/system.cpp" "$posix/console.cpp" "$posix/process.cpp" "$posix/files.cpp" "$posix/spawn.cpp" \
  "$posix/local_time.cpp" \
  -lboost_json -lboost_url -lcurl -lcrypto -pthread -o "$build/update_download"
"$build/update_download" "$@"
