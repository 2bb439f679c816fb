// Lower-cased titles and subtitles are made once per list, not on every keystroke.
export function searchIndex(summaries) {
  return summaries.map((row) => [row.title.toLowerCase(), row.subtitle.toLowerCase()]);
}

export function filterItems(summaries, index, query) {
  const needle = query.trim().toLowerCase();
  if (needle === '') return summaries;
  return summaries.filter((_, i) => index[i][0].includes(needle) || index[i][1].includes(needle));
}
