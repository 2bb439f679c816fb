import assert from 'node:assert/strict';
import { before, describe, it } from 'node:test';
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { appWindows, shownTopLevelWindows, sizeHints, waitFor, windowClass } from '../lib/app.js';
import { captureWindow } from '../lib/desktop.js';
import { useApp } from '../lib/suite.js';

const contentSize = (app) =>
  app.browser.execute(() => ({ width: innerWidth, height: innerHeight }));

async function resizeTo(app, width, height, expected) {
  await app.browser.setWindowRect(null, null, width, height);
  return waitFor(
    async () => {
      const size = await contentSize(app);
      return size.width === expected.width && size.height === expected.height && size;
    },
    {
      what: `content area ${expected.width}x${expected.height} after asking for ${width}x${height}`,
    },
  );
}

// Sizes are logical pixels: at a scale of 2 the X window is twice as large, the page is not.
for (const scale of [1, 2]) {
  describe(`the window "main" at GDK_SCALE=${scale}`, () => {
    const { app } = useApp({ env: { GDK_SCALE: String(scale) } });

    it('opens titled "Selkwarden" with a 1040x720 content area', async () => {
      assert.equal(await app.browser.getTitle(), 'Selkwarden');
      assert.deepEqual(await contentSize(app), { width: 1040, height: 720 });

      const windows = appWindows();
      assert.equal(
        windows.length,
        1,
        `one shown window titled Selkwarden: ${JSON.stringify(shownTopLevelWindows())}`,
      );
      assert.deepEqual([windows[0].width, windows[0].height], [1040 * scale, 720 * scale]);
      // The installed desktop entry's StartupWMClass and executable name: how a desktop finds
      // the window's icon and name.
      assert.deepEqual(windowClass(windows[0].id), {
        instance: 'selkwarden',
        className: 'Selkwarden',
      });
      // A GtkApplication's window would carry the application id, and GTK 3 would send that id
      // as the Wayland app_id instead of the executable's name: a Wayland desktop would then look
      // for com.tovimbraworks.selkwarden.desktop.
      const applicationId = execFileSync('xprop', ['-id', windows[0].id, '_GTK_APPLICATION_ID'], {
        encoding: 'utf8',
        timeout: 5000,
      });
      assert.match(applicationId, /not found|no such atom/);
    });

    it('cannot be made smaller than 880x560 and has no upper limit', async () => {
      const [window] = appWindows();
      // A window manager enforces these hints when the user drags the border.
      assert.deepEqual(sizeHints(window.id), {
        minimum: { width: 880 * scale, height: 560 * scale },
        maximum: null,
      });

      await resizeTo(app, 600, 400, { width: 880, height: 560 });
      await resizeTo(app, 700, 900, { width: 880, height: 900 });
      await resizeTo(app, 1700, 1100, { width: 1700, height: 1100 });
    });
  });
}

describe('the start page served from the embedded assets', () => {
  const { app } = useApp();

  // Status and Content-Type of a path, fetched by the page from its own origin.
  const fetchFromPage = (paths) =>
    app.browser.executeAsync((paths, done) => {
      Promise.all(
        paths.map((p) =>
          fetch(p).then(async (r) => ({
            path: p,
            status: r.status,
            type: r.headers.get('Content-Type'),
            text: p.endsWith('.html') ? await r.text() : '',
          })),
        ),
      ).then(done, (e) => done([{ failed: String(e) }]));
    }, paths);

  it('is index.html in German, titled "Selkwarden"', async () => {
    const [page] = await fetchFromPage(['/index.html']);
    assert.equal(page.status, 200);
    assert.match(page.type, /^text\/html/);
    assert.match(page.text, /<html lang="de"/);
    assert.match(page.text, /<title>Selkwarden<\/title>/);
    assert.equal(await app.browser.execute(() => document.documentElement.lang), 'de');
  });

  it('serves every file the start page names with its type, and 404 for others', async () => {
    const named = await app.browser.execute(() =>
      [...document.querySelectorAll('script[src], link[href]')].map(
        (e) => new URL(e.getAttribute('src') ?? e.getAttribute('href'), location.href).pathname,
      ),
    );
    assert.ok(
      named.some((p) => p.endsWith('.js')),
      `a script among ${named}`,
    );
    const expectedType = (p) =>
      p.endsWith('.js')
        ? /javascript/
        : p.endsWith('.css')
          ? /^text\/css/
          : p.endsWith('.png')
            ? /^image\/png/
            : /./;
    for (const file of await fetchFromPage(named)) {
      assert.equal(file.status, 200, file.path);
      assert.match(file.type ?? '', expectedType(file.path), file.path);
    }
    const missing = await fetchFromPage(['/no-such-file.js', '/index.htm']);
    assert.deepEqual(
      missing.map((m) => m.status),
      [404, 404],
    );
  });
});

// How much of a picture of the start page is its dark background, its light text and its
// violet button; an undrawn view is all one light grey.
function startPageColours(picture) {
  let dark = 0;
  let light = 0;
  let violet = 0;
  for (let y = 0; y < picture.height; y += 2) {
    for (let x = 0; x < picture.width; x += 2) {
      const [r, g, b] = picture.pixel(x, y);
      if (r < 60 && g < 60 && b < 70) dark++;
      else if (r > 180 && g > 180 && b > 180) light++;
      else if (b > 200 && r > 80 && r < 160 && g < 120) violet++;
    }
  }
  const all = Math.ceil(picture.width / 2) * Math.ceil(picture.height / 2);
  return { dark: dark / all, light: light / all, violet: violet / all };
}

const drawn = (c) => c.dark > 0.5 && c.light > 0.002 && c.violet > 0.005;

// Release builds draw without compositing and without GL; test builds keep compositing for
// WebDriver's screenshots, so this drawing is checked on the window's own pixels.
describe('the window drawn without compositing, as a release build draws it', () => {
  useApp({ env: { SELKWARDEN_TEST_COMPOSITING: 'off' } });
  let window;
  before(() => {
    [window] = appWindows();
  });

  it('shows the start page: dark background, light text, violet button', async () => {
    const colours = await waitFor(
      () => {
        const found = startPageColours(captureWindow(window.id));
        return drawn(found) && found;
      },
      { timeout: 20_000, interval: 250, what: 'the start page in the window' },
    );
    assert.ok(drawn(colours), JSON.stringify(colours));
  });

  it('loads no GL driver into its own process', () => {
    const property = execFileSync('xprop', ['-id', window.id, '_NET_WM_PID'], {
      encoding: 'utf8',
      timeout: 5000,
    });
    const pid = Number(property.match(/= (\d+)/)?.[1]);
    assert.ok(pid > 0, property);
    const loaded = readFileSync(`/proc/${pid}/maps`, 'utf8')
      .split('\n')
      .map((line) => line.split(/\s+/)[5] ?? '')
      .filter((file) => /(_dri\.so|libLLVM|libEGL_mesa|libGLX_mesa)/.test(file));
    assert.deepEqual([...new Set(loaded)], []);
  });
});
