// Height of one list row in px; the row's style sets the same.
export const ROW_HEIGHT = 54;
const MARGIN_ROWS = 8;
// Before the pane has been measured (or where nothing is laid out) the window's height stands in.
const FALLBACK_HEIGHT = 768;

// The slice of rows [first, end) to draw for a list scrolled by `offset` px in a pane `height` px high.
export function visibleWindow(count, offset, height) {
  const paneRows = Math.ceil((height > 0 ? height : FALLBACK_HEIGHT) / ROW_HEIGHT);
  const first = Math.max(
    0,
    Math.min(count, Math.floor(Math.max(0, offset) / ROW_HEIGHT) - MARGIN_ROWS),
  );
  const end = Math.min(count, first + paneRows + 2 * MARGIN_ROWS);
  return { first, end };
}
