// What the browser benchmarks share: the test web desktop, browsers started the way each
// contender starts them, a driver that loads pages and reads the times they measured,
// and the CPU and memory of a process from /proc.
import { spawn } from 'node:child_process';
import { mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import WebSocket from 'ws';

const here = fileURLToPath(new URL('.', import.meta.url));
const children = [];
const dirs = [];
export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export function start(cmd, args, env = {}) {
  const child = spawn(cmd, args, { env: { ...process.env, ...env }, stdio: ['ignore', 'pipe', 'pipe'] });
  child.output = '';
  child.stdout.on('data', (d) => (child.output += d));
  child.stderr.on('data', () => {});
  children.push(child);
  return child;
}

export async function stop(child) {
  if (child.exitCode !== null || child.signalCode !== null) return;
  const ended = new Promise((r) => child.once('exit', r));
  child.kill('SIGTERM');
  await Promise.race([ended, sleep(5000)]);
  if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
}

export async function waitFor(check, what, limitMs = 30000, everyMs = 50) {
  for (const end = Date.now() + limitMs; Date.now() < end; await sleep(everyMs)) {
    const v = await check();
    if (v) return v;
  }
  throw new Error('timed out waiting for ' + what);
}

export function freePort() {
  return new Promise((resolve) => {
    const s = createServer();
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

export function tempDir() {
  const d = mkdtempSync(join(tmpdir(), 'hxd-bench-'));
  dirs.push(d);
  return d;
}

// CPU seconds (user + system) of a process so far, threads that ended included.
export function cpuSeconds(pid) {
  const fields = readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
  return (Number(fields[11]) + Number(fields[12])) / 100;
}

// Context switches so far of the threads of the process alive now: each is a thread put to
// sleep and woken again, the kernel's share of what a message costs. A thread that ends
// between two readings takes its count with it, so compare only across spans in which the
// threads that do the work live on (the client's hxd-cdp, Node's main thread).
export function contextSwitches(pid) {
  let total = 0;
  for (const task of readdirSync(`/proc/${pid}/task`)) {
    let status;
    try {
      status = readFileSync(`/proc/${pid}/task/${task}/status`, 'utf8');
    } catch {
      continue;  // the thread ended meanwhile
    }
    for (const m of status.matchAll(/^(?:non)?voluntary_ctxt_switches:\s+(\d+)/gm)) total += Number(m[1]);
  }
  return total;
}

// A field of /proc/<pid>/status in MiB: VmRSS (resident now) or VmHWM (its peak).
export function memoryMiB(pid, field = 'VmRSS') {
  const m = new RegExp(`^${field}:\\s+(\\d+)`, 'm').exec(readFileSync(`/proc/${pid}/status`, 'utf8'));
  return Number(m[1]) / 1024;
}

export class Driver {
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
    this.ws.on('error', () => {});
    // A browser gone answers nothing: every call still waiting gets an error reply.
    this.ws.on('close', () => {
      for (const p of this.pending.values()) p({ error: { message: 'connection closed' } });
      this.pending.clear();
    });
    this.opened = new Promise((r, e) => {
      this.ws.once('open', r);
      this.ws.once('error', e);
    });
  }
  // Rejects when no reply comes within `limitMs`, so that a browser that stops answering
  // ends the benchmark instead of hanging it.
  call(method, params, sessionId, limitMs = 60000) {
    // Sent on a closed socket, a message goes nowhere: answer at once, as for a call that
    // was waiting when it closed.
    if (this.ws.readyState > WebSocket.OPEN) return Promise.resolve({ error: { message: 'connection closed' } });
    const id = ++this.nextId;
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        this.pending.delete(id);
        reject(new Error(`${method}: no reply within ${limitMs} ms`));
      }, limitMs);
      this.pending.set(id, (m) => {
        clearTimeout(timer);
        resolve(m);
      });
      this.ws.send(JSON.stringify({ id, method, params, sessionId }));
    });
  }
  async evaluate(expression) {
    const r = await this.call('Runtime.evaluate', { expression, returnByValue: true }, this.session);
    return r.result?.result?.value;
  }
  // Loads `url` in the app window after a neutral page and gives the load time the page
  // measured itself, from the start of its navigation until its last request completed.
  async load(url, neutral) {
    await this.call('Page.navigate', { url: neutral }, this.session);
    await waitFor(async () => (await this.evaluate('document.title')) === 'Pop-up', 'neutral page');
    await this.call('Page.navigate', { url }, this.session);
    const title = await waitFor(async () => {
      const t = (await this.evaluate('document.title')) ?? '';
      return t.startsWith('done ') && t;
    }, url, 120000);
    return Number(title.slice(5));
  }
  close() {
    this.ws.terminate();
  }
}

export async function browserAddress(port, limitMs = 30000, everyMs = 50) {
  return waitFor(async () => {
    try {
      const r = await fetch(`http://127.0.0.1:${port}/json/version`);
      return (await r.json()).webSocketDebuggerUrl;
    } catch {
      return false;
    }
  }, 'DevTools on port ' + port, limitMs, everyMs);
}

// A driver attached to the browser's app page.
export async function attach(port, everyMs = 50) {
  const driver = new Driver(await browserAddress(port, 30000, everyMs));
  await driver.opened;
  const app = await waitFor(async () => {
    const targets = await driver.call('Target.getTargets');
    return targets.result.targetInfos.find((t) => t.type === 'page');
  }, 'app page');
  driver.session = (await driver.call('Target.attachToTarget', { targetId: app.targetId, flatten: true })).result.sessionId;
  return driver;
}

// The browser the client started: its child that listens for DevTools, and that child's arguments.
export function browserOf(pid) {
  for (const entry of readdirSync('/proc').filter((e) => /^\d+$/.test(e))) {
    try {
      const ppid = Number(readFileSync(`/proc/${entry}/stat`, 'utf8').split(') ')[1].split(' ')[1]);
      if (ppid !== pid) continue;
      const argv = readFileSync(`/proc/${entry}/cmdline`, 'utf8').split('\0').filter(Boolean);
      if (argv.some((a) => a.startsWith('--remote-debugging-port='))) return argv;
    } catch {
      // A process that ended meanwhile.
    }
  }
  throw new Error('no browser under the client');
}

// The arguments of a browser the client started (browserOf, without the program), for
// the same browser alone on a profile and DevTools port of its own.
export function sameBrowserArgs(argv, profile, port) {
  return argv.slice(1).map((a) => a.startsWith('--user-data-dir=') ? `--user-data-dir=${profile}`
    : a.startsWith('--remote-debugging-port=') ? `--remote-debugging-port=${port}` : a);
}

// The test web desktop on a free port; gives its origin.
export async function startDesktop(desktopBin) {
  const desktop = start(desktopBin, ['--port', '0']);
  await waitFor(() => /foreign (\S+)\n/.test(desktop.output), 'test desktop');
  return /desktop (\S+)\n/.exec(desktop.output)[1];
}

// The arguments the Node.js contenders start the browser with: those the client gives it
// that change what a page costs.
export function browserArgs(url, profile, port) {
  return [`--app=${url}`, `--user-data-dir=${profile}`, `--remote-debugging-port=${port}`,
    '--remote-debugging-address=127.0.0.1', '--disable-web-security', '--disable-site-isolation-trials',
    '--disable-features=site-per-process,IsolateOrigins,ThirdPartyStoragePartitioning,SameSiteByDefaultCookies,' +
      'CookiesWithoutSameSiteMustBeSecure,SameSiteDefaultChecksMethodRigorously',
    '--no-first-run', '--no-default-browser-check', '--test-type', '--window-size=1440,860'];
}

// How each contender is started: gives the process whose CPU counts and its DevTools port.
// `client` is the desktop client (env e.g. {HXD_NO_FETCH: '1'}); `node` the raw Node.js
// client (mode 'fetch' intercepts, 'events' only enables the domains); `puppeteer` the
// automation library intercepting; `bare` the browser alone.
export function contenders({ clientBin, wrapper, origin }) {
  const client = (env = {}, bin = clientBin) => async () => {
    const port = await freePort();
    const proc = start(bin, ['-chrome', wrapper, '-profile', tempDir(), '-port', String(port), '-conf-port',
      String(await freePort()), '-url', origin + '/'], env);
    return { proc, port };
  };
  const browser = async () => {
    const port = await freePort();
    const proc = start(wrapper, browserArgs(origin + '/', tempDir(), port));
    return { proc, port, address: await browserAddress(port) };
  };
  const withHelper = (script, ...args) => async () => {
    const b = await browser();
    const helper = start(process.execPath, [join(here, script), b.address, ...args]);
    await waitFor(() => helper.output.includes('ready'), script);
    return { proc: helper, port: b.port, browser: b.proc };
  };
  return {
    client,
    bare: async () => {
      const b = await browser();
      return { proc: null, port: b.port, browser: b.proc };
    },
    node: (mode) => withHelper('interception_node_client.mjs', mode),
    puppeteer: withHelper('interception_puppeteer.mjs'),
  };
}

export async function cleanUp() {
  await Promise.all(children.map(stop));
  for (const d of dirs) rmSync(d, { recursive: true, force: true });
}

// Runs `main` and ends every process it started, whatever happens.
export async function run(main) {
  let code = 0;
  try {
    await main();
  } catch (e) {
    console.error(e);
    code = 1;
  } finally {
    await cleanUp();
    process.exit(code);
  }
}
