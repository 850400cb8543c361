#!/usr/bin/env bash
# DevTools round trips of the client's connection against a Node.js client of the same
# shape, both driving one headless Chromium in the same run; then the client's memory
# under a flood of events nobody takes.
# Usage: bench/cdp_roundtrip.sh <build dir> [commands per phase, default 20000] [flood events, default 1000000]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$1
count=${2:-20000}
floodEvents=${3:-1000000}
bin=$build/bench/hxd_bench_cdp_roundtrip
source "$root/bench/browser.sh"

baseline=$(node "$root/bench/cdp_roundtrip_node.mjs" "$address" "$count")
ours=$("$bin" roundtrip "$address" "$count")
flooded=$("$bin" flood "$floodEvents")

node --input-type=module - "$root/bench/rows.mjs" "$baseline" "$ours" "$flooded" <<'JS'
const [rowsModule, ...figures] = process.argv.slice(2);
const { row } = await import(rowsModule);
const [node, cpp, flood] = figures.map((t) => JSON.parse(t));
const r = (a, b) => (a / b).toFixed(2);
console.log('ratio client/node (rates: higher is better; latency, CPU, memory: lower is better)');
console.log(`  sequential round trips per second   ${r(cpp.seqRate, node.seqRate)}`);
console.log(`  8 callers, round trips per second   ${r(cpp.parRate, node.parRate)}`);
console.log(`  sequential median latency           ${r(cpp.seqP50, node.seqP50)}`);
console.log(`  sequential p99 latency              ${r(cpp.seqP99, node.seqP99)}`);
console.log(`  8 callers median latency            ${r(cpp.parP50, node.parP50)}`);
console.log(`  8 callers p99 latency               ${r(cpp.parP99, node.parP99)}`);
console.log(`  CPU per command, sequential         ${r(cpp.seqCpuUs, node.seqCpuUs)}  (client ${cpp.seqCpuUs.toFixed(1)} us)`);
console.log(`  CPU per command, 8 callers          ${r(cpp.parCpuUs, node.parCpuUs)}  (client ${cpp.parCpuUs.toFixed(1)} us)`);
console.log(`  the same with send chains:`);
console.log(`  sequential round trips per second   ${r(cpp.seqChainRate, node.seqRate)}`);
console.log(`  8 chains, round trips per second    ${r(cpp.parChainRate, node.parRate)}`);
console.log(`  CPU per command, one chain          ${r(cpp.seqChainCpuUs, node.seqCpuUs)}  (client ${cpp.seqChainCpuUs.toFixed(1)} us)`);
console.log(`  CPU per command, 8 chains           ${r(cpp.parChainCpuUs, node.parCpuUs)}  (client ${cpp.parChainCpuUs.toFixed(1)} us)`);
console.log(`  peak resident memory                ${r(cpp.peakRssKb, node.peakRssKb)}  (client ${(cpp.peakRssKb / 1024).toFixed(1)} MiB)`);
console.log(`flood of ${flood.events} events: resident memory after all / after the first tenth`);
console.log(`  unrouted events                     ${r(flood.unroutedAfterAllKb, flood.unroutedAfterTenthKb)}`);
console.log(`  general queue full, events dropped  ${r(flood.generalAfterAllKb, flood.generalAfterTenthKb)}  (queue holds ${flood.queued})`);
console.log('raw:');
for (const x of [node, cpp, flood]) console.log('  ' + JSON.stringify(x));
const contender = 'Node.js client';
// Node's callers are promise chains on one thread; the client's come in both shapes:
// threads blocked in `call`, and chains of `send` on the I/O thread (its hot paths).
for (const [shape, seqCpu, parCpu, parRate] of [
  ['blocking call', cpp.seqCpuUs, cpp.parCpuUs, cpp.parRate],
  ['send chains', cpp.seqChainCpuUs, cpp.parChainCpuUs, cpp.parChainRate],
]) {
  row(`CPU per command, one caller (${shape})`, 'µs', seqCpu, contender, node.seqCpuUs);
  row(`CPU per command, 8 callers (${shape})`, 'µs', parCpu, contender, node.parCpuUs);
  row(`round trips per second, 8 callers (${shape})`, '/s', parRate, contender, node.parRate);
}
row('peak resident memory (round trips)', 'MiB', cpp.peakRssKb / 1024, contender, node.peakRssKb / 1024);
row(`resident memory growth, flood of ${flood.events} events`, 'MiB',
    (flood.generalAfterAllKb - flood.unroutedAfterTenthKb) / 1024, '-', null);
JS
