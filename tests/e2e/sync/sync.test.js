// One sync run at a time through bridge-probe's sync_now against the test vault service, with
// sessions holding real tokens of the test provider.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { describe, test } from 'node:test';

import { ANNA_SUB, PASSWORD, titlesOf, useTestServices, vaultWith } from './probe.js';

const { services, sandbox, machine, remoteVault } = useTestServices();
const syncRequests = async () => (await services.requests()).filter((r) => r.server === 'sync');
const fileRevision = (text) => JSON.parse(text).revision;
const noSecrets = (text, tokens) => {
  for (const value of [tokens.access_token, tokens.refresh_token, PASSWORD]) {
    if (value) assert.ok(!text.includes(value), 'no secret in an error text');
  }
};

describe('sync against the service', () => {
  test('an account without a vault: the local text goes up unchanged, nothing local changes', async () => {
    const { local, probe, tokens } = await machine(['a', 'b']);
    const fileBefore = fs.readFileSync(local.vaultFile, 'utf8');
    assert.deepEqual(await probe.ok('sync_now'), { revision: 1, item_count: 2 });

    const puts = (await syncRequests()).filter((r) => r.method === 'PUT');
    assert.equal(puts.length, 1);
    const body = JSON.parse(puts[0].body);
    assert.deepEqual(Object.keys(body), ['base_revision', 'blob', 'device']);
    assert.equal(body.base_revision, 0);
    assert.equal(body.device, 'desktop');
    // The serialised open vault: one save ahead of the file, which stays as it was.
    assert.equal(fileRevision(body.blob), fileRevision(fileBefore) + 1);
    assert.equal(fs.readFileSync(local.vaultFile, 'utf8'), fileBefore);
    assert.equal((await services.vault(ANNA_SUB)).blob, body.blob);
    assert.equal(JSON.parse(local.readSession()).last_revision, 1);
    assert.equal(JSON.parse(local.readSession()).access_token, tokens.access_token);
    assert.deepEqual(await probe.ok('sync_status'), {
      connected: true,
      name: 'Anna Müller',
      sub: ANNA_SUB,
      last_revision: 1,
    });
  });

  test('merge: newer entries win by updated_at, both sides’ entries end up in file and open vault', async () => {
    const remote = await remoteVault(['shared-old-local', 'shared-new-local', 'remote-only'], {
      now: '2000',
    });
    const local = sandbox();
    await local.signedIn('anna');
    const probe = local.probe(['--now', '3000']);
    await probe.ok('create_vault', { masterPassword: PASSWORD });
    await probe.ok('save_item', {
      item: { id: 'shared-new-local', kind: 'note', title: 'lokal neuer' },
    });
    await probe.ok('save_item', { item: { id: 'local-only', kind: 'note', title: 'local-only' } });
    const old = local.probe(['--now', '1500']);
    await probe.ok('lock_vault');
    await old.ok('unlock_vault', { masterPassword: PASSWORD });
    await old.ok('save_item', {
      item: { id: 'shared-old-local', kind: 'note', title: 'lokal älter' },
    });
    await old.close();
    await probe.ok('unlock_vault', { masterPassword: PASSWORD });

    assert.deepEqual(await probe.ok('sync_now'), { revision: 6, item_count: 4 });
    const stored = await services.vault(ANNA_SUB);
    assert.equal(fs.readFileSync(local.vaultFile, 'utf8'), stored.blob);
    assert.equal(fileRevision(stored.blob), fileRevision(remote) + 1);
    const titles = titlesOf(await probe.ok('list_items'));
    assert.deepEqual(titles, ['local-only', 'lokal neuer', 'remote-only', 'shared-old-local']);
    await probe.ok('lock_vault');
    await probe.ok('unlock_vault', { masterPassword: PASSWORD });
    assert.deepEqual(titlesOf(await probe.ok('list_items')), titles);
    assert.equal(JSON.parse(local.readSession()).last_revision, 6);
  });

  test('conflicts: three are retried from the download, the fourth ends the run', async () => {
    for (const [conflicts, expected] of [
      [3, { ok: true }],
      [4, { err: 'Sync-Konflikt — bitte erneut versuchen.' }],
    ]) {
      await services.reset();
      await remoteVault(['remote']);
      const { local, probe } = await machine(['local']);
      const fileBefore = fs.readFileSync(local.vaultFile, 'utf8');
      await services.fault({
        server: 'sync',
        method: 'PUT',
        foreignUpload: true,
        times: conflicts,
      });
      const answer = await probe.call('sync_now');
      const log = await syncRequests();
      assert.equal(log.filter((r) => r.method === 'GET' && r.path === '/vault/v1/blob').length, 4);
      assert.equal(log.filter((r) => r.method === 'PUT').length, 4);
      if (expected.ok) {
        assert.deepEqual(answer.ok, { revision: 5 + conflicts + 1, item_count: 2 });
      } else {
        assert.equal(answer.err, expected.err);
        assert.equal(fs.readFileSync(local.vaultFile, 'utf8'), fileBefore);
      }
    }
  });

  test('a first upload answered 409 is not retried', async () => {
    const { probe } = await machine(['a']);
    await services.fault({ server: 'sync', method: 'PUT', foreignUpload: true });
    assert.equal(await probe.err('sync_now'), 'Unerwarteter Konflikt beim Erst-Upload.');
    assert.equal((await syncRequests()).filter((r) => r.method === 'PUT').length, 1);
  });

  test('an expired token is refreshed once; the rotated refresh token is stored', async () => {
    for (const ttl of [3600, 10]) {
      await services.reset();
      await services.settings({ accessTokenTtl: ttl });
      const { local, probe, tokens } = await machine(['a'], {
        expires_at: Math.floor(Date.now() / 1000),
        last_revision: 3,
      });
      const before = Math.floor(Date.now() / 1000);
      await probe.ok('sync_now');
      const afterwards = Math.floor(Date.now() / 1000);
      const session = JSON.parse(local.readSession());
      assert.notEqual(session.access_token, tokens.access_token);
      assert.notEqual(session.refresh_token, tokens.refresh_token);
      assert.ok(
        session.expires_at >= before + ttl - 30 && session.expires_at <= afterwards + ttl - 30,
      );
      assert.equal(session.last_revision, 1);
      const refreshes = (await services.events()).filter((e) => e.grant_type === 'refresh_token');
      assert.deepEqual(
        refreshes.map((e) => e.event),
        ['grant.success'],
      );
      const tokensUsed = new Set((await syncRequests()).map((r) => r.token));
      assert.equal(tokensUsed.size, 1);
    }
  });

  test('a token the provider ends before the session expects it: one refresh, the request again', async () => {
    // As with the computer's clock behind the provider's: the session still counts it valid.
    await services.settings({ accessTokenTtl: 1 });
    const local = sandbox();
    const tokens = await local.signedIn('anna', { expires_at: 4102444800 });
    // Issued by now, so the provider counts it expired one second on (it counts whole seconds).
    const issuedBy = Date.now();
    await services.settings({ accessTokenTtl: 3600 });
    const probe = await vaultWith(local, ['a']);
    const left = issuedBy + 1100 - Date.now();
    if (left > 0) await new Promise((resolve) => setTimeout(resolve, left));

    assert.deepEqual(await probe.ok('sync_now'), { revision: 1, item_count: 1 });
    const log = await syncRequests();
    assert.deepEqual(
      log.map((r) => [r.method, r.path, r.status]),
      [
        ['GET', '/vault/v1/meta', 401],
        ['GET', '/vault/v1/meta', 200],
        ['PUT', '/vault/v1/blob', 200],
      ],
    );
    assert.notEqual(log[0].token, log[1].token);
    assert.equal(log[1].token, log[2].token);
    const refreshes = (await services.events()).filter((e) => e.grant_type === 'refresh_token');
    assert.deepEqual(
      refreshes.map((e) => e.event),
      ['grant.success'],
    );
    const session = JSON.parse(local.readSession());
    assert.notEqual(session.access_token, tokens.access_token);
    assert.notEqual(session.refresh_token, tokens.refresh_token);
    assert.equal(session.last_revision, 1);
    assert.ok(session.expires_at <= Math.floor(Date.now() / 1000) + 3570);

    // Refused again after the refresh: the request's own text, and no second refresh.
    await services.fault({
      server: 'sync',
      path: '/vault/v1/meta',
      status: 401,
      json: { error: 'invalid_token' },
      times: 2,
    });
    assert.equal(await probe.err('sync_now'), 'meta (401 Unauthorized)');
    const metas = (await syncRequests()).filter((r) => r.path === '/vault/v1/meta');
    assert.equal(metas.length, 4);
    assert.notEqual(metas[2].token, metas[3].token);
    const allRefreshes = (await services.events()).filter((e) => e.grant_type === 'refresh_token');
    assert.equal(allRefreshes.length, 2);
    assert.equal(JSON.parse(local.readSession()).last_revision, 1);
  });

  test('odd revisions: a download without a usable revision uploads on base 0; {} stores revision 0', async () => {
    await remoteVault(['remote'], { revision: 2 });
    const { local, probe } = await machine(['local']);
    await services.fault([
      { server: 'sync', method: 'GET', path: '/vault/v1/blob', revision: -1 },
      { server: 'sync', method: 'GET', path: '/vault/v1/blob', revision: '2' },
      { server: 'sync', method: 'GET', path: '/vault/v1/blob', revision: 2.5 },
    ]);
    assert.deepEqual(await probe.ok('sync_now'), { revision: 3, item_count: 2 });
    const bases = (await syncRequests())
      .filter((r) => r.method === 'PUT')
      .map((r) => JSON.parse(r.body).base_revision);
    assert.deepEqual(bases, [0, 0, 0, 2]);

    await services.fault({ server: 'sync', method: 'PUT', after: true, json: {} });
    assert.deepEqual(await probe.ok('sync_now'), { revision: 0, item_count: 2 });
    assert.equal(JSON.parse(local.readSession()).last_revision, 0);
    assert.equal((await services.vault(ANNA_SUB)).revision, 4);

    await services.fault({ server: 'sync', method: 'PUT', revision: '9' });
    assert.deepEqual(await probe.ok('sync_now'), { revision: 0, item_count: 2 });
    assert.equal((await services.vault(ANNA_SUB)).revision, 5);
  });

  test('run failures: each text once; the vault file stays and no secret shows', async () => {
    const cases = [
      { why: 'no session', session: null, err: /^Nicht mit TovimID angemeldet\.$/, requests: 0 },
      {
        why: 'expired, no refresh token',
        session: { expires_at: 0, refresh_token: '' },
        err: /^Sitzung abgelaufen — bitte neu anmelden\.$/,
        requests: 0,
      },
      {
        why: 'refresh refused',
        session: { expires_at: 0, refresh_token: 'widerrufen' },
        err: /^Token-Refresh fehlgeschlagen — bitte neu anmelden\.$/,
        requests: 0,
        sessionKept: true,
      },
      {
        why: 'token unknown to the service, no refresh token',
        session: { access_token: 'unbekannt', refresh_token: '' },
        err: /^meta \(401 Unauthorized\)$/,
      },
      {
        why: 'meta without revision',
        fault: { path: '/vault/v1/meta', json: { exists: false } },
        err: /^error decoding response body: missing field `revision`/,
      },
      {
        why: 'meta not JSON',
        fault: { path: '/vault/v1/meta', body: '<html>' },
        err: /^error decoding response body: /,
      },
      {
        why: 'meta connection dropped',
        fault: { path: '/vault/v1/meta', drop: true },
        err: /^Empty reply from server$/,
      },
      {
        why: 'download 404',
        remote: true,
        fault: { method: 'GET', path: '/vault/v1/blob', status: 404, json: {} },
        err: /^Server meldete einen Vault, lieferte aber keinen\.$/,
      },
      {
        why: 'download 500',
        remote: true,
        fault: { method: 'GET', path: '/vault/v1/blob', status: 500, body: '' },
        err: /^blob get \(500 Internal Server Error\)$/,
      },
      {
        why: 'download without blob',
        remote: true,
        fault: { method: 'GET', path: '/vault/v1/blob', json: { revision: 5 } },
        err: /^Master-Passwort passt nicht zum Cloud-Vault dieses Kontos\.$/,
      },
      {
        why: 'download not JSON',
        remote: true,
        fault: { method: 'GET', path: '/vault/v1/blob', body: 'Wartung' },
        err: /^error decoding response body: /,
      },
      {
        why: 'download cut short',
        remote: true,
        fault: { method: 'GET', path: '/vault/v1/blob', truncate: true, after: true },
        err: /^transfer closed with \d+ bytes remaining to read$/,
      },
      {
        why: 'other password',
        remote: 'other',
        err: /^Master-Passwort passt nicht zum Cloud-Vault dieses Kontos\.$/,
      },
      {
        why: 'upload 500',
        fault: { method: 'PUT', status: 500, body: 'nein' },
        err: /^blob put \(500\)$/,
      },
      {
        why: 'upload stored, empty answer',
        fault: { method: 'PUT', after: true, body: '' },
        err: /^error decoding response body: /,
        stored: true,
      },
    ];
    for (const c of cases) {
      await services.reset();
      if (c.remote)
        await remoteVault(['remote'], {
          password: c.remote === 'other' ? 'ein anderes passwort' : PASSWORD,
        });
      const local = sandbox();
      let tokens = {};
      if (c.session !== null) tokens = await local.signedIn('anna', c.session ?? {});
      const probe = await vaultWith(local, ['local']);
      const fileBefore = fs.readFileSync(local.vaultFile, 'utf8');
      const sessionBefore = local.readSession();
      const requestsBefore = (await services.requests()).length;
      if (c.fault) await services.fault({ server: 'sync', ...c.fault });
      const err = await probe.err('sync_now');
      assert.match(err, c.err, c.why);
      noSecrets(err, tokens);
      assert.equal(fs.readFileSync(local.vaultFile, 'utf8'), fileBefore, c.why);
      assert.deepEqual(titlesOf(await probe.ok('list_items')), ['local'], c.why);
      if (c.requests !== undefined) {
        const sent = (await services.requests())
          .slice(requestsBefore)
          .filter((r) => r.server === 'sync');
        assert.equal(sent.length, c.requests, c.why);
      }
      if (c.sessionKept) assert.equal(local.readSession(), sessionBefore, c.why);
      if (c.stored) assert.equal((await services.vault(ANNA_SUB)).revision, 1, c.why);
    }
  });

  test('no vault open: "Vault ist gesperrt." before any request', async () => {
    const { probe } = await machine(['a']);
    await probe.ok('lock_vault');
    assert.equal(await probe.err('sync_now'), 'Vault ist gesperrt.');
    assert.equal((await syncRequests()).length, 0);
  });

  test('bounded replies: answers beyond the caps are refused with a text', async () => {
    const { local, probe } = await machine(['a']);
    const fileBefore = fs.readFileSync(local.vaultFile, 'utf8');
    await services.fault({
      server: 'sync',
      path: '/vault/v1/meta',
      oversize: 2 * 1024 * 1024,
      chunked: true,
    });
    assert.match(await probe.err('sync_now'), /\/vault\/v1\/meta is larger than 1048576 bytes$/);
    await remoteVault(['remote']);
    await services.fault({
      server: 'sync',
      method: 'GET',
      path: '/vault/v1/blob',
      oversize: 256 * 1024 * 1024 + 64,
    });
    assert.match(await probe.err('sync_now'), /\/vault\/v1\/blob is larger than 268435456 bytes$/);
    assert.equal(fs.readFileSync(local.vaultFile, 'utf8'), fileBefore);
  });
});
