// Commands reject with their text; anything else (a browser error) is shown by its message.
export function errorMessage(error) {
  if (typeof error === 'string') return error;
  if (error && typeof error.message === 'string') return error.message;
  return String(error);
}
