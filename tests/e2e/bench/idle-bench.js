// Measures what the application costs while nobody touches it: CPU of its UI, web and network
// processes over a few seconds of idle, on the 2FA tab with live codes and on the "Tresor" tab.
// The window is drawn as a release build draws it (no compositing). Prints figures with the load
// average beside each; asserts nothing. Started by scripts/bench-idle.sh through run.sh.
//
// SELKWARDEN_BENCH_CARDS (20) entries with TOTP data, SELKWARDEN_BENCH_SECONDS (8) of idle per
// figure after SELKWARDEN_BENCH_SETTLE (10) seconds on the tab, SELKWARDEN_BENCH_ROUNDS (5) figures
// per tab, interleaved; SELKWARDEN_BENCH_TABS (2FA,Tresor) the tabs to measure.
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { helperPids, launchApp } from '../lib/app.js';
import { createVault } from '../lib/flows.js';
import { Screen } from '../lib/screen.js';

const CARDS = Number(process.env.SELKWARDEN_BENCH_CARDS || 20);
const SECONDS = Number(process.env.SELKWARDEN_BENCH_SECONDS || 8);
const SETTLE = Number(process.env.SELKWARDEN_BENCH_SETTLE || 10);
const ROUNDS = Number(process.env.SELKWARDEN_BENCH_ROUNDS || 5);
const TABS = (process.env.SELKWARDEN_BENCH_TABS || '2FA,Tresor').split(',');
// Clock ticks per second of /proc/PID/stat.
const TICKS = Number(execFileSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }).trim());

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const loadAverage = () => readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');

const read = (file) => {
  try {
    return readFileSync(file, 'utf8');
  } catch {
    return null;
  }
};

// utime + stime of one process, in ticks; null once it is gone.
function cpuTicks(pid) {
  const stat = read(`/proc/${pid}/stat`);
  if (stat === null) return null;
  // The command name may hold blanks: the fields after it are counted from its closing bracket.
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return Number(fields[11]) + Number(fields[12]);
}

// Percent of one core that each kind of process used over `seconds` of nothing touched.
async function idleCpu(app, seconds) {
  const kinds = {
    ui: app.appPids(),
    web: helperPids(app, 'WebKitWebProcess'),
    network: helperPids(app, 'WebKitNetworkProcess'),
  };
  const sum = (pids) => pids.reduce((total, pid) => total + (cpuTicks(pid) ?? 0), 0);
  const before = Object.fromEntries(Object.entries(kinds).map(([k, pids]) => [k, sum(pids)]));
  const started = process.hrtime.bigint();
  await sleep(seconds * 1000);
  const elapsed = Number(process.hrtime.bigint() - started) / 1e9;
  const percent = {};
  for (const [kind, pids] of Object.entries(kinds))
    percent[kind] = ((sum(pids) - before[kind]) / TICKS / elapsed) * 100;
  percent.total = percent.ui + percent.web + percent.network;
  return { percent, load: loadAverage() };
}

function totpItem(i) {
  // Different secrets, one period: the cards' bars move together as they do in a real vault.
  const alphabet = 'ABCDEFGHIJKLMNOPQRSTUVWXYZ234567';
  const secret = Array.from({ length: 32 }, (_, k) => alphabet[(i * 7 + k * 11) % 32]).join('');
  return {
    id: '',
    kind: 'totp',
    title: `Konto ${i + 1}`,
    login: null,
    totp: {
      secret,
      issuer: `Dienst ${i + 1}`,
      account: `person${i + 1}@example.com`,
      algorithm: 'Sha1',
      digits: 6,
      period: 30,
    },
  };
}

async function main() {
  const app = await launchApp({ env: { SELKWARDEN_TEST_COMPOSITING: 'off' } });
  try {
    const screen = new Screen(app.browser);
    await createVault(screen);
    for (let i = 0; i < CARDS; i++) {
      const saved = await app.invoke('save_item', { item: totpItem(i) });
      if (!saved.ok) throw new Error(`save_item failed: ${saved.rejection}`);
    }
    // The page loads the list anew and finds the vault open.
    await app.browser.refresh();
    await screen.find('Role', 'button', { name: 'Sperren' }, { timeout: 20_000 });
    const tabs = {
      '2FA': async () => {
        await screen.clickButton('2FA');
        await screen.find('Text', 'Konto 1', {}, { timeout: 10_000 });
      },
      Tresor: async () => {
        await screen.clickButton('Tresor');
        await screen.find('Role', 'listbox', { name: 'Einträge' });
      },
    };
    const figures = Object.fromEntries(TABS.map((tab) => [tab, []]));
    for (let round = 0; round < ROUNDS; round++) {
      for (const tab of TABS) {
        await tabs[tab]();
        // What the click set going ends before counting starts: the easing of the tab buttons and
        // the overlay scroll bar of the tab's pane, which shows and fades out over a few seconds.
        await sleep(SETTLE * 1000);
        const figure = await idleCpu(app, SECONDS);
        figures[tab].push(figure);
        const p = figure.percent;
        console.log(
          `bench-idle: ${tab} round ${round + 1}: total ${p.total.toFixed(1)} % ` +
            `(UI ${p.ui.toFixed(1)}, web ${p.web.toFixed(1)}, network ${p.network.toFixed(1)}) ` +
            `load ${figure.load}`,
        );
      }
    }
    for (const [tab, list] of Object.entries(figures)) {
      const of = (kind) => median(list.map((f) => f.percent[kind])).toFixed(1);
      console.log(
        `bench-idle: ${tab} tab, ${CARDS} live codes, ${SECONDS} s idle, median of ${list.length}: ` +
          `total ${of('total')} % of one core (UI ${of('ui')}, web ${of('web')}, ` +
          `network ${of('network')}); load averages ${list.map((f) => f.load.split(' ')[0]).join(', ')}`,
      );
    }
  } finally {
    await app.close();
  }
}

await main();
