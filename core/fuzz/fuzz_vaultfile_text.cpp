// Text reader on the vault file's records: never crashes, and what it accepts round-trips.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "selkwarden_core/vault_file.hpp"

using namespace selkwarden_core;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto read = selkwarden_record::read_text<vault::VaultFile>(text);
    if (!read)
        return 0;
    const auto written = selkwarden_record::write(*read);
    auto again = selkwarden_record::read_text<vault::VaultFile>(written);
    if (!again || *again != *read || selkwarden_record::write(*again) != written)
        __builtin_trap();
    return 0;
}
