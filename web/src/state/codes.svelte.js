import { LockGuard } from './lockGuard.js';

// The current TOTP codes, by entry id, asked for every second while the app screen shows.
export class Codes {
  // Replaced whole by every run, never changed in place: held as it came.
  // eslint-disable-next-line svelte/prefer-svelte-reactivity
  totpCodes = $state.raw(new Map());

  #api;
  #shown;
  #ids;
  #guard = new LockGuard();
  #timer = null;
  // Runs started and not yet ended; the timer waits for them, and only the newest run's map is kept.
  #runsUnderWay = 0;
  #newestRun = 0;

  // `shown` tells whether the app screen shows; `ids` gives the ids to ask for, in order.
  constructor(api, { shown, ids }) {
    this.#api = api;
    this.#shown = shown;
    this.#ids = ids;
  }

  start() {
    this.#timer = setInterval(() => {
      if (this.#runsUnderWay === 0) this.refreshCodes();
    }, 1000);
  }

  stop() {
    clearInterval(this.#timer);
  }

  async refreshCodes() {
    if (!this.#shown()) return;
    const current = this.#guard.ticket();
    const run = ++this.#newestRun;
    const ids = this.#ids();
    // Filled privately, then replaces totpCodes whole.
    // eslint-disable-next-line svelte/prefer-svelte-reactivity
    const codes = new Map();
    this.#runsUnderWay++;
    try {
      for (const id of ids) {
        try {
          codes.set(id, await this.#api.totpCode(id));
        } catch {
          // This code stays missing until a later run gets it.
        }
        if (!current() || run !== this.#newestRun) return;
      }
      this.totpCodes = codes;
    } finally {
      this.#runsUnderWay--;
    }
  }

  lock() {
    this.#guard.raise();
  }

  forget() {
    // eslint-disable-next-line svelte/prefer-svelte-reactivity
    this.totpCodes = new Map();
  }
}
