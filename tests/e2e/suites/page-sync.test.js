import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { registerBrowser } from '../fixtures/browser_registration.js';
import { startServices } from '../fixtures/services_client.js';
import { launchApp } from '../lib/app.js';
import { button, createVault } from '../lib/flows.js';
import { Screen } from '../lib/screen.js';

const ANNA = { sub: 'tovim-7f3a9c21', name: 'Anna Müller' };

describe('sign-in and sync from the header', () => {
  let services;
  let app;
  let screen;
  let dir;
  let dataHome;
  before(async () => {
    services = await startServices();
    dir = mkdtempSync(path.join(os.tmpdir(), 'selkwarden-e2e-sync-'));
    const control = path.join(dir, 'browser.json');
    writeFileSync(
      control,
      JSON.stringify({ ca: services.ca, log: path.join(dir, 'browser.log'), login: 'anna' }),
    );
    // The browser stand-in is the default https handler in the application's own XDG folders.
    const { XDG_DATA_HOME, XDG_CONFIG_HOME } = registerBrowser(dir, control);
    dataHome = XDG_DATA_HOME;
    app = await launchApp({
      env: {
        XDG_DATA_HOME,
        XDG_CONFIG_HOME,
        SELKWARDEN_ISSUER: services.issuer,
        SELKWARDEN_API_BASE: services.apiBase,
      },
    });
    screen = new Screen(app.browser);
    await createVault(screen);
    for (const title of ['Bank', 'Mail']) {
      const saved = await app.invoke('save_item', {
        item: { id: '', kind: 'login', title, login: { username: 'anna' } },
      });
      assert.equal(saved.ok, true, JSON.stringify(saved));
    }
  });
  after(async () => {
    await app?.close();
    await services?.stop();
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  const sessionFile = () =>
    path.join(dataHome, 'com.tovimbraworks.selkwarden', 'sync_session.json');

  it('signs in through the browser, then syncs and shows the count', async () => {
    await screen.watchTexts();
    await screen.clickButton('☁ Mit TovimID anmelden');
    await screen.seen('Sync ✓ — 2 Einträge', { timeout: 60_000 });
    const chip = await screen.find('Text', `☁ ${ANNA.name}`);
    assert.equal(await chip.getAttribute('title'), 'Mit TovimID verbunden');
    await screen.find(...button('⟳ Sync'));
    // The list is loaded again after the sync: it shows the entries saved behind its back.
    await screen.find('Role', 'option', { name: /Bank/ });
    await screen.find('Role', 'option', { name: /Mail/ });
    assert.equal(existsSync(sessionFile()), true);
    const stored = await services.vault(ANNA.sub);
    assert.ok(stored?.revision >= 1, `the vault reached the service: ${JSON.stringify(stored)}`);
  });

  it('syncs again with "⟳ Sync"', async () => {
    const before = (await services.vault(ANNA.sub)).revision;
    // The same text again would not redraw a toast that still shows: let the first one go.
    await screen.waitGone('Text', 'Sync ✓ — 2 Einträge', {}, { timeout: 5000 });
    await screen.watchTexts();
    await screen.clickButton('⟳ Sync');
    await screen.seen('Sync ✓ — 2 Einträge', { timeout: 30_000 });
    assert.ok((await services.vault(ANNA.sub)).revision >= before);
  });

  it('"Trennen" removes the sign-in and keeps the vault', async () => {
    await screen.watchTexts();
    await screen.clickButton('Trennen');
    await screen.seen('TovimID getrennt');
    await screen.find(...button('☁ Mit TovimID anmelden'));
    assert.equal(existsSync(sessionFile()), false);
    assert.deepEqual(
      (await app.invoke('list_items')).value.map((r) => r.title),
      ['Bank', 'Mail'],
    );
  });
});
