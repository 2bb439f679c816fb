// The page's look in the real window: the computed styles and boxes of the elements of the
// look tables, screen by screen.
import assert from 'node:assert/strict';
import { before, describe, it } from 'node:test';
import { screenshot } from '../lib/desktop.js';
import { byPlaceholder, createVault, heading, lock, unlock } from '../lib/flows.js';
import {
  MONO_FONT,
  NONE,
  PAGE_FONT,
  TOKENS,
  assertLook,
  between,
  border,
  element,
  hover,
  labelled,
  near,
  placeholder,
  read,
  readAdded,
  rgb,
  role,
  text,
  under,
} from '../lib/look.js';
import { useApp } from '../lib/suite.js';

const SECRET = 'GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ';
const GITHUB = {
  id: '',
  kind: 'login',
  title: 'GitHub',
  login: {
    username: 'octocat',
    email: 'octo@example.com',
    password: 'hunter2-Passwort',
    url: 'https://github.com',
    notes: 'Zwei Zeilen\nNotiz',
    custom_fields: [{ name: 'PIN', value: '4711', hidden: true }],
  },
  totp: {
    secret: SECRET,
    issuer: 'GitHub',
    account: 'octocat',
    algorithm: 'Sha1',
    digits: 6,
    period: 30,
  },
};
const MAIL = { id: '', kind: 'login', title: 'Mail', login: { username: 'anna' } };

// A text field's look, on the start screens and in the editor alike.
const FIELD = {
  padding: '10px 12px',
  'border-radius': '10px',
  'background-color': rgb('bg2'),
  color: rgb('text'),
  'font-size': '14px',
  border: border('border'),
};

// A list row: a button, or an option where the list is a list box.
const ROW = 'button, [role="option"]';

describe('the look tables in the window', () => {
  const { app, screen } = useApp();

  it('the start screen: tokens, page, type, brand, card, fields, main button and error line', async () => {
    await screen.find(...heading('Vault einrichten'), { timeout: 20_000 });
    const tokens = await app.browser.execute((names) => {
      const root = getComputedStyle(document.documentElement);
      return Object.fromEntries(names.map((n) => [n, root.getPropertyValue(`--${n}`).trim()]));
    }, Object.keys(TOKENS));
    assert.deepEqual(tokens, TOKENS);

    await screen.clickButton('Vault erstellen');
    await screen.find('Role', 'alert');
    const title = role('heading', { name: 'Vault einrichten' });
    const card = under(title, '..');
    await assertLook(screen, [
      ['root', under(title, 'html'), { 'color-scheme': 'dark' }],
      [
        'page',
        under(title, 'body'),
        {
          margin: '0px',
          color: rgb('text'),
          'font-family': PAGE_FONT,
          'background-color': rgb('bg'),
          'background-image':
            'radial-gradient(1200px 800px at 80% -10%, rgb(32, 35, 74) 0%, rgb(14, 15, 26) 55%)',
        },
      ],
      ['brand', text('Selkwarden'), { 'font-size': '18px', 'font-weight': '700' }],
      [
        'brand dot',
        under(text('Selkwarden'), 0),
        {
          width: '12px',
          height: '12px',
          'border-radius': '50%',
          'background-image': `linear-gradient(135deg, ${rgb('accent')}, ${rgb('accent2')})`,
          'box-shadow': `${rgb('accent')} 0px 0px 14px 0px`,
        },
      ],
      ['centring box', under(title, '..', '..'), { padding: '24px' }],
      [
        'card',
        card,
        {
          width: '380px',
          'text-align': 'center',
          padding: '22px',
          'background-color': rgb('surface'),
          border: border('border'),
          'border-radius': TOKENS.radius,
          'box-sizing': 'border-box',
        },
      ],
      ['heading', title, { 'font-size': '22px', 'margin-top': '14px', 'margin-bottom': '6px' }],
      [
        'password field',
        placeholder('Master-Passwort'),
        { 'margin-top': '12px', ...FIELD, 'box-sizing': 'border-box' },
      ],
      ['repeat field', placeholder('Master-Passwort wiederholen'), { 'margin-top': '12px' }],
      [
        'main button',
        role('button', { name: 'Vault erstellen' }),
        {
          'margin-top': '16px',
          padding: '10px 16px',
          'border-radius': '10px',
          'font-size': '14px',
          'font-weight': '600',
          'border-top-width': '0px',
          'background-image': `linear-gradient(135deg, ${rgb('accent')}, rgb(106, 75, 255))`,
          'transition-duration': '0.15s',
          'box-sizing': 'border-box',
        },
      ],
      [
        'error line',
        role('alert'),
        { color: rgb('danger'), 'font-size': '13px', 'margin-top': '12px' },
      ],
    ]);

    const window = await app.browser.execute(() => ({ width: innerWidth, height: innerHeight }));
    const cardBox = await read(screen, card);
    assert.ok(near((cardBox.left + cardBox.right) / 2, window.width / 2), 'centred across');
    assert.ok(near((cardBox.top + cardBox.bottom) / 2, window.height / 2), 'centred down');
    const main = await read(screen, role('button', { name: 'Vault erstellen' }));
    assert.equal(main.width, cardBox.width - 2 * 22 - 2, 'the main button fills the card');

    await screen.click(...byPlaceholder('Master-Passwort'));
    const focused = await read(screen, placeholder('Master-Passwort'), ['border-top-color']);
    assert.equal(focused.styles['border-top-color'], rgb('accent'), 'focus turns the border');
  });

  describe('with entries', () => {
    before(async () => {
      await createVault(screen);
      for (const item of [GITHUB, MAIL]) {
        const saved = await app.invoke('save_item', { item });
        assert.equal(saved.ok, true, JSON.stringify(saved));
      }
      // Unlocking loads the list again.
      await lock(screen);
      await unlock(screen);
    });

    it('the app screen: header, tab strip, search, buttons, panes and hint', async () => {
      const tresor = role('button', { name: 'Tresor' });
      const loginButton = role('button', { name: '＋ Login' });
      const hint = text('Wähle links einen Eintrag oder lege einen neuen an.');
      await assertLook(screen, [
        [
          'header',
          role('banner'),
          {
            display: 'flex',
            'align-items': 'center',
            padding: '12px 18px',
            'border-bottom': border('border'),
            'background-color': 'rgba(20, 22, 40, 0.6)',
          },
        ],
        [
          'tab strip',
          under(tresor, '..'),
          { 'background-color': rgb('bg2'), padding: '4px', 'border-radius': '10px' },
        ],
        [
          'current tab',
          tresor,
          {
            'background-color': rgb('surface2'),
            color: rgb('text'),
            'border-top-width': '0px',
            padding: '6px 14px',
            'border-radius': '7px',
            'font-weight': '600',
            cursor: 'pointer',
          },
        ],
        [
          'other tab',
          role('button', { name: '2FA' }),
          { 'background-color': NONE, color: rgb('muted'), 'border-top-width': '0px' },
        ],
        [
          'search field',
          placeholder('Suchen …'),
          {
            padding: '8px 12px',
            'border-radius': '10px',
            border: border('border'),
            'background-color': rgb('bg2'),
            color: rgb('text'),
            'outline-style': 'none',
          },
        ],
        [
          'small button',
          loginButton,
          {
            padding: '6px 10px',
            'font-size': '13px',
            'font-weight': '600',
            'background-color': rgb('surface2'),
            border: border('border'),
            'border-radius': '10px',
            cursor: 'pointer',
          },
        ],
        [
          'quiet button',
          role('button', { name: 'Sperren' }),
          {
            padding: '10px 16px',
            'font-size': '14px',
            'background-color': NONE,
            'border-top-color': NONE,
          },
        ],
        [
          'list pane',
          under(loginButton, '..', '..'),
          { 'border-right': border('border'), padding: '10px', 'overflow-y': 'auto' },
        ],
        ['action row', under(loginButton, '..'), { 'margin-bottom': '8px' }],
        ['detail pane', under(hint, '..'), { padding: '24px 28px', 'overflow-y': 'auto' }],
        ['hint', hint, { color: rgb('muted') }],
      ]);

      const boxes = {};
      for (const [name, target] of Object.entries({
        brand: text('Selkwarden'),
        tabs: under(tresor, '..'),
        search: placeholder('Suchen …'),
        signIn: role('button', { name: '☁ Mit TovimID anmelden' }),
        lock: role('button', { name: 'Sperren' }),
        header: role('banner'),
        login: loginButton,
        twoFa: role('button', { name: '＋ 2FA' }),
        pane: under(loginButton, '..', '..'),
        detail: under(hint, '..'),
        hint,
      }))
        boxes[name] = await read(screen, target);
      const { brand, tabs, search, signIn, lock: lockButton, header } = boxes;
      assert.deepEqual(
        [between(brand, tabs), between(search, signIn), between(signIn, lockButton)],
        [16, 16, 16],
        'header items 16 px apart',
      );
      assert.ok(between(tabs, search) > 16, 'the search field stands pushed to the right');
      assert.equal(search.width, 320, 'the search field takes the free width up to 320 px');
      const middle = (b) => (b.top + b.bottom) / 2;
      for (const item of [brand, tabs, search, signIn, lockButton])
        assert.ok(near(middle(item), middle(header)), 'header items centred vertically');
      assert.equal(between(boxes.login, boxes.twoFa), 6, 'action buttons 6 px apart');
      assert.deepEqual([boxes.pane.left, boxes.pane.width], [0, 320], 'a list pane of 320 px');
      assert.equal(boxes.detail.left, 320, 'the detail pane takes the rest');
      assert.ok(near(middle(boxes.hint), middle(boxes.detail), 2), 'hint centred down');
      assert.ok(
        near(
          (boxes.hint.left + boxes.hint.right) / 2,
          (boxes.detail.left + boxes.detail.right) / 2,
          2,
        ),
        'hint centred across',
      );

      await hover(screen, loginButton);
      assert.equal(
        (await read(screen, loginButton, ['border-top-color'])).styles['border-top-color'],
        rgb('accent'),
        'a button under the pointer',
      );

      await screen.fill(...byPlaceholder('Suchen …'), 'zzz');
      await assertLook(screen, [['empty text', text('Noch keine Einträge.'), { padding: '14px' }]]);
      await screen.fill(...byPlaceholder('Suchen …'), '');
    });

    it('the list and the detail view: rows, pill, head, fields, values, code, bar and toast', async () => {
      await screen.click('Text', 'GitHub');
      await screen.find(...heading('🔑 GitHub'));
      await screen.find('Role', 'button', { name: /^\d{3} \d{3}$/ });
      const row = under(text('GitHub'), ROW);
      const valueOf = (label, index = 0) => under(text(label), '..', 1, index);
      const code = role('button', { name: /^\d{3} \d{3}$/ });
      const track = under(code, '..', '..', 2);
      await assertLook(screen, [
        [
          'selected row',
          row,
          {
            display: 'flex',
            'align-items': 'center',
            'column-gap': '10px',
            padding: '10px',
            'border-top-width': '0px',
            'border-radius': '10px',
            'text-align': /^(left|start)$/,
            'background-color': rgb('surface2'),
          },
        ],
        ['symbol', under(row, 0), { 'font-size': '18px' }],
        [
          'row title',
          text('GitHub'),
          {
            'font-weight': '600',
            'white-space': 'nowrap',
            'text-overflow': 'ellipsis',
            'overflow-x': 'hidden',
          },
        ],
        [
          'row subtitle',
          under(row, 1, 1),
          {
            'font-size': '12px',
            color: rgb('muted'),
            'white-space': 'nowrap',
            'text-overflow': 'ellipsis',
            'overflow-x': 'hidden',
          },
        ],
        [
          'pill',
          under(row, 2),
          {
            'font-size': '10px',
            'font-weight': '700',
            color: rgb('accent2'),
            border: border('accent2'),
            'border-radius': '6px',
            padding: '1px 5px',
          },
        ],
        [
          'detail heading',
          role('heading', { name: '🔑 GitHub' }),
          {
            'font-size': '20px',
            'margin-top': '0px',
            'margin-bottom': '0px',
            'margin-left': '0px',
          },
        ],
        ['danger button', role('button', { name: 'Löschen' }), { color: rgb('danger') }],
        [
          'field label',
          text('Benutzername'),
          {
            display: 'block',
            'font-size': '12px',
            color: rgb('muted'),
            'margin-bottom': '5px',
          },
        ],
        ['next field', under(text('E-Mail'), '..'), { 'margin-top': '14px' }],
        ['user name', valueOf('Benutzername'), { 'font-family': MONO_FONT }],
        ['e-mail', valueOf('E-Mail'), { 'font-family': MONO_FONT }],
        ['password', valueOf('Passwort'), { 'font-family': MONO_FONT }],
        ['URL', valueOf('URL'), { 'font-family': MONO_FONT }],
        ['custom field', valueOf('PIN 🔒'), { 'font-family': MONO_FONT }],
        ['notes', valueOf('Notizen'), { 'font-family': PAGE_FONT }],
        [
          'link button',
          valueOf('Benutzername', 1),
          {
            'background-color': NONE,
            'border-top-width': '0px',
            padding: '0px',
            color: rgb('accent'),
            'font-size': '13px',
          },
        ],
        ['code line', under(code, '..'), { 'align-items': 'baseline', 'column-gap': '12px' }],
        [
          'code',
          code,
          {
            'font-family': MONO_FONT,
            'font-weight': '700',
            'letter-spacing': '2px',
            color: rgb('accent2'),
            'font-size': '34px',
            cursor: 'pointer',
          },
        ],
        [
          'bar',
          track,
          {
            height: '4px',
            'background-color': rgb('bg2'),
            'border-radius': '4px',
            'margin-top': '8px',
            'overflow-x': 'hidden',
          },
        ],
        [
          'bar fill',
          under(track, 0),
          {
            'background-image': `linear-gradient(90deg, ${rgb('accent2')}, ${rgb('accent')})`,
            // At the track's left edge, as high as the track, out of the card's flow; the page
            // eases its width itself, so no transition of the engine's runs besides.
            position: 'absolute',
            left: '0px',
            top: '0px',
            height: '4px',
            'transition-duration': '0s',
          },
        ],
      ]);

      // Once an easing has ended, the fill is the code's share of its period, as the seconds
      // beside the code say.
      const share = await screen.act(...code.find, (el) =>
        app.browser.executeAsync((el, done) => {
          const track = el.closest('.field').querySelector('.track');
          const fill = track.firstElementChild;
          const deadline = performance.now() + 10_000;
          const look = () => {
            if (fill.style.width.endsWith('%') || performance.now() > deadline) {
              done({
                seconds: parseInt(el.nextElementSibling.textContent, 10),
                fill: fill.getBoundingClientRect().width,
                track: track.getBoundingClientRect().width,
                settled: fill.style.width,
              });
            } else requestAnimationFrame(look);
          };
          look();
        }, el),
      );
      assert.match(share.settled, /%$/, 'the fill settles between two refreshes');
      assert.ok(
        Math.abs(share.fill - (share.seconds / 30) * share.track) <= 1,
        `a fill of ${share.fill} of ${share.track} px at ${share.seconds} s of 30`,
      );

      const pane = await read(screen, under(role('button', { name: '＋ Login' }), '..', '..'));
      const rowBox = await read(screen, row);
      assert.equal(rowBox.width, pane.width - 2 * 10 - 1, 'a row fills the list pane');
      const head = await read(screen, under(role('heading', { name: '🔑 GitHub' }), '..'));
      const edit = await read(screen, role('button', { name: 'Bearbeiten' }));
      const remove = await read(screen, role('button', { name: 'Löschen' }));
      assert.equal(between(edit, remove), 8, 'head items 8 px apart');
      assert.equal(remove.right, head.right, 'head buttons pushed to the right');
      const firstField = await read(screen, under(text('Benutzername'), '..'));
      assert.equal(firstField.top - head.bottom, 16, '16 px below the head');
      const name = await read(screen, valueOf('Benutzername'));
      const copy = await read(screen, valueOf('Benutzername', 1));
      assert.equal(between(name, copy), 12, 'a value and its buttons 12 px apart');

      await hover(screen, under(text('Mail'), ROW));
      await assertLook(screen, [
        ['row under the pointer', under(text('Mail'), ROW), { 'background-color': rgb('surface') }],
      ]);

      const copyButton = await element(screen, valueOf('Benutzername', 1));
      const shown = await readAdded(
        screen,
        '[role="status"]',
        [
          'position',
          'background-color',
          'border',
          'padding',
          'border-radius',
          'font-size',
          'box-shadow',
        ],
        () => copyButton.click(),
      );
      const window = await app.browser.execute(() => ({ width: innerWidth, height: innerHeight }));
      assert.deepEqual(shown.styles, {
        position: 'fixed',
        'background-color': rgb('surface2'),
        border: border('accent'),
        padding: '10px 18px',
        'border-radius': '10px',
        'font-size': '14px',
        'box-shadow': 'rgba(0, 0, 0, 0.4) 0px 8px 30px 0px',
      });
      assert.ok(near((shown.left + shown.right) / 2, window.width / 2), 'toast centred');
      assert.ok(near(window.height - shown.bottom, 22), 'toast 22 px above the bottom edge');
    });

    it('the editor: fields, rows, generator, check boxes, custom fields and the TOTP section', async () => {
      await screen.clickButton('Bearbeiten');
      await screen.find(...heading('Bearbeiten'));
      const totpHead = role('heading', { name: '2FA (TOTP)' });
      await assertLook(screen, [
        ['text field', labelled('Titel'), FIELD],
        ['text area', labelled('Notizen'), { resize: 'vertical', 'font-family': PAGE_FONT }],
        ['password field', labelled('Passwort'), { 'font-family': MONO_FONT }],
        ['secret field', labelled('Secret (Base32)'), { 'font-family': MONO_FONT }],
        [
          'generator',
          under(role('slider', { name: 'Länge' }), '..'),
          { 'flex-wrap': 'wrap', 'column-gap': '12px', 'margin-top': '8px' },
        ],
        [
          'check box label',
          under(role('checkbox', { name: 'A-Z' }), '..'),
          { 'font-size': '13px', color: rgb('muted'), 'column-gap': '6px' },
        ],
        [
          '"Favorit"',
          under(role('checkbox', { name: 'Favorit' }), '..'),
          { 'margin-bottom': '10px' },
        ],
        [
          'custom field row',
          under(placeholder('Wert'), '..'),
          { display: 'grid', 'column-gap': '6px', 'margin-bottom': '6px' },
        ],
        [
          'lock label',
          under(role('checkbox', { name: '🔒' }), '..'),
          { 'font-size': '12px', color: rgb('muted'), 'white-space': 'nowrap' },
        ],
        [
          'TOTP section',
          under(totpHead, '..', '..'),
          {
            'margin-top': '10px',
            'border-top': `1px dashed ${rgb('border')}`,
            'padding-top': '12px',
          },
        ],
        ['TOTP heading', totpHead, { 'font-size': '15px' }],
      ]);

      const boxOf = (target) => read(screen, target);
      const title = await boxOf(labelled('Titel'));
      const titleLabel = await boxOf(under(labelled('Titel'), '..'));
      assert.equal(title.width, titleLabel.width, 'inputs fill their width');

      // Rows of a field and its buttons: 6 px apart, the field taking the rest.
      for (const [name, fieldTarget, buttons] of [
        ['password row', labelled('Passwort'), ['🙈', 'Generieren']],
        ['otpauth row', placeholder('otpauth://totp/...'), ['Übernehmen']],
      ]) {
        const row = await boxOf(under(fieldTarget, '..'));
        const boxes = [await boxOf(fieldTarget)];
        for (const b of buttons) boxes.push(await boxOf(role('button', { name: b })));
        for (let i = 1; i < boxes.length; i++)
          assert.equal(between(boxes[i - 1], boxes[i]), 6, `${name}: 6 px apart`);
        assert.equal(boxes.at(-1).right, row.right, `${name}: the field takes the rest`);
      }
      const passwordRow = await boxOf(under(labelled('Passwort'), '..'));
      const generator = await boxOf(under(role('slider', { name: 'Länge' }), '..'));
      assert.equal(generator.top - passwordRow.bottom, 8, 'the generator 8 px below the row');

      // Columns of equal width, 12 px apart (6 px in a custom-field row).
      for (const [name, labels, gap] of [
        [
          'custom field',
          [placeholder('Bezeichnung (z. B. PIN, Recovery-Code)'), placeholder('Wert')],
          6,
        ],
        ['two columns', [labelled('Aussteller'), labelled('Konto')], 12],
        [
          'three columns',
          [labelled('Algorithmus'), labelled('Stellen'), labelled('Periode (s)')],
          12,
        ],
      ]) {
        const boxes = [];
        for (const target of labels) boxes.push(await boxOf(target));
        for (let i = 1; i < boxes.length; i++) {
          assert.ok(near(boxes[i].width, boxes[0].width), `${name}: equal columns`);
          assert.ok(near(between(boxes[i - 1], boxes[i]), gap), `${name}: ${gap} px apart`);
        }
      }
      const section = await element(screen, totpHead);
      await app.browser.execute((el) => el.scrollIntoView({ block: 'start' }), section);
      await screenshot(app.browser, 'look-editor-totp');
    });

    it('the 2FA tab: grid, code cards and the editor card', async () => {
      await screen.clickButton('Abbrechen');
      await screen.clickButton('2FA');
      await screen.clickButton('＋ 2FA hinzufügen');
      await screen.find(...heading('Neu'));
      const add = role('button', { name: '＋ 2FA hinzufügen' });
      const card = under(text('GitHub'), 'button');
      await assertLook(screen, [
        ['2FA tab', under(add, '..', '..'), { padding: '22px 28px', 'overflow-y': 'auto' }],
        ['action row', under(add, '..'), { 'margin-bottom': '14px' }],
        ['grid', under(card, '..'), { 'column-gap': '14px', 'row-gap': '14px' }],
        [
          'code card',
          card,
          {
            'text-align': /^(left|start)$/,
            'background-color': rgb('surface'),
            border: border('border'),
            'border-radius': TOKENS.radius,
            padding: '14px',
          },
        ],
        ['card head', under(card, 0), { 'font-weight': '600', 'column-gap': '8px' }],
        [
          'card title',
          text('GitHub'),
          { 'white-space': 'nowrap', 'text-overflow': 'ellipsis', 'overflow-x': 'hidden' },
        ],
        [
          'card subtitle',
          under(card, 1),
          {
            'font-size': '12px',
            color: rgb('muted'),
            'margin-top': '2px',
            'margin-bottom': '8px',
          },
        ],
        [
          'card code',
          under(card, 2),
          {
            'font-family': MONO_FONT,
            'font-weight': '700',
            'letter-spacing': '2px',
            color: rgb('accent2'),
            'font-size': '26px',
            cursor: 'pointer',
          },
        ],
        [
          'editor card',
          under(role('heading', { name: 'Neu' }), '..', '..'),
          { 'max-width': '560px' },
        ],
      ]);
      const grid = await read(screen, under(card, '..'), ['grid-template-columns']);
      const columns = grid.styles['grid-template-columns'].split(' ').map(parseFloat);
      assert.ok(
        columns.every((w) => w >= 220),
        `columns of at least 220 px: ${columns}`,
      );
      assert.ok(
        near(columns.reduce((a, b) => a + b, 0) + 14 * (columns.length - 1), grid.width),
        'the columns fill the width',
      );
      assert.ok(
        (await read(screen, under(role('heading', { name: 'Neu' }), '..', '..'))).width <= 560,
      );

      await hover(screen, card);
      assert.equal(
        (await read(screen, card, ['border-top-color'])).styles['border-top-color'],
        rgb('accent'),
        'a card under the pointer',
      );
      await screen.clickButton('Abbrechen');
      await screen.clickButton('Tresor');
    });
  });
});
