#include "selkwarden_core/model.hpp"

namespace selkwarden_core::model {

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
    return "Login";
}

}  // namespace selkwarden_core::model
