import assert from 'node:assert/strict';
import { before, describe, it } from 'node:test';
import { desktopClipboard, oathtoolTotp, screenshot } from '../lib/desktop.js';
import { byPlaceholder, button, field, heading, lock, unlock } from '../lib/flows.js';
import { useApp } from '../lib/suite.js';

const SECRET = 'GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ';
const LINK =
  `otpauth://totp/ACME:alice%40example.com?secret=${SECRET}` +
  '&issuer=ACME&algorithm=SHA256&digits=8&period=30';
const bullets = (n) => '•'.repeat(n);
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const rfc6238 = () => oathtoolTotp(SECRET, { algorithm: 'sha256', digits: 8, period: 30 });

// Waits until `read` gives the code of the current period: the page refreshes its codes every
// second, so one read just after a period began may still show the code before.
async function showsCurrentCode(screen, read, what) {
  let last;
  try {
    await screen.until(
      async () => {
        last = { shown: await read(), expected: rfc6238() };
        return last.shown === last.expected;
      },
      { what },
    );
  } catch (error) {
    error.message += ` ${JSON.stringify(last)}`;
    throw error;
  }
}

describe('entries in the window', () => {
  const { app, screen } = useApp({ newVault: true });

  const rows = async () => (await app.invoke('list_items')).value;
  const clipboardBecomes = (text) =>
    screen.until(() => desktopClipboard() === text, { what: `clipboard holding ${text}` });

  it('saves a login with a generated password and a hidden field, masks, reveals and copies them', async () => {
    await screen.clickButton('＋ Login');
    await screen.find(...heading('Neu'));
    await screen.fill(...field('Titel'), 'GitHub');
    await screen.fill(...field('Benutzername'), 'octocat');
    await screen.fill(...field('E-Mail'), 'octo@example.com');

    await screen.clickButton('Generieren');
    // A new login shows its password in clear; the generator's default length is 20.
    const password = await screen.until(
      async (s) =>
        (await s.value(...field('Passwort'))).length === 20 && s.value(...field('Passwort')),
      { what: 'a generated password of 20 characters' },
    );
    // Drawn from letters, digits and symbols: printable ASCII without the blank.
    assert.match(password, /^[\x21-\x7e]{20}$/);

    await screen.clickButton('＋ Feld / versteckte Notiz');
    await screen.fill(...byPlaceholder('Bezeichnung (z. B. PIN, Recovery-Code)'), 'PIN');
    await screen.fill(...byPlaceholder('Wert'), '4711-0815');
    const lock = await screen.find('Role', 'checkbox', { name: '🔒' });
    assert.equal(await lock.isSelected(), true, 'a new custom field is hidden');
    await screenshot(app.browser, 'editor');

    await screen.clickButton('Speichern');
    await screen.find(...heading('🔑 GitHub'));
    await screen.find('Text', bullets(16)); // 20 characters, masked as 16 bullets at most
    await screen.find('Text', bullets(9)); // the hidden field
    assert.equal(await screen.exists('Text', password), false);
    assert.equal(await screen.exists('Text', '4711-0815'), false);
    const [saved] = await rows();
    assert.equal(saved.title, 'GitHub');
    await screenshot(app.browser, 'vault-entry');

    // Order of the value rows: user name, e-mail, password, then the custom field.
    const copy = async (nth) => {
      await screen.watchTexts();
      await screen.click(...button('Kopieren'), { nth, count: 4 });
    };
    await copy(0);
    await screen.seen('Benutzername kopiert');
    await clipboardBecomes('octocat');
    await copy(2);
    await screen.seen('Passwort kopiert');
    await screenshot(app.browser, 'toast');
    await clipboardBecomes(password);

    // Revealing the password leaves the hidden field masked, and the other way round.
    await screen.click(...button('Zeigen'), { nth: 0, count: 2 });
    await screen.find('Text', password);
    await screen.find('Text', bullets(9));
    await screen.click(...button('Verbergen'));
    await screen.click(...button('Zeigen'), { nth: 1, count: 2 });
    await screen.find('Text', '4711-0815');
    await screen.find('Text', bullets(16));
    await copy(3);
    await screen.seen('Kopiert');
    await clipboardBecomes('4711-0815');
  });

  it('takes a 2FA entry from an otpauth link and shows the RFC 6238 code with a shrinking bar', async () => {
    await screen.clickButton('＋ 2FA');
    await screen.fill(...byPlaceholder('otpauth://totp/...'), LINK);
    await screen.watchTexts();
    await screen.clickButton('Übernehmen');
    await screen.seen('otpauth übernommen');
    assert.equal(await screen.value(...field('Titel')), 'ACME');
    assert.equal(await screen.value(...field('Secret (Base32)')), SECRET);
    await screen.clickButton('Speichern');
    await screen.find(...heading('🔢 ACME'));

    const shownCode = async () =>
      (await screen.text('Role', 'button', { name: /^\d{4} \d{4}$/ }, { timeout: 5000 })).replace(
        ' ',
        '',
      );
    await showsCurrentCode(screen, shownCode, 'the detail showing the RFC 6238 code');

    // The bar and the code read at one moment: while the code stays, the bar only shrinks. The
    // fill is the one element with a width of its own, read once it has eased to its width (the
    // page gives it the share of the period then, as a percentage).
    const bar = () =>
      app.browser.execute(() => {
        const fills = [...document.querySelectorAll('*')].filter((e) => e.style.width !== '');
        const codes = [...document.querySelectorAll('[role="button"]')]
          .map((e) => e.textContent.trim())
          .filter((text) => /^\d{4} \d{4}$/.test(text));
        if (fills.length !== 1 || codes.length !== 1)
          return `${fills.length} bars, ${codes.length} codes`;
        const { width } = fills[0].style;
        return width.endsWith('%') ? { code: codes[0], width: parseFloat(width) } : null;
      });
    let first;
    await screen.until(
      async () => {
        const now = await bar();
        if (now === null) return false;
        assert.equal(typeof now, 'object', `the detail shows ${now}`);
        // A new code begins a new period, with a full bar: compare from there.
        if (first?.code !== now.code) first = now;
        if (now.width === first.width) return false;
        assert.ok(
          now.width < first.width && now.width > 0,
          `bar ${first.width}% then ${now.width}%`,
        );
        return true;
      },
      { timeout: 60_000, what: 'the bar shrinking while the code stays' },
    );

    await screen.clickButton('2FA');
    const card = ['Role', 'button', { name: /ACME/ }];
    await screen.find(...card);
    await screenshot(app.browser, 'codes');
    const cardCode = () =>
      app.browser.execute(
        () =>
          [...document.querySelectorAll('button')]
            .find((e) => e.textContent.includes('ACME'))
            ?.textContent.match(/\d{4} \d{4}/)?.[0]
            .replace(' ', '') ?? null,
      );
    await showsCurrentCode(screen, cardCode, 'the card showing the RFC 6238 code');
    // A click copies the code the card shows; a new period begun meanwhile means another click.
    await screen.until(
      async () => {
        await screen.waitGone('Text', 'Code kopiert');
        const shown = await cardCode();
        await screen.watchTexts();
        await screen.click(...card);
        await screen.seen('Code kopiert');
        const copied = desktopClipboard();
        if ((await cardCode()) !== shown) return false;
        assert.equal(copied, shown);
        return true;
      },
      { timeout: 60_000, what: 'a copy of the card’s code within one period' },
    );
    await screen.clickButton('Tresor');
  });

  it('filters the list and the 2FA tab by title and subtitle', async () => {
    const search = byPlaceholder('Suchen …');
    const row = (title) => ['Role', 'option', { name: new RegExp(title) }];

    await screen.fill(...search, '  acM ');
    await screen.waitGone(...row('GitHub'));
    await screen.find(...row('ACME'));
    await screen.fill(...search, 'TOCA'); // in the login's subtitle, its user name
    await screen.waitGone(...row('ACME'));
    await screen.find(...row('GitHub'));
    await screen.fill(...search, 'zzz');
    await screen.find('Text', 'Noch keine Einträge.');
    await screen.clickButton('2FA');
    await screen.find('Text', /^Keine 2FA-Codes\. Füge einen über „＋ 2FA" hinzu/);
    await screen.clickButton('Tresor');
    await screen.fill(...search, '');
    await screen.find(...row('GitHub'));
    await screen.find(...row('ACME'));
  });

  it('keeps the id, the creation time and the folder of an edited entry', async () => {
    const made = await app.invoke('save_item', {
      item: { id: '', kind: 'login', title: 'Post', folder: 'Arbeit', login: { username: 'me' } },
    });
    assert.equal(made.ok, true, JSON.stringify(made));
    const id = made.value;
    const { value: stored } = await app.invoke('get_item', { id });
    // The list shows the new entry after the next load of the list.
    await lock(screen);
    await unlock(screen);
    await sleep(1100); // creation and update times are whole seconds

    await screen.click('Role', 'option', { name: /Post/ });
    await screen.find(...heading('🔑 Post'));
    await screen.clickButton('Bearbeiten');
    await screen.find(...heading('Bearbeiten'));
    await screen.fill(...field('Titel'), 'Post privat');
    await screen.clickButton('Speichern');
    await screen.find(...heading('🔑 Post privat'));

    const { value: edited } = await app.invoke('get_item', { id });
    assert.deepEqual(
      { id: edited.id, created_at: edited.created_at, folder: edited.folder, title: edited.title },
      { id, created_at: stored.created_at, folder: 'Arbeit', title: 'Post privat' },
    );
    assert.ok(edited.updated_at > stored.updated_at, 'a new update time');
    assert.equal((await rows()).length, 3, 'edited in place, not added');
  });

  it('deletes an entry only when the dialog is accepted', async () => {
    const alertText = () =>
      screen.until(() => app.browser.getAlertText().catch(() => null), {
        what: 'the confirmation dialog',
      });
    await screen.clickButton('Löschen');
    assert.equal(await alertText(), 'Diesen Eintrag wirklich löschen?');
    await app.browser.dismissAlert();
    await screen.find(...heading('🔑 Post privat'));
    assert.equal((await rows()).length, 3);

    await screen.clickButton('Löschen');
    await alertText();
    await app.browser.acceptAlert();
    await screen.find('Text', 'Wähle links einen Eintrag oder lege einen neuen an.');
    await screen.waitGone('Role', 'option', { name: /Post/ });
    assert.deepEqual(
      (await rows()).map((r) => r.title),
      ['ACME', 'GitHub'],
    );
  });

  it('keeps the search and the tab across locking and unlocking', async () => {
    await screen.click('Role', 'option', { name: /GitHub/ });
    await screen.fill(...byPlaceholder('Suchen …'), 'acme');
    await screen.clickButton('2FA');
    await lock(screen);
    assert.equal(await screen.exists('Text', 'octocat'), false);
    await unlock(screen);
    assert.equal(await screen.value(...byPlaceholder('Suchen …')), 'acme');
    await screen.find('Role', 'button', { name: '2FA', pressed: true });
    await screen.find('Role', 'button', { name: /ACME/ });
    await screen.clickButton('Tresor');
    await screen.find('Text', 'Wähle links einen Eintrag oder lege einen neuen an.');

    // The picture of the app screen: both entries, the 2FA entry chosen with its live code.
    await screen.fill(...byPlaceholder('Suchen …'), '');
    await screen.click('Role', 'option', { name: /ACME/ });
    await screen.find('Role', 'button', { name: /^\d{4} \d{4}$/ });
    await screen.find('Role', 'option', { name: /GitHub/ });
    await screenshot(app.browser, 'app');
  });
});

// WebDriver's key codes.
const KEY = {
  tab: '\uE004',
  enter: '\uE007',
  shift: '\uE008',
  space: '\uE00D',
  pageUp: '\uE00E',
  pageDown: '\uE00F',
  end: '\uE010',
  home: '\uE011',
  up: '\uE013',
  down: '\uE015',
};
const ENTRIES = 400;
const entryTitle = (i) => `Eintrag ${String(i).padStart(3, '0')}`;
// The first four entries carry TOTP data: a short account beside a long one that wraps at its
// blanks, and another beside a long e-mail address without any place to wrap.
const ACCOUNTS = [
  'anna',
  'Buchhaltung Nord, gemeinsames Konto der Abteilung Rechnungswesen und Controlling',
  'bob',
  'rechnungswesen.buchhaltung.nord.controlling.abteilung@beispiel-unternehmen.example',
];
const LONG_TITLE = ' Sparkasse Musterstadt Online-Banking für Geschäftskunden';

describe('a long list and the code cards in the window', () => {
  const { app, screen } = useApp({ newVault: true });
  before(async () => {
    const failed = await app.browser.executeAsync(
      (count, accounts, longTitle, done) => {
        const title = (i) => `Eintrag ${String(i).padStart(3, '0')}`;
        const saves = Array.from({ length: count }, (_, i) => ({
          id: '',
          kind: i < accounts.length ? 'totp' : 'login',
          title: i % 2 === 1 && i < accounts.length ? title(i) + longTitle : title(i),
          login: i < accounts.length ? null : { username: `user${i}@example.com` },
          totp: i < accounts.length ? { secret: 'JBSWY3DPEHPK3PXP', account: accounts[i] } : null,
        }));
        saves
          .reduce(
            (previous, item) =>
              previous.then((failures) =>
                window.__selkwarden.invoke('save_item', { item }).then(
                  () => failures,
                  (error) => [...failures, String(error)],
                ),
              ),
            Promise.resolve([]),
          )
          .then(done);
      },
      ENTRIES,
      ACCOUNTS,
      LONG_TITLE,
    );
    assert.deepEqual(failed, []);
    // The list shows the saved entries after the next load of the list.
    await lock(screen);
    await unlock(screen);
    await screen.find('Role', 'option', { name: new RegExp(entryTitle(0)) });
  });

  // Each key pressed and let go before the next (WebDriver's keys() holds them all at once).
  const press = async (...pressed) => {
    for (const key of pressed) await app.browser.keys(key);
  };
  // The row with the keyboard focus, as the page shows it: its entry, its place in the list and
  // whether the list's pane shows it whole; null while the focus is not on a row of the list.
  const focusedRow = () =>
    app.browser.execute(() => {
      const row = document.activeElement;
      if (row?.getAttribute('role') !== 'option' || !row.closest('[role="listbox"]')) return null;
      let pane = row.parentElement;
      while (pane && getComputedStyle(pane).overflowY === 'visible') pane = pane.parentElement;
      const [r, p] = [row.getBoundingClientRect(), pane.getBoundingClientRect()];
      return {
        title: row.innerText.match(/Eintrag \d{3}/)?.[0],
        place: Number(row.getAttribute('aria-posinset')),
        whole: r.top >= p.top && r.bottom <= p.bottom,
        marked: row.__marked === true,
      };
    });
  const expectFocus = async (i, what) => {
    const row = await focusedRow();
    assert.deepEqual(
      row && { title: row.title, place: row.place, whole: row.whole },
      { title: entryTitle(i), place: i + 1, whole: true },
      what,
    );
    return row;
  };
  // What the mouse wheel does to the pane of the list.
  const scrollListTo = (fraction) =>
    app.browser.execute((fraction) => {
      let pane = document.querySelector('[role="listbox"]').parentElement;
      while (getComputedStyle(pane).overflowY === 'visible') pane = pane.parentElement;
      pane.scrollTop = fraction * (pane.scrollHeight - pane.clientHeight);
    }, fraction);

  it('is entered with Tab, walked with the keys through every entry, and left with Tab', async () => {
    await screen.click(...byPlaceholder('Suchen …'));
    let row = null;
    for (let presses = 0; presses < 12 && !row; presses++) {
      await press(KEY.tab);
      row = await focusedRow();
    }
    await expectFocus(0, 'Tab enters the list at its first entry');

    // Far past the rows drawn at the start, one entry at a time and each brought into view.
    for (let i = 1; i <= 60; i++) {
      await press(KEY.down);
      await expectFocus(i, `ArrowDown number ${i}`);
    }

    // The mouse wheel scrolls the list away from the focused row and back over it: the row
    // keeps its entry and the focus all the while.
    await app.browser.execute(() => {
      document.activeElement.__marked = true;
    });
    for (const fraction of [0, 0.5, 1, 0.1]) {
      await scrollListTo(fraction);
      await sleep(300);
      row = await focusedRow();
      assert.deepEqual(
        [row?.title, row?.marked],
        [entryTitle(60), true],
        `scrolled to ${fraction}`,
      );
    }
    await press(KEY.down);
    await expectFocus(61, 'ArrowDown after the wheel goes on from the focused entry');
    await press(KEY.up);
    await expectFocus(60, 'ArrowUp');

    await press(KEY.end);
    await expectFocus(ENTRIES - 1, 'End');
    await press(KEY.home);
    await expectFocus(0, 'Home');
    await press(KEY.pageDown);
    const page = (await focusedRow()).place - 1;
    assert.ok(page >= 5, `Page Down moves by a page of rows, here ${page}`);
    await expectFocus(page, 'Page Down');
    await press(KEY.pageDown);
    await expectFocus(2 * page, 'Page Down again');
    await press(KEY.pageUp);
    await expectFocus(page, 'Page Up');

    // Enter opens the focused entry, and the row goes on showing it while the codes redraw.
    await press(KEY.end, KEY.up);
    await expectFocus(ENTRIES - 2, 'End, ArrowUp');
    await press(KEY.enter);
    await screen.find(...heading(`🔑 ${entryTitle(ENTRIES - 2)}`));
    await screen.find('Role', 'option', {
      name: new RegExp(entryTitle(ENTRIES - 2)),
      selected: true,
    });
    await sleep(1200);
    await expectFocus(ENTRIES - 2, 'after a redraw of the codes');
    await press(KEY.up, KEY.up);
    await expectFocus(ENTRIES - 4, 'ArrowUp twice');
    await screenshot(app.browser, 'list-keyboard');

    // Tab leaves the list; Shift+Tab comes back to the selected entry, not the last focused one.
    await press(KEY.tab);
    assert.equal(await focusedRow(), null, 'Tab leaves the list');
    await app.browser.keys([KEY.shift, KEY.tab]);
    await expectFocus(ENTRIES - 2, 'Shift+Tab enters the list at the selected entry');
    await press(KEY.down, KEY.space);
    await screen.find(...heading(`🔑 ${entryTitle(ENTRIES - 1)}`));
  });
  it('cuts long titles and accounts of code cards to one line, so the cards of a row line up', async () => {
    await screen.clickButton('2FA');
    const cards = [];
    for (let i = 0; i < ACCOUNTS.length; i++) {
      cards.push(await screen.find('Role', 'button', { name: new RegExp(entryTitle(i)) }));
    }
    await screenshot(app.browser, 'codes-long');
    const drawn = await app.browser.execute(
      (...cards) =>
        cards.map((card) => {
          const box = card.getBoundingClientRect();
          const style = getComputedStyle(card);
          const inner = {
            left: box.left + parseFloat(style.borderLeftWidth),
            right: box.right - parseFloat(style.borderRightWidth),
            top: box.top + parseFloat(style.borderTopWidth),
            bottom: box.bottom - parseFloat(style.borderBottomWidth),
          };
          // Where each text of the card is drawn: its extent, cut by the boxes around it that clip.
          const outside = [];
          let codeTop = null;
          const walker = document.createTreeWalker(card, NodeFilter.SHOW_TEXT);
          for (let text = walker.nextNode(); text; text = walker.nextNode()) {
            if (!text.data.trim()) continue;
            const range = document.createRange();
            range.selectNodeContents(text);
            let { left, right, top, bottom } = range.getBoundingClientRect();
            for (let el = text.parentElement; el !== card; el = el.parentElement) {
              const clip = el.getBoundingClientRect();
              const cs = getComputedStyle(el);
              if (cs.overflowX !== 'visible')
                [left, right] = [Math.max(left, clip.left), Math.min(right, clip.right)];
              if (cs.overflowY !== 'visible')
                [top, bottom] = [Math.max(top, clip.top), Math.min(bottom, clip.bottom)];
            }
            const slack = 0.5;
            if (
              left < inner.left - slack ||
              right > inner.right + slack ||
              top < inner.top - slack ||
              bottom > inner.bottom + slack
            ) {
              outside.push(text.data);
            }
            if (/^(\d{3} \d{3}|······)$/.test(text.data.trim())) codeTop = top;
          }
          return { top: box.top, height: box.height, codeTop, outside };
        }),
      ...cards,
    );
    const [first] = drawn;
    assert.deepEqual(
      drawn.map((card) => ({
        inFirstRow: Math.abs(card.top - first.top) < 1,
        sameHeight: Math.abs(card.height - first.height) < 1,
        codeInLine: card.codeTop !== null && Math.abs(card.codeTop - first.codeTop) < 1,
        outside: card.outside,
      })),
      drawn.map(() => ({ inFirstRow: true, sameHeight: true, codeInLine: true, outside: [] })),
      JSON.stringify(drawn),
    );
    await screen.clickButton('Tresor');
  });
});
