import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { closeSync, openSync, readFileSync, readSync } from 'node:fs';
import fs from 'node:fs/promises';
import path from 'node:path';
import { before, describe, it } from 'node:test';
import { appWindows, waitFor, webProcessPids } from '../lib/app.js';
import { captureWindow } from '../lib/desktop.js';
import {
  createVault,
  heading,
  launchWithNewVault,
  lock,
  unlock,
  waitForAppScreen,
} from '../lib/flows.js';
import { Screen } from '../lib/screen.js';
import { useApp } from '../lib/suite.js';

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Kills the page's web process as the system does when memory runs out, and waits for the
// application to start a new one; answers its pid.
async function killWebProcess(app) {
  const [lost] = await waitFor(() => webProcessPids(app).length === 1 && webProcessPids(app), {
    what: 'one web process',
  });
  process.kill(lost, 'SIGKILL');
  return lost;
}

const newWebProcess = (app, lost) =>
  waitFor(
    () => {
      const pids = webProcessPids(app).filter((pid) => pid !== lost);
      return pids.length === 1 && pids[0];
    },
    { timeout: 10_000, what: 'a new web process' },
  );

// How much of a picture of the window is the page's dark background.
function darkShare(picture) {
  let dark = 0;
  let all = 0;
  for (let y = 0; y < picture.height; y += 4) {
    for (let x = 0; x < picture.width; x += 4) {
      const [r, g, b] = picture.pixel(x, y);
      if (r < 60 && g < 60 && b < 70) dark++;
      all++;
    }
  }
  return dark / all;
}

// WebDriver ends its session when the page's process dies; the tests attach a new one to the
// same running application to see what its page does afterwards. Drawn as a release build draws,
// so that the window's pixels are what it shows.
describe('a lost web process', () => {
  const { app } = useApp({ attached: true, env: { SELKWARDEN_TEST_COMPOSITING: 'off' } });
  before(async () => {
    await createVault(new Screen(await app.connect()));
  });

  const cases = [
    {
      what: 'an open vault comes back on the app screen',
      prepare: async () => {},
      shown: (screen) => waitForAppScreen(screen, 10_000),
    },
    {
      what: 'a locked vault comes back on the unlock screen',
      prepare: (screen) => lock(screen),
      shown: (screen) => screen.find(...heading('Entsperren'), { timeout: 10_000 }),
    },
  ];
  for (const { what, prepare, shown } of cases) {
    it(what, async () => {
      await prepare(new Screen(await app.connect()));
      await newWebProcess(app, await killWebProcess(app));
      await shown(new Screen(await app.connect()));
      // The page answers again, through the bridge to the back end.
      assert.deepEqual(await app.invoke('vault_exists'), { ok: true, value: true });
    });
  }
});

const PAGE = Number(execFileSync('getconf', ['PAGESIZE'], { encoding: 'utf8' }));

// The runs [start, end) of the pages of a mapping that are in memory or swapped out, from
// /proc/PID/pagemap: the others were never written to and read as zeros.
function writtenRuns(pagemap, start, end) {
  const runs = [];
  const entries = Buffer.alloc(8 * 65536);
  for (let page = start / PAGE; page < end / PAGE; page += 65536) {
    const read = readSync(pagemap, entries, 0, 8 * Math.min(65536, end / PAGE - page), 8 * page);
    for (let i = 0; i < read / 8; i++) {
      // Bit 63: present; bit 62: swapped.
      if ((entries.readUInt32LE(8 * i + 4) & 0xc0000000) === 0) continue;
      const at = (page + i) * PAGE;
      const last = runs.at(-1);
      if (last && last[1] === at) last[1] += PAGE;
      else runs.push([at, at + PAGE]);
    }
  }
  return runs;
}

// Whether the writable memory of process `pid` (its heap, its threads' arenas and stacks) holds
// the bytes of `text`, read through /proc as a debugger reads it.
function memoryHolds(pid, text) {
  const needle = Buffer.from(text);
  const chunk = Buffer.alloc(8 << 20);
  const mem = openSync(`/proc/${pid}/mem`, 'r');
  const pagemap = openSync(`/proc/${pid}/pagemap`, 'r');
  try {
    for (const line of readFileSync(`/proc/${pid}/maps`, 'utf8').split('\n')) {
      const m = line.match(/^([0-9a-f]+)-([0-9a-f]+) rw/);
      if (!m) continue;
      for (const [start, end] of writtenRuns(pagemap, parseInt(m[1], 16), parseInt(m[2], 16))) {
        // Each read overlaps the one before by less than the text, so none is cut in two.
        for (let at = start; at < end; at += chunk.length - needle.length) {
          let read;
          try {
            read = readSync(mem, chunk, 0, Math.min(chunk.length, end - at), at);
          } catch {
            break; // not readable through /proc (a device's memory)
          }
          if (chunk.subarray(0, read).includes(needle)) return true;
          if (at + read >= end) break;
        }
      }
    }
  } finally {
    closeSync(mem);
    closeSync(pagemap);
  }
  return false;
}

const vaultFileIn = (dirs) => path.join(dirs.data, 'com.tovimbraworks.selkwarden', 'vault.kelvra');

describe('a web process lost again and again', () => {
  // A vault with an entry saved in an earlier run of the program: the run under test reads its
  // password from the file alone, it never passes the page, so only an open vault holds it.
  const entryPassword = `E2e-${randomBytes(18).toString('base64url')}`;
  let vault;
  before(async () => {
    const { app } = await launchWithNewVault();
    try {
      const saved = await app.invoke('save_item', {
        item: { id: '', kind: 'login', title: 'Post', login: { password: entryPassword } },
      });
      assert.equal(saved.ok, true, JSON.stringify(saved));
      vault = await fs.readFile(vaultFileIn(app.dirs));
    } finally {
      await app.close();
    }
  });
  const { app } = useApp(() => ({
    attached: true,
    env: { SELKWARDEN_TEST_COMPOSITING: 'off' },
    prepare: async ({ dirs }) => {
      await fs.mkdir(path.dirname(vaultFileIn(dirs)), { recursive: true, mode: 0o700 });
      await fs.writeFile(vaultFileIn(dirs), vault, { mode: 0o600 });
    },
  }));
  let window;
  before(() => {
    [window] = appWindows();
  });

  it('is replaced three times in a minute; then the vault is locked and the window shows a message', async () => {
    await unlock(new Screen(await app.connect()));
    const [pid] = app.appPids();
    assert.equal(
      memoryHolds(pid, entryPassword),
      true,
      "the open vault's entry password, found in the program's memory",
    );
    for (let reload = 1; reload <= 3; reload++) {
      await newWebProcess(app, await killWebProcess(app));
      await app.connect();
      // The page's reloads keep the vault open.
      assert.deepEqual(
        await app.invoke('is_unlocked'),
        { ok: true, value: true },
        `page ${reload + 1}`,
      );
    }
    await killWebProcess(app);
    // The light message in place of the dark page, and no page process any more.
    await waitFor(() => darkShare(captureWindow(window.id)) < 0.05, {
      timeout: 10_000,
      what: 'the message in place of the page',
    });
    // The lost one goes once the application has reaped it, and none takes its place.
    await waitFor(() => webProcessPids(app).length === 0, {
      timeout: 10_000,
      what: 'no web process',
    });
    await sleep(1000);
    assert.deepEqual(webProcessPids(app), []);
    // No page is left to lock the vault: it was locked as the page is given up.
    assert.equal(memoryHolds(pid, entryPassword), false, "the entry's password is still held");
  });
});
