import assert from 'node:assert/strict';
import { readFileSync, readdirSync, statSync } from 'node:fs';
import fs from 'node:fs/promises';
import path from 'node:path';
import { afterEach, describe, it } from 'node:test';
import { launchApp } from '../lib/app.js';
import { useApp } from '../lib/suite.js';
import { makeForeignKey, makePackage, publish, sign } from '../lib/updates.js';

// Runs plugin:updater|download_and_install with an event channel; `events` holds what the
// channel had received when the command answered.
function downloadAndInstall(app, rid) {
  return app.browser.executeAsync((rid, done) => {
    const events = [];
    const onEvent = new window.__selkwarden.Channel((event) => events.push(event));
    window.__selkwarden.invoke('plugin:updater|download_and_install', { onEvent, rid }).then(
      (value) => done({ ok: true, value: value === undefined ? null : value, events: [...events] }),
      (rejection) => done({ ok: false, rejection, type: typeof rejection, events: [...events] }),
    );
  }, rid);
}

async function checkOffer(app) {
  const answer = await app.invoke('plugin:updater|check', {});
  assert.equal(answer.ok, true, JSON.stringify(answer));
  return answer.value;
}

describe('plugin:updater|check against the update endpoint', () => {
  const { app } = useApp();

  // The running version is 0.2.0.
  const versions = [
    { version: '0.3.0', offered: true },
    { version: '0.10.0', offered: true },
    { version: '0.2.1-beta.1', offered: true },
    { version: '1.0.0+build.7', offered: true },
    { version: '0.2.0', offered: false },
    { version: '0.2.0+build.9', offered: false },
    { version: '0.2.0-rc.1', offered: false },
    { version: '0.1.99', offered: false },
  ];
  for (const { version, offered } of versions) {
    it(`${offered ? 'offers' : 'does not offer'} ${version}`, async () => {
      const { manifest } = await publish({ version, packageBytes: makePackage(version, 64) });
      const offer = await checkOffer(app);
      if (!offered) {
        assert.equal(offer, null);
        return;
      }
      assert.equal(typeof offer.rid, 'number');
      assert.deepEqual(
        { ...offer, rid: 0 },
        {
          rid: 0,
          currentVersion: '0.2.0',
          version,
          date: manifest.pub_date,
          body: manifest.notes,
          rawJson: manifest,
        },
      );
    });
  }
});

describe('plugin:updater|download_and_install', () => {
  let app;
  afterEach(async () => {
    await app?.close();
    app = undefined;
  });

  const installedBytes = () => readFileSync(app.executable);
  const binDir = () => readdirSync(path.dirname(app.executable)).sort();

  for (const { sized, withoutLength } of [
    { sized: 'with its size', withoutLength: false },
    { sized: 'of unknown size', withoutLength: true },
  ]) {
    it(`reports Started, Progress and Finished in order, then installs a package ${sized}`, async () => {
      app = await launchApp();
      const pkg = makePackage('0.3.0');
      await publish({ version: '0.3.0', packageBytes: pkg, withoutLength });
      const offer = await checkOffer(app);
      assert.equal(offer?.version, '0.3.0');

      const answer = await downloadAndInstall(app, offer.rid);
      assert.equal(answer.ok, true, JSON.stringify({ ...answer, events: answer.events.length }));
      assert.equal(answer.value, null);

      const { events } = answer;
      const contentLength = withoutLength ? null : pkg.length;
      assert.deepEqual(events[0], { event: 'Started', data: { contentLength } });
      assert.deepEqual(events.at(-1), { event: 'Finished' });
      const progress = events.slice(1, -1);
      assert.ok(progress.length > 1, `the package arrives in pieces: ${progress.length}`);
      for (const e of progress) {
        assert.equal(e.event, 'Progress');
        assert.ok(
          Number.isInteger(e.data.chunkLength) && e.data.chunkLength > 0,
          JSON.stringify(e),
        );
      }
      assert.equal(
        progress.reduce((sum, e) => sum + e.data.chunkLength, 0),
        pkg.length,
      );

      assert.ok(installedBytes().equals(pkg), 'the sandbox copy is now the package');
      assert.equal(statSync(app.executable).mode & 0o111, 0o111, 'still executable');
      assert.deepEqual(
        binDir(),
        [path.basename(app.executable)],
        'no backup or temporary file left',
      );
    });
  }

  const refusals = [
    {
      what: 'a package whose signature belongs to other bytes',
      publishFor: async (pkg) => ({
        packageBytes: pkg,
        signature: await sign(makePackage('0.3.0')),
      }),
    },
    {
      what: 'a package changed after signing',
      publishFor: async (pkg) => {
        const signature = await sign(pkg);
        const changed = Buffer.from(pkg);
        changed[changed.length - 2] ^= 0x01;
        return { packageBytes: changed, signature };
      },
    },
    {
      what: 'a package signed with a key the application does not trust',
      publishFor: async (pkg, dir) => ({
        packageBytes: pkg,
        signature: await sign(pkg, { secretKey: makeForeignKey(dir) }),
      }),
    },
    {
      what: 'a signature whose trusted comment was altered',
      publishFor: async (pkg) => {
        const signature = (await sign(pkg, { trustedComment: 'selkwarden e2e' })).replace(
          'trusted comment: selkwarden e2e',
          'trusted comment: selkwarden e2f',
        );
        return { packageBytes: pkg, signature };
      },
    },
  ];
  for (const { what, publishFor } of refusals) {
    it(`refuses ${what} and leaves the installed executable unchanged`, async () => {
      app = await launchApp();
      const before = installedBytes();
      const pkg = makePackage('0.3.0');
      await publish({ version: '0.3.0', ...(await publishFor(pkg, app.dirs.root)) });
      const offer = await checkOffer(app);
      assert.equal(offer?.version, '0.3.0');

      const answer = await downloadAndInstall(app, offer.rid);
      assert.equal(answer.ok, false, JSON.stringify({ ...answer, events: answer.events.length }));
      assert.equal(answer.type, 'string');
      assert.match(answer.rejection, /sign/i, 'refused for its signature');

      assert.ok(installedBytes().equals(before), 'the installed executable is unchanged');
      assert.deepEqual(
        binDir(),
        [path.basename(app.executable)],
        'no backup or temporary file left',
      );
    });
  }

  it('installs on a second try with the same offer after a refused download', async () => {
    app = await launchApp();
    const pkg = makePackage('0.3.0');
    const broken = Buffer.from(pkg);
    broken[broken.length - 2] ^= 0x01;
    const { packageFile } = await publish({
      version: '0.3.0',
      packageBytes: broken,
      signature: await sign(pkg),
    });
    const offer = await checkOffer(app);
    const first = await downloadAndInstall(app, offer.rid);
    assert.equal(first.ok, false, JSON.stringify({ ...first, events: first.events.length }));

    // The page keeps its offer and lets the user try again.
    await fs.writeFile(packageFile, pkg);
    const second = await downloadAndInstall(app, offer.rid);
    assert.equal(second.ok, true, JSON.stringify({ ...second, events: second.events.length }));
    assert.ok(installedBytes().equals(pkg), 'the sandbox copy is now the package');
  });

  it('refuses an unknown rid', async () => {
    app = await launchApp();
    const answer = await downloadAndInstall(app, 987654);
    assert.equal(answer.ok, false, JSON.stringify(answer));
    assert.equal(answer.type, 'string');
    assert.deepEqual(answer.events, []);
  });
});
