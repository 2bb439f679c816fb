// The test services themselves: the provider behaves as a real one does towards the
// application's client (discovery over TLS, PKCE, iss on the callback, rotating refresh tokens,
// consent), the browser stand-in completes a sign-in when GIO opens it, and the vault service
// checks tokens and conflicts.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { after, before, beforeEach, describe, test } from 'node:test';
import { promisify } from 'node:util';

import { request } from '../fixtures/browser_agent.js';
import { registerBrowser } from '../fixtures/browser_registration.js';
import { startServices } from '../fixtures/services_client.js';

const REDIRECT_URI = 'http://127.0.0.1:43117/callback';
let services;
let ca;

before(async () => {
  services = await startServices();
  ca = fs.readFileSync(services.ca);
});
after(() => services?.stop());
beforeEach(() => services.reset());

const form = (pairs) => {
  const body = new URLSearchParams(pairs).toString();
  return {
    method: 'POST',
    body,
    headers: {
      'Content-Type': 'application/x-www-form-urlencoded',
      'Content-Length': Buffer.byteLength(body),
    },
  };
};
const tokenRequest = (pairs) => request(`${services.issuer}/oauth/token`, { ...form(pairs), ca });
const refresh = (refreshToken) =>
  tokenRequest({
    grant_type: 'refresh_token',
    refresh_token: refreshToken,
    client_id: 'selkwarden',
  });
const sync = (method, route, token, json) => {
  const body = json === undefined ? undefined : JSON.stringify(json);
  const headers = { Authorization: `Bearer ${token}` };
  if (body !== undefined)
    Object.assign(headers, {
      'Content-Type': 'application/json',
      'Content-Length': Buffer.byteLength(body),
    });
  return request(`${services.apiBase}${route}`, { method, headers, body, ca });
};

// A stand-in for the application's loopback listener: answers one callback and hands its target.
function loopbackListener() {
  const server = net.createServer();
  const callback = new Promise((resolve) => {
    server.on('connection', (socket) => {
      socket.once('data', (data) => {
        const target = data.toString('utf8').split(/\s+/)[1] ?? '';
        const body = 'ok';
        socket.end(
          `HTTP/1.1 200 OK\r\nContent-Length: ${body.length}\r\nConnection: close\r\n\r\n${body}`,
        );
        if (target.startsWith('/callback')) resolve(new URL(target, REDIRECT_URI));
      });
    });
  });
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(43117, '127.0.0.1', () => resolve({ callback, close: () => server.close() }));
  });
}

function authorizeUrl() {
  const verifier = crypto.randomBytes(48).toString('base64url');
  const state = crypto.randomBytes(16).toString('base64url');
  const challenge = crypto.createHash('sha256').update(verifier).digest('base64url');
  const url =
    `${services.issuer}/authorize?response_type=code&client_id=selkwarden` +
    `&redirect_uri=${encodeURIComponent(REDIRECT_URI)}&scope=openid%20profile&state=${state}` +
    `&code_challenge=${challenge}&code_challenge_method=S256`;
  return { url, verifier, state };
}

// Opens `url` through GIO's default handler, as the application does, with the stand-in registered.
async function openInBrowser(url, behaviour) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'standin-'));
  const control = path.join(dir, 'control.json');
  const log = path.join(dir, 'browser.log');
  fs.writeFileSync(control, JSON.stringify({ ca: services.ca, log, ...behaviour }));
  const env = { ...process.env, ...registerBrowser(dir, control) };
  delete env.DISPLAY;
  await promisify(execFile)('gio', ['open', url], { env, timeout: 10000 });
  return {
    async events(until) {
      for (let i = 0; i < 300; i += 1) {
        const lines = fs.existsSync(log)
          ? fs.readFileSync(log, 'utf8').trim().split('\n').filter(Boolean).map(JSON.parse)
          : [];
        if (lines.some((e) => e.event === until || e.event === 'error')) return lines;
        await new Promise((resolve) => setTimeout(resolve, 50));
      }
      throw new Error(`the browser stand-in did not reach ${until}`);
    },
    remove: () => fs.rmSync(dir, { recursive: true, force: true }),
  };
}

describe('identity provider', () => {
  test('discovery answers over TLS with the test CA and names the endpoints the client uses', async () => {
    const res = await request(`${services.issuer}/.well-known/openid-configuration`, { ca });
    assert.equal(res.status, 200);
    const doc = JSON.parse(res.body);
    assert.equal(doc.issuer, services.issuer);
    assert.equal(doc.authorization_endpoint, `${services.issuer}/authorize`);
    assert.equal(doc.token_endpoint, `${services.issuer}/oauth/token`);
    assert.equal(doc.userinfo_endpoint, `${services.issuer}/userinfo`);
    assert.deepEqual(doc.code_challenge_methods_supported, ['S256']);
    assert.equal(doc.authorization_response_iss_parameter_supported, true);
    await assert.rejects(
      request(`${services.issuer}/.well-known/openid-configuration`),
      /certificate/,
    );
  });

  test('the stand-in opened by GIO signs in, consents and comes back with code, state and iss', async () => {
    const listener = await loopbackListener();
    const { url, verifier, state } = authorizeUrl();
    const browser = await openInBrowser(url, { callback: { spare: true, root: true } });
    try {
      const callback = await listener.callback;
      assert.equal(callback.searchParams.get('state'), state);
      assert.equal(callback.searchParams.get('iss'), services.issuer);
      const code = callback.searchParams.get('code');
      assert.ok(code);
      const events = await browser.events('done');
      assert.equal(events[0].event, 'opened');
      assert.equal(events[0].url, url);
      assert.ok(events.some((e) => e.event === 'spare-open'));

      // PKCE: a code is not exchanged without its verifier.
      const base = {
        grant_type: 'authorization_code',
        code,
        redirect_uri: REDIRECT_URI,
        client_id: 'selkwarden',
      };
      const refused = await tokenRequest({
        ...base,
        code_verifier: crypto.randomBytes(48).toString('base64url'),
      });
      assert.equal(refused.status, 400);
    } finally {
      listener.close();
      browser.remove();
    }
  });

  test('a user who cancels on the consent page comes back with an error and no code', async () => {
    const listener = await loopbackListener();
    const { url, state } = authorizeUrl();
    const browser = await openInBrowser(url, { consent: 'deny' });
    try {
      const callback = await listener.callback;
      assert.equal(callback.searchParams.get('error'), 'access_denied');
      assert.equal(callback.searchParams.get('state'), state);
      assert.equal(callback.searchParams.get('iss'), services.issuer);
      assert.equal(callback.searchParams.has('code'), false);
    } finally {
      listener.close();
      browser.remove();
    }
  });

  test('tokens: userinfo releases the profile, refresh tokens rotate, a reused one revokes the grant', async () => {
    const tokens = await services.tokens('anna');
    assert.ok(tokens.refresh_token);
    const info = await request(`${services.issuer}/userinfo`, {
      headers: { Authorization: `Bearer ${tokens.access_token}` },
      ca,
    });
    assert.deepEqual(JSON.parse(info.body), { sub: 'tovim-7f3a9c21', name: 'Anna Müller' });

    const first = await refresh(tokens.refresh_token);
    assert.equal(first.status, 200);
    const rotated = JSON.parse(first.body);
    assert.ok(rotated.refresh_token && rotated.refresh_token !== tokens.refresh_token);
    assert.equal((await sync('GET', '/v1/meta', rotated.access_token)).status, 200);

    const reuse = await refresh(tokens.refresh_token);
    assert.equal(reuse.status, 400);
    assert.equal(JSON.parse(reuse.body).error, 'invalid_grant');
    assert.equal((await refresh(rotated.refresh_token)).status, 400);
    assert.equal((await sync('GET', '/v1/meta', rotated.access_token)).status, 401);
    assert.ok((await services.events()).some((e) => e.event === 'grant.revoked'));
  });

  test('settings: short-lived access tokens, no rotation, claims of the account', async () => {
    await services.settings({ accessTokenTtl: 10, rotateRefreshToken: false });
    await services.account('anna', { claims: { name: 7, mcname: 'anna_mc' } });
    const tokens = await services.tokens('anna');
    assert.equal(tokens.expires_in, 10);
    const again = JSON.parse((await refresh(tokens.refresh_token)).body);
    assert.equal(again.refresh_token, tokens.refresh_token);
    const info = await request(`${services.issuer}/userinfo`, {
      headers: { Authorization: `Bearer ${again.access_token}` },
      ca,
    });
    assert.deepEqual(JSON.parse(info.body), { sub: 'tovim-7f3a9c21', name: 7, mcname: 'anna_mc' });
  });
});

describe('vault service', () => {
  test('first upload, download, conflict on a stale base, unknown token refused', async () => {
    const { access_token: token, sub } = await services.tokens('ben');
    assert.deepEqual(JSON.parse((await sync('GET', '/v1/meta', token)).body), {
      exists: false,
      revision: 0,
    });
    assert.equal((await sync('GET', '/v1/blob', token)).status, 404);
    const put = await sync('PUT', '/v1/blob', token, {
      base_revision: 0,
      blob: 'v1',
      device: 'desktop',
    });
    assert.deepEqual([put.status, JSON.parse(put.body)], [200, { revision: 1 }]);
    assert.deepEqual(JSON.parse((await sync('GET', '/v1/blob', token)).body), {
      blob: 'v1',
      revision: 1,
    });
    assert.equal(
      (await sync('PUT', '/v1/blob', token, { base_revision: 0, blob: 'v2', device: 'desktop' }))
        .status,
      409,
    );
    assert.equal((await services.vault(sub)).blob, 'v1');
    assert.equal((await sync('GET', '/v1/meta', 'not-a-token')).status, 401);
    const log = await services.requests();
    assert.equal(log.filter((r) => r.server === 'sync').length, 6);
    assert.equal(
      log.find((r) => r.method === 'PUT').body,
      '{"base_revision":0,"blob":"v1","device":"desktop"}',
    );
  });

  test('faults: statuses, odd bodies, answers replaced after storing, drops, holds', async () => {
    const { access_token: token, sub } = await services.tokens('anna');
    await services.fault([
      { path: '/vault/v1/meta', status: 503, body: 'down' },
      { path: '/vault/v1/meta', revision: 'omit' },
      { method: 'PUT', after: true, status: 200, body: '' },
      { method: 'PUT', foreignUpload: true },
      { path: '/vault/v1/blob', method: 'GET', drop: true },
      { path: '/vault/v1/blob', method: 'GET', hold: 'download' },
    ]);
    assert.deepEqual([(await sync('GET', '/v1/meta', token)).status], [503]);
    assert.equal((await sync('GET', '/v1/meta', token)).body, '{"exists":false}');
    assert.equal(
      (await sync('PUT', '/v1/blob', token, { base_revision: 0, blob: 'x', device: 'desktop' }))
        .body,
      '',
    );
    assert.equal((await services.vault(sub)).revision, 1);
    assert.equal(
      (await sync('PUT', '/v1/blob', token, { base_revision: 1, blob: 'y', device: 'desktop' }))
        .status,
      409,
    );
    await assert.rejects(sync('GET', '/v1/blob', token), /socket hang up|ECONNRESET/);
    const download = sync('GET', '/v1/blob', token);
    await services.waitHeld('download');
    await services.release('download');
    assert.equal((await download).status, 200);
  });

  test('oversize answers stream the announced number of bytes', async () => {
    const { access_token: token } = await services.tokens('anna');
    await services.fault({ path: '/vault/v1/meta', oversize: 2 * 1024 * 1024 + 1 });
    const res = await sync('GET', '/v1/meta', token);
    assert.equal(Buffer.byteLength(res.body), 2 * 1024 * 1024 + 1);
    assert.equal(res.headers['content-length'], String(2 * 1024 * 1024 + 1));
  });
});
