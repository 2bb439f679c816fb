// What the tests read outside the page: the desktop clipboard of the virtual display, codes
// computed by oathtool, the pixels an X window shows, and screenshots kept for a person to look at.
import { execFileSync, spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { requireEnv } from './app.js';

// The CLIPBOARD selection as another X client sees it, as text or in the form `target` names
// ('TARGETS' lists the forms offered); '' while nobody owns it.
export function desktopClipboard(target) {
  const as = target ? ['-t', target] : [];
  try {
    return execFileSync('xclip', ['-selection', 'clipboard', ...as, '-o'], {
      encoding: 'utf8',
      timeout: 5000,
      stdio: ['ignore', 'pipe', 'ignore'],
    });
  } catch {
    return '';
  }
}

// Another program copies `text`: an xclip that serves the CLIPBOARD selection until it loses it
// or is ended with end().
export function copyFromAnotherProgram(text) {
  const xclip = spawn('xclip', ['-selection', 'clipboard', '-i', '-quiet'], {
    stdio: ['pipe', 'ignore', 'ignore'],
  });
  xclip.stdin.end(text);
  return { end: () => xclip.exitCode === null && xclip.kill('SIGKILL') };
}

// The RFC 6238 code of a base32 secret at `unixSeconds`, computed by oathtool.
export function oathtoolTotp(
  secret,
  { algorithm = 'sha1', digits = 6, period = 30, unixSeconds = Math.floor(Date.now() / 1000) } = {},
) {
  return execFileSync(
    'oathtool',
    [
      `--totp=${algorithm}`,
      '--base32',
      `--digits=${digits}`,
      `--time-step-size=${period}s`,
      `--now=@${unixSeconds}`,
      secret,
    ],
    { encoding: 'utf8', timeout: 5000 },
  ).trim();
}

// Saves the page area as NAME.png in the run's screenshot folder, when run.sh names one.
export async function screenshot(browser, name) {
  const dir = process.env.SELKWARDEN_E2E_SCREENSHOTS;
  if (!dir) return null;
  mkdirSync(dir, { recursive: true });
  const file = path.join(dir, `${name}.png`);
  // Buttons and tabs ease their colours over 0.15 s: let a click's change finish first.
  await new Promise((resolve) => setTimeout(resolve, 400));
  await browser.saveScreenshot(file);
  return file;
}

// What the X window `id` shows, read by the build's capture tool: {width, height, pixel(x, y)}
// with pixel giving [r, g, b].
export function captureWindow(id) {
  const dir = mkdtempSync(path.join(os.tmpdir(), 'selkwarden-capture-'));
  try {
    const file = path.join(dir, 'window.ppm');
    execFileSync(requireEnv('SELKWARDEN_E2E_CAPTURE_TOOL'), [id, file], { timeout: 10_000 });
    const bytes = readFileSync(file);
    const header = bytes.toString('latin1', 0, 64).match(/^P6\s+(\d+)\s+(\d+)\s+255\s/);
    if (!header) throw new Error('the capture tool wrote no binary PPM');
    const [start, width, height] = [header[0].length, Number(header[1]), Number(header[2])];
    const pixel = (x, y) => {
      const at = start + (y * width + x) * 3;
      return [bytes[at], bytes[at + 1], bytes[at + 2]];
    };
    return { width, height, pixel };
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

// A person's mouse and keyboard, through the build's input tool (tools/x_input.c): a click at a
// point of the screen, and key presses named as X keysyms ('Escape', 'Return').
export function clickAt(x, y) {
  execFileSync(requireEnv('SELKWARDEN_E2E_INPUT_TOOL'), ['click', String(x), String(y)], {
    timeout: 5000,
  });
}

export function pressKeys(...names) {
  execFileSync(requireEnv('SELKWARDEN_E2E_INPUT_TOOL'), ['key', ...names], { timeout: 5000 });
}

// Where the X window `id` stands on the screen.
export function windowOrigin(id) {
  const out = execFileSync('xwininfo', ['-id', id], { encoding: 'utf8', timeout: 5000 });
  const at = (axis) => Number(out.match(new RegExp(`Absolute upper-left ${axis}:\\s+(-?\\d+)`))[1]);
  return { x: at('X'), y: at('Y') };
}

// One property of the X window `id` as xprop prints it, e.g. 'WM_TRANSIENT_FOR'.
export function windowProperty(id, name) {
  return execFileSync('xprop', ['-id', id, name], { encoding: 'utf8', timeout: 5000 }).trim();
}

const WATCH_LIMIT_MS = 120_000;

// Watches the area {x, y, width, height} of the X window `id` with the build's watch tool
// (tools/watch_window.c) from before `during` runs until it has ended. Returns each reading as
// {at, unansweredMs, pixel(x, y)}: unansweredMs is how long the window's program had left a
// ping unanswered when the area was read, so a reading with a large value was on the screen
// while the program's main loop stood still.
export async function watchWindow(id, { x, y, width, height }, during) {
  const dir = mkdtempSync(path.join(os.tmpdir(), 'selkwarden-watch-'));
  try {
    const file = path.join(dir, 'frames.rgb');
    // The tool stops when its input ends; the bound only keeps a test that hangs from filling
    // the disk.
    const watcher = spawn(
      requireEnv('SELKWARDEN_E2E_WATCH_TOOL'),
      [id, x, y, width, height, WATCH_LIMIT_MS, file].map(String),
      { stdio: ['pipe', 'pipe', 'pipe'] },
    );
    let out = '';
    let errors = '';
    watcher.stderr.on('data', (chunk) => (errors += chunk));
    const started = new Promise((resolve) =>
      watcher.stdout.on('data', (chunk) => {
        out += chunk;
        resolve();
      }),
    );
    const ended = new Promise((resolve) => watcher.once('exit', resolve));
    await started;
    try {
      await during();
    } finally {
      watcher.stdin.end();
    }
    const status = await ended;
    if (status !== 0) throw new Error(`the watch tool failed (${status}): ${errors}`);
    const frames = readFileSync(file);
    const size = width * height * 3;
    return out
      .trim()
      .split('\n')
      .map((line, i) => {
        const [at, unansweredMs] = line.split(' ').map(Number);
        const frame = frames.subarray(i * size, (i + 1) * size);
        const pixel = (px, py) => {
          const a = (py * width + px) * 3;
          return [frame[a], frame[a + 1], frame[a + 2]];
        };
        return { at, unansweredMs, pixel };
      });
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}
