import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { button } from '../lib/flows.js';
import { startSignIn } from '../lib/sign_in.js';
import { useApp } from '../lib/suite.js';

const ANNA = { sub: 'tovim-7f3a9c21', name: 'Anna Müller' };

describe('sign-in and sync from the header', () => {
  let signIn;
  let services;
  let dataHome;
  before(async () => {
    signIn = await startSignIn('selkwarden-e2e-sync-');
    ({ services, dataHome } = signIn);
  });
  const { app, screen } = useApp(() => ({ env: signIn.env, newVault: true }));
  before(async () => {
    for (const title of ['Bank', 'Mail']) {
      const saved = await app.invoke('save_item', {
        item: { id: '', kind: 'login', title, login: { username: 'anna' } },
      });
      assert.equal(saved.ok, true, JSON.stringify(saved));
    }
  });
  after(async () => {
    await signIn?.stop();
  });

  const sessionFile = () =>
    path.join(dataHome, 'com.tovimbraworks.selkwarden', 'sync_session.json');

  it('signs in through the browser, then syncs and shows the count', async () => {
    await screen.watchTexts();
    await screen.clickButton('☁ Mit TovimID anmelden');
    await screen.seen('Sync ✓ — 2 Einträge', { timeout: 60_000 });
    // The browser was opened on the listener's start address alone, which sent it on to the
    // provider.
    const events = signIn.browserEvents();
    assert.match(events[0]?.url, /^http:\/\/127\.0\.0\.1:43117\/start\/[A-Za-z0-9_-]{22,}$/);
    const [start] = events.filter((e) => e.event === 'step');
    assert.equal(start.url, events[0].url);
    assert.equal(start.status, 303);
    assert.ok(start.location.startsWith(`${services.issuer}/authorize?`), start.location);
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
