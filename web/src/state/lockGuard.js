// Raised by every lock: an answer to a call made before it belongs to the locked vault and is
// dropped, so no entry, password or code comes back into a locked page.
export class LockGuard {
  #locks = 0;

  raise() {
    this.#locks++;
  }

  // Taken when a call begins: the check answers true while no lock has come since.
  ticket() {
    const at = this.#locks;
    return () => at === this.#locks;
  }
}
