// What happens while a sync runs: the service holds a request until the test releases it, and the
// test meanwhile calls other commands through the same bridge-probe (calls with "wait": false).
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { describe, test } from 'node:test';

import { PASSWORD, titlesOf, useTestServices } from './probe.js';

const { services, machine, remoteVault } = useTestServices();
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// `answer`, or a failure naming `what` should it not come: a call stuck behind the held request
// would otherwise only end with the test's time.
function answered(answer, what) {
  let timer;
  const stuck = new Promise((resolve, reject) => {
    timer = setTimeout(
      () => reject(new Error(`${what} did not answer while sync_now waits`)),
      30_000,
    );
  });
  return Promise.race([answer, stuck]).finally(() => clearTimeout(timer));
}

// Requests the service holds until the test releases them.
const REFRESH = { server: 'provider', path: '/oauth/token', hold: 'refresh' };
const UPLOAD = { server: 'sync', method: 'PUT', hold: 'upload' };

// Starts sync_now on `probe` and waits until the service holds its request that `fault` names;
// `syncing` settles with the run's answer once the test releases that request.
async function heldSync(probe, fault) {
  await services.fault(fault);
  const syncing = probe.call('sync_now');
  await services.waitHeld(fault.hold);
  return { syncing };
}

describe('while a sync runs', () => {
  test('the event loop stays free: list_items and sync_status answer while sync_now waits on the service', async () => {
    const { probe } = await machine(['a', 'b']);
    await services.fault({ server: 'sync', path: '/vault/v1/meta', hold: 'meta' });
    let syncDone = false;
    const syncing = probe.call('sync_now').then((answer) => ((syncDone = true), answer));
    await services.waitHeld('meta');
    // Both answer before the test releases the request: were they waiting for it, they would
    // not answer at all.
    const rows = await answered(probe.call('list_items'), 'list_items');
    const status = await answered(probe.call('sync_status'), 'sync_status');
    assert.equal(syncDone, false);
    assert.deepEqual(await services.held(), ['meta']);
    assert.deepEqual(titlesOf(rows.ok), ['a', 'b']);
    assert.equal(status.ok.connected, true);
    await services.release('meta');
    assert.deepEqual((await syncing).ok, { revision: 1, item_count: 2 });
  });

  test('two syncs with an expired token make one refresh; the other uses the refreshed token', async () => {
    await remoteVault(['remote']);
    const { local, probe, tokens } = await machine(['local'], { expires_at: 0 });
    const { syncing: first } = await heldSync(probe, REFRESH);
    const second = probe.call('sync_now');
    // A second refresh with the same (old) refresh token would arrive here within this time.
    await sleep(700);
    assert.deepEqual(await services.held(), ['refresh']);
    await services.release('refresh');
    const answers = await Promise.all([first, second]);
    for (const answer of answers) assert.equal(answer.ok?.item_count, 2, JSON.stringify(answer));

    const events = await services.events();
    assert.deepEqual(
      events.filter((e) => e.grant_type === 'refresh_token').map((e) => e.event),
      ['grant.success'],
    );
    assert.equal(events.filter((e) => e.event === 'grant.revoked').length, 0);
    const session = JSON.parse(local.readSession());
    assert.notEqual(session.refresh_token, tokens.refresh_token);
    const used = new Set(
      (await services.requests()).filter((r) => r.server === 'sync').map((r) => r.token),
    );
    assert.equal(used.size, 1, 'both runs use the one refreshed access token');
    // The stored refresh token is the live one: a later run can refresh again.
    local.writeSession({ ...session, expires_at: 0 });
    assert.equal((await probe.call('sync_now')).ok?.item_count, 2);
  });

  test('two running instances of the program share one refresh through the session lock', async () => {
    await remoteVault(['remote']);
    const { local, probe } = await machine(['local'], { expires_at: 0 });
    const otherInstance = local.probe();
    await otherInstance.ok('unlock_vault', { masterPassword: PASSWORD });
    const { syncing: first } = await heldSync(probe, REFRESH);
    const second = otherInstance.call('sync_now');
    await sleep(700);
    assert.deepEqual(await services.held(), ['refresh']);
    await services.release('refresh');
    for (const answer of await Promise.all([first, second])) {
      assert.equal(answer.ok?.item_count, 2, JSON.stringify(answer));
    }
    const refreshes = (await services.events()).filter((e) => e.grant_type === 'refresh_token');
    assert.equal(refreshes.length, 1);
  });

  test('sign-out wins: a run that loses its session writes nothing back', async () => {
    // Signed out while the upload is on its way: the run ends, the session stays gone.
    {
      const { local, probe } = await machine(['a']);
      const { syncing } = await heldSync(probe, UPLOAD);
      assert.equal(await probe.ok('sync_logout'), null);
      await services.release('upload');
      assert.deepEqual((await syncing).ok, { revision: 1, item_count: 1 });
      assert.equal(local.readSession(), null);
      assert.equal((await probe.ok('sync_status')).connected, false);
    }
    // Signed out while the refresh is on its way: not signed in, and the refreshed tokens are not stored.
    {
      const { local, probe } = await machine(['a'], { expires_at: 0 });
      const { syncing } = await heldSync(probe, REFRESH);
      assert.equal(await probe.ok('sync_logout'), null);
      await services.release('refresh');
      assert.equal((await syncing).err, 'Nicht mit TovimID angemeldet.');
      assert.equal(local.readSession(), null);
    }
    // Another account signed in meanwhile: its session is not overwritten.
    {
      const { local, probe } = await machine(['a']);
      const { syncing } = await heldSync(probe, UPLOAD);
      local.writeSession({
        sub: 'tovim-0b44e817',
        name: 'Ben Krüger',
        access_token: 'ben',
        refresh_token: 'r',
        last_revision: 3,
      });
      const ben = local.readSession();
      await services.release('upload');
      await syncing;
      assert.equal(local.readSession(), ben);
    }
  });

  test('locked meanwhile: the result is not applied, the file stays, item_count 0', async () => {
    await remoteVault(['remote']);
    const { local, probe } = await machine(['local']);
    const fileBefore = fs.readFileSync(local.vaultFile, 'utf8');
    const { syncing } = await heldSync(probe, UPLOAD);
    assert.equal(await probe.ok('lock_vault'), null);
    await services.release('upload');
    assert.deepEqual((await syncing).ok, { revision: 6, item_count: 0 });
    assert.equal(await probe.ok('is_unlocked'), false);
    assert.equal(fs.readFileSync(local.vaultFile, 'utf8'), fileBefore);
    // The service holds the merged vault; the next sync merges it in.
    await probe.ok('unlock_vault', { masterPassword: PASSWORD });
    assert.deepEqual(await probe.ok('sync_now'), { revision: 7, item_count: 2 });
    assert.deepEqual(titlesOf(await probe.ok('list_items')), ['local', 'remote']);
  });

  test('changed meanwhile: an entry saved and a password changed during the sync both survive', async () => {
    await remoteVault(['remote']);
    const { probe } = await machine(['local']);
    const { syncing } = await heldSync(probe, UPLOAD);
    await probe.ok('save_item', { item: { id: 'during', kind: 'note', title: 'during' } });
    await probe.ok('change_master_password', { newPassword: 'ein neues passwort' });
    await services.release('upload');
    assert.deepEqual((await syncing).ok, { revision: 6, item_count: 3 });
    const titles = ['during', 'local', 'remote'];
    assert.deepEqual(titlesOf(await probe.ok('list_items')), titles);
    await probe.ok('lock_vault');
    assert.match(await probe.err('unlock_vault', { masterPassword: PASSWORD }), /./);
    await probe.ok('unlock_vault', { masterPassword: 'ein neues passwort' });
    assert.deepEqual(titlesOf(await probe.ok('list_items')), titles);
  });

  test('an older sync finishing after a newer one loses nothing', async () => {
    await remoteVault(['remote']);
    const { probe } = await machine(['local']);
    const { syncing: older } = await heldSync(probe, {
      server: 'sync',
      method: 'GET',
      path: '/vault/v1/blob',
      hold: 'old',
    });
    await probe.ok('save_item', { item: { id: 'newer', kind: 'note', title: 'newer' } });
    assert.equal((await probe.call('sync_now')).ok?.item_count, 3);
    await services.release('old');
    // The older run downloads what the newer one uploaded and merges its own copy into it.
    assert.equal((await older).ok?.item_count, 3);
    assert.deepEqual(titlesOf(await probe.ok('list_items')), ['local', 'newer', 'remote']);
  });
});
