// Measures the page in the real window against a large vault; prints figures, asserts nothing.
// Started by scripts/bench-page.sh through run.sh (virtual display, session bus), which hands in
// the vault file (SELKWARDEN_BENCH_VAULT) and the build's asset table (SELKWARDEN_BENCH_ASSETS).
import fs from 'node:fs/promises';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { launchApp, requireEnv } from '../lib/app.js';
import { MASTER_PASSWORD, byPlaceholder, heading, waitForAppScreen } from '../lib/flows.js';
import { Screen } from '../lib/screen.js';

const ROUNDS = Number(process.env.SELKWARDEN_BENCH_ROUNDS || 5);
const SEARCH = 'eintrag 0421';

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const summary = (xs) =>
  `median ${median(xs).toFixed(1)} ms, min ${Math.min(...xs).toFixed(1)}, ` +
  `max ${Math.max(...xs).toFixed(1)} (n=${xs.length})`;

// In the page: after the next event of `type` on the document, wait for the next frame and for
// the task after it (the frame is then painted), and keep the time from the event to there.
// `drawn` names what must be on screen by then; the wait goes on over frames until it is.
function armProbe(browser, type, drawnText) {
  return browser.execute(
    (type, drawnText) => {
      const probe = { start: null, end: null };
      window.__benchProbe = probe;
      const shown = () =>
        drawnText === null ||
        [...document.querySelectorAll('button')].some((b) => b.textContent.includes(drawnText));
      document.addEventListener(
        type,
        () => {
          probe.start = performance.now();
          const frame = () =>
            requestAnimationFrame(() =>
              setTimeout(() => {
                if (shown()) probe.end = performance.now();
                else frame();
              }, 0),
            );
          frame();
        },
        { capture: true, once: true },
      );
    },
    type,
    drawnText,
  );
}

function probeResult(browser) {
  return browser.executeAsync((done) => {
    const deadline = performance.now() + 20_000;
    const poll = () => {
      const p = window.__benchProbe;
      if (p && p.end !== null) done(p.end - p.start);
      else if (performance.now() > deadline) done(null);
      else setTimeout(poll, 5);
    };
    poll();
  });
}

// Unlock click to the first rows of the list on screen.
async function benchUnlock(screen, browser) {
  const times = [];
  for (let i = 0; i < ROUNDS; i++) {
    await screen.find(...heading('Entsperren'), { timeout: 20_000 });
    await screen.fill(...byPlaceholder('Master-Passwort'), MASTER_PASSWORD);
    await armProbe(browser, 'click', 'Eintrag');
    await screen.clickButton('Entsperren');
    times.push(await probeResult(browser));
    await waitForAppScreen(screen);
    if (i + 1 < ROUNDS) await screen.clickButton('Sperren');
  }
  return times;
}

// The back end's share of an unlock, measured from the page through the same bridge:
// unlock_vault (its key derivation included) and then list_items.
async function benchCommands(app) {
  const unlockTimes = [];
  const listTimes = [];
  for (let i = 0; i < ROUNDS; i++) {
    await app.invoke('lock_vault');
    const t = await app.browser.executeAsync((password, done) => {
      const invoke = window.__selkwarden.invoke;
      const t0 = performance.now();
      invoke('unlock_vault', { masterPassword: password })
        .then(() => {
          const t1 = performance.now();
          return invoke('list_items').then(() => [t1 - t0, performance.now() - t1]);
        })
        .then(done, (e) => done(String(e)));
    }, MASTER_PASSWORD);
    if (!Array.isArray(t)) throw new Error(`unlock through the bridge failed: ${t}`);
    unlockTimes.push(t[0]);
    listTimes.push(t[1]);
  }
  return { unlockTimes, listTimes };
}

// One key press in the search field to the filtered list on screen.
async function benchSearch(screen, browser) {
  const times = [];
  for (let round = 0; round < ROUNDS; round++) {
    await screen.fill(...byPlaceholder('Suchen …'), '');
    const field = await screen.find(...byPlaceholder('Suchen …'));
    for (const key of SEARCH) {
      await armProbe(browser, 'input', null);
      await field.addValue(key);
      times.push(await probeResult(browser));
    }
  }
  await screen.fill(...byPlaceholder('Suchen …'), '');
  return times;
}

// The page's refresh runs as the bridge sees them: each run asks totp_code for every id once,
// one call after the other; its time is from the first call's start to the last answer.
async function benchRefreshRuns(browser, seconds) {
  const installed = await browser.execute(() => {
    const port = window.webkit?.messageHandlers?.selkwarden;
    if (!port) return false;
    const post = port.postMessage.bind(port);
    const calls = [];
    window.__benchCalls = calls;
    try {
      port.postMessage = (message) => {
        if (message?.cmd !== 'totp_code') return post(message);
        let id = null;
        try {
          id = JSON.parse(message.data).id;
        } catch {
          // not one of the page's calls
        }
        const call = { id, start: performance.now(), end: null };
        calls.push(call);
        return post(message).finally(() => {
          call.end = performance.now();
        });
      };
    } catch {
      return false;
    }
    return port.postMessage !== post;
  });
  if (!installed) return null;
  await new Promise((resolve) => setTimeout(resolve, seconds * 1000));
  const calls = await browser.execute(() => window.__benchCalls.filter((c) => c.end !== null));
  const runs = [];
  let run = null;
  for (const call of calls) {
    // A run asks for each id once: an id asked again begins the next run.
    if (run && !run.ids.has(call.id)) {
      run.ids.add(call.id);
      run.end = call.end;
      run.count++;
    } else {
      run = { ids: new Set([call.id]), start: call.start, end: call.end, count: 1 };
      runs.push(run);
    }
  }
  // The first and the last run may be cut by the window of observation.
  return runs.slice(1, -1);
}

// Sum of the compressed asset bytes in the generated asset table.
function storedAssetBytes(file) {
  const text = readFileSync(file, 'utf8');
  const assets = [];
  for (const m of text.matchAll(/constexpr std::uint8_t (kData\d+)\[\] = \{([^}]*)\}/g)) {
    assets.push({ name: m[1], bytes: m[2].split(',').filter((v) => v.trim() !== '').length });
  }
  const paths = [...text.matchAll(/\{"([^"]+)", "[^"]*", (kData\d+), \d+\}/g)];
  const named = paths.map(([, p, data]) => ({
    path: p,
    bytes: assets.find((a) => a.name === data)?.bytes ?? 0,
  }));
  return { total: named.reduce((sum, a) => sum + a.bytes, 0), files: named };
}

async function main() {
  const vault = requireEnv('SELKWARDEN_BENCH_VAULT');
  const assetsFile = requireEnv('SELKWARDEN_BENCH_ASSETS');
  const app = await launchApp({
    prepare: async ({ dirs }) => {
      const dir = path.join(dirs.data, 'com.tovimbraworks.selkwarden');
      await fs.mkdir(dir, { recursive: true, mode: 0o700 });
      await fs.copyFile(vault, path.join(dir, 'vault.kelvra'));
    },
  });
  try {
    const screen = new Screen(app.browser);
    const report = [];
    const unlock = await benchUnlock(screen, app.browser);
    report.push(`unlock click to list drawn: ${summary(unlock)} (goal <= 1000 ms)`);
    // Leaves the page on the app screen with an open vault, as a reload would find it.
    const { unlockTimes, listTimes } = await benchCommands(app);
    report.push(`  of which unlock_vault alone: ${summary(unlockTimes)}`);
    report.push(`  and list_items alone: ${summary(listTimes)}`);
    const rows = (await app.invoke('list_items')).value;
    report.push(
      `vault: ${rows.length} entries, ${rows.filter((r) => r.has_totp).length} with TOTP data`,
    );

    const runs = await benchRefreshRuns(app.browser, 8);
    if (runs === null || runs.length === 0) {
      // The same calls as one run, made by this script in the page, one after the other.
      const ids = rows.filter((r) => r.has_totp).map((r) => r.id);
      const times = [];
      for (let i = 0; i < ROUNDS; i++) {
        times.push(
          await app.browser.executeAsync((ids, done) => {
            const t0 = performance.now();
            ids
              .reduce(
                (p, id) =>
                  p.then(() => window.__selkwarden.invoke('totp_code', { id }).catch(() => null)),
                Promise.resolve(),
              )
              .then(() => done(performance.now() - t0));
          }, ids),
        );
      }
      report.push(
        `refreshCodes run (not observed at the bridge port; the same ${ids.length} calls in ` +
          `sequence from the page): ${summary(times)} (goal <= 300 ms)`,
      );
    } else {
      report.push(
        `refreshCodes run (${runs.map((r) => r.count).join('/')} calls): ` +
          `${summary(runs.map((r) => r.end - r.start))} (goal <= 300 ms)`,
      );
    }

    const search = await benchSearch(screen, app.browser);
    report.push(`search keystroke to filtered list drawn: ${summary(search)} (goal <= 50 ms)`);
    const firstKeys = search.filter((_, i) => i % SEARCH.length === 0);
    report.push(`  first key (all ${rows.length} rows match "e"): ${summary(firstKeys)}`);

    const assets = storedAssetBytes(assetsFile);
    report.push(
      `page assets as stored: ${assets.total} bytes (${(assets.total / 1024).toFixed(1)} KiB; ` +
        `goal <= 60 KB): ${assets.files.map((f) => `${f.path} ${f.bytes}`).join(', ')}`,
    );
    console.log(report.map((line) => `bench-page: ${line}`).join('\n'));
  } finally {
    await app.close();
  }
}

await main();
