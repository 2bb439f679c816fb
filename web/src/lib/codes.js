// The ids whose codes one refresh asks for: the selected entry first, then every listed entry with
// TOTP data (whatever the search shows), each once.
export function codeIds(selectedItem, summaries) {
  const ids = [];
  const seen = new Set();
  const add = (id) => {
    if (!seen.has(id)) {
      seen.add(id);
      ids.push(id);
    }
  };
  if (selectedItem && selectedItem.totp) add(selectedItem.id);
  for (const row of summaries) if (row.has_totp) add(row.id);
  return ids;
}
