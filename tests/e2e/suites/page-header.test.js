// The header in the smallest window (880 x 560) in each of its states, and at the default size,
// through the test sign-in and update services.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { waitFor } from '../lib/app.js';
import { screenshot } from '../lib/desktop.js';
import { assertLook, border, hover, rgb, role } from '../lib/look.js';
import { startSignIn } from '../lib/sign_in.js';
import { useApp } from '../lib/suite.js';
import { makeForeignKey, makePackage, publish, sign, unpublish } from '../lib/updates.js';

describe('the header in the smallest window and at the default size', () => {
  const LONG_NAME = 'Anna-Katharina von Hohenzollern-Lüdenscheid';
  let signIn;
  let services;
  let releaseDownload;
  before(async () => {
    signIn = await startSignIn('selkwarden-e2e-look-');
    ({ services } = signIn);
    await services.account('anna', { claims: { name: LONG_NAME } });
    // Signed with a key the application does not trust: the download runs (held half way until
    // the test has seen it) and then fails, and the offer stays.
    const pkg = makePackage('0.3.0', 1_500_000);
    const signature = await sign(pkg, { secretKey: makeForeignKey(signIn.dir) });
    ({ release: releaseDownload } = await publish({
      version: '0.3.0',
      packageBytes: pkg,
      signature,
      held: true,
    }));
  });
  const { app, screen } = useApp(() => ({ env: signIn.env, newVault: true }));
  before(async () => {
    await app.browser.setWindowRect(null, null, 880, 560);
    await waitFor(() => app.browser.execute(() => innerWidth === 880 && innerHeight === 560), {
      what: 'a window of 880 x 560',
    });
  });
  after(async () => {
    await signIn?.stop();
    await unpublish();
  });

  // Every item of the header whole, on one row, inside the window; the search field usable.
  async function assertHeaderFits(state, name = LONG_NAME) {
    await screen.find('Role', 'banner');
    const seen = await app.browser.execute(() => {
      const tl = window.TestingLibraryDom;
      const banner = tl.getByRole(document.body, 'banner');
      const items = [
        tl.getByText(banner, 'Selkwarden'),
        tl.getByRole(banner, 'searchbox'),
        ...tl.queryAllByRole(banner, 'button'),
        ...tl.queryAllByTitle(banner, /^Mit TovimID verbunden/),
      ].map((el) => {
        const r = el.getBoundingClientRect();
        return {
          label: el.textContent.trim() || el.getAttribute('placeholder'),
          left: r.left,
          right: r.right,
          middle: (r.top + r.bottom) / 2,
          width: r.width,
          cut: el.scrollWidth > el.clientWidth,
          title: el.getAttribute('title'),
          chip: /^Mit TovimID verbunden/.test(el.getAttribute('title') ?? ''),
        };
      });
      const b = banner.getBoundingClientRect();
      return {
        items,
        middle: (b.top + b.bottom) / 2,
        scroll: document.scrollingElement.scrollWidth,
        width: innerWidth,
      };
    });
    const problems = [];
    if (seen.scroll > seen.width) problems.push(`the page scrolls sideways (${seen.scroll} px)`);
    const items = seen.items.sort((a, b) => a.left - b.left);
    items.forEach((item, i) => {
      if (item.left < 0 || item.right > seen.width)
        problems.push(`"${item.label}" leaves the window`);
      if (Math.abs(item.middle - seen.middle) > 2) problems.push(`"${item.label}" is off the row`);
      if (i > 0 && item.left < items[i - 1].right - 0.5)
        problems.push(`"${item.label}" overlaps "${items[i - 1].label}"`);
      if (item.cut && !item.chip) problems.push(`"${item.label}" is cut`);
    });
    const search = items.find((item) => item.label === 'Suchen …');
    if (search.width < 160) problems.push(`the search field is ${search.width} px wide`);
    const chip = items.find((item) => item.chip);
    if (chip) {
      if (chip.width > 160) problems.push(`the chip is ${chip.width} px wide`);
      if (chip.cut && !chip.title.includes(name))
        problems.push(`the cut chip's tooltip is "${chip.title}"`);
    }
    assert.deepEqual(problems, [], `${state}: ${problems.join('; ')}`);
    return { items, chip };
  }

  it('keeps every item whole on one row: signed out, signing in, syncing, signed in', async () => {
    await screen.button('⬆ Update', { timeout: 15_000 });
    await assertHeaderFits('signed out, update offered');

    await services.fault({ server: 'provider', path: '/oauth/token', hold: 'token' });
    await services.fault({ server: 'sync', path: '/vault/v1/meta', hold: 'meta' });
    await screen.clickButton('☁ Mit TovimID anmelden');
    await screen.button('Anmelden …');
    await services.waitHeld('token', 1, 60_000);
    await assertHeaderFits('signing in');

    await services.release('token');
    await services.waitHeld('meta', 1, 30_000);
    const busy = role('button', { name: 'Sync …' });
    await screen.find(...busy.find, { timeout: 20_000 });
    const { chip } = await assertHeaderFits('syncing');
    assert.ok(chip?.cut, 'the long name is cut');
    assert.equal(
      chip.title,
      `Mit TovimID verbunden\n${LONG_NAME}`,
      'and shown whole in its tooltip',
    );
    await assertLook(screen, [['disabled button', busy, { opacity: '0.5', cursor: 'default' }]]);

    await services.release('meta');
    await screen.button('⟳ Sync', { timeout: 30_000 });
    await assertHeaderFits('signed in, update offered');
    const chipTarget = { find: ['Title', /^Mit TovimID verbunden/, {}] };
    const update = role('button', { name: '⬆ Update' });
    await assertLook(screen, [
      [
        'sync chip',
        chipTarget,
        {
          'font-size': '13px',
          'font-weight': '600',
          color: rgb('accent2'),
          'background-color': rgb('bg2'),
          border: border('border'),
          'border-radius': '8px',
          padding: '6px 10px',
          'white-space': 'nowrap',
          'text-overflow': 'ellipsis',
          'max-width': '160px',
        },
      ],
      [
        'update button',
        update,
        {
          'background-color': rgb('accent2'),
          border: border('accent2'),
          color: rgb('#08121f'),
          'font-weight': '700',
          padding: '6px 10px',
          'font-size': '13px',
        },
      ],
    ]);
    await screenshot(app.browser, 'look-header-880');
    await hover(screen, update);
    await assertLook(screen, [
      [
        'update button under the pointer',
        update,
        { filter: 'brightness(1.08)', 'border-top-color': rgb('accent2') },
      ],
    ]);
  });

  it('keeps every item whole on one row while an update downloads and after it failed', async () => {
    await screen.clickButton('⬆ Update');
    await screen.find('Role', 'button', { name: /^⬇ \d+%$/ }, { timeout: 15_000 });
    await assertHeaderFits('downloading');
    await releaseDownload();
    await screen.find('Role', 'alert', {}, { timeout: 60_000 });
    await screen.button('⬆ Update');
    await assertHeaderFits('update offered again, with the error line');

    await screen.clickButton('Trennen');
    await screen.button('☁ Mit TovimID anmelden');
    await assertHeaderFits('signed out again');
  });

  it('at the default size, signed in with an update offered, a name that fits is shown whole', async () => {
    await services.account('anna', { claims: { name: 'Anna Müller' } });
    await app.browser.setWindowRect(null, null, 1040, 720);
    await waitFor(() => app.browser.execute(() => innerWidth === 1040), {
      what: 'a window of 1040 px',
    });
    await screen.clickButton('☁ Mit TovimID anmelden');
    await screen.button('⟳ Sync', { timeout: 60_000 });
    const { chip } = await assertHeaderFits('signed in at 1040 px', 'Anna Müller');
    assert.equal(chip.label, '☁ Anna Müller');
    assert.equal(chip.cut, false, 'the name is not cut');
    assert.equal(chip.title, 'Mit TovimID verbunden', 'and the tooltip is the plain one');
  });
});
