// Finds what a user sees in the real window with Testing Library's queries (by role and name,
// label, placeholder, text) and acts on it through WebDriver: real clicks and key presses, so
// the page gets the same events and user gestures as from a person. Every wait is bounded.
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const HERE = path.dirname(fileURLToPath(import.meta.url));
const LIBRARY = readFileSync(
  path.join(HERE, '../node_modules/@testing-library/dom/dist/@testing-library/dom.umd.min.js'),
  'utf8',
);
// Sent as the body of an execute command: the driver compiles it, so the page's content
// security policy (no eval) does not stand in the way. It defines window.TestingLibraryDom.
const INSTALL = `${LIBRARY}\n;return typeof window.TestingLibraryDom === 'object';`;

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const DEFAULT_TIMEOUT_MS = 10_000;
const ATTEMPTS = 5;

// A redraw can replace an element between its find and the action on it.
const isStale = (error) =>
  /stale element|no such element|not attached|detached|element is not/i.test(
    `${error?.name} ${error?.message}`,
  );

// Options cross the wire as JSON: a RegExp is sent as {regex: source, flags}.
function encode(value) {
  return value instanceof RegExp ? { regex: value.source, flags: value.flags } : value;
}

export class Screen {
  constructor(browser) {
    this.browser = browser;
  }

  // All elements matching a query of Testing Library's queryAllBy* family, e.g.
  // ('Role', 'button', {name: 'Entsperren'}), ('PlaceholderText', 'Suchen …'), ('Text', /x/).
  async queryAll(by, matcher, options = {}) {
    const args = [by, encode(matcher), { ...options, name: encode(options.name) }];
    for (let attempt = 0; attempt < 2; attempt++) {
      const found = await this.queryOnce(args);
      if (found !== 'missing') return found;
      await this.browser.execute(INSTALL);
    }
    throw new Error('Testing Library could not be installed in the page');
  }

  // A found element can be replaced by a redraw before the driver hands it back: ask again.
  async queryOnce(args) {
    for (let attempt = 1; ; attempt++) {
      try {
        return await this.browser.execute(
          (by, matcher, options) => {
            const tl = window.TestingLibraryDom;
            if (!tl) return 'missing';
            const decode = (v) =>
              v && typeof v === 'object' && 'regex' in v ? new RegExp(v.regex, v.flags) : v;
            const opts = { ...options };
            if (opts.name === undefined || opts.name === null) delete opts.name;
            else opts.name = decode(opts.name);
            return tl[`queryAllBy${by}`](document.body, decode(matcher), opts);
          },
          ...args,
        );
      } catch (error) {
        if (!isStale(error) || attempt >= ATTEMPTS) throw error;
        await sleep(50);
      }
    }
  }

  // Waits until the query finds exactly one element, or with `nth` (counted from 0 in document
  // order) until it finds `count` elements; returns that one as a WebdriverIO element.
  async find(by, matcher, options = {}, { timeout = DEFAULT_TIMEOUT_MS, nth, count } = {}) {
    const expected = nth === undefined ? 1 : count;
    const deadline = Date.now() + timeout;
    let seen = 0;
    while (Date.now() < deadline) {
      const found = await this.queryAll(by, matcher, options);
      seen = found.length;
      if (seen === expected) return this.browser.$(found[nth ?? 0]);
      await sleep(100);
    }
    throw new Error(
      `${describe(by, matcher, options)}: ${seen} elements instead of ${expected} within ${timeout} ms` +
        (await this.shownText()),
    );
  }

  // What the window shows, for failure messages.
  async shownText() {
    const text = await this.browser.execute(() => document.body.innerText).catch(() => '');
    return `\n--- the page shows ---\n${String(text).slice(0, 2000)}`;
  }

  // Waits until the query finds nothing.
  async waitGone(by, matcher, options = {}, { timeout = DEFAULT_TIMEOUT_MS } = {}) {
    const deadline = Date.now() + timeout;
    while (Date.now() < deadline) {
      if ((await this.queryAll(by, matcher, options)).length === 0) return;
      await sleep(100);
    }
    throw new Error(
      `${describe(by, matcher, options)} still shown after ${timeout} ms${await this.shownText()}`,
    );
  }

  async exists(by, matcher, options = {}) {
    return (await this.queryAll(by, matcher, options)).length > 0;
  }

  // Finds the element again for every try, since the one-second redraw may replace it.
  async act(by, matcher, options, action, findOptions) {
    let lastError;
    for (let attempt = 0; attempt < ATTEMPTS; attempt++) {
      const element = await this.find(by, matcher, options, findOptions);
      try {
        return await action(element);
      } catch (error) {
        if (!isStale(error)) throw error;
        lastError = error;
      }
    }
    throw lastError;
  }

  click(by, matcher, options = {}, findOptions) {
    return this.act(by, matcher, options, (el) => el.click(), findOptions);
  }

  button(name, findOptions) {
    return this.find('Role', 'button', { name }, findOptions);
  }

  clickButton(name, findOptions) {
    return this.click('Role', 'button', { name }, findOptions);
  }

  // Empties a field with key presses (element clear fires no input event), then types `text`.
  async fill(by, matcher, options, text) {
    await this.act(by, matcher, options, async (el) => {
      await el.click();
      await el.addValue('\uE009a\uE000\uE003'); // Control+A, release, Backspace
      if (await el.getValue()) throw new Error(`could not empty ${describe(by, matcher, options)}`);
      if (text) await el.addValue(text);
    });
  }

  // Presses keys in the element the query finds (e.g. '\uE007' for Enter).
  async press(by, matcher, options, keys) {
    await this.act(by, matcher, options, (el) => el.addValue(keys));
  }

  async value(by, matcher, options = {}) {
    return this.act(by, matcher, options, (el) => el.getValue());
  }

  async text(by, matcher, options = {}) {
    return this.act(by, matcher, options, (el) => el.getText());
  }

  // From now on, notes every text the page adds, so that a short-lived message (a toast lives
  // 1400 ms) is seen even when the test looks later. Forgets what it noted before.
  async watchTexts() {
    await this.browser.execute(() => {
      window.__seenTexts = [];
      if (window.__textWatcher) return;
      const note = (text) => {
        const t = (text ?? '').trim();
        if (t) window.__seenTexts.push(t);
      };
      window.__textWatcher = new MutationObserver((records) => {
        for (const r of records) {
          if (r.type === 'characterData') note(r.target.data);
          for (const n of r.addedNodes) note(n.textContent);
        }
      });
      window.__textWatcher.observe(document.body, {
        childList: true,
        subtree: true,
        characterData: true,
      });
    });
  }

  // Waits until the page has shown `text` (exactly, as one added node) since watchTexts().
  async seen(text, { timeout = DEFAULT_TIMEOUT_MS } = {}) {
    try {
      await this.until(
        () => this.browser.execute((text) => (window.__seenTexts ?? []).includes(text), text),
        { timeout, what: `the page showing "${text}"` },
      );
    } catch (error) {
      error.message += await this.shownText();
      throw error;
    }
  }

  // Waits until `probe` (an async function of this screen) gives a truthy value.
  async until(probe, { timeout = DEFAULT_TIMEOUT_MS, what = 'condition' } = {}) {
    const deadline = Date.now() + timeout;
    let last;
    while (Date.now() < deadline) {
      try {
        last = await probe(this);
      } catch (error) {
        if (!isStale(error)) throw error;
        last = undefined;
      }
      if (last) return last;
      await sleep(100);
    }
    throw new Error(`${what} not reached within ${timeout} ms (last: ${JSON.stringify(last)})`);
  }
}

function describe(by, matcher, options) {
  const name = options?.name !== undefined ? ` named ${String(options.name)}` : '';
  return `by ${by} ${String(matcher)}${name}`;
}
