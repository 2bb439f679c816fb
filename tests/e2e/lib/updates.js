// Publishes update manifests and packages on the local HTTPS update server that run.sh starts,
// signed with Debian's minisign and the test build's update key.
import { execFileSync } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import fs from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { requireEnv } from './app.js';

const MANIFEST_PATH = 'downloads/selkwarden/latest.json';
let serial = 0;

// A stand-in for a new executable: a script, padded so that it arrives in many pieces. `run` is
// shell code the script runs when it is started.
export function makePackage(version, paddingBytes = 300_000, { run = '' } = {}) {
  const padding = randomBytes(paddingBytes / 2).toString('hex');
  return Buffer.from(
    `#!/bin/sh\n# selkwarden ${version} (end-to-end test package)\n${run}${run ? '\n' : ''}` +
      `exit 0\n# ${padding}\n`,
  );
}

const minisign = (args) =>
  execFileSync('minisign', args, { stdio: ['ignore', 'ignore', 'pipe'], timeout: 10_000 });

// The .minisig text of `bytes`, made by minisign itself; by default with the test build's key.
export async function sign(bytes, { trustedComment = 'selkwarden e2e', secretKey } = {}) {
  const dir = await fs.mkdtemp(path.join(os.tmpdir(), 'selkwarden-e2e-sign-'));
  try {
    const file = path.join(dir, 'package');
    await fs.writeFile(file, bytes);
    const key = secretKey ?? requireEnv('SELKWARDEN_E2E_SIGNING_KEY');
    minisign(['-S', '-s', key, '-m', file, '-x', `${file}.minisig`, '-t', trustedComment]);
    return await fs.readFile(`${file}.minisig`, 'utf8');
  } finally {
    await fs.rm(dir, { recursive: true, force: true });
  }
}

// A key pair the application does not trust; returns the secret key's path inside `dir`.
export function makeForeignKey(dir) {
  const secretKey = path.join(dir, 'foreign.key');
  minisign(['-G', '-f', '-W', '-p', path.join(dir, 'foreign.pub'), '-s', secretKey]);
  return secretKey;
}

// Serves `packageBytes` with `signature` (by default its own) under a manifest offering `version`.
// Returns the manifest as served, the package's file on the server and `release`.
// `withoutLength` has the server send the package without a Content-Length, `slow` in pieces
// with pauses between them; `held` as `slow`, but the second half only trickles until
// `release()` is called.
export async function publish({
  version,
  packageBytes = Buffer.from(''),
  signature,
  notes,
  pubDate,
  withoutLength = false,
  slow = false,
  held = false,
}) {
  const root = requireEnv('SELKWARDEN_E2E_UPDATE_ROOT');
  const base = requireEnv('SELKWARDEN_E2E_UPDATE_BASE');
  const packagePath = `downloads/selkwarden/selkwarden-${version}-${process.pid}-${++serial}`;
  await fs.mkdir(path.join(root, 'downloads/selkwarden'), { recursive: true });
  await fs.writeFile(path.join(root, packagePath), packageBytes);
  const query = withoutLength ? '?no-length' : held ? '?hold' : slow ? '?slow' : '';
  const manifest = {
    version,
    notes: notes ?? `Version ${version}`,
    pub_date: pubDate ?? '2026-12-01T12:00:00Z',
    platforms: {
      [`linux-${os.arch() === 'arm64' ? 'aarch64' : 'x86_64'}`]: {
        url: `${base}/${packagePath}${query}`,
        signature: signature ?? (await sign(packageBytes)),
      },
    },
  };
  // Replaced whole, so the server never serves half a manifest.
  const target = path.join(root, MANIFEST_PATH);
  await fs.writeFile(`${target}.tmp`, JSON.stringify(manifest));
  await fs.rename(`${target}.tmp`, target);
  const packageFile = path.join(root, packagePath);
  return { manifest, packageFile, release: () => fs.writeFile(`${packageFile}.release`, '') };
}

// Takes the offer down, so that applications started later find no update.
export async function unpublish() {
  const root = requireEnv('SELKWARDEN_E2E_UPDATE_ROOT');
  await fs.rm(path.join(root, MANIFEST_PATH), { force: true });
}
