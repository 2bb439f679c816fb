// The reader on Item by the rules of a parsed value (the command bridge's item): never crashes;
// an accepted item, written, reads back equal through the text rules.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "selkwarden_core/model.hpp"

using namespace selkwarden_core;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto read = selkwarden_record::read_as_parsed<model::Item>(text);
    if (!read)
        return 0;
    const auto written = selkwarden_record::write(*read);
    auto again = selkwarden_record::read_text<model::Item>(written);
    if (!again || *again != *read)
        __builtin_trap();
    return 0;
}
