// Text reader on VaultData: must never crash; what it accepts it must write and read back
// unchanged, and the parsed-value rules must accept it alike.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "selkwarden_core/model.hpp"

using namespace selkwarden_core;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto read = selkwarden_record::read_text<model::VaultData>(text);
    if (!read) {
        if (read.error().find(" at line ") == std::string::npos)
            __builtin_trap();
        return 0;
    }
    const auto written = selkwarden_record::write(*read);
    auto again = selkwarden_record::read_text<model::VaultData>(written);
    if (!again || *again != *read || selkwarden_record::write(*again) != written)
        __builtin_trap();
    auto from_value = selkwarden_record::read_as_parsed<model::VaultData>(text);
    if (!from_value || *from_value != *read)
        __builtin_trap();
    return 0;
}
