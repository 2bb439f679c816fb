// The commands of the window shell itself that the page uses, beside the vault commands of api.
function invoke(command, args = {}) {
  return window.__selkwarden.invoke(command, args);
}

export const shell = {
  checkUpdate: () => invoke('plugin:updater|check', {}),
  downloadAndInstall: (rid, onEvent) =>
    invoke('plugin:updater|download_and_install', {
      onEvent: new window.__selkwarden.Channel(onEvent),
      rid,
    }),
  restart: () => invoke('plugin:process|restart', {}),
  // The shell writes copies so that it can take them off the clipboard again; the text goes as
  // its UTF-8 bytes, which no JSON reader on the way copies.
  writeClipboard: (text) => invoke('plugin:clipboard|write_text', new TextEncoder().encode(text)),
};
