import { searchIndex, filterItems } from '../lib/search.js';
import { codeIds } from '../lib/codes.js';
import { LockGuard } from './lockGuard.js';

// The open vault as the page holds it: its list rows, the search over them, and the one entry
// chosen from them with what of it is revealed.
export class OpenVault {
  // The rows are replaced whole, never changed in place: held as they came (10,000 rows through
  // deep proxies made unlocking and searching slow).
  summaries = $state.raw([]);
  searchQuery = $state('');
  selectedItem = $state(null);
  revealPassword = $state(false);
  revealedFields = $state({});

  #index = $derived(searchIndex(this.summaries));
  filteredItems = $derived(filterItems(this.summaries, this.#index, this.searchQuery));
  totpItems = $derived(this.filteredItems.filter((row) => row.has_totp));

  #api;
  #messages;
  #codes;
  #closeDraft;
  #guard = new LockGuard();

  // `closeDraft` drops an open draft: choosing an entry leaves the editor.
  constructor(api, messages, codes, closeDraft) {
    this.#api = api;
    this.#messages = messages;
    this.#codes = codes;
    this.#closeDraft = closeDraft;
  }

  // The ids whose codes a refresh asks for.
  get codeIds() {
    return codeIds(this.selectedItem, this.summaries);
  }

  async reloadList() {
    const current = this.#guard.ticket();
    const rows = await this.#api.listItems();
    if (!current()) return;
    this.summaries = rows;
    await this.#codes.refreshCodes();
  }

  async selectItem(id) {
    const current = this.#guard.ticket();
    this.#closeDraft();
    this.revealPassword = false;
    this.revealedFields = {};
    const item = await this.#api.getItem(id);
    if (!current()) return;
    this.selectedItem = item;
    await this.#codes.refreshCodes();
  }

  // The entry shown in the detail pane; null shows none.
  showItem(item) {
    this.selectedItem = item;
  }

  // Whether passwords are shown, in the detail pane and the editor alike.
  setRevealPassword(shown) {
    this.revealPassword = shown;
  }

  // A click on a row.
  chooseRow(id) {
    const current = this.#guard.ticket();
    this.selectItem(id).catch((error) => {
      if (current()) this.#messages.fail(error);
    });
  }

  async confirmDelete(id) {
    if (!window.confirm('Diesen Eintrag wirklich löschen?')) return;
    const current = this.#guard.ticket();
    try {
      await this.#api.deleteItem(id);
      if (!current()) return;
      if (this.selectedItem && this.selectedItem.id === id) this.selectedItem = null;
      await this.reloadList();
    } catch (error) {
      if (current()) this.#messages.fail(error);
    }
  }

  toggleReveal() {
    this.revealPassword = !this.revealPassword;
  }

  toggleField(position) {
    this.revealedFields[position] = !this.revealedFields[position];
  }

  lock() {
    this.#guard.raise();
  }

  forget() {
    this.selectedItem = null;
    this.summaries = [];
  }
}
