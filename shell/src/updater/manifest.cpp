/*
 * Turns the text of an update manifest into an Update offer for this machine's platform key, or
 * into no offer. read_manifest checks the running and offered versions as semantic versions and
 * compares them before it reads anything else. As a result, a manifest that offers nothing newer
 * yields nullopt even when its notes or platforms are malformed. The two helpers read text fields
 * and build error texts that carry the path of the entry the field sits in.
 */
#include "manifest.hpp"

#include <nlohmann/json.hpp>

#include "platform.hpp"
#include "selkwarden_try/try.hpp"
#include "semver.hpp"

namespace shell::updater {

namespace {

using json = nlohmann::json;

// A missing key and a JSON null both count as absent; any other non-text value is an error rather
// than being skipped.
std::expected<std::optional<std::string>, std::string> optional_text(const json& object,
                                                                     const char* key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return std::nullopt;
    if (!it->is_string())
        return std::unexpected(std::string("update manifest: \"") + key + "\" is not a text");
    return it->get<std::string>();
}

// `where` goes before the key in the error, so "platforms.linux-x86_64: " gives a text naming
// platforms.linux-x86_64 and "url"; the top-level "version" passes "".
std::expected<std::string, std::string> required_text(const json& object, const char* key,
                                                      const std::string& where) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        return std::unexpected("update manifest: " + where + "\"" + key +
                               "\" is missing or not a text");
    return it->get<std::string>();
}

}  // namespace

std::expected<std::optional<Update>, std::string> read_manifest(
    std::string_view text, const std::string& current_version) {
    auto current = parse_semver(current_version);
    if (!current)
        return std::unexpected("the running version \"" + current_version +
                               "\" is not a semantic version");
    // With no callback and exceptions off, malformed input becomes a discarded value instead of a
    // throw.
    json manifest = json::parse(text, nullptr, false);
    if (manifest.is_discarded() || !manifest.is_object())
        return std::unexpected("update manifest is not a JSON object");

    std::string version = SELKWARDEN_TRY(required_text(manifest, "version", ""));
    auto offered = parse_semver(version);
    if (!offered)
        return std::unexpected("update manifest: version \"" + version +
                               "\" is not a semantic version");
    // Only strictly greater precedence is an offer: with current "1.2.0", "1.2.0+b.7" compares
    // equal and "1.2.0-rc.1" less, so both give nullopt.
    if (compare_precedence(*offered, *current) != std::strong_ordering::greater)
        return std::nullopt;

    std::optional<std::string> notes = SELKWARDEN_TRY(optional_text(manifest, "notes"));
    std::optional<std::string> date = SELKWARDEN_TRY(optional_text(manifest, "pub_date"));

    auto platforms = manifest.find("platforms");
    if (platforms == manifest.end() || !platforms->is_object())
        return std::unexpected("update manifest: \"platforms\" is missing or not an object");
    auto entry = platforms->find(std::string(platform_key));
    if (entry == platforms->end() || !entry->is_object())
        return std::unexpected("update manifest offers no package for " +
                               std::string(platform_key));
    const std::string where = "platforms." + std::string(platform_key) + ": ";
    std::string url = SELKWARDEN_TRY(required_text(*entry, "url", where));
    std::string signature = SELKWARDEN_TRY(required_text(*entry, "signature", where));

    // raw_json is the parsed object dumped again in compact form, not the received text.
    return Update{
        .current_version = current_version,
        .version = std::move(version),
        .date = std::move(date),
        .body = std::move(notes),
        .raw_json = manifest.dump(),
        .download_url = std::move(url),
        .signature = std::move(signature),
    };
}

}  // namespace shell::updater
