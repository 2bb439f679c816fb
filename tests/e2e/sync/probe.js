// Drives bridge-probe for the sign-in and sync tests: one sandbox per test (data directory,
// browser stand-in registration, endpoints of the running services), calls by tag that resolve
// when their answer line arrives.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { after, afterEach, before, beforeEach } from 'node:test';

import { registerBrowser } from '../fixtures/browser_registration.js';
import { startServices } from '../fixtures/services_client.js';

const PROBE = process.env.SELKWARDEN_BRIDGE_PROBE;
export const PASSWORD = 'korrekt pferd batterie';
export const ANNA_SUB = 'tovim-7f3a9c21';

export class Sandbox {
  constructor(services, { browser = {}, command } = {}) {
    this.dir = fs.mkdtempSync(path.join(os.tmpdir(), 'selkwarden-sync-'));
    this.dataDir = path.join(this.dir, 'data');
    fs.mkdirSync(this.dataDir);
    this.browserLog = path.join(this.dir, 'browser.log');
    this.control = path.join(this.dir, 'browser.json');
    this.setBrowser(browser, services);
    this.env = {
      ...process.env,
      ...registerBrowser(this.dir, this.control, { command }),
      SELKWARDEN_ISSUER: services.issuer,
      SELKWARDEN_API_BASE: services.apiBase,
    };
    delete this.env.DISPLAY;
    delete this.env.WAYLAND_DISPLAY;
    this.probes = [];
  }

  // What the user does in the browser (see fixtures/browser_standin.js).
  setBrowser(behaviour, services) {
    this.services = services ?? this.services;
    fs.writeFileSync(
      this.control,
      JSON.stringify({ ca: this.services.ca, log: this.browserLog, ...behaviour }),
    );
  }

  browserEvents() {
    if (!fs.existsSync(this.browserLog)) return [];
    return fs
      .readFileSync(this.browserLog, 'utf8')
      .split('\n')
      .filter(Boolean)
      .map((line) => JSON.parse(line));
  }

  // Waits until the stand-in has logged `event` (or failed); bounded.
  async browserReached(event, timeoutMs = 20000) {
    const until = Date.now() + timeoutMs;
    while (Date.now() < until) {
      const events = this.browserEvents();
      if (events.some((e) => e.event === event || e.event === 'error')) return events;
      await new Promise((resolve) => setTimeout(resolve, 25));
    }
    throw new Error(
      `the browser stand-in did not reach "${event}": ${JSON.stringify(this.browserEvents())}`,
    );
  }

  get sessionFile() {
    return path.join(this.dataDir, 'sync_session.json');
  }

  get vaultFile() {
    return path.join(this.dataDir, 'vault.kelvra');
  }

  readSession() {
    return fs.existsSync(this.sessionFile) ? fs.readFileSync(this.sessionFile, 'utf8') : null;
  }

  writeSession(session) {
    const full = { refresh_token: '', expires_at: 4102444800, last_revision: 0, ...session };
    const ordered = ['sub', 'name', 'access_token', 'refresh_token', 'expires_at', 'last_revision'];
    fs.writeFileSync(
      this.sessionFile,
      JSON.stringify(Object.fromEntries(ordered.map((k) => [k, full[k]]))),
      {
        mode: 0o600,
      },
    );
  }

  // A session for `login` with real tokens from the provider (no sign-in through the application).
  async signedIn(login = 'anna', fields = {}) {
    const tokens = await this.services.tokens(login);
    this.writeSession({
      sub: tokens.sub,
      name: tokens.name,
      access_token: tokens.access_token,
      refresh_token: tokens.refresh_token ?? '',
      ...fields,
    });
    return tokens;
  }

  probe(extraArgs = []) {
    const probe = new Probe(this.dataDir, this.env, extraArgs);
    this.probes.push(probe);
    return probe;
  }

  async close() {
    await Promise.all(this.probes.map((p) => p.close()));
    fs.rmSync(this.dir, { recursive: true, force: true });
  }
}

export class Probe {
  #child;
  #pending = new Map();
  #nextTag = 1;
  #stderr = '';

  constructor(dataDir, env, extraArgs) {
    if (!PROBE) throw new Error('SELKWARDEN_BRIDGE_PROBE names the bridge-probe executable');
    this.#child = spawn(PROBE, ['--data-dir', dataDir, ...extraArgs], {
      env,
      stdio: ['pipe', 'pipe', 'pipe'],
    });
    this.#child.stderr.on('data', (chunk) => (this.#stderr += chunk));
    this.exited = new Promise((resolve) =>
      this.#child.once('exit', (code, signal) => resolve({ code, signal })),
    );
    readline
      .createInterface({ input: this.#child.stdout })
      .on('line', (line) => this.#answer(line));
  }

  #answer(line) {
    let json;
    try {
      json = JSON.parse(line);
    } catch {
      return;
    }
    const waiting = this.#pending.get(json.tag);
    if (!waiting) return;
    this.#pending.delete(json.tag);
    waiting.resolve(json);
  }

  // Starts `cmd` without waiting for it ("wait": false) and resolves with its answer line,
  // {ok} or {err}.
  call(cmd, args) {
    const tag = `t${this.#nextTag++}`;
    const line = { cmd, tag, wait: false };
    if (args !== undefined) line.args = args;
    return new Promise((resolve, reject) => {
      this.#pending.set(tag, { resolve });
      this.exited.then(({ code, signal }) => {
        if (this.#pending.delete(tag))
          reject(
            new Error(
              `bridge-probe ended (${code ?? signal}) before answering ${cmd}: ${this.#stderr}`,
            ),
          );
      });
      this.#child.stdin.write(`${JSON.stringify(line)}\n`);
    });
  }

  // The answer's value, failing the test with the error text otherwise.
  async ok(cmd, args) {
    const answer = await this.call(cmd, args);
    if ('err' in answer) throw new Error(`${cmd} failed: ${answer.err}`);
    return answer.ok;
  }

  async err(cmd, args) {
    const answer = await this.call(cmd, args);
    if (!('err' in answer))
      throw new Error(`${cmd} answered ${JSON.stringify(answer.ok)}, expected an error`);
    return answer.err;
  }

  // Ends the input (bridge-probe then waits for running calls) and waits for the exit; kills the
  // process when it has not ended within `timeoutMs`.
  async close(timeoutMs = 10000) {
    if (this.#child.exitCode !== null || this.#child.signalCode !== null) return this.exited;
    this.#child.stdin.end();
    const timer = setTimeout(() => this.#child.kill('SIGKILL'), timeoutMs);
    const result = await this.exited;
    clearTimeout(timer);
    return result;
  }

  // What the probe wrote to its standard error so far.
  get stderr() {
    return this.#stderr;
  }

  kill() {
    this.#child.kill('SIGKILL');
    return this.exited;
  }
}

// A vault with entries, made through the command table; resolves with the probe (still open).
export async function vaultWith(sandbox, titles, password = PASSWORD) {
  const probe = sandbox.probe();
  await probe.ok('create_vault', { masterPassword: password });
  for (const title of titles) {
    await probe.ok('save_item', {
      item: { id: title, kind: 'note', title, note: `Notiz ${title}` },
    });
  }
  return probe;
}

export const titlesOf = (rows) => rows.map((r) => r.title).sort();

// The services for one test file: started once, reset before each test; the sandboxes a test
// made are closed after it and every held request is let go.
export function useTestServices() {
  let started = null;
  const sandboxes = [];
  before(async () => {
    started = await startServices();
  });
  after(() => started?.stop());
  beforeEach(() => started.reset());
  afterEach(async () => {
    await started.release();
    await Promise.all(sandboxes.splice(0).map((s) => s.close()));
  });
  const services = new Proxy({}, { get: (_, key) => started[key] });
  const sandbox = (options) => {
    const s = new Sandbox(services, options);
    sandboxes.push(s);
    return s;
  };
  // A machine signed in as anna (its session's `fields` over the fresh tokens) with an open vault
  // holding `titles`: the sandbox, its probe (still open) and the tokens it signed in with.
  async function machine(titles, fields = {}) {
    const local = sandbox();
    const tokens = await local.signedIn('anna', fields);
    const probe = await vaultWith(local, titles);
    return { local, probe, tokens };
  }
  // The vault file of another device, stored at the service for anna as `revision`.
  async function remoteVault(titles, { revision = 5, now = '1000', password = PASSWORD } = {}) {
    const other = sandbox();
    const probe = other.probe(['--now', now]);
    await probe.ok('create_vault', { masterPassword: password });
    for (const title of titles) {
      await probe.ok('save_item', { item: { id: title, kind: 'note', title } });
    }
    await probe.close();
    const text = fs.readFileSync(other.vaultFile, 'utf8');
    await services.putVault(ANNA_SUB, text, revision);
    return text;
  }
  return { services, sandbox, machine, remoteVault };
}
