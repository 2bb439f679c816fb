/*
 * Holds an unlocked vault and converts it to and from the vault file text. A random data key
 * encrypts the contents. That data key is itself encrypted under a master key derived from the
 * password, salt and cost parameters, and is stored with its nonce. create and
 * change_master_password set up that wrapping, and unlock reverses it and then decrypts the
 * contents. serialize raises the revision, seals the contents in place under a fresh nonce and
 * writes the JSON through write_file_text. Master keys and plaintext buffers are wiped as soon as
 * they have been used.
 */
#include "selkwarden_core/vault.hpp"

#include "selkwarden_core/base64.hpp"
#include "selkwarden_core/random.hpp"
#include "selkwarden_core/vault_file.hpp"
#include "selkwarden_try/try.hpp"
#include "selkwarden_wipe/wipe.hpp"

namespace selkwarden_core::vault {

namespace {

constexpr std::string_view format_name = "selkwarden";  // also in write_file_text
// unlock refuses any file whose format or version differs from these two values.
constexpr std::uint32_t format_version = 1;

// Decodes and checks the length, as for the salt and the wrapped key's nonce.
Result<std::vector<std::uint8_t>> decode_exact(std::string_view text, std::size_t size) {
    auto bytes = decode_b64(text);
    if (!bytes) {
        // A decoding failure is passed on unchanged.
        return bytes;
    }
    if (bytes->size() != size) {
        return std::unexpected(VaultError::expected_bytes(size));
    }
    return bytes;
}

}  // namespace

Vault::~Vault() {
    // Overwrites the item texts before the members are destroyed and their memory is released.
    model::wipe_texts(data_);
}

Vault& Vault::operator=(Vault&& other) noexcept {
    if (this != &other) {
        // The outgoing texts are wiped first, because the move would otherwise free their buffers
        // without overwriting them.
        model::wipe_texts(data_);
        data_ = std::move(other.data_);
        data_key_ = std::move(other.data_key_);
        salt_ = std::move(other.salt_);
        kdf_params_ = other.kdf_params_;
        wrapped_nonce_ = std::move(other.wrapped_nonce_);
        wrapped_ct_ = std::move(other.wrapped_ct_);
        revision_ = other.revision_;
    }
    return *this;
}

Result<Vault> Vault::create(std::string_view password) {
    return create(password, KdfParams{});
}

Result<Vault> Vault::create(std::string_view password, const KdfParams& params) {
    Vault vault;
    // Each vault gets a fresh random salt and data key. The master key is used only to wrap the
    // data key.
    vault.salt_.resize(crypto::salt_bytes);
    SELKWARDEN_TRY(random::fill(vault.salt_));
    vault.kdf_params_ = params;
    crypto::SecretBytes master = SELKWARDEN_TRY(crypto::derive_key(password, vault.salt_, params));
    vault.data_key_ = crypto::SecretBytes(crypto::key_bytes);
    SELKWARDEN_TRY(random::fill(vault.data_key_.bytes()));
    auto wrapped = crypto::encrypt(master.bytes(), vault.data_key_.bytes());
    // The master key is wiped before the result is checked, so it is dropped on both the success
    // and the failure path.
    master.wipe();
    if (!wrapped) {
        return std::unexpected(wrapped.error());
    }
    vault.wrapped_nonce_ = std::move(wrapped->nonce);
    vault.wrapped_ct_ = std::move(wrapped->ct);
    return vault;
}

Result<Vault> Vault::unlock(std::string_view file_text, std::string_view password) {
    auto file = selkwarden_record::read_text<VaultFile>(file_text);
    if (!file) {
        return std::unexpected(VaultError::serialization(std::move(file.error())));
    }
    if (file->format != format_name || file->version != format_version) {
        return std::unexpected(VaultError::unsupported_format());
    }

    Vault vault;
    vault.salt_ = SELKWARDEN_TRY(decode_exact(file->kdf.salt, crypto::salt_bytes));
    // The costs are taken from the file as they are. derive_key bounds them before it takes any
    // memory.
    vault.kdf_params_ = {file->kdf.m_cost, file->kdf.t_cost, file->kdf.p_cost};

    crypto::SecretBytes master =
        SELKWARDEN_TRY(crypto::derive_key(password, vault.salt_, vault.kdf_params_));
    std::vector<std::uint8_t> wrapped_nonce =
        SELKWARDEN_TRY(decode_exact(file->wrapped_key.nonce, crypto::nonce_bytes));
    std::vector<std::uint8_t> wrapped_ct = SELKWARDEN_TRY(decode_b64(file->wrapped_key.ct));
    // A wrong password fails here, because the authenticated decryption of the wrapped key rejects
    // it.
    auto data_key = crypto::decrypt(master.bytes(), wrapped_nonce, wrapped_ct);
    master.wipe();
    if (!data_key) {
        return std::unexpected(data_key.error());
    }
    // A wrapped key that decrypts but has the wrong length is reported as a wrong password as
    // well.
    if (data_key->size() != crypto::key_bytes) {
        return std::unexpected(VaultError::wrong_password_or_corrupt());
    }

    const std::vector<std::uint8_t> nonce = SELKWARDEN_TRY(decode_b64(file->vault.nonce));
    std::vector<std::uint8_t> contents = SELKWARDEN_TRY(decode_b64(file->vault.ct));
    // Opened where it was decoded, so the plaintext is never copied; wiped as soon as it is read.
    SELKWARDEN_TRY(crypto::decrypt_in_place(data_key->bytes(), nonce, contents));
    auto data = selkwarden_record::read_text<VaultData>(
        {reinterpret_cast<const char*>(contents.data()), contents.size() - crypto::tag_bytes});
    selkwarden_wipe::wipe_bytes(contents.data(), contents.size());
    if (!data) {
        return std::unexpected(VaultError::serialization(std::move(data.error())));
    }

    vault.data_ = std::move(*data);
    vault.data_key_ = std::move(*data_key);
    vault.wrapped_nonce_ = std::move(wrapped_nonce);
    vault.wrapped_ct_ = std::move(wrapped_ct);
    vault.revision_ = file->revision;
    return vault;
}

Result<std::string> Vault::serialize() {
    // The revision is raised before sealing, so the written file carries a number one higher than
    // the current one.
    ++revision_;
    // Sealed where it was written, so the plaintext is never copied: sealing overwrites it.
    std::string contents = selkwarden_record::write(data_, crypto::tag_bytes);
    const std::size_t plain_size = contents.size();
    if (contents.capacity() < plain_size + crypto::tag_bytes) {
        // Escapes outgrew the room. Growing would free the old buffer without wiping it.
        std::string roomier;
        roomier.reserve(plain_size + crypto::tag_bytes);
        // The text is copied into the larger buffer first. The old buffer is wiped, then swapped
        // out, and roomier frees it as an already-wiped buffer.
        roomier = contents;
        selkwarden_wipe::wipe_texts(contents);
        contents.swap(roomier);
    }
    // Adds room for the tag. The capacity check above ensures there is room, so the plaintext
    // stays in the buffer it was written to.
    contents.resize(plain_size + crypto::tag_bytes);
    const std::span bytes(reinterpret_cast<std::uint8_t*>(contents.data()), contents.size());
    auto nonce = crypto::encrypt_in_place(data_key_.bytes(), bytes);
    if (!nonce) {
        // The plaintext is wiped on failure because nothing has sealed over it.
        selkwarden_wipe::wipe_texts(contents);
        return std::unexpected(nonce.error());
    }
    // contents now holds only ciphertext and tag, so it is freed without being wiped.
    return write_file_text(*nonce, bytes);
}

// The VaultFile record as compact JSON, key by key. Assembled directly because the contents'
// base64 is megabytes long and needs no escaping: one buffer, no second pass over it.
std::string Vault::write_file_text(std::span<const std::uint8_t> contents_nonce,
                                   std::span<const std::uint8_t> contents_ct) const {
    // costs joins the three numbers with the keys between them. The opening literal supplies the
    // m_cost key itself.
    const std::string costs = std::to_string(kdf_params_.m_cost) +
                              ",\"t_cost\":" + std::to_string(kdf_params_.t_cost) +
                              ",\"p_cost\":" + std::to_string(kdf_params_.p_cost);
    std::string text;
    // The reservation covers the contents' base64, which b64_length sizes exactly, plus a fixed
    // 256 bytes for everything else.
    text.reserve(256 + costs.size() + b64_length(contents_ct.size()));
    // These literals must stay in step with format_name and format_version, which unlock checks.
    text.append(R"({"format":"selkwarden","version":1,"kdf":{"algo":"argon2id","m_cost":)");
    text.append(costs);
    text.append(R"(,"salt":")");
    append_b64(text, salt_);
    text.append(R"("},"wrapped_key":{"nonce":")");
    append_b64(text, wrapped_nonce_);
    text.append(R"(","ct":")");
    append_b64(text, wrapped_ct_);
    text.append(R"("},"vault":{"nonce":")");
    append_b64(text, contents_nonce);
    text.append(R"(","ct":")");
    append_b64(text, contents_ct);
    text.append(R"("},"revision":)");
    text.append(std::to_string(revision_));
    text.push_back('}');
    return text;
}

Result<void> Vault::change_master_password(std::string_view new_password) {
    // Only the salt and the wrapping change. The data key and kdf_params_ stay, so the contents
    // need no re-encryption. The members are replaced only after every step has succeeded, so a
    // failure leaves the old password working.
    std::vector<std::uint8_t> salt(crypto::salt_bytes);
    SELKWARDEN_TRY(random::fill(salt));
    crypto::SecretBytes master =
        SELKWARDEN_TRY(crypto::derive_key(new_password, salt, kdf_params_));
    auto wrapped = crypto::encrypt(master.bytes(), data_key_.bytes());
    master.wipe();
    if (!wrapped) {
        return std::unexpected(wrapped.error());
    }
    salt_ = std::move(salt);
    wrapped_nonce_ = std::move(wrapped->nonce);
    wrapped_ct_ = std::move(wrapped->ct);
    return {};
}

}  // namespace selkwarden_core::vault
