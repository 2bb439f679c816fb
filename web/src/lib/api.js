// The page's only way to the back end. The window shell injects window.__selkwarden before any
// page script runs; its invoke() rejects with the command's error text as a plain string.
async function invoke(command, args = {}) {
  return window.__selkwarden.invoke(command, args);
}

export const api = {
  vaultExists: () => invoke('vault_exists'),
  isUnlocked: () => invoke('is_unlocked'),
  createVault: (masterPassword) => invoke('create_vault', { masterPassword }),
  unlockVault: (masterPassword) => invoke('unlock_vault', { masterPassword }),
  lockVault: () => invoke('lock_vault'),
  changeMasterPassword: (newPassword) => invoke('change_master_password', { newPassword }),
  listItems: () => invoke('list_items'),
  getItem: (id) => invoke('get_item', { id }),
  saveItem: (item) => invoke('save_item', { item }),
  deleteItem: (id) => invoke('delete_item', { id }),
  totpCode: (id) => invoke('totp_code', { id }),
  parseOtpauth: (uri) => invoke('parse_otpauth', { uri }),
  generatePassword: (length, uppercase, digits, symbols) =>
    invoke('generate_password', { length, uppercase, digits, symbols }),
  syncStatus: () => invoke('sync_status'),
  syncLogin: () => invoke('sync_login'),
  syncLogout: () => invoke('sync_logout'),
  syncNow: () => invoke('sync_now'),
};
