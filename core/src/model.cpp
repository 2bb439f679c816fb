/*
 * Zeroes every string a vault holds through overloads that descend from VaultData through items
 * and folders down to login, TOTP and custom-field texts, and names item kinds for debug output.
 */
#include "selkwarden_core/model.hpp"

namespace selkwarden_core::model {

using selkwarden_wipe::wipe_texts;

namespace {

// An absent optional has nothing to wipe.
void wipe_texts(std::optional<std::string>& text) {
    if (text)
        selkwarden_wipe::wipe_texts(*text);
}

}  // namespace

void wipe_texts(CustomField& field) {
    wipe_texts(field.name);
    wipe_texts(field.value);
}

void wipe_texts(LoginData& login) {
    for (auto* text : {&login.username, &login.email, &login.password, &login.url, &login.notes})
        wipe_texts(*text);
    wipe_texts(login.custom_fields);
}

void wipe_texts(TotpData& totp) {
    for (auto* text : {&totp.secret, &totp.issuer, &totp.account})
        wipe_texts(*text);
}

void wipe_texts(Item& item) {
    wipe_texts(item.id);
    wipe_texts(item.title);
    wipe_texts(item.folder);
    if (item.login)
        wipe_texts(*item.login);
    if (item.totp)
        wipe_texts(*item.totp);
    wipe_texts(item.note);
}

void wipe_texts(VaultData& data) {
    wipe_texts(data.items);
    wipe_texts(data.folders);
}

std::string_view debug_name(ItemKind kind) {
    switch (kind) {
        case ItemKind::Login:
            return "Login";
        case ItemKind::Totp:
            return "Totp";
        case ItemKind::Note:
            return "Note";
        case ItemKind::Card:
            return "Card";
    }
    // Fallback for a kind value outside the enumerators.
    return "Login";
}

}  // namespace selkwarden_core::model
