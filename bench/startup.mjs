// Start-up: from the client's start to the main page's load event, against the browser
// alone started with the very arguments the client gave it (a fresh profile each start
// for both), turn about. Prints medians and adds them to the table of scripts/bench.sh.
// Usage: node startup.mjs <client binary> <test desktop binary> <chromium wrapper> [rounds]
import { attach, browserOf, freePort, run, sameBrowserArgs, start, startDesktop, stop, tempDir } from './harness.mjs';
import { median, row } from './rows.mjs';

const [clientBin, desktopBin, wrapper, roundsText] = process.argv.slice(2);
const rounds = Number(roundsText || 8);

// The wall-clock time of the main page's load event, once the page is the desktop's.
async function loadEventAt(port, origin) {
  const driver = await attach(port, 20);
  try {
    for (const end = Date.now() + 30000; Date.now() < end; await new Promise((r) => setTimeout(r, 20))) {
      const at = await driver.evaluate(`(() => {
        const n = performance.getEntriesByType('navigation')[0];
        return location.origin === ${JSON.stringify(origin)} && n && n.loadEventEnd > 0 ?
          performance.timeOrigin + n.loadEventEnd : 0;
      })()`);
      if (at) return at;
    }
    throw new Error('the main page never finished loading');
  } finally {
    driver.close();
  }
}

run(async () => {
  const origin = await startDesktop(desktopBin);
  const clientStart = async () => {
    const port = await freePort();
    const confPort = await freePort();
    const profile = tempDir();
    const t0 = Date.now();
    const proc = start(clientBin, ['-chrome', wrapper, '-profile', profile, '-port', String(port), '-conf-port',
      String(confPort), '-url', origin + '/']);
    const ms = (await loadEventAt(port, origin)) - t0;
    const argv = browserOf(proc.pid);
    await stop(proc);
    return { ms, argv };
  };
  // The first start also warms the disk cache for both; it is not counted.
  const { argv } = await clientStart();
  const bareStart = async () => {
    const port = await freePort();
    const profile = tempDir();
    const args = sameBrowserArgs(argv, profile, port);
    const t0 = Date.now();
    const proc = start(argv[0], args);
    const ms = (await loadEventAt(port, origin)) - t0;
    await stop(proc);
    return ms;
  };

  const client = [];
  const bare = [];
  for (let round = 0; round < rounds; round++) {
    if (round % 2) {
      bare.push(await bareStart());
      client.push((await clientStart()).ms);
    } else {
      client.push((await clientStart()).ms);
      bare.push(await bareStart());
    }
  }
  console.log(`start-up to the main page's load event, ${rounds} rounds, medians`);
  console.log(`  client          ${median(client).toFixed(0)} ms   ${JSON.stringify(client.map(Math.round))}`);
  console.log(`  browser alone   ${median(bare).toFixed(0)} ms   ${JSON.stringify(bare.map(Math.round))}`);
  console.log(`  difference      ${(median(client) - median(bare)).toFixed(0)} ms (target: within 150 ms)`);
  row("start-up to the main page's load event", 'ms', median(client), 'browser alone, same arguments', median(bare));
});
