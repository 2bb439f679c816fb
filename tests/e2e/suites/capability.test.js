import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { waitFor } from '../lib/app.js';
import { useApp } from '../lib/suite.js';

// The sandbox's default handler for http(s), mailto and tel only writes the URL down
// (lib/app.js), so an allowed URL is really handed over and nothing is launched.
describe('the capability check of shell commands', () => {
  const { app } = useApp();

  const refused = [
    {
      what: 'a command the capability does not grant',
      name: 'plugin:opener|open_path',
      args: { path: '/etc/hostname' },
    },
    {
      what: 'a group the capability does not know',
      name: 'plugin:fs|read_text_file',
      args: { path: '/etc/hostname' },
    },
    { what: 'a file: URL', name: 'plugin:opener|open_url', args: { url: 'file:///etc/hostname' } },
    {
      what: 'a URL of another scheme',
      name: 'plugin:opener|open_url',
      args: { url: 'javascript:alert(1)' },
    },
    {
      what: 'a URL without a scheme',
      name: 'plugin:opener|open_url',
      args: { url: 'example.com' },
    },
    { what: 'an open_url without a URL', name: 'plugin:opener|open_url', args: {} },
  ];
  for (const c of refused) {
    it(`refuses ${c.what} with a text`, async () => {
      const answer = await app.invoke(c.name, c.args);
      assert.equal(answer.ok, false, JSON.stringify(answer));
      assert.equal(answer.type, 'string');
      assert.notEqual(answer.rejection, '');
      // A refusal is the shell's, not the application's "not found".
      assert.notEqual(answer.rejection, `Command ${c.name} not found`);
    });
  }

  it('opens nothing for refused URLs', () => {
    assert.deepEqual(app.openedUrls(), []);
  });

  it('hands an https and a mailto URL to the default handler', async () => {
    const urls = ['https://127.0.0.1:9/selkwarden-e2e?q=1&r=2', 'mailto:e2e@example.invalid'];
    for (const url of urls) {
      assert.deepEqual(await app.invoke('plugin:opener|open_url', { url }), {
        ok: true,
        value: null,
      });
    }
    await waitFor(() => app.openedUrls().length >= urls.length, { what: 'both URLs recorded' });
    assert.deepEqual(app.openedUrls().sort(), [...urls].sort());
  });

  it('answers a granted command the shell does not provide with a text', async () => {
    const answer = await app.invoke('plugin:tray|new', {});
    assert.equal(answer.ok, false, JSON.stringify(answer));
    assert.equal(answer.type, 'string');
    assert.notEqual(answer.rejection, 'Command plugin:tray|new not found');
  });
});
