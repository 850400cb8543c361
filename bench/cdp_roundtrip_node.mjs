// Baseline for cdp_roundtrip: a minimal DevTools client in Node.js over the `ws` package,
// doing exactly what the C++ benchmark does. Prints one JSON line of figures.
// Usage: node cdp_roundtrip_node.mjs <ws address> <commands>
import WebSocket from 'ws';

const [address, countText] = process.argv.slice(2);
const count = Number(countText || 20000);

const ws = new WebSocket(address, { perMessageDeflate: false, maxPayload: 0 });
let nextId = 0;
const pending = new Map();

ws.on('message', (data) => {
  const msg = JSON.parse(data.toString());
  if (msg.id) {
    const entry = pending.get(msg.id);
    if (!entry) return;
    pending.delete(msg.id);
    if (msg.error) entry.reject(new Error(`cdp error ${msg.error.code}: ${msg.error.message}`));
    else entry.resolve(msg.result);
  }
});

function call(method, params, sessionId) {
  const id = ++nextId;
  const command = { id, method };
  if (params !== undefined) command.params = params;
  if (sessionId) command.sessionId = sessionId;
  return new Promise((resolve, reject) => {
    pending.set(id, { resolve, reject });
    ws.send(JSON.stringify(command) + '\n');
  });
}

function percentile(sorted, p) {
  return sorted[Math.min(sorted.length - 1, Math.floor((sorted.length * p) / 100))];
}

async function timedCalls(n, session, latencies) {
  for (let i = 0; i < n; i++) {
    const start = process.hrtime.bigint();
    await call('Runtime.evaluate', { expression: '1+1', returnByValue: true }, session);
    latencies.push(Number(process.hrtime.bigint() - start) / 1000);
  }
}

async function main() {
  await new Promise((resolve, reject) => {
    ws.once('open', resolve);
    ws.once('error', reject);
  });
  const { targetInfos } = await call('Target.getTargets');
  const page = targetInfos.find((t) => t.type === 'page');
  const { sessionId } = await call('Target.attachToTarget', { targetId: page.targetId, flatten: true });

  await timedCalls(Math.min(1000, count), sessionId, []);  // warm-up

  const seqLat = [];
  let cpu0 = process.cpuUsage();
  let t0 = process.hrtime.bigint();
  await timedCalls(count, sessionId, seqLat);
  let seconds = Number(process.hrtime.bigint() - t0) / 1e9;
  let cpu = process.cpuUsage(cpu0);
  const seqRate = count / seconds;
  const seqCpuUs = (cpu.user + cpu.system) / count;

  const parLat = [];
  cpu0 = process.cpuUsage();
  t0 = process.hrtime.bigint();
  await Promise.all(Array.from({ length: 8 }, () => timedCalls(count / 8, sessionId, parLat)));
  seconds = Number(process.hrtime.bigint() - t0) / 1e9;
  cpu = process.cpuUsage(cpu0);
  const parRate = count / seconds;
  const parCpuUs = (cpu.user + cpu.system) / count;

  seqLat.sort((a, b) => a - b);
  parLat.sort((a, b) => a - b);
  console.log(JSON.stringify({
    client: 'node',
    seqRate,
    parRate,
    seqP50: percentile(seqLat, 50),
    seqP99: percentile(seqLat, 99),
    parP50: percentile(parLat, 50),
    parP99: percentile(parLat, 99),
    seqCpuUs,
    parCpuUs,
    peakRssKb: process.resourceUsage().maxRSS,
  }));
  ws.terminate();
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
