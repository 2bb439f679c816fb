#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "app_files.hpp"
#include "selkwarden_core/vault.hpp"

// The vault file, "vault.kelvra" in the data directory, owner-only.

namespace selkwarden {

using selkwarden_core::vault::Vault;

inline constexpr std::string_view kVaultFileName = "vault.kelvra";

// The data directory (created with missing parents on every call) joined with the file name.
std::expected<std::filesystem::path, std::string> vault_path(const AppFiles& app);

// Serializes the vault (its revision rises, also when the write then fails) and replaces the
// vault file with the text.
std::expected<void, std::string> persist(const AppFiles& app, Vault& vault);

}  // namespace selkwarden
