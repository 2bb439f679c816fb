import { defineConfig } from 'vite';
import { svelte } from '@sveltejs/vite-plugin-svelte';
import { svelteTesting } from '@testing-library/svelte/vite';

// Vite puts the built entry script into the head; the start page keeps its loader in the body.
function entryScriptInBody() {
  return {
    name: 'entry-script-in-body',
    apply: 'build',
    transformIndexHtml: {
      order: 'post',
      handler(html) {
        const script = html.match(/\s*<script type="module"[^>]*><\/script>/);
        if (!script) return html;
        return html.replace(script[0], '').replace('</body>', `  ${script[0].trim()}\n  </body>`);
      },
    },
  };
}

export default defineConfig({
  // Component tests need the browser build of Svelte, not its server build.
  plugins: [svelte(), entryScriptInBody(), ...(process.env.VITEST ? [svelteTesting()] : [])],
  // Development only: the shell may take the page from here instead of the embedded assets.
  server: { host: '127.0.0.1', port: 1420, strictPort: true },
  build: { outDir: 'dist', emptyOutDir: true },
  test: {
    environment: 'jsdom',
    include: ['tests/**/*.test.js'],
    setupFiles: ['tests/setup.js'],
    // The page tests type and click through a whole page in jsdom; a busy CI machine is slow at it.
    testTimeout: 20000,
    reporters: ['default', './tests/summary-reporter.js'],
  },
});
