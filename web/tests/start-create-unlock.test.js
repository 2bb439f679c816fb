import { describe, expect, it, vi } from 'vitest';
import { screen } from '@testing-library/svelte';
import { deferred, fakeApi, fakeShell, login, settle, startPage } from './fakes.js';
import { button, onFakeTimers } from './page-tests.js';

onFakeTimers();

describe('start-up', () => {
  it('sets the title and goes straight to the app when the back end kept the vault open', async () => {
    document.title = '';
    const { api } = await startPage(fakeApi({ unlocked: true, items: [login('a', 'Mail')] }));
    expect(document.title).toBe('Selkwarden');
    expect(button('Sperren')).toBeTruthy();
    expect(screen.getByText('Mail')).toBeTruthy();
    expect(api.callsOf('vaultExists')).toEqual([]);
    expect(api.callsOf('syncStatus')).toHaveLength(1);
  });

  it.each([
    [true, 'Entsperren'],
    [false, 'Vault einrichten'],
  ])('a locked vault that exists=%s shows %s', async (exists, heading) => {
    await startPage(fakeApi({ exists }));
    expect(screen.getByRole('heading', { name: heading })).toBeTruthy();
  });

  it('shows the brand while the first answer is outstanding', async () => {
    const answer = deferred();
    await startPage(fakeApi({ isUnlocked: () => answer.promise }));
    expect(screen.getByText('Selkwarden')).toBeTruthy();
    expect(screen.queryByRole('button')).toBeNull();
  });

  it('a failing start-up call shows the create screen with its text; timer and update check run', async () => {
    const api = fakeApi({
      vaultExists: () => {
        throw 'Datenverzeichnis nicht gefunden';
      },
    });
    const { shell } = await startPage(api);
    expect(screen.getByRole('heading', { name: 'Vault einrichten' })).toBeTruthy();
    expect(screen.getByRole('alert').textContent).toBe('Datenverzeichnis nicht gefunden');
    expect(shell.checkUpdate).toHaveBeenCalledTimes(1);
    expect(vi.getTimerCount()).toBe(1);
  });
});

describe('create screen', () => {
  const cases = [
    ['7 characters', 'abcdefg', 'abcdefg', 'Master-Passwort: mindestens 8 Zeichen.'],
    ['short and differing', 'abc', 'xyz', 'Master-Passwort: mindestens 8 Zeichen.'],
    ['8 characters differing', 'abcdefgh', 'abcdefgX', 'Die Passwörter stimmen nicht überein.'],
  ];
  it.each(cases)('%s: %s', async (_, first, second, text) => {
    const { user, api } = await startPage(fakeApi({ exists: false }));
    await user.type(screen.getByPlaceholderText('Master-Passwort'), first);
    await user.type(screen.getByPlaceholderText('Master-Passwort wiederholen'), second);
    await user.click(button('Vault erstellen'));
    expect(screen.getByRole('alert').textContent).toBe(text);
    expect(api.callsOf('createVault')).toEqual([]);
  });

  it.each([
    ['8 characters', 'abcdefgh'],
    ['4 characters outside the BMP (8 UTF-16 units)', '😀😀😀😀'],
  ])('%s pass the page and go to the back end', async (_, password) => {
    const { user, api } = await startPage(fakeApi({ exists: false }));
    await user.type(screen.getByPlaceholderText('Master-Passwort'), password);
    await user.type(screen.getByPlaceholderText('Master-Passwort wiederholen'), password);
    await user.click(button('Vault erstellen'));
    await settle();
    expect(api.callsOf('createVault')).toEqual([[password]]);
    expect(button('Sperren')).toBeTruthy();
  });

  it("shows the back end's refusal and keeps both fields; a success empties them", async () => {
    let refuse = true;
    const { user } = await startPage(
      fakeApi({
        exists: false,
        createVault: () => {
          if (refuse) throw 'Master-Passwort zu kurz (mindestens 8 Zeichen).';
          return null;
        },
      }),
    );
    const first = screen.getByPlaceholderText('Master-Passwort');
    const second = screen.getByPlaceholderText('Master-Passwort wiederholen');
    await user.type(first, '😀😀😀😀');
    await user.type(second, '😀😀😀😀');
    await user.click(button('Vault erstellen'));
    await settle();
    expect(screen.getByRole('alert').textContent).toBe(
      'Master-Passwort zu kurz (mindestens 8 Zeichen).',
    );
    expect([first.value, second.value]).toEqual(['😀😀😀😀', '😀😀😀😀']);
    refuse = false;
    await user.click(button('Vault erstellen'));
    await settle();
    await user.click(button('Sperren'));
    await settle();
    // Back on the page after a lock nothing of the typed password is left.
    expect(screen.getByPlaceholderText('Master-Passwort').value).toBe('');
  });
});

describe('Enter keys and busy', () => {
  it('Enter in the first create field does nothing; in the repeat field it submits', async () => {
    const { user, api } = await startPage(fakeApi({ exists: false }));
    await user.type(screen.getByPlaceholderText('Master-Passwort'), 'abcdefgh{Enter}');
    expect(screen.queryByRole('alert')).toBeNull();
    await user.type(screen.getByPlaceholderText('Master-Passwort wiederholen'), 'abcdefgh{Enter}');
    await settle();
    expect(api.callsOf('createVault')).toEqual([['abcdefgh']]);
  });

  it.each([
    ['unlock', true, 'Master-Passwort', 'unlockVault', 'Entsperre …'],
    ['create', false, 'Master-Passwort wiederholen', 'createVault', 'Erzeuge …'],
  ])('%s: Enter while busy starts no second call', async (_, exists, field, method, label) => {
    const answer = deferred();
    const { user, api } = await startPage(fakeApi({ exists, [method]: () => answer.promise }));
    if (!exists) await user.type(screen.getByPlaceholderText('Master-Passwort'), 'abcdefgh');
    await user.type(screen.getByPlaceholderText(field), 'abcdefgh{Enter}');
    expect(button(label).disabled).toBe(true);
    await user.type(screen.getByPlaceholderText(field), '{Enter}');
    expect(api.callsOf(method)).toHaveLength(1);
    answer.resolve(null);
    await settle();
    expect(button('Sperren')).toBeTruthy();
  });
});

describe('the busy button is drawn before the key derivation holds the window', () => {
  it.each([
    ['unlock', true, ['Master-Passwort'], 'unlockVault', 'Entsperre …'],
    [
      'create',
      false,
      ['Master-Passwort', 'Master-Passwort wiederholen'],
      'createVault',
      'Erzeuge …',
    ],
  ])(
    '%s: the call waits for the paint, with the password as submitted',
    async (_, exists, fields, method, label) => {
      const paint = deferred();
      const afterPaint = vi.fn(() => paint.promise);
      const { user, api } = await startPage(fakeApi({ exists }), fakeShell(), { afterPaint });
      for (const placeholder of fields)
        await user.type(screen.getByPlaceholderText(placeholder), 'abcdefgh');
      await user.type(screen.getByPlaceholderText(fields.at(-1)), '{Enter}');
      await settle();
      expect(button(label).disabled).toBe(true);
      expect(afterPaint).toHaveBeenCalledTimes(1);
      expect(api.callsOf(method)).toEqual([]);
      // Typing while the frame is drawn changes nothing of what was checked and sent.
      await user.type(screen.getByPlaceholderText(fields[0]), 'X');
      paint.resolve();
      await settle();
      expect(api.callsOf(method)).toEqual([['abcdefgh']]);
      expect(button('Sperren')).toBeTruthy();
    },
  );
});

describe('unlock and lock', () => {
  it('sends an empty field, shows the refusal and keeps what was typed', async () => {
    const { user, api } = await startPage(
      fakeApi({
        unlockVault: (password) => {
          if (password !== 'richtig1') throw 'Falsches Master-Passwort.';
          return null;
        },
      }),
    );
    await user.click(button('Entsperren'));
    await settle();
    expect(api.callsOf('unlockVault')).toEqual([['']]);
    expect(screen.getByRole('alert').textContent).toBe('Falsches Master-Passwort.');
    const field = screen.getByPlaceholderText('Master-Passwort');
    await user.type(field, 'falsch{Enter}');
    await settle();
    expect(field.value).toBe('falsch');
    await user.clear(field);
    await user.type(field, 'richtig1{Enter}');
    await settle();
    expect(screen.queryByRole('alert')).toBeNull();
    expect(button('Sperren')).toBeTruthy();
  });

  it('keeps search, tab and an error across a lock; the list is loaded anew', async () => {
    const api = fakeApi({ unlocked: true, items: [login('a', 'Mail', { username: 'anna' })] });
    const { user } = await startPage(api);
    await user.type(screen.getByPlaceholderText('Suchen …'), 'ma');
    await user.click(screen.getByText('Mail'));
    await settle();
    await user.click(button('2FA'));
    api.syncLogin.mockImplementation(async () => {
      throw 'Anmeldung abgebrochen';
    });
    await user.click(button('☁ Mit TovimID anmelden'));
    await settle();
    await user.click(button('Sperren'));
    await settle();
    expect(api.callsOf('lockVault')).toHaveLength(1);
    expect(screen.getByRole('alert').textContent).toBe('Anmeldung abgebrochen');
    await user.type(screen.getByPlaceholderText('Master-Passwort'), 'geheim12{Enter}');
    await settle();
    expect(api.callsOf('listItems')).toHaveLength(2);
    expect(screen.getByPlaceholderText('Suchen …').value).toBe('ma');
    expect(button('2FA').getAttribute('aria-pressed')).toBe('true');
    await user.click(button('Tresor'));
    expect(screen.getByText('Wähle links einen Eintrag oder lege einen neuen an.')).toBeTruthy();
  });
});
