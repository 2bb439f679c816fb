// A fake back end for the page: every api method records its call and answers from a small vault
// of whole entries; a behaviour given as a function may throw a text, as the bridge rejects.
import { vi } from 'vitest';
import { render } from '@testing-library/svelte';
import userEvent from '@testing-library/user-event';
import { flushSync } from 'svelte';
import MainPage from '../src/MainPage.svelte';

export function login(id, title, fields = {}) {
  return {
    id,
    kind: 'login',
    title,
    favorite: false,
    folder: null,
    login: {
      username: '',
      email: '',
      password: '',
      url: '',
      notes: '',
      custom_fields: [],
      ...fields,
    },
    totp: null,
    note: null,
    created_at: 100,
    updated_at: 200,
  };
}

export function totpEntry(id, title, totp = {}) {
  return {
    id,
    kind: 'totp',
    title,
    favorite: false,
    folder: null,
    login: null,
    totp: {
      secret: 'JBSWY3DPEHPK3PXP',
      issuer: '',
      account: '',
      algorithm: 'Sha1',
      digits: 6,
      period: 30,
      ...totp,
    },
    note: null,
    created_at: 100,
    updated_at: 200,
  };
}

export function summarize(item) {
  let subtitle = '';
  if (item.login) subtitle = item.login.username || item.login.email;
  if (!subtitle && item.totp) subtitle = item.totp.account || item.totp.issuer;
  return {
    id: item.id,
    kind: item.kind,
    title: item.title,
    subtitle,
    favorite: item.favorite,
    has_totp: item.totp != null,
  };
}

export function fakeApi({ items = [], unlocked = false, exists = true, ...overrides } = {}) {
  const vault = { items };
  const defaults = {
    vaultExists: () => exists,
    isUnlocked: () => unlocked,
    createVault: () => null,
    unlockVault: () => null,
    lockVault: () => null,
    changeMasterPassword: () => null,
    listItems: () => vault.items.map(summarize),
    getItem: (id) => {
      const item = vault.items.find((entry) => entry.id === id);
      if (!item) throw 'Eintrag nicht gefunden.';
      return structuredClone(item);
    },
    saveItem: (item) => {
      const id = item.id || `neu-${vault.items.length + 1}`;
      const at = vault.items.findIndex((entry) => entry.id === id);
      if (at >= 0) vault.items[at] = { ...item, id };
      else vault.items.push({ ...item, id });
      return id;
    },
    deleteItem: (id) => {
      vault.items = vault.items.filter((entry) => entry.id !== id);
      return null;
    },
    totpCode: () => ({ code: '123456', seconds_remaining: 15, period: 30 }),
    parseOtpauth: () => ({
      secret: 'JBSWY3DPEHPK3PXP',
      issuer: 'ACME',
      account: 'anna',
      algorithm: 'Sha1',
      digits: 6,
      period: 30,
    }),
    generatePassword: () => 'generiert-123',
    syncStatus: () => ({ connected: false, name: '', sub: '', last_revision: 0 }),
    syncLogin: () => ({ sub: 's', name: 'Anna' }),
    syncLogout: () => null,
    syncNow: () => ({ revision: 2, item_count: vault.items.length }),
  };
  const api = { calls: [], vault };
  for (const [name, fallback] of Object.entries(defaults)) {
    const behaviour = name in overrides ? overrides[name] : fallback;
    api[name] = vi.fn(async (...args) => {
      api.calls.push([name, ...args]);
      return behaviour(...args);
    });
  }
  api.callsOf = (name) => api.calls.filter(([called]) => called === name).map(([, ...a]) => a);
  return api;
}

export function fakeShell(overrides = {}) {
  return {
    checkUpdate: vi.fn(overrides.checkUpdate ?? (async () => null)),
    downloadAndInstall: vi.fn(overrides.downloadAndInstall ?? (async () => null)),
    restart: vi.fn(overrides.restart ?? (async () => null)),
    writeClipboard: vi.fn(overrides.writeClipboard ?? (async () => null)),
  };
}

// Lets every answer that is already due arrive and the page redraw; timers stay where they are.
export async function settle() {
  for (let i = 0; i < 30; i++) await Promise.resolve();
  flushSync();
}

// Starts the page on fake timers and waits for start-up to end. The page waits for no drawn
// frame before a key derivation unless a test hands in its own afterPaint.
export async function startPage(api, shell = fakeShell(), props = {}) {
  const user = userEvent.setup({ delay: null, advanceTimers: vi.advanceTimersByTime });
  const afterPaint = async () => {};
  const result = render(MainPage, { props: { api, shell, afterPaint, ...props } });
  await settle();
  return { user, api, shell, ...result };
}

// A promise with its settling functions, for answers that arrive when a test says so.
export function deferred() {
  let resolve;
  let reject;
  const promise = new Promise((ok, fail) => {
    resolve = ok;
    reject = fail;
  });
  return { promise, resolve, reject };
}
