import { remote } from 'webdriverio';
const b = await remote({ hostname: '127.0.0.1', port: 4455, path: '/', logLevel: 'error',
  capabilities: { 'wdio:enforceWebDriverClassic': true, 'webkitgtk:browserOptions': { binary: '/tmp/shelldemo/demo', args: [] } } });
const probes = {
  errorkey: (done) => done({ ok: false, error: 'x' }),
  otherkey: (done) => done({ ok: false, message: 'x' }),
};
for (const [name, fn] of Object.entries(probes)) {
  try { console.log(name, JSON.stringify(await b.executeAsync(fn))); } catch (e) { console.log(name, 'ERROR', e.message.slice(0, 80)); }
}
await b.deleteSession();
