import { errorMessage } from '../lib/errors.js';
import { downloadPercent } from '../lib/progress.js';

// An offered update and its installation. Nothing of it belongs to the vault: a lock keeps it.
export class Update {
  pendingUpdate = $state(null);
  updating = $state(false);
  updateProgress = $state(0);

  #shell;
  #messages;

  constructor(shell, messages) {
    this.#shell = shell;
    this.#messages = messages;
  }

  async checkForUpdate() {
    try {
      const offer = await this.#shell.checkUpdate();
      if (offer) this.pendingUpdate = offer;
    } catch {
      // No offer, no button.
    }
  }

  async installUpdate() {
    if (!this.pendingUpdate || this.updating) return;
    this.updating = true;
    this.updateProgress = 0;
    let total = 0;
    let received = 0;
    const onEvent = (message) => {
      const data = (message && message.data) || {};
      switch (message && message.event) {
        case 'Started':
          total = data.contentLength ?? 0;
          break;
        case 'Progress':
          received += data.chunkLength ?? 0;
          this.updateProgress = downloadPercent(received, total);
          break;
        case 'Finished':
          this.updateProgress = 100;
          break;
      }
    };
    try {
      await this.#shell.downloadAndInstall(this.pendingUpdate.rid, onEvent);
      await this.#shell.restart();
    } catch (error) {
      this.#messages.showError('Update fehlgeschlagen: ' + errorMessage(error));
      this.updating = false;
    }
  }
}
