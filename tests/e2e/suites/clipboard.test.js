import assert from 'node:assert/strict';
import { before, describe, it } from 'node:test';
import { copyFromAnotherProgram, desktopClipboard } from '../lib/desktop.js';
import { field, heading, lock, unlock } from '../lib/flows.js';
import { useApp } from '../lib/suite.js';

const PASSWORD = 'Kl1pp-Brett-7Gz4Qw9Rt2';
const OTHERS = 'von einem anderen Programm kopiert';
// How long a test build keeps a copy when it is told to.
const SHORT_KEEP_MS = 3000;
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// A login that has nothing but a password: its one copy button copies the password.
async function savePasswordEntry(screen) {
  await screen.clickButton('＋ Login');
  await screen.find(...heading('Neu'));
  await screen.fill(...field('Titel'), 'Bank');
  await screen.fill(...field('Passwort'), PASSWORD);
  await screen.clickButton('Speichern');
  await screen.find(...heading('🔑 Bank'));
}

// The page shows its toast once the shell has written the copy. A copy kept for a short time
// may be gone again before another program has read it back on a busy machine: `readBack`
// false leaves that out.
async function copyPassword(screen, { readBack = true } = {}) {
  // A toast still showing from the copy before would not be shown anew.
  await screen.waitGone('Text', 'Passwort kopiert');
  await screen.watchTexts();
  await screen.clickButton('Kopieren');
  await screen.seen('Passwort kopiert');
  if (readBack) await clipboardHolds(screen, PASSWORD);
  return Date.now();
}

const clipboardHolds = (screen, text, options = {}) =>
  screen.until(() => desktopClipboard() === text, {
    what: `the clipboard holding ${JSON.stringify(text)}`,
    ...options,
  });

async function anotherProgramCopies(screen, text) {
  const other = copyFromAnotherProgram(text);
  try {
    await clipboardHolds(screen, text);
  } catch (error) {
    other.end();
    throw error;
  }
  return other;
}

describe('a copied password, kept on the clipboard for the usual 30 s', () => {
  const { screen } = useApp({ newVault: true });
  before(async () => {
    await savePasswordEntry(screen);
  });

  it('is offered as text and marked for clipboard managers as a secret', async () => {
    await copyPassword(screen);
    const targets = desktopClipboard('TARGETS').split('\n');
    for (const target of ['UTF8_STRING', 'text/plain;charset=utf-8', 'x-kde-passwordManagerHint'])
      assert.ok(targets.includes(target), `${target} in ${JSON.stringify(targets)}`);
    assert.equal(desktopClipboard('x-kde-passwordManagerHint'), 'secret');
    assert.equal(desktopClipboard('UTF8_STRING'), PASSWORD);
  });

  it('is taken off the clipboard when the vault is locked', async () => {
    await copyPassword(screen);
    await lock(screen);
    await clipboardHolds(screen, '', { timeout: 5000 });
    await unlock(screen);
  });

  it('leaves what another program copied since when the vault is locked', async () => {
    await screen.click('Text', 'Bank');
    await screen.find(...heading('🔑 Bank'));
    await copyPassword(screen);
    const other = await anotherProgramCopies(screen, OTHERS);
    try {
      await lock(screen);
      await sleep(500);
      assert.equal(desktopClipboard(), OTHERS);
    } finally {
      other.end();
    }
    await unlock(screen);
  });
});

describe('a copied password, kept on the clipboard for a shortened time', () => {
  const { screen } = useApp({
    newVault: true,
    env: { SELKWARDEN_TEST_CLIPBOARD_MS: String(SHORT_KEEP_MS) },
  });
  before(async () => {
    await savePasswordEntry(screen);
  });

  it('is gone once that time is up', async () => {
    await copyPassword(screen, { readBack: false });
    await clipboardHolds(screen, '', { timeout: SHORT_KEEP_MS + 30_000 });
  });

  it('leaves what another program copied since when that time is up', async () => {
    const copied = await copyPassword(screen, { readBack: false });
    const other = await anotherProgramCopies(screen, OTHERS);
    try {
      await sleep(Math.max(0, copied + SHORT_KEEP_MS + 1500 - Date.now()));
      assert.equal(desktopClipboard(), OTHERS);
    } finally {
      other.end();
    }
  });
});
