// What the tests of one describe share, set up by node:test hooks: started before its first test,
// ended after its last. Hooks run in the order they are registered, so a describe's own before
// hooks after these see what these made.
import { after, before } from 'node:test';
import { launchApp, launchAttachedApp } from './app.js';
import { createVault } from './flows.js';
import { Screen } from './screen.js';

// Stands for what `current()` answers at the moment it is used: the describe names it at once,
// its hook makes it later.
const standIn = (current) =>
  new Proxy(
    {},
    {
      get(_, key) {
        const target = current();
        const value = target[key];
        return typeof value === 'function' ? value.bind(target) : value;
      },
    },
  );

// One application for the describe, with a Screen on its page. `options` go to launchApp, or a
// function answering them is asked in the hook (for what an earlier hook made). With
// `newVault: true` it is on its app screen with a new, empty vault. With `attached: true`
// launchAttachedApp starts it instead, and `screen` stays empty (its tests connect() for one).
export function useApp(options = {}) {
  let app = null;
  let screen = null;
  before(async () => {
    const {
      attached = false,
      newVault = false,
      ...launch
    } = typeof options === 'function' ? options() : options;
    app = attached ? await launchAttachedApp(launch) : await launchApp(launch);
    if (attached) return;
    screen = new Screen(app.browser);
    if (newVault) await createVault(screen);
  });
  after(async () => {
    await app?.close();
  });
  return { app: standIn(() => app), screen: standIn(() => screen) };
}
