import { describe, expect, it } from 'vitest';
import { BarEasing, EASE_MS } from '../src/lib/barEasing.js';

const FRAME = 16;
// The least time between two changes of one bar: a frame and a little more.
const TURN = 20;

// A page of its own: a clock and timers that move only when told, and bars whose widths are
// written down with the time and the frame (the 16 ms window of a 60 Hz display) of each.
function page({ ratio = 1 } = {}) {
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
    pixelRatio: () => ratio,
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
    { ratio: 1, steps: 15, unit: 1 },
    { ratio: 2, steps: 30, unit: 0.5 },
  ])(
    'go from one width to the next in whole device pixels, on time (pixel ratio $ratio)',
    ({ ratio, steps, unit }) => {
      const p = page({ ratio });
      const bar = p.bar('a', { width: 300 });
      bar.ease(50);
      expect(p.writes.map((w) => w.value)).toEqual(['50%']);
      bar.ease(45);
      p.advance(2 * EASE_MS);
      const [, ...eased] = p.writes;
      const last = eased.pop();
      expect(last).toMatchObject({ value: '45%' });
      expect(last.time).toBeGreaterThanOrEqual(EASE_MS);
      expect(last.time).toBeLessThan(EASE_MS + FRAME);
      expect(eased).toHaveLength(steps);
      eased.forEach((write, i) => {
        expect(px(write)).toBe(150 - (i + 1) * unit);
        // Shown from the moment the linear width reaches the middle of that pixel, within a frame.
        const linear = 150 - (write.time / EASE_MS) * 15;
        expect(linear).toBeLessThanOrEqual(px(write) + unit / 2 + 1e-9);
        expect(linear).toBeGreaterThan(px(write) + unit / 2 - (FRAME / EASE_MS) * 15);
      });
      expect(p.pending()).toBe(0);
    },
  );

  it('shows the first width at once, and a new width mid-way eases on from where the fill is', () => {
    const p = page();
    const bar = p.bar('a', { width: 200 });
    bar.ease(100);
    bar.ease(0);
    p.advance(EASE_MS / 2);
    // 100 px, or less than a turn's way short of it.
    const halfway = px(p.writes.at(-1));
    expect(halfway).toBeGreaterThanOrEqual(100);
    expect(halfway).toBeLessThanOrEqual(100 + (TURN / EASE_MS) * 200 + 1);
    bar.ease(100);
    p.advance(EASE_MS / 2);
    // Half way from the middle back to the full width: 150 px, or a turn's way short of it.
    const back = px(p.writes.at(-1));
    expect(back).toBeLessThanOrEqual(150);
    expect(back).toBeGreaterThanOrEqual(150 - (TURN / EASE_MS) * 100 - 1);
    p.advance(EASE_MS);
    expect(p.writes.at(-1).value).toBe('100%');
    // Down, then up again, never by more than the easing covers in a turn (a pixel besides).
    const widths = p.writes.slice(1, -1).map(px);
    const turn = widths.indexOf(Math.min(...widths));
    widths.forEach((w, i) => {
      if (i === 0) return;
      const change = w - widths[i - 1];
      expect(i <= turn ? change < 0 : change > 0).toBe(true);
      expect(Math.abs(change)).toBeLessThanOrEqual((TURN / EASE_MS) * 200 + 1);
    });
  });

  it('changes the bars of one row in one frame, and each row in a frame of its own', () => {
    const p = page();
    const bars = [
      p.bar('row 1 left', { top: 100 }),
      p.bar('row 1 right', { top: 100 }),
      p.bar('row 2 left', { top: 227 }),
      p.bar('row 2 right', { top: 227 }),
    ];
    bars.forEach((b) => b.ease(50));
    bars.forEach((b) => b.ease(45));
    p.advance(2 * EASE_MS);
    const framesOf = (name) => p.writes.filter((w) => w.name === name).map((w) => w.frame);
    const row1 = framesOf('row 1 left');
    const row2 = framesOf('row 2 left');
    expect(framesOf('row 1 right')).toEqual(row1);
    expect(framesOf('row 2 right')).toEqual(row2);
    // The first width, a pixel at a time from 150 px down to 135 px, then the percentage.
    expect(row1).toHaveLength(1 + 15 + 1);
    expect(row2).toHaveLength(1 + 15 + 1);
    // Past the first width, shown together when the bars were added.
    const drawn = new Set(row1.slice(1));
    row2.slice(1).forEach((frame) => expect(drawn.has(frame)).toBe(false));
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
