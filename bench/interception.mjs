// Page loads under request interception, interleaved in one run over six browsers: the
// browser alone, the raw Node.js client intercepting and with events only, the desktop
// client intercepting and with HXD_NO_FETCH=1, and puppeteer-core intercepting. Prints
// load times as ratios to the browser alone and the CPU each contender's own process
// spends per request, and adds the figures to the table of scripts/bench.sh.
// Usage: node interception.mjs <client binary> <test desktop binary> <chromium wrapper> [rounds] [--tiny]
// HXD_BENCH_OTHER_CLIENT=<binary> adds another build of the client (say, before a change);
// HXD_BENCH_PROFILE=1 only loads pages in the intercepting client, for ever, for a profiler.
import { attach, contenders, contextSwitches, cpuSeconds, memoryMiB, run, startDesktop } from './harness.mjs';
import { median, row } from './rows.mjs';

const args = process.argv.slice(2);
const tiny = args.includes('--tiny');
const [clientBin, desktopBin, wrapper, roundsText] = args.filter((a) => a !== '--tiny');
const rounds = Number(roundsText || 8);
const pages = tiny
  ? [{ name: '20 fetch() calls', path: '/bench/fetch?n=20', requests: 21 }]
  : [
      { name: '300 subresources', path: '/bench/assets?n=300', requests: 301 },
      { name: '1000 fetch() calls', path: '/bench/fetch?n=1000', requests: 1001 },
    ];
// The page the figures of the table come from.
const main = pages.length - 1;

run(async () => {
  const origin = await startDesktop(desktopBin);
  const neutral = origin + '/popup';
  const c = contenders({ clientBin, wrapper, origin });
  const setUp = async (name, launch) => {
    const { proc, port } = await launch();
    return {
      name, proc, driver: await attach(port), times: pages.map(() => []), cpu: pages.map(() => 0),
      switches: pages.map(() => 0),
    };
  };

  const client = await setUp('client', c.client());
  if (process.env.HXD_BENCH_PROFILE) {
    console.log(`client pid ${client.proc.pid}`);
    for (;;) for (const p of pages) await client.driver.load(origin + p.path, neutral);
  }
  const setups = [
    await setUp('bare', c.bare),
    client,
    await setUp('no-fetch', c.client({ HXD_NO_FETCH: '1' })),
    await setUp('node', c.node('fetch')),
    await setUp('node events', c.node('events')),
    await setUp('puppeteer', c.puppeteer),
  ];
  if (process.env.HXD_BENCH_OTHER_CLIENT) {
    setups.push(await setUp('other client', c.client({}, process.env.HXD_BENCH_OTHER_CLIENT)));
  }

  // Warm-up: every window prepared, caches and connections as in a running session.
  for (const s of setups) for (const p of pages) await s.driver.load(origin + p.path, neutral);

  for (let round = 0; round < rounds; round++) {
    for (const [i, p] of pages.entries()) {
      for (const s of round % 2 ? [...setups].reverse() : setups) {
        const before = s.proc ? [cpuSeconds(s.proc.pid), contextSwitches(s.proc.pid)] : null;
        s.times[i].push(await s.driver.load(origin + p.path, neutral));
        if (before) {
          s.cpu[i] += cpuSeconds(s.proc.pid) - before[0];
          s.switches[i] += contextSwitches(s.proc.pid) - before[1];
        }
      }
    }
  }

  const by = Object.fromEntries(setups.map((s) => [s.name, s]));
  const loadMs = (s, i = main) => median(s.times[i]);
  const cpuUs = (s, i = main) => (s.cpu[i] / (rounds * pages[i].requests)) * 1e6;
  const switchesPerRequest = (s, i = main) => s.switches[i] / (rounds * pages[i].requests);
  console.log(`interception benchmark, ${rounds} rounds, median load times as ratios to the browser alone`);
  for (const [i, p] of pages.entries()) {
    console.log(`  ${p.name} (browser alone ${loadMs(by.bare, i)} ms)`);
    for (const s of setups.slice(1)) {
      console.log(`    ${s.name.padEnd(14)} ${(loadMs(s, i) / loadMs(by.bare, i)).toFixed(3)}` +
        `   CPU per request ${cpuUs(s, i).toFixed(1)} us   context switches per request ` +
        switchesPerRequest(s, i).toFixed(2));
    }
  }
  console.log('raw: ' + JSON.stringify(setups.map((s) => ({ name: s.name, times: s.times, cpu: s.cpu }))));

  const page = pages[main].name;
  row(`CPU per paused request, ${page} (whole process)`, 'µs', cpuUs(client), 'Node.js client', cpuUs(by.node));
  row(`CPU per paused request, ${page} (whole process)`, 'µs', cpuUs(client), 'puppeteer-core', cpuUs(by.puppeteer));
  if (by['other client']) {
    row(`CPU per paused request, ${page} (whole process)`, 'µs', cpuUs(client), 'other client build',
      cpuUs(by['other client']));
  }
  row(`context switches per paused request, ${page}`, '', switchesPerRequest(client), 'Node.js client',
    switchesPerRequest(by.node));
  row(`CPU per request without interception (HXD_NO_FETCH=1, events only)`, 'µs', cpuUs(by['no-fetch']),
    'Node.js client, events only', cpuUs(by['node events']));
  row('peak resident memory, intercepting', 'MiB', memoryMiB(client.proc.pid, 'VmHWM'), 'Node.js client',
    memoryMiB(by.node.proc.pid, 'VmHWM'));
  const bare = loadMs(by.bare);
  for (const [name, label] of [['node', 'raw Node.js client, intercepting'],
    ['no-fetch', 'client with HXD_NO_FETCH=1'], ['client', 'client, intercepting'],
    ['puppeteer', 'puppeteer-core, intercepting'], ['other client', 'other client build, intercepting']]) {
    if (by[name]) row(`page load, ${page}: ${label}`, 'ms', loadMs(by[name]), 'browser alone', bare);
  }
});
