import { describe, expect, it, vi } from 'vitest';
import { screen, within } from '@testing-library/svelte';
import { fakeApi, login, settle, startPage, totpEntry } from './fakes.js';
import { button, onFakeTimers } from './page-tests.js';

onFakeTimers();

const rowTitles = () =>
  [...document.querySelectorAll('.row .title')].map((title) => title.textContent);

async function openApp(items, overrides = {}) {
  return startPage(fakeApi({ unlocked: true, items, ...overrides }));
}

// The value row under a field label of the detail view.
function valueOf(label) {
  const field = screen.getByText(label, { selector: '.label' }).closest('.field');
  return field.querySelector('.value');
}

describe('search', () => {
  const items = [
    login('1', 'GitHub', { username: 'anna' }),
    login('2', 'Äpfelmarkt', { email: 'kasse@apfel.example' }),
    totpEntry('3', 'Bank', { issuer: 'Sparkasse' }),
  ];
  const cases = [
    ['empty', '', ['GitHub', 'Äpfelmarkt', 'Bank']],
    ['blanks only', '   ', ['GitHub', 'Äpfelmarkt', 'Bank']],
    ['blanks at the ends and another case', '  gITh ', ['GitHub']],
    ['Unicode lower-casing', 'ÄPFEL', ['Äpfelmarkt']],
    ['a subtitle', 'KASSE@', ['Äpfelmarkt']],
    ['an issuer shown as subtitle', 'spark', ['Bank']],
    ['nothing', 'zzz', []],
  ];
  it.each(cases)('%s: %j', async (_, query, titles) => {
    const { user } = await openApp(items);
    if (query) await user.type(screen.getByPlaceholderText('Suchen …'), query);
    expect(rowTitles()).toEqual(titles);
    expect(screen.queryByText('Noch keine Einträge.') !== null).toBe(titles.length === 0);
  });

  it('filters the 2FA tab too and shows its empty text', async () => {
    const { user } = await openApp(items);
    await user.click(button('2FA'));
    expect(screen.getByText('Bank')).toBeTruthy();
    await user.type(screen.getByPlaceholderText('Suchen …'), 'git');
    expect(
      screen.getByText(
        'Keine 2FA-Codes. Füge einen über „＋ 2FA" hinzu (otpauth-Link oder Secret).',
      ),
    ).toBeTruthy();
  });
});

describe('list rows', () => {
  it('show the kind symbol, a star for favourites and the 2FA pill', async () => {
    const items = [
      { ...login('1', 'Mail'), favorite: true },
      { ...totpEntry('2', 'Bank') },
      { ...login('3', 'Visa'), kind: 'card', login: null },
    ];
    await openApp(items);
    const rows = screen.getAllByRole('option');
    expect(rows.map((row) => row.textContent.replace(/\s+/g, ' ').trim())).toEqual([
      '🔑 ★ Mail',
      '🔢 Bank 2FA',
      '💳 Visa',
    ]);
  });

  it('draws only the rows in view of a long list, the box keeping the height of all', async () => {
    const items = Array.from({ length: 10000 }, (_, i) => login(`id${i}`, `Eintrag ${i}`));
    await openApp(items, { totpCode: () => null });
    const drawn = rowTitles();
    expect(drawn.length).toBeGreaterThan(10);
    expect(drawn.length).toBeLessThan(100);
    expect(document.querySelector('.rows').style.height).toBe(`${10000 * 54}px`);
  });
});

describe('detail view', () => {
  const cases = [
    ['5 characters', 'abcde', '•••••', true],
    ['40 characters', 'x'.repeat(40), '•'.repeat(16), true],
    ['2 characters outside the BMP', '😀😀', '••••', true],
    ['empty', '', '—', false],
  ];
  it.each(cases)('masks a password of %s', async (_, password, shown, hasButtons) => {
    const { user } = await openApp([login('1', 'Mail', { password })]);
    await user.click(screen.getByText('Mail'));
    await settle();
    const value = valueOf('Passwort');
    expect(value.querySelector('.mono').textContent.trim()).toBe(shown);
    expect(within(value).queryByRole('button', { name: 'Zeigen' }) !== null).toBe(hasButtons);
    expect(within(value).queryByRole('button', { name: 'Kopieren' }) !== null).toBe(hasButtons);
  });

  it('reveals the password, and a click on the row masks it again', async () => {
    const { user, api } = await openApp([login('1', 'Mail', { password: 'geheim' })]);
    await user.click(screen.getByText('Mail'));
    await settle();
    await user.click(within(valueOf('Passwort')).getByRole('button', { name: 'Zeigen' }));
    expect(valueOf('Passwort').textContent).toContain('geheim');
    await user.click(screen.getByText('Mail', { selector: '.title' }));
    await settle();
    expect(api.callsOf('getItem')).toEqual([['1'], ['1']]);
    expect(valueOf('Passwort').textContent).not.toContain('geheim');
  });

  it('shows custom fields by their rules and reveals a hidden one by its position', async () => {
    const custom_fields = [
      { name: '', value: '', hidden: false },
      { name: 'PIN', value: '1234', hidden: true },
      { name: 'PUK', value: '99887766', hidden: true },
      { name: '', value: 'offen', hidden: false },
      { name: 'Leer', value: '', hidden: true },
    ];
    const { user } = await openApp([login('1', 'Handy', { custom_fields })]);
    await user.click(screen.getByText('Handy'));
    await settle();
    const labels = [...document.querySelectorAll('.field > .label')].map((l) => l.textContent);
    expect(labels).toEqual(['Passwort', 'PIN 🔒', 'PUK 🔒', 'Feld', 'Leer 🔒']);
    expect(valueOf('PIN 🔒').textContent).toContain('••••');
    await user.click(within(valueOf('PUK 🔒')).getByRole('button', { name: 'Zeigen' }));
    expect(valueOf('PUK 🔒').textContent).toContain('99887766');
    expect(valueOf('PIN 🔒').textContent).not.toContain('1234');
    expect(valueOf('Feld').textContent).toContain('offen');
    expect(within(valueOf('Feld')).queryByRole('button', { name: 'Zeigen' })).toBeNull();
    expect(valueOf('Leer 🔒').textContent.trim()).toBe('—');
    expect(within(valueOf('Leer 🔒')).queryByRole('button')).toBeNull();
  });

  it('shows a note even when empty, and no Notizen field for a login without notes', async () => {
    const note = { ...login('1', 'Zettel'), kind: 'note', login: null, note: '' };
    const { user } = await openApp([note, login('2', 'Mail')]);
    await user.click(screen.getByText('Zettel'));
    await settle();
    expect(screen.getByText('Notiz', { selector: '.label' })).toBeTruthy();
    expect(screen.getByRole('heading').textContent).toBe('📝 Zettel');
    await user.click(screen.getByText('Mail'));
    await settle();
    expect(screen.queryByText('Notizen')).toBeNull();
  });
});

describe('deleting', () => {
  it('asks first; declining changes nothing, accepting deletes and shows the hint', async () => {
    const confirm = vi.spyOn(window, 'confirm').mockReturnValue(false);
    const { user, api } = await openApp([login('1', 'Mail'), login('2', 'Bank')]);
    await user.type(screen.getByPlaceholderText('Suchen …'), 'a');
    await user.click(screen.getByText('Mail'));
    await settle();
    await user.click(button('Löschen'));
    expect(confirm).toHaveBeenCalledWith('Diesen Eintrag wirklich löschen?');
    expect(api.callsOf('deleteItem')).toEqual([]);
    confirm.mockReturnValue(true);
    await user.click(button('Löschen'));
    await settle();
    expect(api.callsOf('deleteItem')).toEqual([['1']]);
    expect(screen.getByText('Wähle links einen Eintrag oder lege einen neuen an.')).toBeTruthy();
    expect(rowTitles()).toEqual(['Bank']);
    expect(screen.getByPlaceholderText('Suchen …').value).toBe('a');
  });
});

describe('failures that the page shows on its error line', () => {
  it('a row whose entry cannot be read', async () => {
    const { user } = await openApp([login('1', 'Mail')], {
      getItem: () => {
        throw 'Vault ist gesperrt.';
      },
    });
    await user.click(screen.getByText('Mail'));
    await settle();
    expect(screen.getByRole('alert').textContent).toBe('Vault ist gesperrt.');
  });

  it('a deletion the back end refuses; the list is not reloaded', async () => {
    vi.spyOn(window, 'confirm').mockReturnValue(true);
    const { user, api } = await openApp([login('1', 'Mail')], {
      deleteItem: () => {
        throw 'Eintrag nicht gefunden';
      },
    });
    await user.click(screen.getByText('Mail'));
    await settle();
    await user.click(button('Löschen'));
    await settle();
    expect(screen.getByRole('alert').textContent).toBe('Eintrag nicht gefunden');
    expect(api.callsOf('listItems')).toHaveLength(1);
  });
});
