#!/usr/bin/env bash
# DevTools round trips of the client's connection against a Node.js client of the same
# shape, both driving one headless Chromium in the same run; then the client's memory
# under a flood of events nobody takes. Prints figures as ratios to the baseline.
# Usage: bench/cdp_roundtrip.sh [output dir] [commands per phase]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/bench}
count=${2:-20000}
floodEvents=${HXD_BENCH_FLOOD:-1000000}

# Only the connection and what it uses, optimised; the rest of the client plays no part.
mkdir -p "$build"
bin=$build/cdp_roundtrip
sources=("$root/bench/cdp_roundtrip.cpp" "$root/tests/support/fake_browser.cpp" "$root"/src/cdp/*.cpp "$root"/src/util/*.cpp)
stale=0
for f in "${sources[@]}" "$root"/src/cdp/*.hpp "$root"/src/util/*.hpp "$root"/tests/support/fake_browser.hpp; do
  if [ "$f" -nt "$bin" ]; then stale=1; fi
done
[ -x "$bin" ] && [ "$stale" = 0 ] || g++ -std=c++23 -O2 -DNDEBUG -DBOOST_ASIO_NO_DEPRECATED \
  -I"$root/src" -I"$root/tests" \
  "${sources[@]}" \
  -lboost_json -lboost_url -pthread -o "$bin"
(cd "$root/bench" && npm install --no-audit --no-fund --silent >/dev/null)

profile=$(mktemp -d)
"$root/tests/support/chromium-wrapper.sh" --remote-debugging-port=0 --remote-debugging-address=127.0.0.1 \
  --user-data-dir="$profile" about:blank 2>/dev/null &
browser=$!
trap 'kill "$browser" 2>/dev/null || true; wait "$browser" 2>/dev/null || true; rm -rf "$profile"' EXIT
for _ in $(seq 1 300); do
  [ -s "$profile/DevToolsActivePort" ] && [ "$(wc -l <"$profile/DevToolsActivePort")" -ge 2 ] && break
  sleep 0.1
done
address="ws://127.0.0.1:$(sed -n 1p "$profile/DevToolsActivePort")$(sed -n 2p "$profile/DevToolsActivePort")"

baseline=$(node "$root/bench/cdp_roundtrip_node.mjs" "$address" "$count")
ours=$("$bin" roundtrip "$address" "$count")
flooded=$("$bin" flood "$floodEvents")

node - "$baseline" "$ours" "$flooded" <<'JS'
const [node, cpp, flood] = process.argv.slice(2).map((t) => JSON.parse(t));
const r = (a, b) => (a / b).toFixed(2);
console.log('ratio client/node (rates: higher is better; latency, CPU, memory: lower is better)');
console.log(`  sequential round trips per second   ${r(cpp.seqRate, node.seqRate)}`);
console.log(`  8 callers, round trips per second   ${r(cpp.parRate, node.parRate)}`);
console.log(`  sequential median latency           ${r(cpp.seqP50, node.seqP50)}`);
console.log(`  sequential p99 latency              ${r(cpp.seqP99, node.seqP99)}`);
console.log(`  8 callers median latency            ${r(cpp.parP50, node.parP50)}`);
console.log(`  8 callers p99 latency               ${r(cpp.parP99, node.parP99)}`);
console.log(`  CPU per command, sequential         ${r(cpp.seqCpuUs, node.seqCpuUs)}  (client ${cpp.seqCpuUs.toFixed(1)} us; target < 20)`);
console.log(`  CPU per command, 8 callers          ${r(cpp.parCpuUs, node.parCpuUs)}  (client ${cpp.parCpuUs.toFixed(1)} us)`);
console.log(`  peak resident memory                ${r(cpp.peakRssKb, node.peakRssKb)}  (client ${(cpp.peakRssKb / 1024).toFixed(1)} MiB; target < 10)`);
console.log(`flood of ${flood.events} events: resident memory after all / after the first tenth`);
console.log(`  unrouted events                     ${r(flood.unroutedAfterAllKb, flood.unroutedAfterTenthKb)}`);
console.log(`  general queue full, events dropped  ${r(flood.generalAfterAllKb, flood.generalAfterTenthKb)}  (queue holds ${flood.queued})`);
console.log('raw:');
for (const x of [node, cpp, flood]) console.log('  ' + JSON.stringify(x));
JS
