// Sign-in through the system browser: bridge-probe's sync_login opens the browser stand-in
// through GIO, which signs in at the real provider; the probe's loopback listener gets the
// callback. Also sync_status and sync_logout.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import net from 'node:net';
import { after, afterEach, before, beforeEach, describe, test } from 'node:test';

import { startServices } from '../fixtures/services_client.js';
import { Sandbox } from './probe.js';

const ANNA = { sub: 'tovim-7f3a9c21', name: 'Anna Müller' };
let services;
let sandbox;

before(async () => {
  services = await startServices();
});
after(() => services?.stop());
beforeEach(async () => {
  await services.reset();
});
afterEach(() => sandbox?.close());

const pages = (events) => events.filter((e) => e.event === 'page');
// What the browser is opened on: the listener's one-time start address, nothing of the sign-in.
const START = /^http:\/\/127\.0\.0\.1:43117\/start\/[A-Za-z0-9_-]{22,}$/;
const lengthOf = (page) =>
  Number(page.headers.find((h) => h.startsWith('Content-Length: '))?.slice(16));
const codeExchanges = async () =>
  (await services.events()).filter((e) => e.grant_type === 'authorization_code');

// Resolves with the answer, or rejects when it takes longer than `ms`.
const within = (ms, promise) =>
  Promise.race([
    promise,
    new Promise((_, reject) =>
      setTimeout(() => reject(new Error(`no answer within ${ms} ms`)), ms),
    ),
  ]);

describe('sign-in', () => {
  test('main path: SyncUser only, the signed-in page, a 0600 session with the carried-over revision', async () => {
    sandbox = new Sandbox(services);
    sandbox.writeSession({
      sub: 'tovim-0b44e817',
      name: 'Ben',
      access_token: 'alt',
      last_revision: 12,
    });
    const probe = sandbox.probe();
    const before = Math.floor(Date.now() / 1000);
    const answer = await probe.call('sync_login');
    const afterwards = Math.floor(Date.now() / 1000);
    assert.deepEqual(
      Object.keys(answer).filter((k) => k === 'ok' || k === 'err'),
      ['ok'],
    );
    assert.equal(JSON.stringify(answer.ok), JSON.stringify(ANNA));

    const events = await sandbox.browserReached('done');
    // The start address redirects, uncached, to the authorize URL, which the browser then asks
    // the provider for.
    const opened = events[0].url;
    assert.match(opened, START);
    const [start, atProvider] = events.filter((e) => e.event === 'step');
    assert.deepEqual(
      { url: start.url, status: start.status, cacheControl: start.cacheControl },
      { url: opened, status: 303, cacheControl: 'no-store' },
    );
    assert.equal(atProvider.url, start.location);
    const authorize = new URL(start.location);
    assert.equal(authorize.origin + authorize.pathname, `${services.issuer}/authorize`);
    assert.deepEqual(
      [...authorize.searchParams.keys()],
      [
        'response_type',
        'client_id',
        'redirect_uri',
        'scope',
        'state',
        'code_challenge',
        'code_challenge_method',
      ],
    );
    assert.ok(
      start.location.includes(
        '&redirect_uri=http%3A%2F%2F127.0.0.1%3A43117%2Fcallback&scope=openid%20profile&',
      ),
    );
    assert.match(authorize.searchParams.get('state'), /^[A-Za-z0-9_-]{22}$/);
    assert.match(authorize.searchParams.get('code_challenge'), /^[A-Za-z0-9_-]{43}$/);
    for (const key of ['state', 'code_challenge']) {
      assert.ok(!opened.includes(authorize.searchParams.get(key)), `${key} in the opened URL`);
    }
    // The provider answers as real ones do, with iss (RFC 9207) beside code and state.
    const callback = new URL(events.find((e) => e.event === 'redirect').url);
    assert.equal(callback.searchParams.get('iss'), services.issuer);
    const [page] = pages(events);
    assert.equal(page.statusLine, 'HTTP/1.1 200 OK');
    assert.equal(lengthOf(page), 374);
    assert.equal(page.bodyBytes, 374);
    assert.match(page.body, /Anmeldung erfolgreich/);

    const text = sandbox.readSession();
    const session = JSON.parse(text);
    assert.deepEqual(Object.keys(session), [
      'sub',
      'name',
      'access_token',
      'refresh_token',
      'expires_at',
      'last_revision',
    ]);
    assert.equal(fs.statSync(sandbox.sessionFile).mode & 0o777, 0o600);
    assert.equal(session.sub, ANNA.sub);
    assert.equal(session.name, ANNA.name);
    assert.ok(text.includes('Anna Müller'), 'umlauts are written as UTF-8');
    assert.equal(session.last_revision, 12);
    assert.ok(session.refresh_token.length > 0);
    assert.ok(session.expires_at >= before + 3570 && session.expires_at <= afterwards + 3570);
    assert.equal((await codeExchanges()).length, 1);
    for (const secret of [session.access_token, session.refresh_token]) {
      assert.ok(!probe.stderr.includes(secret), 'no token in a log line');
    }

    assert.deepEqual(await probe.ok('sync_status'), {
      connected: true,
      name: ANNA.name,
      sub: ANNA.sub,
      last_revision: 12,
    });
  });

  test('display names from the provider’s user data', async () => {
    const cases = [
      [{ name: '' }, ''],
      [{ name: 7, mcname: 'anna_mc' }, 'anna_mc'],
      [{ preferred_username: 'anna.m' }, 'anna.m'],
      [{}, 'TovimID-Nutzer'],
    ];
    for (const [claims, name] of cases) {
      await services.account('anna', { claims });
      sandbox = new Sandbox(services);
      const user = await sandbox.probe().ok('sync_login');
      assert.deepEqual(user, { sub: ANNA.sub, name }, JSON.stringify(claims));
      await sandbox.close();
      sandbox = null;
    }
  });

  test('failures before the tokens: each text, the page the browser gets, nothing stored', async () => {
    const cases = [
      {
        why: 'state changed',
        browser: { callback: { tamperState: true } },
        err: 'state stimmt nicht (CSRF-Schutz).',
        page: 326,
      },
      {
        why: 'user cancels',
        browser: { consent: 'deny' },
        err: 'Kein Autorisierungscode erhalten.',
        page: 341,
      },
      {
        why: 'provider error',
        settings: { interactionError: 'temporarily_unavailable' },
        err: 'Kein Autorisierungscode erhalten.',
        page: 341,
      },
    ];
    for (const c of cases) {
      await services.reset();
      if (c.settings) await services.settings(c.settings);
      sandbox = new Sandbox(services, { browser: c.browser });
      assert.equal(await sandbox.probe().err('sync_login'), c.err, c.why);
      const [page] = pages(await sandbox.browserReached('done'));
      assert.equal(lengthOf(page), c.page, c.why);
      assert.equal(page.bodyBytes, c.page, c.why);
      assert.equal((await codeExchanges()).length, 0, c.why);
      assert.equal(sandbox.readSession(), null, c.why);
      await sandbox.close();
      sandbox = null;
    }
  });

  test('failures after the callback: token and user-data requests; the browser already shows success', async () => {
    const cases = [
      {
        fault: { path: '/oauth/token', status: 400, json: { error: 'invalid_grant' } },
        err: /^Token-Tausch fehlgeschlagen \(400 Bad Request\)\.$/,
      },
      {
        fault: { path: '/userinfo', status: 500, body: 'kaputt' },
        err: /^userinfo fehlgeschlagen \(500 Internal Server Error\)\.$/,
      },
      {
        fault: { path: '/userinfo', json: { sub: '', name: 'Anna' } },
        err: /^userinfo lieferte keinen sub\.$/,
      },
      { fault: { path: '/userinfo', json: [ANNA] }, err: /^userinfo lieferte keinen sub\.$/ },
      { fault: { path: '/userinfo', body: 'kein JSON' }, err: /^error decoding response body: / },
      { fault: { path: '/oauth/token', drop: true }, err: /^Empty reply from server$/ },
    ];
    for (const c of cases) {
      await services.reset();
      await services.fault({ server: 'provider', ...c.fault });
      sandbox = new Sandbox(services);
      const err = await sandbox.probe().err('sync_login');
      assert.match(err, c.err, JSON.stringify(c.fault));
      assert.doesNotMatch(err, /[A-Za-z0-9_-]{40,}/, 'no token or code in the text');
      const [page] = pages(await sandbox.browserReached('done'));
      assert.equal(lengthOf(page), 374);
      assert.equal(sandbox.readSession(), null);
      await sandbox.close();
      sandbox = null;
    }
  });

  test('a session file that cannot be written fails the sign-in with the file system’s text', async () => {
    sandbox = new Sandbox(services);
    fs.mkdirSync(`${sandbox.sessionFile}/blocked`, { recursive: true });
    const err = await sandbox.probe().err('sync_login');
    assert.ok(err.length > 0);
    assert.doesNotMatch(err, /[A-Za-z0-9_-]{40,}/);
    assert.ok(fs.statSync(`${sandbox.sessionFile}/blocked`).isDirectory());
  });

  test('port 43117 taken: the port message at once and no browser', async () => {
    const blocker = net.createServer();
    await new Promise((resolve) => blocker.listen(43117, '127.0.0.1', resolve));
    try {
      sandbox = new Sandbox(services);
      assert.equal(
        await sandbox.probe().err('sync_login'),
        'Loopback-Port 43117 belegt: Address already in use',
      );
      await new Promise((resolve) => setTimeout(resolve, 300));
      assert.deepEqual(sandbox.browserEvents(), []);
    } finally {
      blocker.close();
    }
  });

  test('no browser can be started: the opener’s text', async () => {
    sandbox = new Sandbox(services, { command: ['/nonexistent/selkwarden-test-browser'] });
    const err = await sandbox.probe().err('sync_login');
    assert.match(err, /^Browser konnte nicht geöffnet werden: .+/);
  });

  test('bounded loopback waits: a silent spare connection and a page request do not hold up the callback', async () => {
    sandbox = new Sandbox(services, { browser: { callback: { spare: true, root: true } } });
    const answer = await within(20000, sandbox.probe().call('sync_login'));
    assert.deepEqual(answer.ok, ANNA);
    const events = await sandbox.browserReached('done');
    const [root, signedIn] = pages(events);
    assert.equal(root.target, '/');
    assert.equal(lengthOf(root), 335);
    assert.equal(lengthOf(signedIn), 374);
  });

  test('the start address redirects once: asked again, it gets the waiting page', async () => {
    sandbox = new Sandbox(services, { browser: { callback: { startAgain: true } } });
    assert.deepEqual(await sandbox.probe().ok('sync_login'), ANNA);
    const events = await sandbox.browserReached('done');
    assert.match(events[0].url, START);
    const [again, signedIn] = pages(events);
    assert.equal(again.target, new URL(events[0].url).pathname);
    assert.equal(again.statusLine, 'HTTP/1.1 200 OK');
    assert.equal(lengthOf(again), 335);
    assert.match(again.body, /Warte auf Anmeldung/);
    assert.equal(lengthOf(signedIn), 374);
  });

  test('a browser that never comes back keeps the port: a second sign-in gets the port message', async () => {
    sandbox = new Sandbox(services, { browser: { consent: 'ignore' } });
    const probe = sandbox.probe();
    const first = probe.call('sync_login');
    await sandbox.browserReached('opened');
    assert.match(await probe.err('sync_login'), /^Loopback-Port 43117 belegt: /);
    await probe.kill();
    await assert.rejects(first, /bridge-probe ended/);
  });
});

describe('status and sign-out', () => {
  test('without a session: not connected; sign-out answers null', async () => {
    sandbox = new Sandbox(services);
    const probe = sandbox.probe();
    assert.deepEqual(await probe.ok('sync_status'), {
      connected: false,
      name: '',
      sub: '',
      last_revision: 0,
    });
    assert.equal(await probe.ok('sync_logout'), null);
  });

  test('an expired session still counts as connected; sign-out removes it', async () => {
    sandbox = new Sandbox(services);
    sandbox.writeSession({
      ...ANNA,
      access_token: 'a',
      refresh_token: 'r',
      expires_at: 1,
      last_revision: 4,
    });
    const probe = sandbox.probe();
    assert.deepEqual(await probe.ok('sync_status'), { connected: true, ...ANNA, last_revision: 4 });
    assert.equal(await probe.ok('sync_logout'), null);
    assert.equal(sandbox.readSession(), null);
    assert.deepEqual(await probe.ok('sync_status'), {
      connected: false,
      name: '',
      sub: '',
      last_revision: 0,
    });
    assert.equal((await services.requests()).length, 0, 'status and sign-out send no request');
  });
});
