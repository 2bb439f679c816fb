// Starts one copy of the application in a sandbox of its own and drives it through a
// WebKitWebDriver that this module starts and ends. Every wait is bounded.
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs/promises';
import { appendFileSync, readFileSync, readdirSync } from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { remote } from 'webdriverio';

const SESSION_TIMEOUT_MS = 30_000;
const DRIVER_READY_TIMEOUT_MS = 15_000;
const DELETE_SESSION_TIMEOUT_MS = 10_000;
const EXIT_TIMEOUT_MS = 5_000;

export function requireEnv(name) {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set: start the tests through tests/e2e/run.sh`);
  return value;
}

export function withTimeout(promise, ms, what) {
  let timer;
  const timeout = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`${what}: no answer within ${ms} ms`)), ms);
  });
  return Promise.race([promise, timeout]).finally(() => clearTimeout(timer));
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

async function waitForDriver(port, driver) {
  const deadline = Date.now() + DRIVER_READY_TIMEOUT_MS;
  while (Date.now() < deadline) {
    if (driver.exitCode !== null) throw new Error(`WebKitWebDriver exited with ${driver.exitCode}`);
    try {
      const res = await fetch(`http://127.0.0.1:${port}/status`, {
        signal: AbortSignal.timeout(1000),
      });
      if (res.ok) return;
    } catch {
      // not listening yet
    }
    await sleep(100);
  }
  throw new Error(
    `WebKitWebDriver did not listen on port ${port} within ${DRIVER_READY_TIMEOUT_MS} ms`,
  );
}

// The launcher ends these process groups too, should a test run be killed before its cleanup.
function recordProcessGroup(pid) {
  const file = process.env.SELKWARDEN_E2E_PGID_FILE;
  if (file) appendFileSync(file, `${pid}\n`);
}

function killGroup(pid, signal) {
  try {
    process.kill(-pid, signal);
  } catch {
    // already gone
  }
}

async function waitForExit(child, ms) {
  if (child.exitCode !== null || child.signalCode !== null) return true;
  return Promise.race([
    new Promise((resolve) => child.once('exit', () => resolve(true))),
    sleep(ms).then(() => false),
  ]);
}

// The opener hands https URLs to the user's default browser. In the sandbox that default is a
// script that only writes the URL down, so a test sees what was opened and nothing is launched.
async function installUrlRecorder(dirs) {
  const log = path.join(dirs.root, 'opened-urls.txt');
  const script = path.join(dirs.root, 'record-url.sh');
  await fs.writeFile(script, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${log}'\n`, { mode: 0o755 });
  const apps = path.join(dirs.data, 'applications');
  await fs.mkdir(apps, { recursive: true });
  const schemes = ['http', 'https', 'mailto', 'tel'].map((s) => `x-scheme-handler/${s}`);
  await fs.writeFile(
    path.join(apps, 'selkwarden-e2e-url-recorder.desktop'),
    [
      '[Desktop Entry]',
      'Type=Application',
      'Name=URL recorder',
      `Exec=${script} %u`,
      `MimeType=${schemes.join(';')};`,
      'NoDisplay=true',
      '',
    ].join('\n'),
  );
  const defaults = schemes.map((s) => `${s}=selkwarden-e2e-url-recorder.desktop`);
  await fs.writeFile(
    path.join(dirs.config, 'mimeapps.list'),
    ['[Default Applications]', ...defaults, '', '[Added Associations]', ...defaults, ''].join('\n'),
  );
  return log;
}

// A fresh sandbox with a copy of `sourceExecutable`, set up further by `prepare(sandbox)` if
// given; one whose preparation fails is removed again.
async function makeSandbox(sourceExecutable, prepare) {
  const root = await fs.mkdtemp(path.join(os.tmpdir(), 'selkwarden-e2e-'));
  const dirs = {
    root,
    bin: path.join(root, 'bin'),
    home: path.join(root, 'home'),
    data: path.join(root, 'home', '.local', 'share'),
    config: path.join(root, 'home', '.config'),
    cache: path.join(root, 'home', '.cache'),
    runtime: path.join(root, 'runtime'),
  };
  for (const dir of Object.values(dirs)) await fs.mkdir(dir, { recursive: true, mode: 0o700 });
  const executable = path.join(dirs.bin, path.basename(sourceExecutable));
  await fs.copyFile(sourceExecutable, executable);
  await fs.chmod(executable, 0o755);
  const openedUrlsLog = await installUrlRecorder(dirs);
  const sandbox = { dirs, executable, openedUrlsLog };
  if (prepare) {
    try {
      await prepare(sandbox);
    } catch (error) {
      await fs.rm(root, { recursive: true, force: true });
      throw error;
    }
  }
  return sandbox;
}

// A bare session bus of the sandbox's own, configured as run.sh's: the application is one
// instance per bus, so copies of other tests, or one still ending, must not share it.
async function startSessionBus(dirs) {
  const bus = spawn(
    'dbus-daemon',
    [
      `--config-file=${requireEnv('SELKWARDEN_E2E_BUS_CONFIG')}`,
      `--address=unix:path=${path.join(dirs.runtime, 'bus')}`,
      '--nofork',
      '--nopidfile',
      '--print-address=1',
    ],
    { detached: true, stdio: ['ignore', 'pipe', 'ignore'] },
  );
  recordProcessGroup(bus.pid);
  let output = '';
  const address = await withTimeout(
    new Promise((resolve, reject) => {
      bus.stdout.on('data', (chunk) => {
        output += chunk;
        if (output.includes('\n')) resolve(output.split('\n')[0]);
      });
      bus.once('exit', (code) => reject(new Error(`dbus-daemon exited with ${code}`)));
    }),
    DRIVER_READY_TIMEOUT_MS,
    'the session bus',
  );
  return { bus, address };
}

// The environment of an application in the sandbox `dirs`: its HOME and XDG directories and the
// session bus at `busAddress`, then `extra`.
function sandboxEnv(dirs, busAddress, extra) {
  return {
    ...process.env,
    HOME: dirs.home,
    XDG_DATA_HOME: dirs.data,
    XDG_CONFIG_HOME: dirs.config,
    XDG_CACHE_HOME: dirs.cache,
    XDG_RUNTIME_DIR: dirs.runtime,
    DBUS_SESSION_BUS_ADDRESS: busAddress,
    ...extra,
  };
}

// A WebKitWebDriver on a free port with `args` after the port, its output in the sandbox's
// driver.log; in a process group of its own, so the application and its web processes end with it.
async function startDriver(dirs, env, args = []) {
  const port = await freePort();
  const driverLog = await fs.open(path.join(dirs.root, 'driver.log'), 'a');
  const driver = spawn('WebKitWebDriver', [`--port=${port}`, ...args], {
    env,
    cwd: dirs.root,
    detached: true,
    stdio: ['ignore', driverLog.fd, driverLog.fd],
  });
  await driverLog.close();
  recordProcessGroup(driver.pid);
  return { driver, port };
}

// A WebDriver session through the driver on `port`, with the timeouts every test runs under.
async function openSession(port, capabilities, logLevel) {
  const browser = await withTimeout(
    remote({
      hostname: '127.0.0.1',
      port,
      path: '/',
      logLevel,
      connectionRetryTimeout: SESSION_TIMEOUT_MS,
      connectionRetryCount: 0,
      capabilities: { ...capabilities, 'wdio:enforceWebDriverClassic': true },
    }),
    SESSION_TIMEOUT_MS,
    'POST /session',
  );
  await browser.setTimeout({ script: 30_000, pageLoad: 20_000, implicit: 0 });
  return browser;
}

// Waits for the start page with its command bridge.
const waitForBridgeOf = (browser) =>
  waitFor(
    () =>
      browser.execute(
        () =>
          document.readyState === 'complete' && typeof window.__selkwarden?.invoke === 'function',
      ),
    { timeout: 20_000, what: 'the start page with its command bridge' },
  );

// One running application: `browser` is the WebdriverIO session, `executable` the sandbox's
// copy that an update replaces, `dirs` the sandbox's HOME and XDG directories, `env` the
// environment it runs in (its own session bus among it).
export class App {
  constructor(sandbox, driver, browser, { env, bus } = {}) {
    Object.assign(this, sandbox);
    this.driver = driver;
    this.browser = browser;
    this.env = env;
    this.bus = bus;
  }

  // Runs a command through the page's bridge and reports how it settled, as
  // {ok: true, value} or {ok: false, rejection}. (A key "error" in a script result would make
  // WebdriverIO take the result for a failed WebDriver command.)
  async invoke(name, args = {}) {
    return this.browser.executeAsync(
      (name, args, done) => {
        window.__selkwarden.invoke(name, args).then(
          (value) => done({ ok: true, value: value === undefined ? null : value }),
          (rejection) => done({ ok: false, rejection, type: typeof rejection }),
        );
      },
      name,
      args,
    );
  }

  openedUrls() {
    try {
      return readFileSync(this.openedUrlsLog, 'utf8').split('\n').filter(Boolean);
    } catch {
      return [];
    }
  }

  // The application's own pid: the driver's child.
  appPids() {
    try {
      const children = readFileSync(
        `/proc/${this.driver.pid}/task/${this.driver.pid}/children`,
        'utf8',
      );
      return children.trim().split(/\s+/).filter(Boolean).map(Number);
    } catch {
      return [];
    }
  }

  async close() {
    try {
      if (this.browser) {
        await withTimeout(
          this.browser.deleteSession(),
          DELETE_SESSION_TIMEOUT_MS,
          'DELETE /session',
        );
      }
    } catch {
      // the driver is ended below either way
    }
    await this.endWith(this.driver);
  }

  // Ends the process group of `leader` (asked first, then killed), the bus and the sandbox.
  async endWith(leader) {
    killGroup(leader.pid, 'SIGTERM');
    if (!(await waitForExit(leader, EXIT_TIMEOUT_MS))) killGroup(leader.pid, 'SIGKILL');
    killGroup(leader.pid, 'SIGKILL');
    if (this.bus) killGroup(this.bus.pid, 'SIGKILL');
    if (!process.env.SELKWARDEN_E2E_KEEP)
      await fs.rm(this.dirs.root, { recursive: true, force: true });
  }
}

// Starts a fresh copy of `executable` (by default the build under test) and returns its App.
export async function launchApp({
  executable = requireEnv('SELKWARDEN_E2E_APP'),
  args = [],
  browserName = 'Selkwarden',
  waitForBridge = true,
  prepare,
  sessionBus = true,
  env: extraEnv = {},
} = {}) {
  const sandbox = await makeSandbox(executable, prepare);
  const { dirs } = sandbox;
  const bus = sessionBus ? await startSessionBus(dirs) : null;
  // Without a bus of its own, GLib would autolaunch a session bus nobody ends.
  const env = sandboxEnv(dirs, bus ? bus.address : 'disabled:', extraEnv);
  const { driver, port } = await startDriver(dirs, env);
  const app = new App(sandbox, driver, null, { env, bus: bus?.bus });
  try {
    await waitForDriver(port, driver);
    app.browser = await openSession(
      port,
      { browserName, 'webkitgtk:browserOptions': { binary: sandbox.executable, args } },
      'warn',
    );
    if (waitForBridge) await waitForBridgeOf(app.browser);
  } catch (error) {
    const log = await fs.readFile(path.join(dirs.root, 'driver.log'), 'utf8').catch(() => '');
    await app.close();
    error.message += log ? `\n--- driver and application output ---\n${log}` : '';
    throw error;
  }
  return app;
}

// Waits until `probe` returns a truthy value; fails with `what` and the last value otherwise.
export async function waitFor(
  probe,
  { timeout = 10_000, interval = 100, what = 'condition' } = {},
) {
  const deadline = Date.now() + timeout;
  let last;
  while (Date.now() < deadline) {
    last = await probe();
    if (last) return last;
    await sleep(interval);
  }
  throw new Error(`${what} not reached within ${timeout} ms (last: ${JSON.stringify(last)})`);
}

// The shown top-level X windows of the display, as {id, name, width, height}. Each test runs
// its application alone on the display, so these are that application's windows.
export function shownTopLevelWindows() {
  const x = (args) => execFileSync(args[0], args.slice(1), { encoding: 'utf8', timeout: 5000 });
  const windows = [];
  for (const line of x(['xwininfo', '-root', '-children']).split('\n')) {
    const m = line.match(/^\s+(0x[0-9a-f]+) "(.*)": \(.*\)\s+(\d+)x(\d+)\+/);
    if (!m) continue;
    let state;
    try {
      state = x(['xwininfo', '-id', m[1]]);
    } catch {
      continue; // gone since the listing
    }
    if (!/Map State: IsViewable/.test(state)) continue;
    windows.push({ id: m[1], name: m[2], width: Number(m[3]), height: Number(m[4]) });
  }
  return windows;
}

// The shown windows titled "Selkwarden": the application's main window.
export const appWindows = () => shownTopLevelWindows().filter((w) => w.name === 'Selkwarden');

// The window's X class as xprop shows it (WM_CLASS): {instance, className}.
export function windowClass(id) {
  const out = execFileSync('xprop', ['-id', id, 'WM_CLASS'], { encoding: 'utf8', timeout: 5000 });
  const m = out.match(/^WM_CLASS\(STRING\) = "([^"]*)", "([^"]*)"/);
  return m ? { instance: m[1], className: m[2] } : null;
}

// The window's size hints as xprop shows them (WM_NORMAL_HINTS).
export function sizeHints(id) {
  const out = execFileSync('xprop', ['-id', id, 'WM_NORMAL_HINTS'], {
    encoding: 'utf8',
    timeout: 5000,
  });
  const size = (kind) => {
    const m = out.match(new RegExp(`program specified ${kind} size: (\\d+) by (\\d+)`));
    return m ? { width: Number(m[1]), height: Number(m[2]) } : null;
  };
  return { minimum: size('minimum'), maximum: size('maximum') };
}

// The processes below `pid` (children of any of its threads).
function childPids(pid) {
  const children = [];
  let tasks = [];
  try {
    tasks = readdirSync(`/proc/${pid}/task`);
  } catch {
    return children;
  }
  for (const task of tasks) {
    try {
      const listed = readFileSync(`/proc/${pid}/task/${task}/children`, 'utf8');
      children.push(...listed.trim().split(/\s+/).filter(Boolean).map(Number));
    } catch {
      // the thread ended
    }
  }
  return children;
}

function programOf(pid) {
  try {
    return path.basename(readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0')[0]);
  } catch {
    return '';
  }
}

// The pids of the application's helper processes that run `program` (WebKit starts them).
export function helperPids(app, program) {
  return app
    .appPids()
    .flatMap(childPids)
    .filter((pid) => programOf(pid) === program);
}

// The pids of the application's web processes, the processes that run its page.
export function webProcessPids(app) {
  return helperPids(app, 'WebKitWebProcess');
}

// One copy of the application started as a person starts it, with WebKit's remote inspector
// listening: connect() attaches a WebKitWebDriver session to it, disconnect() ends the driver.
// Between the two the application runs without automation, and it outlives a session (WebDriver
// ends its session when the page's process dies).
export class AttachedApp extends App {
  constructor(sandbox, child, { env, bus, inspectorPort }) {
    super(sandbox, null, null, { env, bus });
    this.child = child;
    this.inspectorPort = inspectorPort;
  }

  appPids() {
    return this.child.exitCode === null && this.child.signalCode === null ? [this.child.pid] : [];
  }

  async connect() {
    await this.disconnect();
    const { driver, port } = await startDriver(this.dirs, this.env, [
      `--target=127.0.0.1:${this.inspectorPort}`,
    ]);
    this.driver = driver;
    await waitForDriver(port, this.driver);
    this.browser = await openSession(port, { browserName: 'Selkwarden' }, 'silent');
    await waitForBridgeOf(this.browser);
    return this.browser;
  }

  // Ends the driver without ending its session: DELETE /session would close the window.
  async disconnect() {
    const driver = this.driver;
    this.driver = null;
    this.browser = null;
    if (!driver) return;
    killGroup(driver.pid, 'SIGKILL');
    await waitForExit(driver, EXIT_TIMEOUT_MS);
  }

  async close() {
    await this.disconnect();
    await this.endWith(this.child);
  }
}

// Starts a fresh copy of the build under test without a driver and returns its AttachedApp,
// once its window is shown; connect() attaches WebDriver. `prepare(sandbox)`, as launchApp's.
export async function launchAttachedApp({ env: extraEnv = {}, prepare } = {}) {
  const sandbox = await makeSandbox(requireEnv('SELKWARDEN_E2E_APP'), prepare);
  const { dirs } = sandbox;
  const bus = await startSessionBus(dirs);
  const inspectorPort = await freePort();
  const env = sandboxEnv(dirs, bus.address, {
    WEBKIT_INSPECTOR_SERVER: `127.0.0.1:${inspectorPort}`,
    ...extraEnv,
  });
  const log = await fs.open(path.join(dirs.root, 'app.log'), 'a');
  const child = spawn(sandbox.executable, [], {
    env,
    cwd: dirs.root,
    detached: true, // its own process group: the web processes end with it
    stdio: ['ignore', log.fd, log.fd],
  });
  await log.close();
  recordProcessGroup(child.pid);
  const app = new AttachedApp(sandbox, child, { env, bus: bus.bus, inspectorPort });
  try {
    await waitFor(() => appWindows().length > 0, {
      timeout: 20_000,
      what: 'the window',
    });
  } catch (error) {
    await app.close();
    throw error;
  }
  return app;
}
