import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { readdirSync, readlinkSync } from 'node:fs';
import { describe, it } from 'node:test';
import { launchApp, shownTopLevelWindows, waitFor, withTimeout } from '../lib/app.js';

const SECOND_START_TIMEOUT_MS = 20_000;
const ALREADY_RUNNING =
  'Selkwarden läuft bereits. Ein zweiter Start mit demselben Datenverzeichnis ist nicht möglich.\n';

// Starts the sandbox's executable as a user would, beside the running one, and reports how it
// ended; one that keeps running is ended and reported with code null.
async function startAgain(app, { env: extraEnv = {}, timeout = SECOND_START_TIMEOUT_MS } = {}) {
  const child = spawn(app.executable, [], {
    env: { ...app.env, ...extraEnv },
    detached: true,
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  let stderr = '';
  child.stderr.on('data', (chunk) => (stderr += chunk));
  const exited = new Promise((resolve) => child.once('exit', (code) => resolve(code)));
  try {
    const code = await withTimeout(exited, timeout, 'the second start');
    return { code, stderr };
  } catch {
    process.kill(-child.pid, 'SIGKILL');
    return { code: null, stderr };
  }
}

// Pids of processes running the sandbox's executable.
function instances(app) {
  const pids = [];
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      if (readlinkSync(`/proc/${name}/exe`).replace(/ \(deleted\)$/, '') === app.executable)
        pids.push(Number(name));
    } catch {
      // gone, or not ours to read
    }
  }
  return pids;
}

// The shown top-level windows, or none while one of them goes away under the query.
function shownWindows() {
  try {
    return shownTopLevelWindows();
  } catch {
    return [];
  }
}

// Whether a shown top-level window belongs to the process pid.
function showsWindow(pid) {
  return shownWindows().some((w) => {
    try {
      const property = execFileSync('xprop', ['-id', w.id, '_NET_WM_PID'], {
        encoding: 'utf8',
        timeout: 5000,
      });
      return property.trim().endsWith(`= ${pid}`);
    } catch {
      return false;
    }
  });
}

// Each case ends its application (and whatever it started) before the next one begins, so
// that windows and instances of one case are never taken for another's.
async function withApp(options, body) {
  const app = await launchApp(options);
  try {
    await body(app);
  } finally {
    await app.close();
  }
}

// How high a shown top-level window stands: xwininfo lists the top-most first.
const heightOf = (name) => {
  const windows = shownWindows();
  const index = windows.findIndex((w) => w.name === name);
  return index < 0 ? -1 : windows.length - index;
};

describe('one instance per user', () => {
  it('a second start under a session bus brings the first window to the front and ends', () =>
    withApp({}, async (app) => {
      const cover = spawn('xmessage', ['-geometry', '1400x1000+0+0', '-title', 'cover', 'cover'], {
        stdio: 'ignore',
      });
      try {
        await waitFor(() => heightOf('cover') > heightOf('Selkwarden'), {
          what: 'the cover above the window',
        });
        assert.deepEqual(await startAgain(app), { code: 0, stderr: '' });
        await waitFor(() => heightOf('Selkwarden') > heightOf('cover'), {
          what: 'the first window above the cover',
        });
      } finally {
        cover.kill('SIGKILL');
      }
      assert.deepEqual(instances(app), app.appPids());
      assert.deepEqual(await app.invoke('vault_exists'), { ok: true, value: false });
    }));

  it('without a session bus, the data directory lock refuses a second start', () =>
    withApp({ sessionBus: false }, async (app) => {
      assert.deepEqual(await startAgain(app), { code: 1, stderr: ALREADY_RUNNING });
      // Another user data directory is another application instance.
      const elsewhere = await startAgain(app, {
        env: { XDG_DATA_HOME: `${app.dirs.root}/elsewhere` },
        timeout: 5_000,
      });
      assert.equal(elsewhere.code, null, 'a start with its own data directory keeps running');
      assert.deepEqual(await app.invoke('vault_exists'), { ok: true, value: false });
    }));

  for (const sessionBus of [true, false]) {
    it(`a restart ${sessionBus ? 'under a session bus' : 'without a bus'} starts the new instance`, () =>
      withApp({ sessionBus }, async (app) => {
        const [first] = app.appPids();
        // The process ends under the call: WebDriver's answer is an error or nothing.
        await app.browser
          .execute(() => {
            window.__selkwarden.invoke('plugin:process|restart');
          })
          .catch(() => {});
        const [successor] = await waitFor(
          () => {
            const pids = instances(app).filter((pid) => pid !== first);
            return !instances(app).includes(first) && pids.length === 1 && pids;
          },
          { timeout: 15_000, what: 'the first instance replaced by one new one' },
        );
        await waitFor(() => showsWindow(successor), { what: "the new instance's window" });
        // The new instance holds the name, or the lock: a further start does not run beside it.
        assert.deepEqual(
          await startAgain(app),
          sessionBus ? { code: 0, stderr: '' } : { code: 1, stderr: ALREADY_RUNNING },
        );
        assert.deepEqual(instances(app), [successor]);
      }));
  }
});
