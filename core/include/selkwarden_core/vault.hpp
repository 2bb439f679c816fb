#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "selkwarden_core/clock.hpp"
#include "selkwarden_core/crypto.hpp"
#include "selkwarden_core/error.hpp"
#include "selkwarden_core/model.hpp"
#include "selkwarden_core/secret_bytes.hpp"

namespace selkwarden_core::vault {

using crypto::KdfParams;
using model::Item;
using model::VaultData;

// The unlocked vault: contents, data key and what is needed to write the file again without the
// master password. Move-only, so the one copy of the data key is zeroed when the owner drops it.
class Vault {
public:
    // A new empty vault with the default costs (65536 KiB, 3 passes, 4 lanes).
    static Result<Vault> create(std::string_view password);
    // Same with other costs (tests, benchmarks).
    static Result<Vault> create(std::string_view password, const KdfParams& params);
    // Opens the text of a vault file.
    static Result<Vault> unlock(std::string_view file_text, std::string_view password);

    // Raises the revision first (also when a later step fails), then returns the file text.
    Result<std::string> serialize();
    // Seals the data key under a new password; the vault changes only when every step succeeded.
    Result<void> change_master_password(std::string_view new_password);

    // The data key as sealed under the master password. A caller whose write of a changed
    // password failed puts the previous one back, so memory and file agree again.
    struct Sealing {
        std::vector<std::uint8_t> salt;
        std::vector<std::uint8_t> wrapped_nonce;
        std::vector<std::uint8_t> wrapped_ct;
    };
    Sealing sealing() const { return {salt_, wrapped_nonce_, wrapped_ct_}; }
    void restore_sealing(Sealing sealing) {
        salt_ = std::move(sealing.salt);
        wrapped_nonce_ = std::move(sealing.wrapped_nonce);
        wrapped_ct_ = std::move(sealing.wrapped_ct);
    }

    const VaultData& data() const { return data_; }
    std::uint64_t revision() const { return revision_; }
    const KdfParams& kdf_params() const { return kdf_params_; }

    // The first entry in vault order with exactly this id, or nullptr.
    const Item* get_item(std::string_view id) const;
    // Appends the entry with both times set to `now`; an empty id becomes a new version-4 UUID
    // (RandomUnavailable when no random bytes can be had, and nothing is added). Gives the id.
    Result<std::string> add_item(Item item, std::int64_t now);
    // Replaces the first entry with the item's id in place, keeping its created_at.
    Result<void> update_item(Item item, std::int64_t now);
    // Removes every entry with this id.
    Result<void> delete_item(std::string_view id);
    // Folds the other content in: newer entries (strictly greater updated_at) win, entries and
    // folders only the other side has are appended; nothing is removed.
    void merge_from(const VaultData& other);

    // Dropping or replacing a vault zeroes its entries' texts; SecretBytes zeroes the data key.
    Vault(Vault&&) noexcept = default;
    Vault& operator=(Vault&& other) noexcept;
    Vault(const Vault&) = delete;
    Vault& operator=(const Vault&) = delete;
    ~Vault();

private:
    Vault() = default;
    std::string write_file_text(std::span<const std::uint8_t> contents_nonce,
                                std::span<const std::uint8_t> contents_ct) const;

    VaultData data_;
    crypto::SecretBytes data_key_;
    std::vector<std::uint8_t> salt_;
    KdfParams kdf_params_;
    std::vector<std::uint8_t> wrapped_nonce_;
    std::vector<std::uint8_t> wrapped_ct_;
    std::uint64_t revision_ = 0;
};

}  // namespace selkwarden_core::vault
