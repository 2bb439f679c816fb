// Reads the look of the page in the real window: computed styles of elements that a test finds as
// a user would (Screen queries), their boxes, and the colours the window draws.
import assert from 'node:assert/strict';
import { inflateSync } from 'node:zlib';
import { byPlaceholder, field } from './flows.js';

// The design tokens of the dark look, and the two type stacks.
export const TOKENS = {
  bg: '#0e0f1a',
  bg2: '#15172a',
  surface: '#1b1e34',
  surface2: '#232744',
  border: '#2c3157',
  text: '#e8eaf6',
  muted: '#9aa0c7',
  accent: '#7c5cff',
  accent2: '#00d4b8',
  danger: '#ff5d6c',
  radius: '12px',
};
export const PAGE_FONT = 'Inter, "Segoe UI", system-ui, sans-serif';
export const MONO_FONT = 'ui-monospace, "Cascadia Code", monospace';
export const NONE = 'rgba(0, 0, 0, 0)';

const channels = (hex) => [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16));

// A token (or #rrggbb) as getComputedStyle writes colours.
export function rgb(tokenOrHex) {
  const [r, g, b] = channels(TOKENS[tokenOrHex] ?? tokenOrHex);
  return `rgb(${r}, ${g}, ${b})`;
}

export const rgbOf = (tokenOrHex) => channels(TOKENS[tokenOrHex] ?? tokenOrHex);

// WCAG 2 relative luminance and contrast ratio of [r, g, b] colours.
export function luminance([r, g, b]) {
  const linear = (v) => {
    const c = v / 255;
    return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
  };
  return 0.2126 * linear(r) + 0.7152 * linear(g) + 0.0722 * linear(b);
}

export function contrast(a, b) {
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
}

export const distance = (a, b) => Math.max(...a.map((v, i) => Math.abs(v - b[i])));

export const parseRgb = (text) =>
  text
    .match(/\d+(\.\d+)?/g)
    .slice(0, 3)
    .map(Number);

// Finds the target {find: [by, matcher, options], path} as a user would, then walks in the page
// along `path`: '..' is the parent, a number the element child at that index, any other text the
// nearest ancestor matching it as a selector. Reads there the box in CSS pixels ({left, top,
// right, bottom, width, height, scrollWidth, clientWidth}) and, as `styles`, the computed values
// of `keys`. Besides CSS property names, keys may be "padding", "margin", "border-radius"
// (shorthands made from their longhands) and "border", "border-top", "border-right",
// "border-bottom" ("1px solid rgb(…)", or the four sides when they differ).
export async function read(screen, target, keys = []) {
  return screen.act(...target.find, (el) =>
    screen.browser.execute(
      `return (${measure})((${walk})(arguments[0], arguments[1]), arguments[2]);`,
      el,
      target.path ?? [],
      keys,
    ),
  );
}

// The target's element (see read) as a WebdriverIO element, to act on it.
export async function element(screen, target) {
  const found = await screen.act(...target.find, (el) =>
    screen.browser.execute(`return (${walk})(arguments[0], arguments[1]);`, el, target.path ?? []),
  );
  return screen.browser.$(found);
}

// What read() reads of the first element matching `selector` that the page adds during `act`,
// read as it is added: a short-lived one (a toast lives 1400 ms) is read however late the test
// gets to look.
export async function readAdded(screen, selector, keys, act) {
  await screen.browser.execute(
    `const measure = ${measure};
    const [selector, keys] = arguments;
    window.__added = null;
    window.__addedWatcher?.disconnect();
    window.__addedWatcher = new MutationObserver((records) => {
      for (const record of records) {
        for (const node of record.addedNodes) {
          if (window.__added || !(node instanceof Element)) continue;
          const at = node.matches(selector) ? node : node.querySelector(selector);
          if (at) window.__added = measure(at, keys);
        }
      }
      if (window.__added) window.__addedWatcher.disconnect();
    });
    window.__addedWatcher.observe(document.body, { childList: true, subtree: true });`,
    selector,
    keys,
  );
  await act();
  return screen.until(() => screen.browser.execute(() => window.__added), {
    what: `an added ${selector}`,
  });
}

// In the page: from `el` along `path` (see read).
function walk(el, path) {
  let at = el;
  for (const step of path) {
    if (step === '..') at = at.parentElement;
    else if (typeof step === 'number') at = at.children[step];
    else at = at.closest(step);
  }
  return at;
}

// In the page: the box and the computed styles of `at` (see read).
function measure(at, keys) {
  const s = getComputedStyle(at);
  const sides = ['top', 'right', 'bottom', 'left'];
  const collapse = ([t, r, b, l]) => {
    if (t === r && r === b && b === l) return t;
    if (t === b && r === l) return `${t} ${r}`;
    if (r === l) return `${t} ${r} ${b}`;
    return `${t} ${r} ${b} ${l}`;
  };
  const edge = (side) =>
    ['width', 'style', 'color'].map((p) => s.getPropertyValue(`border-${side}-${p}`)).join(' ');
  const value = (key) => {
    if (key === 'padding' || key === 'margin')
      return collapse(sides.map((side) => s.getPropertyValue(`${key}-${side}`)));
    if (key === 'border-radius')
      return collapse(
        ['top-left', 'top-right', 'bottom-right', 'bottom-left'].map((c) =>
          s.getPropertyValue(`border-${c}-radius`),
        ),
      );
    if (key === 'border') {
      const all = sides.map(edge);
      return all.every((e) => e === all[0]) ? all[0] : all.join(' / ');
    }
    const side = key.match(/^border-(top|right|bottom|left)$/);
    if (side) return edge(side[1]);
    return s.getPropertyValue(key);
  };
  const r = at.getBoundingClientRect();
  return {
    left: r.left,
    top: r.top,
    right: r.right,
    bottom: r.bottom,
    width: r.width,
    height: r.height,
    scrollWidth: at.scrollWidth,
    clientWidth: at.clientWidth,
    styles: Object.fromEntries(keys.map((key) => [key, value(key)])),
  };
}

// Compares every row [name, target, {key: expected}] of a look table with the window's computed
// styles; an expected value is a text or a RegExp. Returns the differences as readable lines.
export async function differences(screen, table) {
  const found = [];
  for (const [name, target, expected] of table) {
    const actual = (await read(screen, target, Object.keys(expected))).styles;
    for (const [key, want] of Object.entries(expected)) {
      const ok = want instanceof RegExp ? want.test(actual[key]) : actual[key] === want;
      if (!ok) found.push(`${name}: ${key} is "${actual[key]}", expected "${want}"`);
    }
  }
  return found;
}

// The most frequent colour among `pixels` ([r, g, b] each), ignoring the last 2 bits of each
// channel so that dithering does not split it.
export function dominant(pixels) {
  const counts = new Map();
  for (const p of pixels) {
    const key = p.map((v) => v >> 2).join(',');
    const entry = counts.get(key) ?? { n: 0, p };
    entry.n++;
    counts.set(key, entry);
  }
  return [...counts.values()].sort((a, b) => b.n - a.n)[0].p;
}

// The pixels of the rectangle (CSS pixels, scaled by `scale`) in a captured window.
export function pixelsIn(capture, { left, top, right, bottom }, scale = 1) {
  const pixels = [];
  const [x0, y0] = [Math.ceil(left * scale), Math.ceil(top * scale)];
  const [x1, y1] = [Math.floor(right * scale), Math.floor(bottom * scale)];
  for (let y = Math.max(0, y0); y < Math.min(capture.height, y1); y++)
    for (let x = Math.max(0, x0); x < Math.min(capture.width, x1); x++)
      pixels.push(capture.pixel(x, y));
  return pixels;
}

// The picture of a PNG file (8-bit RGB or RGBA, not interlaced, as WebDriver's screenshots are):
// {width, height, pixel(x, y)} with pixel giving [r, g, b].
export function decodePng(bytes) {
  if (bytes.readUInt32BE(0) !== 0x89504e47) throw new Error('not a PNG file');
  let width, height, channels;
  const data = [];
  for (let at = 8; at < bytes.length;) {
    const length = bytes.readUInt32BE(at);
    const type = bytes.toString('latin1', at + 4, at + 8);
    const body = bytes.subarray(at + 8, at + 8 + length);
    if (type === 'IHDR') {
      [width, height] = [body.readUInt32BE(0), body.readUInt32BE(4)];
      const [depth, colour, interlace] = [body[8], body[9], body[12]];
      if (depth !== 8 || (colour !== 2 && colour !== 6) || interlace !== 0)
        throw new Error(`PNG of depth ${depth}, colour type ${colour}, interlace ${interlace}`);
      channels = colour === 6 ? 4 : 3;
    } else if (type === 'IDAT') data.push(body);
    at += 12 + length;
  }
  const raw = inflateSync(Buffer.concat(data));
  const stride = width * channels;
  const out = Buffer.alloc(stride * height);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)];
    const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    for (let x = 0; x < stride; x++) {
      const a = x >= channels ? out[y * stride + x - channels] : 0;
      const b = y > 0 ? out[(y - 1) * stride + x] : 0;
      const c = x >= channels && y > 0 ? out[(y - 1) * stride + x - channels] : 0;
      const paeth = () => {
        const p = a + b - c;
        const [pa, pb, pc] = [Math.abs(p - a), Math.abs(p - b), Math.abs(p - c)];
        return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      };
      const predictor = [0, a, b, (a + b) >> 1, filter === 4 ? paeth() : 0][filter];
      out[y * stride + x] = (line[x] + predictor) & 0xff;
    }
  }
  const pixel = (x, y) => {
    const at = (y * width + x) * channels;
    return [out[at], out[at + 1], out[at + 2]];
  };
  return { width, height, pixel };
}

// Targets for read(): found by text, role, label or placeholder, and a path from there.
export const text = (matcher) => ({ find: ['Text', matcher, {}] });
export const role = (name, options) => ({ find: ['Role', name, options ?? {}] });
export const labelled = (label) => ({ find: field(label) });
export const placeholder = (text) => ({ find: byPlaceholder(text) });
export const under = (target, ...path) => ({ ...target, path: [...(target.path ?? []), ...path] });

export const border = (token) => `1px solid ${rgb(token)}`;
export const near = (a, b, tolerance = 1) => Math.abs(a - b) <= tolerance;
// Horizontal space between two boxes, left to right.
export const between = (left, right) => right.left - left.right;

// Waits until no transition runs on the target's element of the properties `keys` read (of any
// property without `keys`): buttons ease their colours over 0.15 s, and a look is read once they
// have settled. Asking for the animations brings the style up to date first, so that a change
// just made has started its transition by then.
async function settled(screen, target, keys) {
  await screen.until(
    async () =>
      screen.browser.execute(
        (el, keys) =>
          el
            .getAnimations()
            .every(
              (a) =>
                a.playState !== 'running' ||
                (keys &&
                  !keys.some(
                    (k) =>
                      a.transitionProperty === k ||
                      a.transitionProperty?.startsWith(`${k}-`) ||
                      k.startsWith(`${a.transitionProperty}-`),
                  )),
            ),
        await element(screen, target),
        keys ?? null,
      ),
    { what: 'its transitions ending' },
  );
}

// Fails with every difference at once, so that one run shows all that the cascade overrides.
export async function assertLook(screen, table) {
  for (const [, target, expected] of table) await settled(screen, target, Object.keys(expected));
  const found = await differences(screen, table);
  assert.deepEqual(found, [], `\n${found.join('\n')}`);
}

export async function hover(screen, target) {
  await (await element(screen, target)).moveTo();
  await screen.until(
    async () => screen.browser.execute((el) => el.matches(':hover'), await element(screen, target)),
    { what: 'the pointer over it' },
  );
  await settled(screen, target);
}
