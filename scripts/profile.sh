#!/usr/bin/env bash
# Where the client's own CPU goes: the interception benchmark's pages load for ever in a
# client intercepting them, and `perf` samples that client for a while.
#   scripts/profile.sh [seconds] [client binary]
# Writes build/profile/: perf.data, report.txt (the hottest symbols, self time) and
# stat.txt (CPU time and context switches of the client over the same span, and its
# peak resident memory). Without a
# client binary the release build's is used; a stripped one finds its symbols in the
# .debug file beside it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-20}
if ! command -v perf >/dev/null; then
  sudo=""
  [[ $(id -u) == 0 ]] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends linux-perf >/dev/null
fi
HXD_WITH_BENCH=1 "$root/scripts/setup.sh"
build=$root/build/release
HXD_BUILD_TARGETS="halvix-desktop hxd-test-desktop" "$root/scripts/build.sh" release
client=$(realpath "${2:-$build/halvix-desktop}")

out=$root/build/profile
mkdir -p "$out"
HXD_BENCH_PROFILE=1 node "$root/bench/interception.mjs" "$client" "$build/hxd-test-desktop" \
  "$root/tests/support/chromium-wrapper.sh" >"$out/driver.log" 2>&1 &
driver=$!
# The driver exits on a signal without ending what it started: end its children first
# (the client ends its own browser), then the driver.
finish() {
  for child in $(ps -o pid= --ppid "$driver" 2>/dev/null); do kill "$child" 2>/dev/null || true; done
  kill "$driver" 2>/dev/null || true
  wait "$driver" 2>/dev/null || true
}
trap finish EXIT

pid=""
for _ in $(seq 1 600); do
  pid=$(sed -n 's/^client pid \([0-9]*\)$/\1/p' "$out/driver.log")
  [[ -n $pid ]] && break
  kill -0 "$driver" 2>/dev/null || { cat "$out/driver.log" >&2; exit 1; }
  sleep 0.1
done
[[ -n $pid ]] || { echo "profile: the benchmark named no client" >&2; exit 1; }
# Past the warm-up: the window prepared, the pages loaded once.
sleep 5

perf stat -e task-clock,context-switches,cpu-migrations -p "$pid" -o "$out/stat.txt" -- sleep "$seconds" &
stat=$!
perf record -q -F 1999 -p "$pid" -o "$out/perf.data" -- sleep "$seconds" 2>/dev/null
wait "$stat"
grep VmHWM "/proc/$pid/status" >>"$out/stat.txt"
# perf does not read the symbols of a stripped executable from the .debug file beside
# it; addr2line does, so the client's own addresses are named here, per function.
symbols=$client
[[ -f $client.debug ]] && symbols=$client.debug
perf report -q -i "$out/perf.data" --stdio --no-children --sort dso,symbol 2>/dev/null |
  python3 -c '
import collections, re, subprocess, sys
client, symbols = sys.argv[1], sys.argv[2]
rows = []
for line in sys.stdin:
    m = re.match(r"\s*([\d.]+)%\s+(\S+)\s+\[.\]\s+(.*?)\s*$", line)
    if m:
        rows.append((float(m[1]), m[2], m[3]))
addresses = sorted({s for _, d, s in rows if d == client and s.startswith("0x")})
names = {}
if addresses:
    out = subprocess.run(["addr2line", "-f", "-C", "-e", symbols] + addresses, capture_output=True, text=True)
    lines = out.stdout.splitlines()
    names = {a: lines[2 * i] for i, a in enumerate(addresses)}
total = collections.Counter()
for share, dso, symbol in rows:
    symbol = re.sub(r"\(.*", "", names.get(symbol, symbol))[:120]
    total[(dso, symbol)] += share
for (dso, symbol), share in total.most_common(40):
    print(f"{share:6.2f}%  {dso[:20]:20} {symbol}")
' "$(basename "$client")" "$symbols" >"$out/report.txt"
cat "$out/stat.txt"
cat "$out/report.txt"
