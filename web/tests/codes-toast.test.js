import { describe, expect, it, vi } from 'vitest';
import { screen } from '@testing-library/svelte';
import { deferred, fakeApi, fakeShell, login, settle, startPage, totpEntry } from './fakes.js';
import { button, onFakeTimers } from './page-tests.js';

onFakeTimers();

const tick = async () => {
  await vi.advanceTimersByTimeAsync(1000);
  await settle();
};

function withTotp(id, title) {
  return { ...login(id, title), totp: totpEntry(id, title).totp };
}

describe('refreshCodes', () => {
  it('asks for the selected entry first, then every listed entry with TOTP data once', async () => {
    const items = [totpEntry('a', 'A'), login('b', 'B'), withTotp('c', 'C'), totpEntry('d', 'D')];
    const { user, api } = await startPage(fakeApi({ unlocked: true, items }));
    expect(api.callsOf('totpCode')).toEqual([['a'], ['c'], ['d']]);
    await user.click(screen.getByText('C'));
    await settle();
    // The search narrows what is shown, not what is asked for.
    await user.type(screen.getByPlaceholderText('Suchen …'), 'A');
    api.calls.length = 0;
    await tick();
    expect(api.callsOf('totpCode')).toEqual([['c'], ['a'], ['d']]);
  });

  it('makes no call and keeps an empty map without TOTP entries, or off the app screen', async () => {
    const api = fakeApi({ items: [totpEntry('a', 'A')] });
    await startPage(api);
    await tick();
    await tick();
    expect(api.callsOf('totpCode')).toEqual([]);
  });

  it('leaves a code whose call failed missing: placeholder, no seconds, empty bar, no copy', async () => {
    const api = fakeApi({
      unlocked: true,
      items: [totpEntry('a', 'Bank'), totpEntry('b', 'Mail')],
      totpCode: (id) => {
        if (id === 'a') throw 'ungültiges TOTP-Secret';
        return { code: '12345678', seconds_remaining: 10, period: 40 };
      },
    });
    const { user, shell } = await startPage(api);
    // The shell writes the clipboard, so that it can take the copy off again; the web view's
    // clipboard would keep it.
    const webViewClipboard = vi.spyOn(navigator.clipboard, 'writeText');
    await user.click(button('2FA'));
    const [bank, mail] = screen.getAllByRole('button').filter((b) => b.classList.contains('card'));
    expect(bank.querySelector('.code').textContent).toBe('······');
    expect(bank.querySelector('.fill').style.width).toBe('0%');
    expect(mail.querySelector('.code').textContent).toBe('1234 5678');
    expect(mail.querySelector('.fill').style.width).toBe('25%');
    await user.click(bank);
    await settle();
    expect(shell.writeClipboard).not.toHaveBeenCalled();
    await user.click(mail);
    await settle();
    expect(shell.writeClipboard.mock.calls).toEqual([['12345678']]);
    expect(webViewClipboard).not.toHaveBeenCalled();
    expect(screen.getByRole('status').textContent).toBe('Code kopiert');
  });

  it('eases every bar to the width of each refresh over 0.9 s, in steps of whole pixels', async () => {
    let seconds = 15;
    const api = fakeApi({
      unlocked: true,
      items: [totpEntry('a', 'Bank'), totpEntry('b', 'Mail')],
      totpCode: () => ({ code: '123456', seconds_remaining: seconds, period: 30 }),
    });
    // jsdom lays nothing out: each track is 300 px wide, the two bars side by side.
    const layout = Element.prototype.getBoundingClientRect;
    vi.spyOn(Element.prototype, 'getBoundingClientRect').mockImplementation(function () {
      if (!this.classList.contains('track')) return layout.call(this);
      return { width: 300, height: 4, top: 200, bottom: 204, left: 0, right: 300 };
    });
    const { user } = await startPage(api);
    await user.click(button('2FA'));
    const fills = () => [...document.querySelectorAll('.card .fill')].map((f) => f.style.width);
    expect(fills()).toEqual(['50%', '50%']);
    seconds = 12;
    await tick();
    await vi.advanceTimersByTimeAsync(450);
    // Half way from 150 px to 120 px, give or take a frame.
    const halfway = fills().map(parseFloat);
    expect(fills().every((w) => /^\d+px$/.test(w))).toBe(true);
    halfway.forEach((w) => expect(w).toBeGreaterThanOrEqual(134));
    halfway.forEach((w) => expect(w).toBeLessThanOrEqual(136));
    // The last step a turn before the end, then the width as the percentage.
    await vi.advanceTimersByTimeAsync(450 + 20);
    expect(fills()).toEqual(['40%', '40%']);
  });

  it('gives a period of 0 an empty bar rather than an invalid width', async () => {
    const api = fakeApi({
      unlocked: true,
      items: [totpEntry('a', 'Bank', { period: 0 })],
      totpCode: () => ({ code: '123456', seconds_remaining: 1, period: 0 }),
    });
    const { user } = await startPage(api);
    await user.click(screen.getByText('Bank'));
    await settle();
    expect(screen.getByText('123 456')).toBeTruthy();
    expect(screen.getByText('1s')).toBeTruthy();
    expect(document.querySelector('.fill').style.width).toBe('0%');
  });

  it('the timer skips a tick while a run is under way, and the older run never wins', async () => {
    const answers = [];
    let calls = 0;
    const api = fakeApi({
      unlocked: true,
      items: [totpEntry('a', 'Bank')],
      totpCode: () => {
        if (++calls === 1) return { code: '000000', seconds_remaining: 30, period: 30 };
        const answer = deferred();
        answers.push(answer);
        return answer.promise;
      },
    });
    const { user } = await startPage(api);
    // The first tick's run waits for its answer: the next ticks start nothing.
    await tick();
    await tick();
    await tick();
    expect(answers).toHaveLength(1);
    // A click starts a newer run; the older one answers last and must not replace its codes.
    await user.click(screen.getByText('Bank'));
    await settle();
    expect(answers).toHaveLength(2);
    answers[1].resolve({ code: '222222', seconds_remaining: 20, period: 30 });
    await settle();
    answers[0].resolve({ code: '111111', seconds_remaining: 5, period: 30 });
    await settle();
    expect(screen.getByText('222 222')).toBeTruthy();
    expect(screen.queryByText('111 111')).toBeNull();
    await tick();
    expect(answers).toHaveLength(3);
  });
});

describe('answers that arrive after a lock', () => {
  it('never put an entry, a code or a list back', async () => {
    const item = deferred();
    const code = deferred();
    const list = deferred();
    let listCalls = 0;
    const api = fakeApi({
      unlocked: true,
      items: [totpEntry('a', 'Bank')],
      listItems: () =>
        ++listCalls === 1
          ? [
              {
                id: 'a',
                kind: 'totp',
                title: 'Bank',
                subtitle: '',
                favorite: false,
                has_totp: true,
              },
            ]
          : list.promise,
      getItem: () => item.promise,
      totpCode: () => code.promise,
    });
    const { user } = await startPage(api);
    await user.click(screen.getByText('Bank'));
    await user.click(button('Sperren'));
    await settle();
    item.resolve(structuredClone(totpEntry('a', 'Bank')));
    code.resolve({ code: '123456', seconds_remaining: 9, period: 30 });
    await settle();
    // Unlocking again: the first list answer is still outstanding.
    await user.type(screen.getByPlaceholderText('Master-Passwort'), 'geheim12{Enter}');
    await settle();
    expect(screen.getByText('Wähle links einen Eintrag oder lege einen neuen an.')).toBeTruthy();
    expect(screen.queryByText('123 456')).toBeNull();
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('drop a late list answer of a save made before the lock', async () => {
    const list = deferred();
    let lists = 0;
    const api = fakeApi({
      unlocked: true,
      items: [login('a', 'Alt')],
      listItems: () =>
        ++lists === 2
          ? list.promise
          : api.vault.items.map((i) => ({
              id: i.id,
              kind: 'login',
              title: i.title,
              subtitle: '',
              favorite: false,
              has_totp: false,
            })),
    });
    const { user } = await startPage(api);
    await user.click(button('＋ Login'));
    await user.type(screen.getByPlaceholderText('z. B. GitHub'), 'Neu');
    await user.click(button('Speichern'));
    await settle();
    await user.click(button('Sperren'));
    await settle();
    list.resolve([
      { id: 'x', kind: 'login', title: 'Geist', subtitle: '', favorite: false, has_totp: false },
    ]);
    await settle();
    await user.type(screen.getByPlaceholderText('Master-Passwort'), 'geheim12{Enter}');
    await settle();
    expect(screen.queryByText('Geist')).toBeNull();
    expect(api.callsOf('getItem')).toEqual([]);
  });
});

describe('copying and the toast', () => {
  it('reports a refused clipboard write on the error line, without a toast', async () => {
    const { user, shell } = await startPage(
      fakeApi({ unlocked: true, items: [login('a', 'Mail', { username: 'anna' })] }),
      fakeShell({
        writeClipboard: async () => {
          throw 'the clipboard cannot be written';
        },
      }),
    );
    await user.click(screen.getByText('Mail'));
    await settle();
    await user.click(button('Kopieren'));
    await settle();
    expect(shell.writeClipboard).toHaveBeenCalledWith('anna');
    expect(screen.getByRole('alert').textContent).toBe('Kopieren nicht möglich.');
    expect(screen.queryByRole('status')).toBeNull();
  });

  it('shows each message 1400 ms from its own start; a second one 1000 ms later lives 400 ms', async () => {
    const { user } = await startPage(
      fakeApi({
        unlocked: true,
        items: [login('a', 'Mail', { username: 'anna', password: 'pw' })],
      }),
    );
    await user.click(screen.getByText('Mail'));
    await settle();
    const [copyUser, copyPassword] = screen.getAllByRole('button', { name: 'Kopieren' });
    await user.click(copyUser);
    await settle();
    expect(screen.getByRole('status').textContent).toBe('Benutzername kopiert');
    await vi.advanceTimersByTimeAsync(1000);
    await user.click(copyPassword);
    await settle();
    expect(screen.getByRole('status').textContent).toBe('Passwort kopiert');
    await vi.advanceTimersByTimeAsync(399);
    await settle();
    expect(screen.getByRole('status').textContent).toBe('Passwort kopiert');
    await vi.advanceTimersByTimeAsync(1);
    await settle();
    expect(screen.queryByRole('status')).toBeNull();
  });
});
