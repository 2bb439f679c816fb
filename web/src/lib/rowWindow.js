// Height of one list row in px; the row's style sets the same.
export const ROW_HEIGHT = 54;
const MARGIN_ROWS = 8;
// Before the pane has been measured (or where nothing is laid out) the window's height stands in.
const FALLBACK_HEIGHT = 768;

const paneHeight = (height) => (height > 0 ? height : FALLBACK_HEIGHT);

// The slice of rows [first, end) to draw for a list scrolled by `offset` px in a pane `height` px high.
export function visibleWindow(count, offset, height) {
  const paneRows = Math.ceil(paneHeight(height) / ROW_HEIGHT);
  const first = Math.max(
    0,
    Math.min(count, Math.floor(Math.max(0, offset) / ROW_HEIGHT) - MARGIN_ROWS),
  );
  const end = Math.min(count, first + paneRows + 2 * MARGIN_ROWS);
  return { first, end };
}

// How many rows Page Up and Page Down move: as many as fit whole in the pane, at least one.
export function pageRows(height) {
  return Math.max(1, Math.floor(paneHeight(height) / ROW_HEIGHT));
}

// The scroll position that shows the span [top, bottom) whole in a pane `height` px high now
// scrolled to `scrollTop`, moving as little as possible (a span taller than the pane shows its top).
export function revealSpan(top, bottom, scrollTop, height) {
  if (top < scrollTop || bottom - top > height) return top;
  if (bottom > scrollTop + height) return bottom - height;
  return scrollTop;
}

// The rows to draw: those of `view` and, wherever it stands, the row at `pinned` (-1 for none),
// in list order, each with its place and a key that stays with its entry: the entry's id, told
// apart for an id that several drawn rows share (a vault does not keep ids unique).
export function drawnRows(rows, view, pinned) {
  const places = [];
  if (pinned >= 0 && pinned < view.first) places.push(pinned);
  for (let i = view.first; i < view.end; i++) places.push(i);
  if (pinned >= view.end && pinned < rows.length) places.push(pinned);
  const used = new Set();
  return places.map((index) => {
    const row = rows[index];
    let key = row.id;
    for (let n = 1; used.has(key); n++) key = `${row.id}#${n}`;
    used.add(key);
    return { index, key, row };
  });
}
