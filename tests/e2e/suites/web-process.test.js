import assert from 'node:assert/strict';
import { before, describe, it } from 'node:test';
import { appWindows, waitFor, webProcessPids } from '../lib/app.js';
import { captureWindow } from '../lib/desktop.js';
import { createVault, heading, lock, waitForAppScreen } from '../lib/flows.js';
import { Screen } from '../lib/screen.js';
import { useApp } from '../lib/suite.js';

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Kills the page's web process as the system does when memory runs out, and waits for the
// application to start a new one; answers its pid.
async function killWebProcess(app) {
  const [lost] = await waitFor(() => webProcessPids(app).length === 1 && webProcessPids(app), {
    what: 'one web process',
  });
  process.kill(lost, 'SIGKILL');
  return lost;
}

const newWebProcess = (app, lost) =>
  waitFor(
    () => {
      const pids = webProcessPids(app).filter((pid) => pid !== lost);
      return pids.length === 1 && pids[0];
    },
    { timeout: 10_000, what: 'a new web process' },
  );

// How much of a picture of the window is the page's dark background.
function darkShare(picture) {
  let dark = 0;
  let all = 0;
  for (let y = 0; y < picture.height; y += 4) {
    for (let x = 0; x < picture.width; x += 4) {
      const [r, g, b] = picture.pixel(x, y);
      if (r < 60 && g < 60 && b < 70) dark++;
      all++;
    }
  }
  return dark / all;
}

// WebDriver ends its session when the page's process dies; the tests attach a new one to the
// same running application to see what its page does afterwards. Drawn as a release build draws,
// so that the window's pixels are what it shows.
describe('a lost web process', () => {
  const { app } = useApp({ attached: true, env: { SELKWARDEN_TEST_COMPOSITING: 'off' } });
  before(async () => {
    await createVault(new Screen(await app.connect()));
  });

  const cases = [
    {
      what: 'an open vault comes back on the app screen',
      prepare: async () => {},
      shown: (screen) => waitForAppScreen(screen, 10_000),
    },
    {
      what: 'a locked vault comes back on the unlock screen',
      prepare: (screen) => lock(screen),
      shown: (screen) => screen.find(...heading('Entsperren'), { timeout: 10_000 }),
    },
  ];
  for (const { what, prepare, shown } of cases) {
    it(what, async () => {
      await prepare(new Screen(await app.connect()));
      await newWebProcess(app, await killWebProcess(app));
      await shown(new Screen(await app.connect()));
      // The page answers again, through the bridge to the back end.
      assert.deepEqual(await app.invoke('vault_exists'), { ok: true, value: true });
    });
  }
});

describe('a web process lost again and again', () => {
  const { app } = useApp({ attached: true, env: { SELKWARDEN_TEST_COMPOSITING: 'off' } });
  let window;
  before(() => {
    [window] = appWindows();
  });

  it('is replaced three times in a minute; then the window shows a message', async () => {
    for (let reload = 1; reload <= 3; reload++) {
      await app.connect();
      assert.deepEqual(
        await app.invoke('vault_exists'),
        { ok: true, value: false },
        `page ${reload}`,
      );
      await newWebProcess(app, await killWebProcess(app));
    }
    await app.connect();
    await killWebProcess(app);
    // The light message in place of the dark page, and no page process any more.
    await waitFor(() => darkShare(captureWindow(window.id)) < 0.05, {
      timeout: 10_000,
      what: 'the message in place of the page',
    });
    await sleep(1000);
    assert.deepEqual(webProcessPids(app), []);
  });
});
