#include "shell/updater.hpp"

#include <nlohmann/json.hpp>

#include "file_ops.hpp"
#include "https_get.hpp"
#include "manifest.hpp"
#include "minisign.hpp"

namespace shell::updater {

std::string Update::offer_json(std::uint64_t rid) const {
    nlohmann::ordered_json offer;
    offer["rid"] = rid;
    offer["currentVersion"] = current_version;
    offer["version"] = version;
    offer["date"] = date ? nlohmann::ordered_json(*date) : nullptr;
    offer["body"] = body ? nlohmann::ordered_json(*body) : nullptr;
    offer["rawJson"] = nlohmann::ordered_json::parse(raw_json, nullptr, false);
    if (offer["rawJson"].is_discarded())
        offer["rawJson"] = nullptr;
    return offer.dump();
}

std::expected<std::optional<Update>, std::string> check(const UpdaterSettings& settings) {
    if (settings.endpoints.empty())
        return std::unexpected("no update endpoint is configured");
    std::string last_error;
    for (const auto& endpoint : settings.endpoints) {
        auto body = https_get({.url = endpoint,
                               .extra_ca_pem = settings.extra_ca_pem,
                               .max_bytes = max_manifest_bytes});
        if (!body) {
            last_error = body.error();
            continue;
        }
        auto offer = read_manifest(
            std::string_view(reinterpret_cast<const char*>(body->data()), body->size()),
            settings.current_version);
        if (offer)
            return offer;
        last_error = offer.error();
    }
    return std::unexpected(last_error);
}

std::expected<std::vector<std::uint8_t>, std::string> download(const Update& update,
                                                               const UpdaterSettings& settings,
                                                               DownloadEvents& events) {
    return https_get(
        {.url = update.download_url, .extra_ca_pem = settings.extra_ca_pem, .events = &events});
}

std::expected<void, std::string> install(const Update& update,
                                         std::span<const std::uint8_t> package,
                                         const UpdaterSettings& settings) {
    if (auto ok = verify_minisign(package, update.signature, settings.public_key); !ok)
        return std::unexpected(ok.error());
    std::filesystem::path target = settings.executable_path;
    if (target.empty()) {
        std::error_code ec;
        target = std::filesystem::read_symlink("/proc/self/exe", ec);
        if (ec)
            return std::unexpected("the installed executable cannot be found: " + ec.message());
    }
    FileOps ops;
    if (auto ok = replace_file(ops, target, package); !ok)
        return std::unexpected("installing the update failed: " + ok.error());
    return {};
}

}  // namespace shell::updater
