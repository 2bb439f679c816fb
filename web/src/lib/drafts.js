export function emptyLogin() {
  return { username: '', email: '', password: '', url: '', notes: '', custom_fields: [] };
}

export function defaultTotp() {
  return { secret: '', issuer: '', account: '', algorithm: 'Sha1', digits: 6, period: 30 };
}

export function newItem(kind) {
  return {
    id: '',
    kind,
    title: '',
    favorite: false,
    folder: null,
    login: kind === 'login' ? emptyLogin() : null,
    totp: null,
    note: kind === 'note' ? '' : null,
    created_at: 0,
    updated_at: 0,
  };
}

// The title a link gives an untitled draft: its issuer, else its account, else "2FA".
export function titleFromTotp(totp) {
  return totp.issuer || totp.account || '2FA';
}
