import assert from 'node:assert/strict';
import { readdirSync } from 'node:fs';
import path from 'node:path';
import { describe, it } from 'node:test';
import { useApp } from '../lib/suite.js';

// The vault file under the sandbox's data directory, wherever the application identifier puts it.
function vaultFiles(dataHome) {
  return readdirSync(dataHome, { recursive: true })
    .filter((p) => path.basename(p) === 'vault.kelvra')
    .map((p) => path.join(dataHome, p));
}

describe('the command bridge', () => {
  const { app } = useApp();

  const cases = [
    { what: 'a JSON answer', name: 'vault_exists', args: {}, settles: { ok: true, value: false } },
    { what: 'a JSON answer', name: 'is_unlocked', args: {}, settles: { ok: true, value: false } },
    {
      what: 'null for an empty result',
      name: 'lock_vault',
      args: {},
      settles: { ok: true, value: null },
    },
    {
      what: "the handler's error text",
      name: 'create_vault',
      args: { masterPassword: 'kurz' },
      settles: {
        ok: false,
        rejection: 'Master-Passwort muss mindestens 8 Zeichen haben.',
        type: 'string',
      },
    },
    {
      what: "the shell's argument error for a missing key",
      name: 'create_vault',
      args: { master_password: 'lang genug 123' },
      settles: {
        ok: false,
        rejection:
          'invalid args `masterPassword` for command `create_vault`: ' +
          'command create_vault missing required key masterPassword',
        type: 'string',
      },
    },
    {
      what: '"Command {} not found" for an unknown name',
      name: 'vault_Exists',
      args: {},
      settles: { ok: false, rejection: 'Command vault_Exists not found', type: 'string' },
    },
    {
      what: '"Command {} not found" with the name exactly as sent',
      name: 'no such command ✓',
      args: {},
      settles: { ok: false, rejection: 'Command no such command ✓ not found', type: 'string' },
    },
  ];
  for (const c of cases) {
    it(`${c.name} gives ${c.what}`, async () => {
      assert.deepEqual(await app.invoke(c.name, c.args), c.settles);
    });
  }

  it('takes texts whole: a NUL or a lone surrogate neither cuts nor passes', async () => {
    // Built in the page: WebDriver's own JSON would not carry a lone surrogate.
    const settled = await app.browser.executeAsync((done) => {
      const lone = String.fromCharCode(0xd800);
      const calls = [
        ['vault_exists\u0000zzz', {}],
        ['vault_exists' + lone, {}],
        ['unlock_vault', { masterPassword: 'geheim-' + lone + '-passwort' }],
        ['parse_otpauth', { uri: 'otpauth://totp/a\u0000b' }],
      ];
      Promise.all(
        calls.map(([name, args]) =>
          window.__selkwarden.invoke(name, args).then(
            (value) => ({ ok: true, value }),
            (rejection) => ({ ok: false, rejection }),
          ),
        ),
      ).then(done);
    });
    assert.deepEqual(settled, [
      { ok: false, rejection: 'Command vault_exists\u0000zzz not found' },
      { ok: false, rejection: 'malformed call: a text is not well-formed Unicode' },
      {
        ok: false,
        rejection:
          'invalid args `masterPassword` for command `unlock_vault`: ' +
          'unexpected end of hex escape at line 1 column 32',
      },
      { ok: false, rejection: 'ungültiges TOTP-Secret' },
    ]);
  });

  it('carries structured arguments and answers both ways as JSON', async () => {
    const answer = await app.invoke('generate_password', {
      length: 40,
      uppercase: true,
      digits: true,
      symbols: false,
    });
    assert.equal(answer.ok, true, JSON.stringify(answer));
    assert.equal(typeof answer.value, 'string');
    assert.match(answer.value, /^[A-Za-z0-9]{40}$/);
  });

  it('reaches the vault under the data directory it was started with', async () => {
    assert.deepEqual(vaultFiles(app.dirs.data), []);
    assert.deepEqual(await app.invoke('create_vault', { masterPassword: 'e2e-master-passwort' }), {
      ok: true,
      value: null,
    });
    assert.deepEqual(await app.invoke('vault_exists'), { ok: true, value: true });
    assert.deepEqual(await app.invoke('is_unlocked'), { ok: true, value: true });
    assert.equal(vaultFiles(app.dirs.data).length, 1);
    assert.deepEqual(await app.invoke('create_vault', { masterPassword: 'e2e-master-passwort' }), {
      ok: false,
      rejection: 'Es existiert bereits ein Vault.',
      type: 'string',
    });
  });
});
