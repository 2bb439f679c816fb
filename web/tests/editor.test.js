import { describe, expect, it } from 'vitest';
import { fireEvent, screen } from '@testing-library/svelte';
import { deferred, fakeApi, login, settle, startPage, totpEntry } from './fakes.js';
import { button, onFakeTimers } from './page-tests.js';

onFakeTimers();

const field = (label) => screen.getByLabelText(label);
const title = () => screen.getByPlaceholderText('z. B. GitHub');
const alertText = () => screen.queryByRole('alert')?.textContent ?? '';

async function openApp(items = [], overrides = {}) {
  return startPage(fakeApi({ unlocked: true, items, ...overrides }));
}

describe('drafts', () => {
  it('＋ Login opens a new login with the password in clear; Abbrechen after Bearbeiten masks', async () => {
    const { user } = await openApp([login('a', 'Mail', { password: 'geheim' })]);
    await user.click(button('＋ Login'));
    expect(screen.getByRole('heading', { name: 'Neu' })).toBeTruthy();
    expect(field('Passwort').type).toBe('text');
    await user.click(screen.getByText('Mail'));
    await settle();
    await user.click(button('Bearbeiten'));
    expect(screen.getByRole('heading', { name: 'Bearbeiten' })).toBeTruthy();
    expect(field('Passwort').value).toBe('geheim');
    expect(field('Passwort').type).toBe('text');
    await user.click(button('🙈'));
    expect(field('Passwort').type).toBe('password');
    await user.click(button('👁'));
    await user.type(title(), ' neu');
    await user.click(button('Abbrechen'));
    expect(screen.getByRole('heading').textContent).toBe('🔑 Mail');
    expect(screen.getByText('••••••')).toBeTruthy();
  });

  it('an edit sends id, times, folder and every field back; the saved entry is selected', async () => {
    const stored = { ...login('a', 'Mail', { password: 'pw' }), folder: 'Arbeit', created_at: 5 };
    const { user, api } = await openApp([stored]);
    await user.click(screen.getByText('Mail'));
    await settle();
    await user.click(button('Bearbeiten'));
    await user.clear(title());
    await user.type(title(), '  Post ');
    await user.click(button('Speichern'));
    await settle();
    expect(api.callsOf('saveItem')).toEqual([[{ ...stored, title: '  Post ' }]]);
    expect(api.callsOf('getItem').at(-1)).toEqual(['a']);
    expect(screen.getByRole('button', { name: 'Bearbeiten' })).toBeTruthy();
    expect(screen.queryByRole('heading', { name: 'Bearbeiten' })).toBeNull();
  });

  it('a new login with custom fields: added hidden, removed by position, empty ones sent', async () => {
    const { user, api } = await openApp();
    await user.click(button('＋ Login'));
    await user.type(title(), 'Bank');
    for (let i = 0; i < 3; i++) await user.click(button('＋ Feld / versteckte Notiz'));
    const names = screen.getAllByPlaceholderText('Bezeichnung (z. B. PIN, Recovery-Code)');
    await user.type(names[0], 'PIN');
    await user.type(names[1], 'PUK');
    await user.click(screen.getAllByTitle('Entfernen')[0]);
    await user.click(button('Speichern'));
    await settle();
    const [[sent]] = api.callsOf('saveItem');
    expect(sent.login.custom_fields).toEqual([
      { name: 'PUK', value: '', hidden: true },
      { name: '', value: '', hidden: true },
    ]);
    expect(sent.id).toBe('');
    expect(screen.getByRole('option', { selected: true }).textContent).toContain('Bank');
  });

  it('a row click or a ＋ button drops an open draft without asking', async () => {
    const { user } = await openApp([login('a', 'Mail')]);
    await user.click(button('＋ Notiz'));
    expect(screen.getByLabelText('Notiz')).toBeTruthy();
    await user.click(button('＋ 2FA'));
    expect(screen.queryByLabelText('Notiz')).toBeNull();
    expect(screen.getByLabelText('Secret (Base32)')).toBeTruthy();
    await user.click(screen.getByText('Mail'));
    await settle();
    expect(screen.queryByRole('button', { name: 'Speichern' })).toBeNull();
  });
});

describe('saveDraft checks', () => {
  const cases = [
    ['a title of blanks', 'login', '   ', null, 'Bitte einen Titel angeben.'],
    ['a 2FA entry with a blank secret', 'totp', 'Bank', '  ', 'TOTP-Secret fehlt.'],
  ];
  it.each(cases)('%s', async (_, kind, titleText, secret, text) => {
    const { user, api } = await openApp();
    await user.click(button(kind === 'totp' ? '＋ 2FA' : '＋ Login'));
    await user.type(title(), titleText);
    if (secret !== null) {
      await user.type(field('Secret (Base32)'), secret);
      await user.type(field('Aussteller'), 'ACME');
    }
    await user.click(button('Speichern'));
    expect(alertText()).toBe(text);
    expect(api.callsOf('saveItem')).toEqual([]);
    if (kind === 'totp') {
      // The TOTP data went with the blank secret: "Hinzufügen" brings back the defaults.
      await user.click(button('Hinzufügen'));
      expect(field('Aussteller').value).toBe('');
      expect(field('Stellen').value).toBe('6');
    }
  });

  it('a login whose added TOTP secret stays blank is saved without TOTP data', async () => {
    const { user, api } = await openApp();
    await user.click(button('＋ Login'));
    await user.type(title(), 'Mail');
    await user.click(button('Hinzufügen'));
    await user.click(button('Speichern'));
    await settle();
    expect(api.callsOf('saveItem')[0][0].totp).toBeNull();
  });

  it('takes digits and period as typed, and sends an emptied number field as null', async () => {
    const { user, api } = await openApp([], {
      saveItem: (item) => {
        if (item.totp.period === null) throw 'invalid args `item` for command `save_item`';
        return 'neu-1';
      },
    });
    await user.click(button('＋ 2FA'));
    await user.type(title(), 'Bank');
    await user.type(field('Secret (Base32)'), 'JBSWY3DP');
    await user.clear(field('Stellen'));
    await user.type(field('Stellen'), '9');
    await user.clear(field('Periode (s)'));
    await user.type(field('Periode (s)'), '5');
    await user.click(button('Speichern'));
    await settle();
    expect(api.callsOf('saveItem')[0][0].totp).toMatchObject({ digits: 9, period: 5 });
    await user.click(button('＋ 2FA'));
    await user.type(title(), 'Bank');
    await user.type(field('Secret (Base32)'), 'JBSWY3DP');
    await user.clear(field('Periode (s)'));
    await user.click(button('Speichern'));
    await settle();
    expect(api.callsOf('saveItem')[1][0].totp.period).toBeNull();
    expect(alertText()).toBe('invalid args `item` for command `save_item`');
    expect(screen.getByRole('button', { name: 'Speichern' })).toBeTruthy();
  });

  it('a save answer closes only the draft it saved', async () => {
    const saved = deferred();
    const { user, api } = await openApp([], { saveItem: () => saved.promise });
    await user.click(button('＋ Login'));
    await user.type(title(), 'Erster');
    await user.click(button('Speichern'));
    expect(button('Speichern').disabled).toBe(true);
    await user.click(button('＋ Notiz'));
    await user.type(title(), 'Zweiter');
    saved.resolve('id-1');
    await settle();
    expect(title().value).toBe('Zweiter');
    expect(api.callsOf('listItems')).toHaveLength(2);
    expect(api.callsOf('getItem')).toEqual([]);
    expect(button('Speichern').disabled).toBe(false);
  });

  it('a save cancelled while under way still ends by selecting the saved entry', async () => {
    const saved = deferred();
    const { user, api } = await openApp([], { saveItem: () => saved.promise });
    api.vault.items = [login('id-1', 'Erster')];
    await user.click(button('＋ Login'));
    await user.type(title(), 'Erster');
    await user.click(button('Speichern'));
    await user.click(button('Abbrechen'));
    saved.resolve('id-1');
    await settle();
    expect(api.callsOf('getItem')).toEqual([['id-1']]);
    expect(screen.getByRole('heading').textContent).toBe('🔑 Erster');
  });
});

describe('otpauth links', () => {
  const parsed = (issuer, account) => () => ({
    secret: 'JBSWY3DPEHPK3PXP',
    issuer,
    account,
    algorithm: 'Sha256',
    digits: 8,
    period: 60,
  });
  const cases = [
    ['an empty title takes the issuer', '', 'ACME', 'anna', 'ACME'],
    ['else the account', '', '', 'anna', 'anna'],
    ['else "2FA"', '', '', '', '2FA'],
    ['a title of blanks stays', '  ', 'ACME', 'anna', '  '],
    ['a title stays', 'Bank', 'ACME', 'anna', 'Bank'],
  ];
  it.each(cases)('%s', async (_, titleText, issuer, account, expected) => {
    const { user, api } = await openApp([], { parseOtpauth: parsed(issuer, account) });
    await user.click(button('＋ 2FA'));
    if (titleText) await user.type(title(), titleText);
    await user.type(field('Secret (Base32)'), 'ALTESSECRET');
    await user.type(screen.getByPlaceholderText('otpauth://totp/...'), '  otpauth://totp/x  ');
    await user.click(button('Übernehmen'));
    await settle();
    expect(api.callsOf('parseOtpauth')).toEqual([['otpauth://totp/x']]);
    expect(title().value).toBe(expected);
    expect(field('Secret (Base32)').value).toBe('JBSWY3DPEHPK3PXP');
    expect(field('Algorithmus').value).toBe('Sha256');
    expect(screen.getByPlaceholderText('otpauth://totp/...').value).toBe('');
    expect(screen.getByRole('status').textContent).toBe('otpauth übernommen');
  });

  it('an empty link does nothing; a refused one shows the text and keeps the link', async () => {
    const { user, api } = await openApp([], {
      parseOtpauth: () => {
        throw 'ungültiges TOTP-Secret';
      },
    });
    await user.click(button('＋ 2FA'));
    await user.type(screen.getByPlaceholderText('otpauth://totp/...'), '   ');
    await user.click(button('Übernehmen'));
    expect(api.callsOf('parseOtpauth')).toEqual([]);
    await user.type(screen.getByPlaceholderText('otpauth://totp/...'), 'otpauth://kaputt');
    await user.click(button('Übernehmen'));
    await settle();
    expect(alertText()).toBe('ungültiges TOTP-Secret');
    expect(screen.getByPlaceholderText('otpauth://totp/...').value).toBe('   otpauth://kaputt');
  });
});

describe('generator', () => {
  it('puts the answer into the draft with the settings, which outlive draft and lock', async () => {
    const { user, api } = await openApp();
    await user.click(button('＋ Login'));
    await user.type(field('Passwort'), 'getippt');
    await fireEvent.input(screen.getByLabelText('Länge'), { target: { value: '8' } });
    await user.click(screen.getByLabelText('A-Z'));
    await user.click(screen.getByLabelText('0-9'));
    await user.click(screen.getByLabelText('#$&'));
    expect(screen.getByText('Länge 8')).toBeTruthy();
    await user.click(button('Generieren'));
    await settle();
    expect(api.callsOf('generatePassword')).toEqual([[8, false, false, false]]);
    expect(field('Passwort').value).toBe('generiert-123');
    await user.click(button('Sperren'));
    await settle();
    await user.type(screen.getByPlaceholderText('Master-Passwort'), 'geheim12{Enter}');
    await settle();
    await user.click(button('＋ Login'));
    await user.click(button('Generieren'));
    await settle();
    expect(api.callsOf('generatePassword')[1]).toEqual([8, false, false, false]);
  });

  it('a failure shows its text and leaves the password as typed', async () => {
    const { user } = await openApp([], {
      generatePassword: () => {
        throw 'invalid args `length` for command `generate_password`';
      },
    });
    await user.click(button('＋ Login'));
    await user.type(field('Passwort'), 'getippt');
    await user.click(button('Generieren'));
    await settle();
    expect(alertText()).toBe('invalid args `length` for command `generate_password`');
    expect(field('Passwort').value).toBe('getippt');
  });
});

describe('the 2FA tab', () => {
  it('opens a 2FA draft in the card above the grid; after saving the card is gone', async () => {
    const api = fakeApi({ unlocked: true, items: [] });
    api.saveItem.mockImplementation(async (item) => {
      api.vault.items.push({ ...item, id: 'n1' });
      return 'n1';
    });
    const { user } = await startPage(api);
    await user.click(button('2FA'));
    await user.click(button('＋ 2FA hinzufügen'));
    await user.type(title(), 'Bank');
    await user.type(field('Secret (Base32)'), 'JBSWY3DP');
    await user.click(button('Speichern'));
    await settle();
    expect(screen.queryByPlaceholderText('z. B. GitHub')).toBeNull();
    const card = screen.getAllByRole('button').find((b) => b.classList.contains('card'));
    expect(card.textContent).toContain('Bank');
    expect(card.textContent).toContain('123 456');
  });

  it('a login draft does not show there, and errors show on the app screen', async () => {
    const { user } = await openApp([totpEntry('t', 'Bank')]);
    await user.click(button('＋ Login'));
    await user.click(button('2FA'));
    expect(screen.queryByPlaceholderText('z. B. GitHub')).toBeNull();
    await user.click(button('Tresor'));
    await user.click(button('Speichern'));
    await user.click(button('2FA'));
    expect(alertText()).toBe('Bitte einen Titel angeben.');
  });
});
