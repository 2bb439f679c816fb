import { describe, expect, it } from 'vitest';
import { BARS_PER_FRAME, BarEasing, EASE_MS, STEP_PX } from '../src/lib/barEasing.js';

const FRAME = 16;
// The least time between two changes of one bar: a frame and a little more.
const TURN = 20;

// A page of its own: a clock and timers that move only when told, and bars whose widths are
// written down with the time and the frame (the 16 ms window of a 60 Hz display) of each.
function page() {
  let time = 0;
  let timers = [];
  const writes = [];
  const clock = {
    now: () => time,
    later(run, ms) {
      const timer = { at: time + ms, run };
      timers.push(timer);
      return () => (timers = timers.filter((t) => t !== timer));
    },
    viewHeight: () => 700,
  };
  const easing = new BarEasing(clock);
  return {
    writes,
    pending: () => timers.length,
    bar(name, { width = 300, top = 100 } = {}) {
      const track = { getBoundingClientRect: () => ({ width, top, bottom: top + 4 }) };
      const fill = {
        parentElement: track,
        style: {
          set width(value) {
            writes.push({ name, value, time, frame: Math.floor(time / FRAME) });
          },
        },
      };
      return easing.add(fill);
    },
    // Runs the timers that fall due until `ms` from now.
    advance(ms) {
      const end = time + ms;
      for (;;) {
        const next = Math.min(Infinity, ...timers.map((t) => t.at));
        if (next > end) break;
        const timer = timers.find((t) => t.at === next);
        timers = timers.filter((t) => t !== timer);
        time = Math.max(time, next);
        timer.run();
      }
      time = end;
    },
  };
}

const px = (write) => parseFloat(write.value);

describe('the code bars eased linearly over 0.9 s', () => {
  it.each([
    { direction: 'shrinks', from: 50, to: 40 },
    { direction: 'grows', from: 40, to: 50 },
  ])('$direction from one width to the next a step at a time, on time', ({ from, to }) => {
    const p = page();
    const bar = p.bar('a', { width: 300 });
    bar.ease(from);
    expect(p.writes.map((w) => w.value)).toEqual([`${from}%`]);
    bar.ease(to);
    p.advance(2 * EASE_MS);
    // Every step on the way, the last one as the percentage itself (300 px track: 3 px a percent).
    const [, ...eased] = p.writes;
    expect(eased.at(-1).value).toBe(`${to}%`);
    const widths = eased.map((w) => (w.value.endsWith('%') ? 3 * parseFloat(w.value) : px(w)));
    const start = 3 * from;
    const change = 3 * (to - from);
    const sign = Math.sign(change);
    expect(widths).toEqual(
      Array.from(
        { length: Math.abs(change) / STEP_PX },
        (_, i) => start + sign * (i + 1) * STEP_PX,
      ),
    );
    eased.forEach((write, i) => {
      // Shown from the moment the linear width reaches the middle of that step, within a frame.
      const linear = start + (write.time / EASE_MS) * change;
      const middle = widths[i] - (sign * STEP_PX) / 2;
      expect(sign * (linear - middle)).toBeGreaterThanOrEqual(-1e-9);
      expect(sign * (linear - middle)).toBeLessThan((FRAME / EASE_MS) * Math.abs(change));
    });
    expect(p.pending()).toBe(0);
  });

  it('shows the first width at once, and a new width mid-way eases on from where the fill is', () => {
    const p = page();
    const bar = p.bar('a', { width: 200 });
    bar.ease(100);
    bar.ease(0);
    p.advance(EASE_MS / 2);
    // 100 px, or less than a turn's way short of it.
    const halfway = px(p.writes.at(-1));
    expect(halfway).toBeGreaterThanOrEqual(100);
    expect(halfway).toBeLessThanOrEqual(100 + (TURN / EASE_MS) * 200 + STEP_PX);
    bar.ease(100);
    p.advance(EASE_MS / 2);
    // Half way from the middle back to the full width: 150 px, or a turn's way short of it.
    const back = px(p.writes.at(-1));
    expect(back).toBeLessThanOrEqual(150);
    expect(back).toBeGreaterThanOrEqual(150 - (TURN / EASE_MS) * 100 - STEP_PX);
    p.advance(EASE_MS);
    expect(p.writes.at(-1).value).toBe('100%');
    // Down, then up again, never by more than the easing covers in a turn (a step besides).
    const widths = p.writes.slice(1, -1).map(px);
    const turn = widths.indexOf(Math.min(...widths));
    widths.forEach((w, i) => {
      if (i === 0) return;
      const change = w - widths[i - 1];
      expect(i <= turn ? change < 0 : change > 0).toBe(true);
      expect(Math.abs(change)).toBeLessThanOrEqual((TURN / EASE_MS) * 200 + STEP_PX);
    });
  });

  // Rows of bars by their tops on the page (out of view below 700 px), and the group that each
  // row's bars change with: one frame for each group, no frame shared between two groups.
  const full = BARS_PER_FRAME;
  it.each([
    [
      'two rows of four share their frames',
      [
        [4, 100],
        [4, 227],
      ],
      [0, 0],
    ],
    [
      'a third row of four draws in frames of its own',
      [
        [4, 100],
        [4, 227],
        [4, 354],
      ],
      [0, 0, 1],
    ],
    [
      'a row of more than the most bars is a group alone',
      [
        [2, 100],
        [full + 2, 227],
        [2, 354],
      ],
      [0, 1, 2],
    ],
    [
      'bars out of view change with a group in view',
      [
        [4, 100],
        [4, 900],
      ],
      [0, 0],
    ],
  ])('%s', (_, rows, groups) => {
    const p = page();
    const bars = rows.flatMap(([count, top], row) =>
      Array.from({ length: count }, (_, i) => ({ name: `row ${row} bar ${i}`, row, top })),
    );
    const eased = bars.map((b) => p.bar(b.name, { top: b.top }));
    eased.forEach((b) => b.ease(50));
    eased.forEach((b) => b.ease(40));
    p.advance(2 * EASE_MS);
    // Past the first width, which each bar shows when it is added.
    const framesOf = (name) =>
      p.writes
        .filter((w) => w.name === name)
        .slice(1)
        .map((w) => w.frame);
    const frames = new Map();
    for (const b of bars) {
      const group = groups[b.row];
      if (!frames.has(group)) frames.set(group, framesOf(b.name));
      else expect(framesOf(b.name), b.name).toEqual(frames.get(group));
    }
    // Each bar steps down from 150 px and ends at the percentage.
    for (const b of bars) {
      const own = p.writes.filter((w) => w.name === b.name);
      expect(own.length, b.name).toBeGreaterThan(2);
      expect(own.at(-1).value, b.name).toBe('40%');
    }
    const seen = new Set();
    for (const list of frames.values()) {
      list.forEach((frame) => expect(seen.has(frame)).toBe(false));
      list.forEach((frame) => seen.add(frame));
    }
  });

  it.each([
    ['a track without width', { width: 0 }, 30],
    ['a track of 1 px', { width: 1 }, 30],
  ])('gives %s its new width when the easing ends', (_, track, to) => {
    const p = page();
    const bar = p.bar('a', track);
    bar.ease(0);
    bar.ease(to);
    p.advance(EASE_MS - FRAME);
    expect(p.writes.map((w) => w.value)).toEqual(['0%']);
    p.advance(2 * FRAME);
    expect(p.writes.map((w) => w.value)).toEqual(['0%', `${to}%`]);
  });

  it('asks for no time while every bar has settled, nor for a bar that has gone', () => {
    const p = page();
    const a = p.bar('a');
    const b = p.bar('b', { top: 300 });
    a.ease(10);
    b.ease(10);
    a.ease(10);
    expect(p.pending()).toBe(0);
    a.ease(90);
    b.ease(90);
    p.advance(EASE_MS / 3);
    a.remove();
    const written = p.writes.length;
    b.remove();
    expect(p.pending()).toBe(0);
    p.advance(EASE_MS);
    expect(p.writes).toHaveLength(written);
  });
});
