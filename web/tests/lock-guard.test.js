// Each part of the page state drops what a call brings back once the vault was locked while the
// call ran; the same answer in time arrives. Only the part under test is locked, so a part that
// forgets its own guard fails here, whatever the others do.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { Messages } from '../src/state/messages.svelte.js';
import { Session } from '../src/state/session.svelte.js';
import { Codes } from '../src/state/codes.svelte.js';
import { OpenVault } from '../src/state/vault.svelte.js';
import { Draft } from '../src/state/draft.svelte.js';
import { Sync } from '../src/state/sync.svelte.js';
import { deferred, fakeApi, fakeShell, login, settle, totpEntry } from './fakes.js';

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  vi.restoreAllMocks();
  vi.useRealTimers();
});

// The parts as the page wires them, with one api method answering when the test says so.
function parts(slowMethod) {
  const answer = deferred();
  const api = fakeApi({ items: [totpEntry('a', 'Bank')], [slowMethod]: () => answer.promise });
  const messages = new Messages(fakeShell());
  const session = new Session(
    api,
    messages,
    async () => {},
    async () => {},
  );
  const codes = new Codes(api, { shown: () => true, ids: () => vault.codeIds });
  const vault = new OpenVault(api, messages, codes, () => draft.close());
  const draft = new Draft(api, messages, session, vault);
  const sync = new Sync(api, messages, vault);
  return { api, answer, messages, session, codes, vault, draft, sync };
}

const row = { id: 'a', kind: 'totp', title: 'Bank', subtitle: '', favorite: false, has_totp: true };
const code = { code: '123456', seconds_remaining: 9, period: 30 };
const parsed = {
  secret: 'S',
  issuer: 'ACME',
  account: '',
  algorithm: 'Sha1',
  digits: 6,
  period: 30,
};

// The call whose slow method answers, the part it belongs to, and what shows that the answer
// arrived; showsFailure: a failure of the call is put on the error line.
const cases = [
  {
    name: 'the list',
    part: 'vault',
    method: 'listItems',
    answer: [row],
    call: (p) => p.vault.reloadList(),
    arrived: (p) => p.vault.summaries.length === 1,
    showsFailure: false,
  },
  {
    name: 'a chosen entry',
    part: 'vault',
    method: 'getItem',
    answer: totpEntry('a', 'Bank'),
    call: (p) => p.vault.chooseRow('a'),
    arrived: (p) => p.vault.selectedItem?.id === 'a',
    showsFailure: true,
  },
  {
    name: 'a deletion',
    part: 'vault',
    method: 'deleteItem',
    answer: null,
    call: (p) => p.vault.confirmDelete('a'),
    arrived: (p) => p.api.callsOf('listItems').length === 1,
    showsFailure: true,
  },
  {
    name: 'a code',
    part: 'codes',
    method: 'totpCode',
    answer: code,
    call: (p) => {
      p.vault.summaries = [row];
      return p.codes.refreshCodes();
    },
    arrived: (p) => p.codes.totpCodes.has('a'),
    showsFailure: false,
  },
  {
    name: 'an otpauth link',
    part: 'draft',
    method: 'parseOtpauth',
    answer: parsed,
    call: (p) => {
      p.draft.newTotp();
      p.draft.otpauthInput = 'otpauth://totp/x';
      return p.draft.applyOtpauth();
    },
    arrived: (p) => p.draft.draftItem.totp.issuer === 'ACME',
    showsFailure: true,
  },
  {
    name: 'a generated password',
    part: 'draft',
    method: 'generatePassword',
    answer: 'generiert-123',
    call: (p) => {
      p.draft.newLogin();
      return p.draft.generateIntoDraft();
    },
    arrived: (p) => p.draft.draftItem.login.password === 'generiert-123',
    showsFailure: true,
  },
  {
    name: 'a save',
    part: 'draft',
    method: 'saveItem',
    answer: 'a',
    call: (p) => {
      p.draft.newLogin();
      p.draft.draftItem.title = 'Mail';
      return p.draft.saveDraft();
    },
    arrived: (p) => p.draft.draftItem === null,
    showsFailure: true,
  },
  {
    name: 'the selected entry read again after a sync',
    part: 'sync',
    method: 'syncNow',
    answer: { revision: 2, item_count: 1 },
    call: (p) => {
      p.vault.selectedItem = login('a', 'Alt');
      return p.sync.doSyncNow();
    },
    arrived: (p) => p.api.callsOf('getItem').length === 1,
    showsFailure: false,
  },
];

// Starts the case's call, locks its part or not, then lets the slow method answer or fail.
async function run({ part, method, answer, call }, locked, fails) {
  const p = parts(method);
  vi.spyOn(window, 'confirm').mockReturnValue(true);
  call(p);
  await settle();
  if (locked) p[part].lock();
  if (fails) p.answer.reject('Vault ist gesperrt.');
  else p.answer.resolve(answer);
  await settle();
  p.messages.dispose();
  return p;
}

describe('answers after a lock', () => {
  it.each(cases)('$name: dropped after a lock of the $part, kept without', async (c) => {
    for (const locked of [true, false]) {
      const p = await run(c, locked, false);
      expect(c.arrived(p)).toBe(!locked);
      expect(p.session.busy).toBe(false);
    }
  });

  const reported = cases.filter((c) => c.showsFailure);
  it.each(reported)('$name: a failure after a lock shows nothing', async (c) => {
    for (const locked of [true, false]) {
      const p = await run(c, locked, true);
      expect(p.messages.errorText).toBe(locked ? '' : 'Vault ist gesperrt.');
    }
  });
});
