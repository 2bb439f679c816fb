import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { api } from '../src/lib/api.js';
import { shell } from '../src/lib/shell.js';

let invoke;

beforeEach(() => {
  invoke = vi.fn(() => Promise.resolve('result'));
  window.__selkwarden = { invoke };
});

afterEach(() => {
  delete window.__selkwarden;
});

const item = { id: '', kind: 'login', title: 'Mail' };

// method, its arguments, the command it must name, the argument object it must send
const cases = [
  ['vaultExists', [], 'vault_exists', {}],
  ['isUnlocked', [], 'is_unlocked', {}],
  ['createVault', ['geheim123'], 'create_vault', { masterPassword: 'geheim123' }],
  ['unlockVault', [''], 'unlock_vault', { masterPassword: '' }],
  ['lockVault', [], 'lock_vault', {}],
  ['changeMasterPassword', ['neu12345'], 'change_master_password', { newPassword: 'neu12345' }],
  ['listItems', [], 'list_items', {}],
  ['getItem', ['a1'], 'get_item', { id: 'a1' }],
  ['saveItem', [item], 'save_item', { item }],
  ['deleteItem', ['a1'], 'delete_item', { id: 'a1' }],
  ['totpCode', ['a1'], 'totp_code', { id: 'a1' }],
  ['parseOtpauth', ['otpauth://totp/x'], 'parse_otpauth', { uri: 'otpauth://totp/x' }],
  [
    'generatePassword',
    [20, true, false, true],
    'generate_password',
    { length: 20, uppercase: true, digits: false, symbols: true },
  ],
  ['syncStatus', [], 'sync_status', {}],
  ['syncLogin', [], 'sync_login', {}],
  ['syncLogout', [], 'sync_logout', {}],
  ['syncNow', [], 'sync_now', {}],
];

describe('api', () => {
  it('has exactly one method per command', () => {
    expect(Object.keys(api).sort()).toEqual(cases.map(([method]) => method).sort());
  });

  it.each(cases)('%s invokes %s with its argument keys', async (method, args, command, sent) => {
    await expect(api[method](...args)).resolves.toBe('result');
    expect(invoke).toHaveBeenCalledTimes(1);
    expect(invoke).toHaveBeenCalledWith(command, sent);
  });

  it('passes a command failure through as its text, unchanged', async () => {
    invoke.mockImplementation(() => Promise.reject('Vault ist gesperrt.'));
    await expect(api.listItems()).rejects.toBe('Vault ist gesperrt.');
  });
});

describe('shell', () => {
  it('sends a text to copy as its UTF-8 bytes, not as JSON', async () => {
    await expect(shell.writeClipboard('Paß €1')).resolves.toBe('result');
    expect(invoke).toHaveBeenCalledTimes(1);
    const [command, sent] = invoke.mock.calls[0];
    expect(command).toBe('plugin:clipboard|write_text');
    expect(ArrayBuffer.isView(sent)).toBe(true);
    expect(new TextDecoder().decode(sent)).toBe('Paß €1');
  });
});
