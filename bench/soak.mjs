// Soak: a page of many fetches whose answers each set a cookie and a 2 KB console line,
// reloaded over and over for a while, in the desktop client and in the raw Node.js
// client, both intercepting, taking turns. Reports each one's CPU per page load and per
// request after warm-up, its resident memory after warm-up and its growth over the last
// half of the loads, and adds them to the table of scripts/bench.sh.
// Usage: node soak.mjs <client binary> <test desktop binary> <chromium wrapper> [seconds] [--tiny]
// HXD_BENCH_OTHER_CLIENT=<binary> adds another build of the client (say, before a change).
import { attach, contenders, cpuSeconds, memoryMiB, run, startDesktop, waitFor } from './harness.mjs';
import { row } from './rows.mjs';

const args = process.argv.slice(2);
const tiny = args.includes('--tiny');
const [clientBin, desktopBin, wrapper, secondsText] = args.filter((a) => a !== '--tiny');
const seconds = Number(secondsText || 300);
const fetches = tiny ? 20 : 300;
const requests = fetches + 1;
const minLoads = 4;

// Reloads the page and waits until it has set its title again.
async function reload(driver) {
  await driver.evaluate("document.title = 'reloading'");
  await driver.call('Page.reload', {}, driver.session);
  await waitFor(async () => ((await driver.evaluate('document.title')) ?? '').startsWith('done '), 'reload', 120000);
}

run(async () => {
  const origin = await startDesktop(desktopBin);
  const c = contenders({ clientBin, wrapper, origin });
  const setups = [];
  const launches = [['client', c.client()], ['node', c.node('fetch')]];
  if (process.env.HXD_BENCH_OTHER_CLIENT) {
    launches.push(['other', c.client({}, process.env.HXD_BENCH_OTHER_CLIENT)]);
  }
  for (const [name, launch] of launches) {
    const { proc, port } = await launch();
    const driver = await attach(port);
    await driver.load(`${origin}/bench/soak?n=${fetches}`, origin + '/popup');
    setups.push({ name, proc, driver, loads: [] });
  }

  const start = Date.now();
  const end = start + seconds * 1000;
  while (Date.now() < end || setups.some((s) => s.loads.length < minLoads)) {
    for (const s of setups) {
      const before = cpuSeconds(s.proc.pid);
      await reload(s.driver);
      s.loads.push({ cpu: cpuSeconds(s.proc.pid) - before, rss: memoryMiB(s.proc.pid), at: Date.now() - start });
    }
  }

  const figures = (s) => {
    const warm = Math.max(1, Math.floor(s.loads.length / 5));
    const measured = s.loads.slice(warm);
    const lastHalf = measured.slice(Math.floor(measured.length / 2));
    const cpuMs = (measured.reduce((t, l) => t + l.cpu, 0) / measured.length) * 1000;
    return {
      loads: s.loads.length,
      last: lastHalf.length,
      cpuMs,
      cpuUs: (cpuMs * 1000) / requests,
      rss: s.loads[warm - 1].rss,
      growth: lastHalf.at(-1).rss - lastHalf[0].rss,
    };
  };
  const [ours, node, other] = setups.map(figures);
  console.log(`soak, ${seconds} s, a page of ${fetches} fetches setting cookies and a 2 KB console line, reloaded`);
  for (const [s, f] of [['client', ours], ['node', node], ['other', other]]) {
    if (!f) continue;
    console.log(`  ${s.padEnd(7)} ${f.loads} loads; CPU ${f.cpuMs.toFixed(1)} ms per load, ${f.cpuUs.toFixed(0)} us ` +
      `per request; resident ${f.rss.toFixed(1)} MiB after warm-up, ${f.growth.toFixed(2)} MiB growth over the last ${f.last} loads`);
  }
  // The client's resident memory over the run, one point a tenth of the way: flat after
  // warm-up is what a long run needs.
  const curve = [];
  for (let i = 1; i <= 10; i++) {
    const upTo = (seconds * 1000 * i) / 10;
    const last = setups[0].loads.filter((l) => l.at <= upTo).at(-1);
    if (last) curve.push(`${Math.round(last.at / 1000)} s ${last.rss.toFixed(1)}`);
  }
  console.log(`  client resident memory (MiB) over the run: ${curve.join(', ')}`);
  const contender = 'Node.js client';
  row('soak: CPU per page load', 'ms', ours.cpuMs, contender, node.cpuMs);
  row('soak: CPU per request', 'µs', ours.cpuUs, contender, node.cpuUs);
  if (other) row('soak: CPU per request', 'µs', ours.cpuUs, 'other client build', other.cpuUs);
  row('soak: resident memory after warm-up', 'MiB', ours.rss, contender, node.rss);
  row(`soak: resident memory growth over the last ${ours.last} loads`, 'MiB', ours.growth, contender, node.growth);
});
