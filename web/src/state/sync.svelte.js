import { LockGuard } from './lockGuard.js';

// The optional cloud sync: the sign-in status and the run under way.
export class Sync {
  syncState = $state(null);
  syncBusy = $state(false);

  #api;
  #messages;
  #vault;
  #guard = new LockGuard();

  // A sync reloads the vault's list and reads its selected entry again.
  constructor(api, messages, vault) {
    this.#api = api;
    this.#messages = messages;
    this.#vault = vault;
  }

  async refreshSyncStatus() {
    try {
      this.syncState = await this.#api.syncStatus();
    } catch {
      this.syncState = null;
    }
  }

  async doSyncLogin() {
    this.syncBusy = true;
    this.#messages.clearError();
    try {
      try {
        await this.#api.syncLogin();
      } catch (error) {
        this.#messages.fail(error);
        return;
      }
      await this.refreshSyncStatus();
      await this.doSyncNow();
    } finally {
      this.syncBusy = false;
    }
  }

  async doSyncNow() {
    this.syncBusy = true;
    this.#messages.clearError();
    const current = this.#guard.ticket();
    const vault = this.#vault;
    try {
      const done = await this.#api.syncNow();
      await vault.reloadList();
      if (current() && vault.selectedItem) {
        let item = null;
        try {
          item = await this.#api.getItem(vault.selectedItem.id);
        } catch {
          // The merged vault may no longer hold it: nothing is selected then.
        }
        if (current()) vault.showItem(item);
      }
      this.#messages.showToast(`Sync ✓ — ${done.item_count} Einträge`);
    } catch (error) {
      this.#messages.fail(error);
    } finally {
      this.syncBusy = false;
    }
  }

  async doSyncLogout() {
    try {
      await this.#api.syncLogout();
    } catch (error) {
      this.#messages.fail(error);
      return;
    }
    await this.refreshSyncStatus();
    this.#messages.showToast('TovimID getrennt');
  }

  lock() {
    this.#guard.raise();
  }
}
