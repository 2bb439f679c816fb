import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { launchApp } from '../lib/app.js';
import { screenshot } from '../lib/desktop.js';
import {
  MASTER_PASSWORD,
  byPlaceholder,
  button,
  heading,
  lock,
  waitForAppScreen,
} from '../lib/flows.js';
import { Screen } from '../lib/screen.js';

describe('creating and unlocking a vault in the window', () => {
  let app;
  let screen;
  before(async () => {
    app = await launchApp();
    screen = new Screen(app.browser);
  });
  after(async () => {
    await app?.close();
  });

  const vaultFile = () => path.join(app.dirs.data, 'com.tovimbraworks.selkwarden', 'vault.kelvra');
  const errorShown = (text) => screen.find('Text', text);

  it('refuses a short password, then a differing repeat, and creates the vault', async () => {
    await screen.find(...heading('Vault einrichten'), { timeout: 20_000 });
    assert.equal(existsSync(vaultFile()), false);

    // Seven characters: the length is tested before the repeat is compared.
    await screen.fill(...byPlaceholder('Master-Passwort'), 'kurz123');
    await screen.fill(...byPlaceholder('Master-Passwort wiederholen'), 'anders');
    await screen.clickButton('Vault erstellen');
    await errorShown('Master-Passwort: mindestens 8 Zeichen.');

    await screen.fill(...byPlaceholder('Master-Passwort'), MASTER_PASSWORD);
    await screen.fill(...byPlaceholder('Master-Passwort wiederholen'), `${MASTER_PASSWORD}x`);
    // Enter in the first field does nothing; in the repeat field it submits.
    await screen.press(...byPlaceholder('Master-Passwort'), '\uE007');
    assert.equal(await screen.exists('Text', 'Die Passwörter stimmen nicht überein.'), false);
    await screen.press(...byPlaceholder('Master-Passwort wiederholen'), '\uE007');
    await errorShown('Die Passwörter stimmen nicht überein.');
    await screenshot(app.browser, 'create');
    assert.equal(existsSync(vaultFile()), false, 'no vault after a refusal');

    await screen.fill(...byPlaceholder('Master-Passwort wiederholen'), MASTER_PASSWORD);
    await screen.clickButton('Vault erstellen');
    await waitForAppScreen(screen);
    await screen.find('Text', 'Noch keine Einträge.');
    assert.equal(existsSync(vaultFile()), true);
  });

  it('keeps a wrong password in the field with the back end’s text, then unlocks', async () => {
    await lock(screen);
    await screen.fill(...byPlaceholder('Master-Passwort'), 'daneben-getippt');
    await screen.clickButton('Entsperren');
    await errorShown('Falsches Master-Passwort.');
    assert.equal(await screen.value(...byPlaceholder('Master-Passwort')), 'daneben-getippt');
    await screenshot(app.browser, 'unlock');

    await screen.fill(...byPlaceholder('Master-Passwort'), MASTER_PASSWORD);
    await screen.press(...byPlaceholder('Master-Passwort'), '\uE007');
    await waitForAppScreen(screen);
    assert.equal(await screen.exists('Text', 'Falsches Master-Passwort.'), false);
  });

  it('starts on the unlock screen when the vault file exists', async () => {
    await app.browser.refresh();
    // The back end keeps the vault open across a reload: straight to the app screen.
    await waitForAppScreen(screen);
    await lock(screen);
    await app.browser.refresh();
    await screen.find(...heading('Entsperren'), { timeout: 20_000 });
    assert.equal(await screen.exists(...button('Vault erstellen')), false);
  });
});
