// The test sign-in and sync services with the browser stand-in as the default https handler, for
// the page suites that sign in from the header.
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { registerBrowser } from '../fixtures/browser_registration.js';
import { startServices } from '../fixtures/services_client.js';

// Starts the services; the stand-in signs in as `login`. `env` is what the application needs to
// reach them and the stand-in, `dataHome` its XDG data folder, `dir` a folder of the test's
// (named after `prefix`, below the temporary directory) that holds them; browserEvents() what the
// stand-in logged so far (see ../fixtures/browser_standin.js); stop() ends the services and
// removes `dir`.
export async function startSignIn(prefix, { login = 'anna' } = {}) {
  const services = await startServices();
  const dir = mkdtempSync(path.join(os.tmpdir(), prefix));
  const stop = async () => {
    await services.stop();
    rmSync(dir, { recursive: true, force: true });
  };
  try {
    const control = path.join(dir, 'browser.json');
    const log = path.join(dir, 'browser.log');
    writeFileSync(control, JSON.stringify({ ca: services.ca, log, login }));
    const browserEvents = () =>
      existsSync(log)
        ? readFileSync(log, 'utf8')
            .split('\n')
            .filter(Boolean)
            .map((line) => JSON.parse(line))
        : [];
    // The browser stand-in is the default https handler in the application's own XDG folders.
    const { XDG_DATA_HOME, XDG_CONFIG_HOME } = registerBrowser(dir, control);
    return {
      services,
      dir,
      dataHome: XDG_DATA_HOME,
      env: {
        XDG_DATA_HOME,
        XDG_CONFIG_HOME,
        SELKWARDEN_ISSUER: services.issuer,
        SELKWARDEN_API_BASE: services.apiBase,
      },
      browserEvents,
      stop,
    };
  } catch (error) {
    await stop();
    throw error;
  }
}
