// What the tests read outside the page: the desktop clipboard of the virtual display, codes
// computed by oathtool, and screenshots kept for a person to look at.
import { execFileSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import path from 'node:path';

// The CLIPBOARD selection as another X client sees it; '' while nobody owns it.
export function desktopClipboard() {
  try {
    return execFileSync('xclip', ['-selection', 'clipboard', '-o'], {
      encoding: 'utf8',
      timeout: 5000,
      stdio: ['ignore', 'pipe', 'ignore'],
    });
  } catch {
    return '';
  }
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
