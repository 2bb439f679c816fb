import { newItem, defaultTotp, titleFromTotp } from '../lib/drafts.js';
import { LockGuard } from './lockGuard.js';

// The entry being created or edited, and what the editor keeps from draft to draft: the link
// typed and not yet taken over, and the generator's settings (they outlive a lock too).
export class Draft {
  draftItem = $state(null);
  otpauthInput = $state('');
  genLength = $state(20);
  genUpper = $state(true);
  genDigits = $state(true);
  genSymbols = $state(true);

  #api;
  #messages;
  #session;
  #vault;
  #guard = new LockGuard();

  // The session's busy flag covers saving; a saved entry is shown from the vault's list.
  constructor(api, messages, session, vault) {
    this.#api = api;
    this.#messages = messages;
    this.#session = session;
    this.#vault = vault;
  }

  newLogin() {
    this.#vault.showItem(null);
    this.#vault.setRevealPassword(true);
    this.draftItem = newItem('login');
  }

  newNote() {
    this.#vault.showItem(null);
    this.draftItem = newItem('note');
  }

  newTotp() {
    this.#vault.showItem(null);
    this.otpauthInput = '';
    this.draftItem = { ...newItem('totp'), totp: defaultTotp() };
  }

  startEdit() {
    if (!this.#vault.selectedItem) return;
    this.draftItem = $state.snapshot(this.#vault.selectedItem);
    this.#vault.setRevealPassword(true);
  }

  // Without a message: choosing an entry or a lock ends the draft this way.
  close() {
    this.draftItem = null;
  }

  cancelEdit() {
    this.draftItem = null;
    this.#messages.clearError();
    this.#vault.setRevealPassword(false);
  }

  addCustomField() {
    if (this.draftItem && this.draftItem.login)
      this.draftItem.login.custom_fields.push({ name: '', value: '', hidden: true });
  }

  removeCustomField(position) {
    if (this.draftItem && this.draftItem.login)
      this.draftItem.login.custom_fields.splice(position, 1);
  }

  addTotp() {
    if (this.draftItem) this.draftItem.totp = defaultTotp();
  }

  removeTotp() {
    if (this.draftItem) this.draftItem.totp = null;
  }

  async applyOtpauth() {
    const link = this.otpauthInput.trim();
    if (!this.draftItem || link === '') return;
    this.#messages.clearError();
    const current = this.#guard.ticket();
    let totp;
    try {
      totp = await this.#api.parseOtpauth(link);
    } catch (error) {
      if (current()) this.#messages.fail(error);
      return;
    }
    const draft = this.draftItem;
    if (!draft || !current()) return;
    draft.totp = totp;
    if (draft.title === '') draft.title = titleFromTotp(totp);
    this.otpauthInput = '';
    this.#messages.showToast('otpauth übernommen');
  }

  async generateIntoDraft() {
    const current = this.#guard.ticket();
    try {
      const password = await this.#api.generatePassword(
        this.genLength,
        this.genUpper,
        this.genDigits,
        this.genSymbols,
      );
      if (current() && this.draftItem && this.draftItem.login)
        this.draftItem.login.password = password;
    } catch (error) {
      if (current()) this.#messages.fail(error);
    }
  }

  async saveDraft() {
    const draft = this.draftItem;
    const session = this.#session;
    if (!draft || session.busy) return;
    if (draft.title.trim() === '') {
      this.#messages.showError('Bitte einen Titel angeben.');
      return;
    }
    if (draft.totp && draft.totp.secret.trim() === '') draft.totp = null;
    if (draft.kind === 'totp' && !draft.totp) {
      this.#messages.showError('TOTP-Secret fehlt.');
      return;
    }
    session.setBusy(true);
    this.#messages.clearError();
    const current = this.#guard.ticket();
    try {
      const id = await this.#api.saveItem($state.snapshot(draft));
      if (!current()) return;
      // Only the draft that was saved closes; one opened meanwhile stays open and is not replaced.
      if (this.draftItem === draft) this.draftItem = null;
      await this.#vault.reloadList();
      if (current() && this.draftItem === null) await this.#vault.selectItem(id);
    } catch (error) {
      if (current()) this.#messages.fail(error);
    } finally {
      session.setBusy(false);
    }
  }

  lock() {
    this.#guard.raise();
  }
}
