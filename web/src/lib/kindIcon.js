const ICONS = { totp: '🔢', note: '📝', card: '💳' };

export function kindIcon(kind) {
  return Object.hasOwn(ICONS, kind) ? ICONS[kind] : '🔑';
}
