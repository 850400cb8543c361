// Opening windows: from window.open in the main page to the new window's first request
// reaching a server of the benchmark's own, one window and 20 opened by one script at
// once, in the client and in the browser alone started with the very arguments the
// client gave it, taking turns. A window the client supervises starts held until it is
// prepared, so this is what its preparation costs a user who opens one.
// Usage: node window_open.mjs <client binary> <test desktop binary> <chromium wrapper> [rounds]
// HXD_BENCH_OTHER_CLIENT=<binary> adds another build of the client (say, from before a
// change) to the same run.
import { createServer } from 'node:http';
import {
  attach, browserOf, contenders, freePort, run, sameBrowserArgs, sleep, start, startDesktop, tempDir, waitFor,
} from './harness.mjs';
import { median, row } from './rows.mjs';

const [clientBin, desktopBin, wrapper, roundsText] = process.argv.slice(2);
const otherBin = process.env.HXD_BENCH_OTHER_CLIENT;
const rounds = Number(roundsText || 8);
const counts = [1, 20];

// Both clocks are the system's wall clock (Date.now in the page and here): the browser's
// high-resolution time has an origin of its own, which could differ from ours by more than
// the figures' resolution.
const arrivals = new Map();
function startServer() {
  const server = createServer((req, res) => {
    const at = Date.now();
    const key = new URL(req.url, 'http://x').searchParams.get('w');
    if (key && !arrivals.has(key)) arrivals.set(key, at);
    res.writeHead(key ? 200 : 404, { 'content-type': 'text/html', 'cache-control': 'no-store' });
    res.end('<!doctype html><title>opened</title>');
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

// One user gesture lets a page open one window; the script that opens 20 at once needs
// the blocker off. The wrapper gives the client's browser this, and the browser alone
// copies that browser's arguments, so both run without it.
process.env.HXD_TEST_BROWSER_ARGS = [process.env.HXD_TEST_BROWSER_ARGS, '--disable-popup-blocking']
  .filter(Boolean).join(' ');

run(async () => {
  const origin = await startDesktop(desktopBin);
  const server = await startServer();
  const serverOrigin = `http://127.0.0.1:${server.address().port}`;
  const c = contenders({ clientBin, wrapper, origin });

  const setUp = async (name, launch) => {
    const { proc, port } = await launch();
    const driver = await attach(port);
    await waitFor(async () => (await driver.evaluate(`location.origin === ${JSON.stringify(origin)} &&
      document.readyState === 'complete'`)), `${name}: main page`);
    // Whatever is open now stays: the main window, in the client any page of its own.
    const pages = (await driver.call('Target.getTargets')).result.targetInfos.filter((t) => t.type === 'page');
    return {
      name, proc, driver, keep: new Set(pages.map((t) => t.targetId)), times: counts.map(() => []),
      scripts: counts.map(() => []),
    };
  };
  const client = await setUp('client', c.client());
  const argv = browserOf(client.proc.pid);
  const bare = await setUp('browser alone', async () => {
    const port = await freePort();
    const profile = tempDir();
    return { proc: start(argv[0], sameBrowserArgs(argv, profile, port)), port };
  });
  const setups = [bare, client];
  if (otherBin) setups.push(await setUp('other client', c.client({}, otherBin)));

  const opened = async (s) => (await s.driver.call('Target.getTargets')).result.targetInfos
    .filter((t) => t.type === 'page' && !s.keep.has(t.targetId));
  // Times from the start of the script that opens them to each window's first request, in
  // the order the script opened them, and how long the script ran: while the client holds
  // a new window, the page that opened it may wait too.
  const openWindows = async (s, n, tag) => {
    const keys = Array.from({ length: n }, (_, i) => `${tag}-${i}`);
    const urls = keys.map((k) => `${serverOrigin}/opened?w=${k}`);
    const r = await s.driver.call('Runtime.evaluate', {
      expression: `(() => {
        const t0 = Date.now();
        let opened = 0;
        for (const url of ${JSON.stringify(urls)}) if (window.open(url)) opened++;
        return { t0, opened, t1: Date.now() };
      })()`,
      returnByValue: true, userGesture: true,
    }, s.driver.session);
    const v = r.result?.result?.value;
    if (!v || v.opened !== n) throw new Error(`${s.name}: ${v?.opened ?? 0} of ${n} windows opened ${JSON.stringify(r)}`);
    await waitFor(() => keys.every((k) => arrivals.has(k)), `${s.name}: first requests of ${n} windows`, 30000, 10);
    const times = keys.map((k) => arrivals.get(k) - v.t0);
    await Promise.all((await opened(s)).map((t) => s.driver.call('Target.closeTarget', { targetId: t.targetId })));
    await waitFor(async () => (await opened(s)).length === 0, `${s.name}: opened windows to close`);
    // The client lets go of a closed window's records as the browser reports it gone: that
    // work belongs to no measurement.
    await sleep(300);
    return { times, script: v.t1 - v.t0 };
  };

  // Warm-up: the server's connections and the code that opens windows, in every browser.
  for (const s of setups) for (const n of counts) await openWindows(s, n, `${s.name}.warm.${n}`);

  for (let round = 0; round < rounds; round++) {
    for (const [i, n] of counts.entries()) {
      for (const s of round % 2 ? [...setups].reverse() : setups) {
        const { times, script } = await openWindows(s, n, `${s.name}.${round}.${n}`);
        s.times[i].push(times);
        s.scripts[i].push(script);
      }
    }
  }

  // Per contender and count, medians over the rounds: of the last window's time, of the
  // middle window's (the same for one window) and of the opening script's run; and the
  // slowest round's last window, as a window held until a reply times out is hidden by
  // the median.
  const lasts = (s, i) => s.times[i].map((ts) => Math.max(...ts));
  const last = (s, i) => median(lasts(s, i));
  const worst = (s, i) => Math.max(...lasts(s, i));
  const mid = (s, i) => median(s.times[i].map((ts) => median(ts)));
  const script = (s, i) => median(s.scripts[i]);
  const cell = (v, base) => `${v.toFixed(0).padStart(6)} ms ${(v / base).toFixed(2).padStart(5)}`;
  console.log(`window.open to the new window's first request at the server, ${rounds} rounds, medians ` +
    '(ms, ratio to the browser alone)');
  console.log(`  ${'contender'.padEnd(14)} windows  ${'last window'.padEnd(15)}  ${'middle window'.padEnd(15)}  ` +
    `${'opening script'.padStart(14)}  ${'slowest round'.padStart(13)}`);
  for (const [i, n] of counts.entries()) {
    for (const s of setups) {
      console.log(`  ${s.name.padEnd(14)} ${String(n).padStart(7)}  ${cell(last(s, i), last(bare, i))}` +
        `  ${n > 1 ? cell(mid(s, i), mid(bare, i)) : '-'.padEnd(15)}  ${script(s, i).toFixed(0).padStart(11)} ms` +
        `  ${worst(s, i).toFixed(0).padStart(10)} ms`);
    }
  }
  console.log('raw: ' + JSON.stringify(setups.map((s) => ({ name: s.name, times: s.times, scripts: s.scripts }))));

  for (const [i, n] of counts.entries()) {
    const what = n === 1 ? 'window.open to its first request, 1 window'
      : `window.open to the last first request, ${n} windows at once`;
    row(what, 'ms', last(client, i), 'browser alone, same arguments', last(bare, i));
    if (otherBin) row(what, 'ms', last(client, i), 'other client build', last(setups[2], i));
  }
  server.close();
});
