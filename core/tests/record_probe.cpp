// record-probe MODE: reads standard input as one record and prints one line:
// "OK <compact JSON>", "ERR <error text>" or, in a value mode, "PARSE <text>" for input
// that is not JSON at all.

#include <exception>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "selkwarden_core/model.hpp"
#include "selkwarden_core/vault_file.hpp"

namespace {

using namespace selkwarden_core;

// Keeps the answer on one line.
std::string one_line(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '\n')
            out.append("\\n");
        else if (c == '\r')
            out.append("\\r");
        else
            out.push_back(c);
    }
    return out;
}

template <class T>
std::string answer(const std::expected<T, std::string>& result) {
    return result ? "OK " + selkwarden_record::write(*result) : "ERR " + result.error();
}

template <class T>
std::string from_text(const std::string& input) {
    return answer(selkwarden_record::read_text<T>(input));
}

// Read by the rules of an already parsed value, as the command bridge reads an item.
template <class T>
std::string from_value(const std::string& input) {
    try {
        (void)nlohmann::ordered_json::parse(input);
    } catch (const nlohmann::json::parse_error& e) {
        return std::string("PARSE ") + e.what();
    }
    return answer(selkwarden_record::read_as_parsed<T>(input));
}

}  // namespace

// Modes for records outside the core: a build that links such records in defines this; the
// weak default knows none.
__attribute__((weak)) std::optional<std::string> extra_record_mode(std::string_view,
                                                                   const std::string&) {
    return std::nullopt;
}

int main(int argc, char** argv) {
    const std::string_view mode = argc == 2 ? argv[1] : "";
    const std::string input(std::istreambuf_iterator<char>(std::cin), {});
    std::string line;
    if (mode == "vaultdata-text")
        line = from_text<model::VaultData>(input);
    else if (mode == "item-text" || mode == "write-item")
        line = from_text<model::Item>(input);
    else if (mode == "item-value")
        line = from_value<model::Item>(input);
    else if (mode == "totpdata-text")
        line = from_text<model::TotpData>(input);
    else if (mode == "totpdata-value")
        line = from_value<model::TotpData>(input);
    else if (mode == "vaultfile-text")
        line = from_text<vault::VaultFile>(input);
    else if (auto extra = extra_record_mode(mode, input))
        line = std::move(*extra);
    else {
        std::cerr
            << "usage: record-probe vaultdata-text|item-text|item-value|totpdata-text|"
               "totpdata-value|vaultfile-text|write-item (and the modes of linked-in records)\n";
        return 2;
    }
    std::cout << one_line(line) << '\n';
    return 0;
}
