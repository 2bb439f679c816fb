const MAX_BULLETS = 16;

// One bullet per UTF-16 code unit, so the mask's length says little about the secret.
export function maskSecret(text) {
  return '•'.repeat(Math.min(text.length, MAX_BULLETS));
}

export const EMPTY_VALUE = '—';
