// Page loads under request interception, interleaved in one run over three browsers:
// the desktop client intercepting, the desktop client with HXD_NO_FETCH=1 (the baseline),
// and Chromium driven by the Node.js interceptor of interception_node_client.mjs. Prints
// load-time ratios against the baseline and the client's CPU time per paused request.
// Usage: node interception_bench.mjs <client binary> <test desktop binary> <chromium wrapper> [rounds]
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import WebSocket from 'ws';

const [clientBin, desktopBin, wrapper, roundsText] = process.argv.slice(2);
const rounds = Number(roundsText || 8);
const here = fileURLToPath(new URL('.', import.meta.url));
const pages = [
  { name: '300 subresources', path: '/bench/assets?n=300', requests: 301 },
  { name: '1000 fetch() calls', path: '/bench/fetch?n=1000', requests: 1001 },
];
const children = [];
const dirs = [];
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function start(cmd, args, env = {}) {
  const child = spawn(cmd, args, { env: { ...process.env, ...env }, stdio: ['ignore', 'pipe', 'pipe'] });
  child.output = '';
  child.stdout.on('data', (d) => (child.output += d));
  child.stderr.on('data', () => {});
  children.push(child);
  return child;
}

async function waitFor(check, what, limitMs = 30000) {
  for (const end = Date.now() + limitMs; Date.now() < end; await sleep(50)) {
    const v = await check();
    if (v) return v;
  }
  throw new Error('timed out waiting for ' + what);
}

function freePort() {
  return new Promise((resolve) => {
    const s = createServer();
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

// CPU seconds (user + system) of a process so far, threads that ended included.
function cpuSeconds(pid) {
  const fields = readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
  return (Number(fields[11]) + Number(fields[12])) / 100;
}

class Driver {
  constructor(address) {
    this.ws = new WebSocket(address, { perMessageDeflate: false, maxPayload: 0 });
    this.nextId = 0;
    this.pending = new Map();
    this.ws.on('message', (d) => {
      const m = JSON.parse(d.toString());
      const p = m.id && this.pending.get(m.id);
      if (p) {
        this.pending.delete(m.id);
        p(m);
      }
    });
    this.opened = new Promise((r) => this.ws.once('open', r));
  }
  call(method, params, sessionId) {
    const id = ++this.nextId;
    return new Promise((resolve) => {
      this.pending.set(id, resolve);
      this.ws.send(JSON.stringify({ id, method, params, sessionId }));
    });
  }
  async title() {
    const r = await this.call('Runtime.evaluate', { expression: 'document.title', returnByValue: true }, this.session);
    return r.result?.result?.value ?? '';
  }
  // Loads `url` in the app window and gives the load time the page measured itself, from
  // the start of its navigation until its last request completed.
  async load(url) {
    await this.call('Page.navigate', { url: origins.desktop + '/popup' }, this.session);
    await waitFor(async () => (await this.title()) === 'Pop-up', 'neutral page');
    await this.call('Page.navigate', { url }, this.session);
    const title = await waitFor(async () => {
      const t = await this.title();
      return t.startsWith('done ') && t;
    }, url);
    return Number(title.slice(5));
  }
}

async function browserAddress(port) {
  return waitFor(async () => {
    try {
      const r = await fetch(`http://127.0.0.1:${port}/json/version`);
      return (await r.json()).webSocketDebuggerUrl;
    } catch {
      return false;
    }
  }, 'DevTools on port ' + port);
}

async function setUp(name, launch) {
  const port = await freePort();
  const profile = mkdtempSync(join(tmpdir(), 'hxd-bench-'));
  dirs.push(profile);
  const proc = await launch(port, profile);
  const driver = new Driver(await browserAddress(port));
  await driver.opened;
  const targets = await driver.call('Target.getTargets');
  const app = targets.result.targetInfos.find((t) => t.type === 'page');
  driver.session = (await driver.call('Target.attachToTarget', { targetId: app.targetId, flatten: true })).result.sessionId;
  return { name, proc, driver, times: pages.map(() => []), cpu: 0 };
}

let origins;
async function main() {
  const desktop = start(desktopBin, ['--port', '0']);
  await waitFor(() => /foreign (\S+)\n/.test(desktop.output), 'test desktop');
  origins = { desktop: /desktop (\S+)\n/.exec(desktop.output)[1] };

  const client = (env, bin = clientBin) => async (port, profile) =>
    start(bin, ['-chrome', wrapper, '-profile', profile, '-port', String(port), '-conf-port',
      String(await freePort()), '-url', origins.desktop + '/'], env);
  const setups = [
    await setUp('client', client({})),
    await setUp('no-fetch', client({ HXD_NO_FETCH: '1' })),
  ];
  if (process.env.HXD_BENCH_PROFILE) {
    // Only the intercepting client, loading for ever, for a profiler to attach to.
    console.log(`client pid ${setups[0].proc.pid}`);
    for (;;) for (const p of pages) await setups[0].driver.load(origins.desktop + p.path);
  }
  setups.push(
    await setUp('node', async (port, profile) => {
      const browser = start(wrapper, [`--app=${origins.desktop}/`, `--user-data-dir=${profile}`,
        `--remote-debugging-port=${port}`, '--remote-debugging-address=127.0.0.1',
        '--disable-web-security', '--disable-site-isolation-trials',
        '--disable-features=site-per-process,IsolateOrigins,ThirdPartyStoragePartitioning,SameSiteByDefaultCookies,' +
          'CookiesWithoutSameSiteMustBeSecure,SameSiteDefaultChecksMethodRigorously',
        '--no-first-run', '--no-default-browser-check', '--test-type', '--window-size=1440,860']);
      const node = start(process.execPath, [join(here, 'interception_node_client.mjs'), await browserAddress(port)]);
      await waitFor(() => node.output.includes('ready'), 'node interceptor');
      browser.interceptor = node;
      return browser;
    }),
  );

  // Another build of the client (say, before a change), measured in the same run.
  if (process.env.HXD_BENCH_OTHER_CLIENT) setups.push(await setUp('other client', client({}, process.env.HXD_BENCH_OTHER_CLIENT)));

  // Warm-up: every window prepared, caches and connections as in a running session.
  for (const s of setups) for (const p of pages) await s.driver.load(origins.desktop + p.path);

  for (let round = 0; round < rounds; round++) {
    for (const [i, p] of pages.entries()) {
      for (const s of round % 2 ? [...setups].reverse() : setups) {
        const pid = (s.proc.interceptor ?? s.proc).pid;
        const before = cpuSeconds(pid);
        s.times[i].push(await s.driver.load(origins.desktop + p.path));
        s.cpu += cpuSeconds(pid) - before;
      }
    }
  }

  const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
  const base = setups.find((s) => s.name === 'no-fetch');
  const compared = setups.filter((s) => s !== base);
  const perRound = pages.reduce((n, p) => n + p.requests, 0);
  console.log(`interception benchmark, ${rounds} rounds, median load times as ratios to the no-fetch client`);
  for (const [i, p] of pages.entries()) {
    const b = median(base.times[i]);
    const ratios = compared.map((s) => median(s.times[i]) / b);
    const node = ratios[compared.findIndex((s) => s.name === 'node')];
    console.log(`  ${p.name} (baseline ${b} ms)`);
    for (const [k, s] of compared.entries()) {
      const vsNode = s.name === 'node' ? '' : `  difference to node ${(ratios[k] - node).toFixed(3)} (target <= 0.05)`;
      console.log(`    ${s.name.padEnd(14)} ${ratios[k].toFixed(3)}${vsNode}`);
    }
  }
  const us = (s) => ((s.cpu / (rounds * perRound)) * 1e6).toFixed(1);
  console.log('  CPU per request of the process that answers it (target for the client: < 30 us)');
  for (const s of setups) console.log(`    ${s.name.padEnd(14)} ${us(s)} us`);
  console.log('raw: ' + JSON.stringify(setups.map((s) => ({ name: s.name, times: s.times, cpu: s.cpu }))));
}

try {
  await main();
} finally {
  for (const c of children) if (c.exitCode === null) c.kill('SIGTERM');
  await sleep(2000);
  for (const d of dirs) rmSync(d, { recursive: true, force: true });
  process.exit(0);
}
