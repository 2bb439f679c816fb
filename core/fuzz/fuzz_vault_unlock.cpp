// Property: Vault::unlock of any text either fails with one of its errors or gives a vault that
// serializes and opens again to the same contents. Seeds are valid files with costs 8/1/1 made
// with the password below, so most mutations reach the later steps.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "selkwarden_core/vault.hpp"

#ifndef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
#error \
    "build the core with -DFUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION so files cannot ask for large Argon2 costs"
#endif

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using selkwarden_core::VaultError;
    using selkwarden_core::vault::Vault;
    constexpr std::string_view password = "fuzz password";

    auto vault =
        Vault::unlock(std::string_view(reinterpret_cast<const char*>(data), size), password);
    if (!vault) {
        switch (vault.error().kind()) {
            case VaultError::Kind::InvalidTotpSecret:
            case VaultError::Kind::ItemNotFound:
            case VaultError::Kind::RandomUnavailable:
                std::abort();  // unlock never gives these
            default:
                return 0;
        }
    }
    const auto revision = vault->revision();
    auto text = vault->serialize();
    if (!text || vault->revision() != revision + 1)
        std::abort();
    auto again = Vault::unlock(*text, password);
    if (!again || again->data() != vault->data() || again->kdf_params() != vault->kdf_params() ||
        again->revision() != revision + 1) {
        std::abort();
    }
    return 0;
}
