// The page's way into the vault: the screen and tab shown, and the create and unlock screens with
// their fields.
export class Session {
  screen = $state('loading');
  tab = $state('vault');
  // A create, unlock or save call is under way; its button is disabled meanwhile.
  busy = $state(false);
  createPassword = $state('');
  createPasswordRepeat = $state('');
  unlockPassword = $state('');

  #api;
  #messages;
  #afterPaint;
  #enterApp;

  // `afterPaint` resolves once the busy button is drawn; `enterApp` opens the app screen.
  constructor(api, messages, afterPaint, enterApp) {
    this.#api = api;
    this.#messages = messages;
    this.#afterPaint = afterPaint;
    this.#enterApp = enterApp;
  }

  setTab(tab) {
    this.tab = tab;
  }

  // Also set around saving an entry, whose button it disables too.
  setBusy(busy) {
    this.busy = busy;
  }

  async submitCreate() {
    if (this.busy) return;
    const messages = this.#messages;
    messages.clearError();
    if (this.createPassword.length < 8) {
      messages.showError('Master-Passwort: mindestens 8 Zeichen.');
      return;
    }
    if (this.createPassword !== this.createPasswordRepeat) {
      messages.showError('Die Passwörter stimmen nicht überein.');
      return;
    }
    this.busy = true;
    const password = this.createPassword;
    try {
      // The key derivation holds the window still: the busy button is drawn first.
      await this.#afterPaint();
      await this.#api.createVault(password);
      this.createPasswordRepeat = '';
      this.createPassword = '';
      await this.#enterApp();
    } catch (error) {
      messages.fail(error);
    } finally {
      this.busy = false;
    }
  }

  async submitUnlock() {
    if (this.busy) return;
    this.#messages.clearError();
    this.busy = true;
    const password = this.unlockPassword;
    try {
      await this.#afterPaint();
      await this.#api.unlockVault(password);
      this.unlockPassword = '';
      await this.#enterApp();
    } catch (error) {
      this.#messages.fail(error);
    } finally {
      this.busy = false;
    }
  }
}
