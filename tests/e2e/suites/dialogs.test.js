import assert from 'node:assert/strict';
import { before, describe, it } from 'node:test';
import { appWindows, shownTopLevelWindows, waitFor } from '../lib/app.js';
import { clickAt, pressKeys, windowOrigin, windowProperty } from '../lib/desktop.js';
import { createVault, field, heading } from '../lib/flows.js';
import { Screen } from '../lib/screen.js';
import { useApp } from '../lib/suite.js';

// The page's confirmation while no WebDriver session drives the window: the application's own
// dialog, a window of its own. The test clicks and presses keys as a person does, and attaches
// WebDriver again afterwards to see what the page did.
describe('the confirmation dialog without automation', () => {
  const { app } = useApp({ attached: true });
  let main;
  let deleteButton;
  before(async () => {
    const screen = new Screen(await app.connect());
    await createVault(screen);
    await screen.clickButton('＋ Login');
    await screen.fill(...field('Titel'), 'Altes Konto');
    await screen.clickButton('Speichern');
    await screen.find(...heading('🔑 Altes Konto'));
    [main] = appWindows();
    const origin = windowOrigin(main.id);
    const rect = await app.browser.execute(
      (e) => e.getBoundingClientRect().toJSON(),
      await screen.button('Löschen'),
    );
    deleteButton = {
      x: Math.round(origin.x + rect.x + rect.width / 2),
      y: Math.round(origin.y + rect.y + rect.height / 2),
    };
    await app.disconnect();
  });

  const windowId = (text) => Number(text.match(/(0x[0-9a-f]+)\s*$/i)?.[1]);
  const dialogs = () => shownTopLevelWindows().filter((w) => w.id !== main.id);

  // Clicks "Löschen", checks the dialog that opens, answers it with `key` and waits until it
  // is gone; then attaches WebDriver and answers the entries' titles.
  async function answerWith(key) {
    clickAt(deleteButton.x, deleteButton.y);
    const [dialog] = await waitFor(() => dialogs().length === 1 && dialogs(), {
      what: 'the dialog window',
    });
    assert.equal(dialog.name, 'Selkwarden');
    assert.equal(windowId(windowProperty(dialog.id, 'WM_TRANSIENT_FOR')), Number(main.id));
    assert.match(windowProperty(dialog.id, '_NET_WM_STATE'), /_NET_WM_STATE_MODAL/);
    assert.match(windowProperty(dialog.id, '_NET_WM_WINDOW_TYPE'), /_NET_WM_WINDOW_TYPE_DIALOG/);
    pressKeys(key);
    await waitFor(() => dialogs().length === 0, { what: 'the dialog closed' });
    await app.connect();
    const titles = (await app.invoke('list_items')).value.map((row) => row.title);
    return { titles, screen: new Screen(app.browser) };
  }

  it('keeps the entry when the dialog is declined with Escape', async () => {
    const { titles, screen } = await answerWith('Escape');
    assert.deepEqual(titles, ['Altes Konto']);
    await screen.find(...heading('🔑 Altes Konto'));
    await app.disconnect();
  });

  it('deletes the entry when the dialog is accepted with Return', async () => {
    const { titles, screen } = await answerWith('Return');
    assert.deepEqual(titles, []);
    await screen.find('Text', 'Wähle links einen Eintrag oder lege einen neuen an.');
  });
});
