// Whole percent, halves rounded up; more bytes than announced go past 100 on purpose.
export function downloadPercent(received, total) {
  if (!total) return 0;
  return Math.round((received * 100) / total);
}

// Fill of a code's bar in percent; a period of 0 has no meaningful fraction and shows an empty track.
export function barPercent(view) {
  if (!view || !(view.period > 0)) return 0;
  return (view.seconds_remaining / view.period) * 100;
}
