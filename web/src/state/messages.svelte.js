import { errorMessage } from '../lib/errors.js';

// The page's one error line and its short confirmations, and copying, which ends in one of them.
export class Messages {
  errorText = $state('');
  toastText = $state('');

  #shell;
  // Only for clearing at teardown; nothing shows it.
  // eslint-disable-next-line svelte/prefer-svelte-reactivity
  #toastTimers = new Set();

  constructor(shell) {
    this.#shell = shell;
  }

  fail(error) {
    this.showError(errorMessage(error));
  }

  showError(text) {
    this.errorText = text;
  }

  clearError() {
    this.errorText = '';
  }

  // Every message has its own timer and none is cancelled: a second message within the time is
  // emptied by the first one's timer.
  showToast(text) {
    this.toastText = text;
    const timer = setTimeout(() => {
      this.#toastTimers.delete(timer);
      this.toastText = '';
    }, 1400);
    this.#toastTimers.add(timer);
  }

  async copyToClipboard(text, message = 'Kopiert') {
    if (!text) return;
    try {
      await this.#shell.writeClipboard(text);
    } catch {
      this.showError('Kopieren nicht möglich.');
      return;
    }
    this.showToast(message);
  }

  dispose() {
    for (const timer of this.#toastTimers) clearTimeout(timer);
  }
}
