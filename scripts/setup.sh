#!/usr/bin/env bash
# Installs what building, running and testing the client needs, from Debian's packages,
# then proves each toolchain by building and running a tiny program with it
# (scripts/prove-toolchains.sh); with HXD_WITH_BENCH=1 also what the benchmarks' Node.js
# contenders need (Node.js and the packages bench/package-lock.json pins, from the npm
# registry). Quiet and quick when everything is already there.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libboost1.81-dev libboost-json1.81-dev libboost-url1.81-dev
  libcurl4-openssl-dev libssl-dev
  libgtest-dev libgmock-dev
  chromium xvfb xauth
  python3 curl nginx-light openssl wrk ccache
  clang-19 libclang-rt-19-dev libfuzzer-19-dev
  dpkg-dev desktop-file-utils lintian
)
if [[ "${HXD_WITH_WINDOWS:-1}" == 1 ]]; then
  packages+=(g++-mingw-w64-x86-64-posix mingw-w64-tools lld wine64 nsis osslsigncode)
fi

bench=${HXD_WITH_BENCH:-0}
# The benchmarks' contenders run on Node.js (18 or newer; Debian's will do).
if [[ $bench == 1 ]] && { ! command -v node >/dev/null || ! command -v npm >/dev/null; }; then
  packages+=(nodejs npm)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo=""
  [[ $(id -u) == 0 ]] || sudo="sudo"
  echo "setup: installing ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

prove=("$(dirname "$0")/prove-toolchains.sh")
[[ "${HXD_WITH_WINDOWS:-1}" == 1 ]] && prove+=(--windows)
"${prove[@]}"

# The benchmarks' Node.js packages as the lock file pins them; no browser is downloaded.
if [[ $bench == 1 ]]; then
  dir=$(cd "$(dirname "$0")/../bench" && pwd)
  if [[ ! $dir/node_modules/.package-lock.json -nt $dir/package-lock.json ]]; then
    (cd "$dir" && PUPPETEER_SKIP_DOWNLOAD=1 npm ci --no-audit --no-fund --silent)
  fi
fi
