/*
 * Locates the vault file and writes a vault to it: vault_path resolves the data directory and
 * creates it privately on every call, and persist serializes the vault and then atomically
 * replaces the file with owner-only permissions.
 */
#include "vault_file.hpp"

#include <utility>

#include "private_directory.hpp"
#include "selkwarden_files/replace_file.hpp"

namespace selkwarden {
namespace {

std::unexpected<std::string> fail(std::string text) {
    return std::unexpected(std::move(text));
}

}  // namespace

std::expected<std::filesystem::path, std::string> vault_path(const AppFiles& app) {
    auto directory = app.data_directory();
    if (!directory)
        return fail(directory.error());
    if (auto created = create_private_directories(app.files(), *directory); !created)
        return fail(created.error());
    return *directory / kVaultFileName;
}

std::expected<void, std::string> persist(const AppFiles& app, Vault& vault) {
    // Serializing comes first, so a serialization failure leaves the directory and file untouched,
    // while a path error is reported only after the vault has serialized.
    auto text = vault.serialize();
    if (!text)
        return fail(text.error().display_text());
    auto path = vault_path(app);
    if (!path)
        return fail(path.error());
    // Anyone who can read the vault file can attack the master password offline.
    return selkwarden_files::replace_file_atomically(app.files(), *path, *text,
                                                     selkwarden_files::kOwnerOnly);
}

}  // namespace selkwarden
