// Steps a person takes on the start screens, shared by the suites that need an open vault.
import { launchApp } from './app.js';
import { Screen } from './screen.js';

export const MASTER_PASSWORD = 'Korrekt-Pferd-Batterie-9';

export const byPlaceholder = (text) => ['PlaceholderText', text, {}];
export const button = (name, extra = {}) => ['Role', 'button', { name, ...extra }];
export const heading = (name) => ['Role', 'heading', { name }];
export const field = (label) => ['LabelText', label, {}];

// The app screen is shown once its lock button is.
export const waitForAppScreen = (screen, timeout = 20_000) =>
  screen.find(...button('Sperren'), { timeout });

export async function createVault(screen, password = MASTER_PASSWORD) {
  await screen.find(...heading('Vault einrichten'), { timeout: 20_000 });
  await screen.fill(...byPlaceholder('Master-Passwort'), password);
  await screen.fill(...byPlaceholder('Master-Passwort wiederholen'), password);
  await screen.clickButton('Vault erstellen');
  await waitForAppScreen(screen);
}

export async function unlock(screen, password = MASTER_PASSWORD) {
  await screen.find(...heading('Entsperren'), { timeout: 20_000 });
  await screen.fill(...byPlaceholder('Master-Passwort'), password);
  await screen.press(...byPlaceholder('Master-Passwort'), '\uE007');
  await waitForAppScreen(screen);
}

export async function lock(screen) {
  await screen.clickButton('Sperren');
  await screen.find(...heading('Entsperren'));
}

// A fresh application with a new, empty vault on its app screen.
export async function launchWithNewVault(options) {
  const app = await launchApp(options);
  try {
    const screen = new Screen(app.browser);
    await createVault(screen);
    return { app, screen };
  } catch (error) {
    await app.close();
    throw error;
  }
}
