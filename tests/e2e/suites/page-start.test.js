import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import path from 'node:path';
import { before, describe, it } from 'node:test';
import { appWindows } from '../lib/app.js';
import { screenshot, watchWindow } from '../lib/desktop.js';
import {
  MASTER_PASSWORD,
  byPlaceholder,
  button,
  heading,
  lock,
  waitForAppScreen,
} from '../lib/flows.js';
import { useApp } from '../lib/suite.js';

describe('creating and unlocking a vault in the window', () => {
  const { app, screen } = useApp();

  const vaultFile = () => path.join(app.dirs.data, 'com.tovimbraworks.selkwarden', 'vault.kelvra');
  const errorShown = (text) => screen.find('Text', text);

  it('refuses a short password, then a differing repeat, and creates the vault', async () => {
    await screen.find(...heading('Vault einrichten'), { timeout: 20_000 });
    assert.equal(existsSync(vaultFile()), false);

    // Seven characters: the length is tested before the repeat is compared.
    await screen.fill(...byPlaceholder('Master-Passwort'), 'kurz123');
    await screen.fill(...byPlaceholder('Master-Passwort wiederholen'), 'anders');
    await screen.clickButton('Vault erstellen');
    await errorShown('Master-Passwort: mindestens 8 Zeichen.');

    await screen.fill(...byPlaceholder('Master-Passwort'), MASTER_PASSWORD);
    await screen.fill(...byPlaceholder('Master-Passwort wiederholen'), `${MASTER_PASSWORD}x`);
    // Enter in the first field does nothing; in the repeat field it submits.
    await screen.press(...byPlaceholder('Master-Passwort'), '\uE007');
    assert.equal(await screen.exists('Text', 'Die Passwörter stimmen nicht überein.'), false);
    await screen.press(...byPlaceholder('Master-Passwort wiederholen'), '\uE007');
    await errorShown('Die Passwörter stimmen nicht überein.');
    await screenshot(app.browser, 'create');
    assert.equal(existsSync(vaultFile()), false, 'no vault after a refusal');

    await screen.fill(...byPlaceholder('Master-Passwort wiederholen'), MASTER_PASSWORD);
    await screen.clickButton('Vault erstellen');
    await waitForAppScreen(screen);
    await screen.find('Text', 'Noch keine Einträge.');
    assert.equal(existsSync(vaultFile()), true);
  });

  it('keeps a wrong password in the field with the back end’s text, then unlocks', async () => {
    await lock(screen);
    await screen.fill(...byPlaceholder('Master-Passwort'), 'daneben-getippt');
    await screen.clickButton('Entsperren');
    await errorShown('Falsches Master-Passwort.');
    assert.equal(await screen.value(...byPlaceholder('Master-Passwort')), 'daneben-getippt');
    await screenshot(app.browser, 'unlock');

    await screen.fill(...byPlaceholder('Master-Passwort'), MASTER_PASSWORD);
    await screen.press(...byPlaceholder('Master-Passwort'), '\uE007');
    await waitForAppScreen(screen);
    assert.equal(await screen.exists('Text', 'Falsches Master-Passwort.'), false);
  });

  it('starts on the unlock screen when the vault file exists', async () => {
    await app.browser.refresh();
    // The back end keeps the vault open across a reload: straight to the app screen.
    await waitForAppScreen(screen);
    await lock(screen);
    await app.browser.refresh();
    await screen.find(...heading('Entsperren'), { timeout: 20_000 });
    assert.equal(await screen.exists(...button('Vault erstellen')), false);
  });
});

// Width in pixels of the light text within a button's area of a reading: the label's ink.
function labelInk(reading, width, height) {
  let left = width;
  let right = -1;
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      // The label's light text against the violet button, at any opacity from half to full.
      if (reading.pixel(x, y)[1] > 110) {
        left = Math.min(left, x);
        right = Math.max(right, x);
      }
    }
  }
  return right - left + 1;
}

// The key derivation of creating and unlocking holds the window's main loop; what the window
// shows meanwhile is read from its pixels, drawn as a release build draws them. The test build is
// told to let the derivation take at least HOLD_MS, so that the window is seen held however fast
// the processor derives.
const HOLD_MS = 1500;

describe('the busy button while the key derivation holds the window', () => {
  const { app, screen } = useApp({
    env: {
      SELKWARDEN_TEST_COMPOSITING: 'off',
      SELKWARDEN_TEST_KEY_DERIVATION_MS: String(HOLD_MS),
    },
  });
  let window;
  before(() => {
    [window] = appWindows();
  });

  // The readings of the button `name` taken while the key derivation held the main loop, from
  // before `submit` until it has ended. The derivation is the longest stand-still of the loop (a
  // busy machine may stall it briefly elsewhere, also just before). The ping that one waits on
  // is answered only after the derivation, which took HOLD_MS at least: the readings of its last
  // HOLD_MS / 2 were all taken while the derivation ran, or after it, before the loop went on.
  async function shownWhileHeld(name, submit) {
    const element = await screen.button(name);
    const area = await app.browser.execute((e) => {
      const r = e.getBoundingClientRect();
      return {
        x: Math.round(r.x),
        y: Math.round(r.y),
        width: Math.round(r.width),
        height: Math.round(r.height),
      };
    }, element);
    const readings = await watchWindow(window.id, area, submit);
    // Consecutive readings whose wait grows belong to one unanswered ping.
    const stalls = [];
    let previous = 0;
    for (const reading of readings) {
      if (reading.unansweredMs === 0) previous = 0;
      else if (reading.unansweredMs > previous) {
        if (previous === 0) stalls.push([]);
        stalls.at(-1).push(reading);
        previous = reading.unansweredMs;
      }
    }
    const longest = stalls.reduce(
      (a, b) => (b.at(-1).unansweredMs > (a.at(-1)?.unansweredMs ?? 0) ? b : a),
      [],
    );
    const end = longest.at(-1)?.at;
    return { area, held: longest.filter((r) => r.at >= end - HOLD_MS / 2) };
  }

  // The ink width of a label in the button's font, as the page measures it.
  const inkOf = (name, label) =>
    screen.button(name).then((element) =>
      app.browser.execute(
        (e, text) => {
          const context = document.createElement('canvas').getContext('2d');
          context.font = getComputedStyle(e).font;
          const m = context.measureText(text);
          return m.actualBoundingBoxLeft + m.actualBoundingBoxRight;
        },
        element,
        label,
      ),
    );

  const cases = [
    {
      idle: 'Vault erstellen',
      busy: 'Erzeuge …',
      async prepare() {
        await screen.find(...heading('Vault einrichten'), { timeout: 20_000 });
        await screen.fill(...byPlaceholder('Master-Passwort'), MASTER_PASSWORD);
        await screen.fill(...byPlaceholder('Master-Passwort wiederholen'), MASTER_PASSWORD);
      },
    },
    {
      idle: 'Entsperren',
      busy: 'Entsperre …',
      async prepare() {
        await lock(screen);
        await screen.fill(...byPlaceholder('Master-Passwort'), MASTER_PASSWORD);
      },
    },
  ];
  for (const { idle, busy, prepare } of cases) {
    it(`shows "${busy}" on the button while "${idle}" runs`, async () => {
      await prepare();
      const [idleInk, busyInk] = [await inkOf(idle, idle), await inkOf(idle, busy)];
      const { area, held } = await shownWhileHeld(idle, async () => {
        await screen.clickButton(idle);
        await waitForAppScreen(screen);
      });
      assert.ok(held.length > 0, 'the main loop was seen held');
      const shown = held.map((r) => labelInk(r, area.width, area.height));
      for (const ink of shown) {
        assert.ok(
          Math.abs(ink - busyInk) <= 3 && Math.abs(ink - idleInk) > 3,
          `label ink ${JSON.stringify(shown)} px while held; "${busy}" is ${busyInk}, "${idle}" ${idleInk}`,
        );
      }
    });
  }
});
