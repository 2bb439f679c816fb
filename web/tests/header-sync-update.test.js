import { describe, expect, it } from 'vitest';
import { cleanup, screen } from '@testing-library/svelte';
import { deferred, fakeApi, fakeShell, login, settle, startPage } from './fakes.js';
import { button, onFakeTimers } from './page-tests.js';

onFakeTimers();

const connected = (name) => () => ({ connected: true, name, sub: 's', last_revision: 3 });

describe('sync controls', () => {
  it('signs in, reads the status, syncs and shows the count', async () => {
    let signedIn = false;
    const login_ = deferred();
    const api = fakeApi({
      unlocked: true,
      items: [login('a', 'Mail'), login('b', 'Bank'), login('c', 'Shop')],
      syncLogin: () => login_.promise.then(() => (signedIn = true)),
      syncStatus: () =>
        signedIn ? connected('Anna')() : { connected: false, name: '', sub: '', last_revision: 0 },
    });
    const { user } = await startPage(api);
    const signIn = button('☁ Mit TovimID anmelden');
    expect(signIn.title).toBe('Optionaler Cloud-Sync — Master-Passwort bleibt lokal');
    await user.click(signIn);
    expect(button('Anmelden …').disabled).toBe(true);
    login_.resolve();
    await settle();
    expect(api.calls.map(([name]) => name).slice(-4)).toEqual([
      'syncLogin',
      'syncStatus',
      'syncNow',
      'listItems',
    ]);
    expect(screen.getByTitle('Mit TovimID verbunden').textContent).toBe('☁ Anna');
    expect(screen.getByRole('status').textContent).toBe('Sync ✓ — 3 Einträge');
    expect(button('⟳ Sync').disabled).toBe(false);
    expect(button('Trennen').title).toBe('TovimID trennen (Vault bleibt lokal)');
  });

  it('a failed sign-in shows its text and syncs nothing', async () => {
    const api = fakeApi({
      unlocked: true,
      syncLogin: () => {
        throw 'Anmeldung fehlgeschlagen: Port belegt';
      },
    });
    const { user } = await startPage(api);
    await user.click(button('☁ Mit TovimID anmelden'));
    await settle();
    expect(screen.getByRole('alert').textContent).toBe('Anmeldung fehlgeschlagen: Port belegt');
    expect(api.callsOf('syncNow')).toEqual([]);
    expect(api.callsOf('syncStatus')).toHaveLength(1);
    expect(button('☁ Mit TovimID anmelden').disabled).toBe(false);
  });

  it('shows "☁ " alone for an empty name; "Sync …" while a sync runs, "Trennen" stays usable', async () => {
    const sync = deferred();
    const { user } = await startPage(
      fakeApi({ unlocked: true, syncStatus: connected(''), syncNow: () => sync.promise }),
    );
    expect(screen.getByTitle('Mit TovimID verbunden').textContent).toBe('☁ ');
    await user.click(button('⟳ Sync'));
    expect(button('Sync …').disabled).toBe(true);
    expect(button('Trennen').disabled).toBe(false);
    sync.reject('Sync-Dienst nicht erreichbar');
    await settle();
    expect(screen.getByRole('alert').textContent).toBe('Sync-Dienst nicht erreichbar');
    expect(screen.queryByRole('status')).toBeNull();
  });

  it('a sync whose selected entry cannot be read again closes the detail, reloads and toasts', async () => {
    let synced = false;
    const api = fakeApi({
      unlocked: true,
      items: [login('a', 'Mail')],
      syncStatus: connected('Anna'),
      syncNow: () => {
        synced = true;
        return { revision: 4, item_count: 1 };
      },
      getItem: (id) => {
        if (synced) throw 'Eintrag nicht gefunden.';
        return login(id, 'Mail');
      },
    });
    const { user } = await startPage(api);
    await user.click(screen.getByText('Mail'));
    await settle();
    await user.click(button('⟳ Sync'));
    await settle();
    expect(screen.getByText('Wähle links einen Eintrag oder lege einen neuen an.')).toBeTruthy();
    expect(api.callsOf('listItems')).toHaveLength(2);
    expect(screen.getByRole('status').textContent).toBe('Sync ✓ — 1 Einträge');
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('Trennen signs out and reads the status again', async () => {
    let session = true;
    const api = fakeApi({
      unlocked: true,
      syncStatus: () => ({ connected: session, name: 'Anna', sub: '', last_revision: 0 }),
      syncLogout: () => {
        session = false;
        return null;
      },
    });
    const { user } = await startPage(api);
    await user.click(button('Trennen'));
    await settle();
    expect(screen.getByRole('status').textContent).toBe('TovimID getrennt');
    expect(button('☁ Mit TovimID anmelden')).toBeTruthy();
  });
});

describe('update', () => {
  const offer = { rid: 7, currentVersion: '0.2.0', version: '0.3.0' };

  // A download whose events the test sends one by one.
  function manualDownload() {
    const done = deferred();
    const shell = fakeShell({
      checkUpdate: async () => offer,
      downloadAndInstall: async (rid, onEvent) => {
        shell.send = onEvent;
        return done.promise;
      },
    });
    shell.done = done;
    return shell;
  }

  it('offers no button without an offer, or when the check fails', async () => {
    await startPage(fakeApi({ unlocked: true }), fakeShell({ checkUpdate: async () => null }));
    expect(screen.queryByText('⬆ Update')).toBeNull();
    cleanup();
    await startPage(
      fakeApi({ unlocked: true }),
      fakeShell({
        checkUpdate: async () => {
          throw 'network down';
        },
      }),
    );
    expect(screen.queryByText('⬆ Update')).toBeNull();
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('shows the percentage of a 1000-byte download in pieces of 125, not capped, then restarts', async () => {
    const shell = manualDownload();
    const { user } = await startPage(fakeApi({ unlocked: true }), shell);
    const update = button('⬆ Update');
    expect(update.title).toBe('Update auf v0.3.0 installieren');
    await user.click(update);
    expect(shell.downloadAndInstall).toHaveBeenCalledWith(7, expect.any(Function));
    expect(button('⬇ 0%').disabled).toBe(true);
    const steps = [
      [{ event: 'Started', data: { contentLength: 1000 } }, '⬇ 0%'],
      [{ event: 'Progress', data: { chunkLength: 125 } }, '⬇ 13%'],
      [{ event: 'Progress', data: { chunkLength: 875 } }, '⬇ 100%'],
      [{ event: 'Progress', data: { chunkLength: 125 } }, '⬇ 113%'],
      [{ event: 'Something', data: {} }, '⬇ 113%'],
      [{ event: 'Finished' }, '⬇ 100%'],
    ];
    for (const [event, label] of steps) {
      shell.send(event);
      await settle();
      expect(screen.getByRole('button', { name: label })).toBeTruthy();
    }
    expect(shell.restart).not.toHaveBeenCalled();
    shell.done.resolve(null);
    await settle();
    expect(shell.restart).toHaveBeenCalledTimes(1);
    expect(button('⬇ 100%').disabled).toBe(true);
  });

  it('without a size the percentage stays 0 until Finished', async () => {
    const shell = manualDownload();
    const { user } = await startPage(fakeApi({ unlocked: true }), shell);
    await user.click(button('⬆ Update'));
    shell.send({ event: 'Started', data: { contentLength: null } });
    shell.send({ event: 'Progress', data: { chunkLength: 4096 } });
    await settle();
    expect(button('⬇ 0%')).toBeTruthy();
    shell.send({ event: 'Finished' });
    await settle();
    expect(button('⬇ 100%')).toBeTruthy();
  });

  it('a restart that fails after the install shows its text and offers the update again', async () => {
    const shell = fakeShell({
      checkUpdate: async () => offer,
      restart: async () => {
        throw 'restart failed';
      },
    });
    const { user } = await startPage(fakeApi({ unlocked: true }), shell);
    await user.click(button('⬆ Update'));
    await settle();
    expect(screen.getByRole('alert').textContent).toBe('Update fehlgeschlagen: restart failed');
    expect(button('⬆ Update').disabled).toBe(false);
  });
});
