import { afterEach, describe, expect, it, vi } from 'vitest';
import { formatCode } from '../src/lib/formatCode.js';
import { kindIcon } from '../src/lib/kindIcon.js';
import { barPercent, downloadPercent } from '../src/lib/progress.js';
import { revealSpan, visibleWindow, ROW_HEIGHT } from '../src/lib/rowWindow.js';
import { newItem } from '../src/lib/drafts.js';
import { afterNextPaint } from '../src/lib/paint.js';

describe('formatCode', () => {
  it.each([
    ['123456', '123 456'],
    ['1234567', '1234567'],
    ['12345678', '1234 5678'],
    ['12345', '12345'],
    ['', ''],
  ])('%j shows as %j', (code, shown) => expect(formatCode(code)).toBe(shown));
});

describe('kindIcon', () => {
  it.each([
    ['totp', '🔢'],
    ['note', '📝'],
    ['card', '💳'],
    ['login', '🔑'],
    ['Totp', '🔑'],
    ['toString', '🔑'],
  ])('%s gives %s', (kind, icon) => expect(kindIcon(kind)).toBe(icon));
});

describe('progress rounding', () => {
  it.each([
    [125, 1000, 13],
    [1125, 1000, 113],
    [1, 3, 33],
    [2, 3, 67],
    [500, 0, 0],
    [0, 1000, 0],
  ])('%d of %d bytes is %d %%', (received, total, percent) =>
    expect(downloadPercent(received, total)).toBe(percent),
  );

  it.each([
    [{ code: '1', seconds_remaining: 15, period: 30 }, 50],
    [{ code: '1', seconds_remaining: 1, period: 0 }, 0],
    [undefined, 0],
  ])('bar of %j is %d %%', (view, percent) => expect(barPercent(view)).toBe(percent));
});

describe('visibleWindow', () => {
  it('covers the pane and a margin, clamped to the list', () => {
    expect(visibleWindow(10000, 0, 540)).toEqual({ first: 0, end: 26 });
    expect(visibleWindow(10000, 100 * ROW_HEIGHT, 540)).toEqual({ first: 92, end: 118 });
    // Scrolled to the bottom: the last 10 rows are in view.
    expect(visibleWindow(10000, 10000 * ROW_HEIGHT - 540, 540)).toEqual({
      first: 9982,
      end: 10000,
    });
    expect(visibleWindow(3, -40, 540)).toEqual({ first: 0, end: 3 });
  });
});

describe('revealSpan', () => {
  // A pane 500 px high scrolled to 1000 shows [1000, 1500).
  it.each([
    ['already whole in view', [1100, 1154], 1000],
    ['touching the top edge', [1000, 1054], 1000],
    ['above: its top at the top edge', [900, 954], 900],
    ['cut at the top', [980, 1034], 980],
    ['below: its bottom at the bottom edge', [2000, 2054], 1554],
    ['cut at the bottom', [1480, 1534], 1034],
    ['taller than the pane: its top at the top edge', [1200, 1800], 1200],
  ])('a span %s', (_, [top, bottom], scrolled) =>
    expect(revealSpan(top, bottom, 1000, 500)).toBe(scrolled),
  );
});

describe('newItem', () => {
  it('makes login data only for a login and an empty note only for a note', () => {
    expect(newItem('login').login).toEqual({
      username: '',
      email: '',
      password: '',
      url: '',
      notes: '',
      custom_fields: [],
    });
    expect([newItem('login').note, newItem('note').note, newItem('totp').login]).toEqual([
      null,
      '',
      null,
    ]);
    expect(Object.keys(newItem('note'))).toEqual([
      'id',
      'kind',
      'title',
      'favorite',
      'folder',
      'login',
      'totp',
      'note',
      'created_at',
      'updated_at',
    ]);
  });
});

describe('afterNextPaint', () => {
  afterEach(() => vi.useRealTimers());

  it('resolves once the frame that draws the change is followed by another', async () => {
    vi.useFakeTimers();
    let resolved = false;
    afterNextPaint().then(() => (resolved = true));
    const frames = [];
    for (let frame = 1; frame <= 3; frame++) {
      vi.advanceTimersToNextFrame();
      for (let i = 0; i < 5; i++) await Promise.resolve();
      frames.push(resolved);
    }
    expect(frames).toEqual([false, true, true]);
  });
});
