// Resolves once the page has drawn what was set before the call: the frame of the first callback
// draws it and hands it to the window, and the second callback comes after that. The window puts
// what it was handed on the screen before it runs a command that holds its event loop (a key
// derivation), so the change stays visible while the command runs.
export function afterNextPaint() {
  return new Promise((resolve) => {
    requestAnimationFrame(() => requestAnimationFrame(() => resolve()));
  });
}
