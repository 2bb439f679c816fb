import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { after, describe, it } from 'node:test';
import { launchWithNewVault } from '../lib/flows.js';
import { makePackage, publish } from '../lib/updates.js';

describe('the update button in the header', () => {
  let app;
  after(async () => {
    await app?.close();
  });

  it('downloads with a rising percentage, installs and restarts into the new version', async () => {
    // The new version only notes that it was started, and with which arguments.
    const pkg = makePackage('0.3.0', 1_200_000, {
      run: 'printf "%s\\n" "started" "$@" > "$HOME/restarted-0.3.0"',
    });
    const { release } = await publish({ version: '0.3.0', packageBytes: pkg, held: true });
    let screen;
    ({ app, screen } = await launchWithNewVault());
    const marker = path.join(app.dirs.home, 'restarted-0.3.0');

    const offer = await screen.button('⬆ Update', { timeout: 15_000 });
    assert.equal(await offer.getAttribute('title'), 'Update auf v0.3.0 installieren');
    await screen.clickButton('⬆ Update');

    // Until the restart ends this window, the button shows the download's progress. The server
    // holds the download half way until a percentage between 0 and 100 has been seen.
    const seen = [];
    const percent = (label) => Number(label.match(/^⬇ (\d+)%$/)[1]);
    let released = false;
    const deadline = Date.now() + 60_000;
    while (!existsSync(marker) && Date.now() < deadline) {
      let shown;
      try {
        const [button] = await screen.queryAll('Role', 'button', { name: /^⬇ \d+%$/ });
        if (button) {
          const el = await app.browser.$(button);
          shown = { label: await el.getText(), enabled: await el.isEnabled() };
        }
      } catch {
        break; // the window is gone: the application restarts
      }
      if (shown && shown.label !== seen.at(-1)?.label) seen.push(shown);
      if (!released && shown && percent(shown.label) > 0 && percent(shown.label) < 100) {
        await release();
        released = true;
      }
    }
    await screen.until(() => existsSync(marker), { timeout: 15_000, what: 'the restart' });

    const percents = seen.map((s) => percent(s.label));
    assert.ok(
      percents.some((p) => p > 0 && p < 100),
      `a percentage between 0 and 100 was shown: ${percents}`,
    );
    assert.deepEqual(
      percents,
      [...percents].sort((a, b) => a - b),
      'the percentage only rises',
    );
    assert.ok(
      percents.every((p) => p <= 100),
      `${percents}`,
    );
    assert.ok(
      seen.every((s) => !s.enabled),
      'the button is disabled while it installs',
    );
    assert.ok(readFileSync(app.executable).equals(pkg), 'the new version is installed');
    assert.deepEqual(readFileSync(marker, 'utf8').split('\n').filter(Boolean), ['started']);
  });
});
