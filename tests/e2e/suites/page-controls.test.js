// The form controls as the window draws them: in the page's dark look, readable, still working.
import assert from 'node:assert/strict';
import { before, describe, it } from 'node:test';
import { waitFor } from '../lib/app.js';
import { screenshot } from '../lib/desktop.js';
import { field, heading } from '../lib/flows.js';
import {
  contrast,
  decodePng,
  distance,
  dominant,
  element,
  labelled,
  luminance,
  parseRgb,
  pixelsIn,
  read,
  rgbOf,
  role,
} from '../lib/look.js';
import { useApp } from '../lib/suite.js';

// A control as the window draws it: its box, and the window's screenshot, which holds the
// controls that the engine draws itself (an element's screenshot leaves them out). The screenshot
// can trail the page by a frame or two: it is taken until the control's pixels stay the same.
async function drawn(app, screen, target) {
  const el = await element(screen, target);
  await app.browser.execute((el) => el.scrollIntoView({ block: 'nearest' }), el);
  const where = await read(screen, target);
  const scale = await app.browser.execute(() => devicePixelRatio);
  let last = '';
  const capture = await waitFor(
    async () => {
      const shot = decodePng(Buffer.from(await app.browser.takeScreenshot(), 'base64'));
      const pixels = JSON.stringify(pixelsIn(shot, where, scale));
      const stable = pixels === last;
      last = pixels;
      return stable && shot;
    },
    { interval: 200, what: 'a steady picture of the control' },
  );
  return { where, scale, capture };
}

const inset = (b, by, { right = by } = {}) => ({
  left: b.left + by,
  top: b.top + by,
  right: b.right - right,
  bottom: b.bottom - by,
});

describe('form controls drawn in the dark look', () => {
  const { app, screen } = useApp({ newVault: true });
  before(async () => {
    // Tall enough for the whole editor: nothing scrolls between a look and a screenshot.
    await app.browser.setWindowRect(null, null, 1040, 1400);
    await screen.clickButton('＋ Login');
    await screen.find(...heading('Neu'));
    await screen.clickButton('＋ Feld / versteckte Notiz');
    await screen.clickButton('Hinzufügen');
    await screen.find(...field('Algorithmus'));
  });

  const bg2 = rgbOf('bg2');
  const accent = rgbOf('accent');

  it('the choice of "Algorithmus": dark, its chosen value readable, and it still chooses', async () => {
    const select = labelled('Algorithmus');
    for (const [option, value] of [
      ['SHA1', 'Sha1'],
      ['SHA512', 'Sha512'],
    ]) {
      const el = await element(screen, select);
      await el.selectByVisibleText(option);
      assert.equal(await el.getValue(), value);
      const look = (await read(screen, select, ['color', 'background-color'])).styles;
      assert.ok(
        contrast(parseRgb(look.color), parseRgb(look['background-color'])) >= 4.5,
        JSON.stringify(look),
      );
      const { where, scale, capture } = await drawn(app, screen, select);
      // The text area, without the border and the arrow at the right.
      const inside = pixelsIn(capture, inset(where, 3, { right: 34 }), scale);
      const background = dominant(inside);
      assert.ok(distance(background, bg2) <= 8, `drawn on ${background}, not on --bg2`);
      const best = Math.max(...inside.map((p) => contrast(p, background)));
      assert.ok(best >= 4.5, `"${option}" drawn with a contrast of ${best.toFixed(2)}`);
      const arrow = pixelsIn(capture, { ...inset(where, 3), left: where.right - 34 }, scale);
      assert.ok(
        arrow.some((p) => contrast(p, background) >= 3),
        'an arrow shows that it opens',
      );
    }
    await screenshot(app.browser, 'look-controls');
  });

  it('the check boxes: --bg2 while off, --accent with a light mark while on', async () => {
    const favorite = role('checkbox', { name: 'Favorit' });
    const boxAt = async (target) => {
      const { where, scale, capture } = await drawn(app, screen, target);
      return pixelsIn(capture, inset(where, 3), scale);
    };
    for (const [name, target] of [
      ['A-Z', role('checkbox', { name: 'A-Z' })],
      ['🔒', role('checkbox', { name: '🔒' })],
    ]) {
      const pixels = await boxAt(target);
      const fill = dominant(pixels);
      assert.ok(distance(fill, accent) <= 8, `${name} (on) filled with ${fill}`);
      assert.ok(
        pixels.some((p) => contrast(p, fill) >= 3),
        `${name}: the mark shows`,
      );
    }
    const off = dominant(await boxAt(favorite));
    assert.ok(distance(off, bg2) <= 8, `"Favorit" (off) filled with ${off}`);
    await (await element(screen, favorite)).click();
    assert.equal(await (await element(screen, favorite)).isSelected(), true);
    const on = dominant(await boxAt(favorite));
    assert.ok(distance(on, accent) <= 8, `"Favorit" (on) filled with ${on}`);
  });

  it('the length slider: an --accent knob on a dark track, and it still sets the length', async () => {
    const slider = role('slider', { name: 'Länge' });
    const { where, scale, capture } = await drawn(app, screen, slider);
    const pixels = pixelsIn(capture, where, scale);
    const brightest = Math.max(...pixels.map(luminance));
    assert.ok(
      brightest <= luminance(rgbOf('muted')),
      `no light native widget (brightest luminance ${brightest.toFixed(2)})`,
    );
    const knob = pixels.filter((p) => distance(p, accent) <= 8).length;
    assert.ok(knob >= 100 * scale * scale, `an --accent knob (${knob} pixels)`);

    await (await element(screen, slider)).click();
    const length = Number((await screen.text('Text', /^Länge \d+$/)).match(/\d+/)[0]);
    await app.browser.keys(['ArrowRight']);
    await screen.find('Text', `Länge ${length + 1}`);
  });
  // Last: after WebDriver's click on a number field's arrows, the engine sends later clicks of
  // this session to that field (it does so for its own native arrows too).
  it('the number fields: dark arrows that still step the value', async () => {
    const digits = labelled('Stellen');
    const { where, scale, capture } = await drawn(app, screen, digits);
    const middle = (where.top + where.bottom) / 2;
    const arrows = pixelsIn(
      capture,
      { left: where.right - 26, right: where.right - 3, top: middle - 12, bottom: middle + 12 },
      scale,
    );
    const background = dominant(arrows);
    assert.ok(distance(background, bg2) <= 8, `arrows drawn on ${background}, not on --bg2`);
    const brightest = Math.max(...arrows.map(luminance));
    assert.ok(
      brightest <= luminance(rgbOf('muted')) + 0.05,
      `no light native widget (brightest luminance ${brightest.toFixed(2)})`,
    );
    assert.ok(
      arrows.some((p) => contrast(p, background) >= 3),
      'the arrows show',
    );

    const el = await element(screen, digits);
    const offsetX = Math.round(where.width / 2 - 14);
    await el.click({ x: offsetX, y: -6 });
    assert.equal(await el.getValue(), '7', 'the upper arrow steps up');
    await el.click({ x: offsetX, y: 6 });
    assert.equal(await el.getValue(), '6', 'the lower arrow steps down');
  });
});
