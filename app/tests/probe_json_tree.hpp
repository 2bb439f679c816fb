#pragma once

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

// JSON text as a parsed value, for bridge-probe's request lines, which may hold secrets (a
// command's arguments). The general-purpose parser keeps its own copies of every token and
// frees them unwiped; this one reads with the record reader's tokenizer, which makes each string
// once, so a wiped tree leaves nothing.

namespace probe_json {

// Fails with the record reader's texts for malformed JSON (position suffix included, never a
// piece of the input). Whatever was read before the failure is wiped.
std::expected<nlohmann::ordered_json, std::string> read_tree(std::string_view text);

// Zeroes every string of the tree (keys are names, not secrets) and leaves it null.
void wipe_tree(nlohmann::ordered_json& tree);

}  // namespace probe_json
