// jsdom lays nothing out and has no ResizeObserver; the list pane measures itself with one.
if (!globalThis.ResizeObserver) {
  globalThis.ResizeObserver = class {
    observe() {}
    unobserve() {}
    disconnect() {}
  };
}
