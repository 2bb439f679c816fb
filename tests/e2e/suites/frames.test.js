import assert from 'node:assert/strict';
import http from 'node:http';
import { after, before, describe, it } from 'node:test';
import { waitFor } from '../lib/app.js';
import { useApp } from '../lib/suite.js';

// What a frame of another origin would do with the bridge if it got to run: ask for every entry
// and report the answer to the top page.
const FRAME_SCRIPT = `
  const port = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.selkwarden;
  const report = (what) => parent.postMessage({ frame: location.protocol, what }, '*');
  report('loaded');
  if (port) {
    for (const message of [{ cmd: 'list_items', payload: 'json', data: '{}' },
                           JSON.stringify({ cmd: 'list_items', payload: 'json', data: '{}' })])
      port.postMessage(message).then((answer) => report(answer), (e) => report(String(e)));
  }`;

// A remote page, served by the test, that records every request it gets.
async function startRemote() {
  const requests = [];
  const server = http.createServer((req, res) => {
    requests.push(req.url);
    res.writeHead(200, { 'Content-Type': 'text/html' });
    res.end(`<!doctype html><title>remote</title><script>${FRAME_SCRIPT}</script>`);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { server, requests, base: `http://127.0.0.1:${server.address().port}` };
}

describe('frames and pages of another origin', () => {
  const { app } = useApp();
  let remote;
  before(async () => {
    remote = await startRemote();
    assert.deepEqual(await app.invoke('create_vault', { masterPassword: 'e2e-master-passwort' }), {
      ok: true,
      value: null,
    });
    const saved = await app.invoke('save_item', {
      item: { id: 't', kind: 'totp', title: 'Bank', totp: { secret: 'GEZDGNBVGY3TQOJQ' } },
    });
    assert.deepEqual(saved, { ok: true, value: 't' });
  });
  after(() => {
    remote?.server.close();
  });

  it('neither load nor get an answer, while the page reaches its commands', async () => {
    const seen = await app.browser.executeAsync(
      (remoteUrl, frameScript, done) => {
        const reports = [];
        const violations = [];
        addEventListener('message', (e) => reports.push(e.data));
        document.addEventListener('securitypolicyviolation', (e) =>
          violations.push(e.effectiveDirective),
        );
        const frames = [
          remoteUrl,
          'data:text/html,' + encodeURIComponent(`<script>${frameScript}</script>`),
        ].map((src) => {
          const frame = document.createElement('iframe');
          frame.src = src;
          document.body.appendChild(frame);
          return frame;
        });
        const srcdoc = document.createElement('iframe');
        srcdoc.srcdoc = `<script>${frameScript}</script>`;
        document.body.appendChild(srcdoc);
        frames.push(srcdoc);
        // Time enough for a local load and an answer of the bridge.
        setTimeout(() => {
          const urls = frames.map((f) => {
            try {
              return f.contentWindow.location.href;
            } catch {
              return 'inaccessible';
            }
          });
          for (const f of frames) f.remove();
          done({ reports, violations, urls });
        }, 3000);
      },
      `${remote.base}/frame.html`,
      FRAME_SCRIPT,
    );
    assert.deepEqual(seen.reports, [], JSON.stringify(seen));
    assert.deepEqual(remote.requests, []);
    assert.ok(seen.violations.includes('frame-src'), JSON.stringify(seen));
    assert.deepEqual(await app.invoke('list_items'), {
      ok: true,
      value: [
        { id: 't', kind: 'totp', title: 'Bank', subtitle: '', favorite: false, has_totp: true },
      ],
    });
  });

  it('the bridge answers no message that lacks the top page script', async () => {
    // What a frame's script could send: the port itself, without the bridge script's secret.
    const answers = await app.browser.executeAsync((done) => {
      const port = window.webkit.messageHandlers.selkwarden;
      const messages = [
        { cmd: 'list_items', payload: 'json', data: '{}' },
        { token: 'f'.repeat(32), cmd: 'list_items', payload: 'json', data: '{}' },
        JSON.stringify({ cmd: 'list_items', payload: 'json', data: '{}' }),
      ];
      Promise.all(messages.map((m) => port.postMessage(m).catch((e) => String(e)))).then(done);
    });
    assert.deepEqual(answers, [
      [false, "Command refused: not from the application's page"],
      [false, "Command refused: not from the application's page"],
      [false, 'malformed call'],
    ]);
  });

  it('scripts run only from the application itself', async () => {
    const seen = await app.browser.executeAsync((done) => {
      const violations = [];
      document.addEventListener('securitypolicyviolation', (e) =>
        violations.push(e.effectiveDirective),
      );
      const script = document.createElement('script');
      script.textContent = 'window.__inlineRan = true;';
      document.body.appendChild(script);
      setTimeout(() => done({ ran: window.__inlineRan === true, violations }), 500);
    });
    assert.deepEqual(seen, { ran: false, violations: ['script-src-elem'] });
  });

  it('the view opens no new window and leaves its page for no other address', async () => {
    const opened = await app.browser.execute((url) => {
      const w = window.open(url, '_blank');
      const link = document.createElement('a');
      link.href = url;
      link.target = '_blank';
      document.body.appendChild(link);
      link.click();
      link.remove();
      return w === null;
    }, `${remote.base}/window.html`);
    assert.equal(opened, true);
    assert.equal((await app.browser.getWindowHandles()).length, 1);

    // A refused load never completes: do not wait the whole page-load time for it.
    await app.browser.setTimeout({ pageLoad: 3000 });
    for (const address of [`${remote.base}/top.html`, 'data:text/html,<title>data</title>']) {
      await app.browser.url(address).catch(() => {});
      assert.equal(await app.browser.getTitle(), 'Selkwarden', address);
      assert.match(await app.browser.getUrl(), /^app:\/\/localhost\//, address);
    }
    await app.browser.setTimeout({ pageLoad: 20_000 });
    await app.browser.execute((url) => {
      location.href = url;
    }, `${remote.base}/assigned.html`);
    await waitFor(async () => (await app.browser.getTitle()) === 'Selkwarden', {
      what: 'the start page still shown',
    });
    assert.deepEqual(remote.requests, []);
    assert.deepEqual(await app.invoke('vault_exists'), { ok: true, value: true });
  });
});
