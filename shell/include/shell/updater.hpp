#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

// The self-update facility: asks the update endpoint for a newer version, downloads its
// package and replaces the installed executable once the package's minisign signature
// checks out. Every call blocks; run them off the main loop. Failures are English texts.

namespace shell::updater {

struct UpdaterSettings {
    std::vector<std::string> endpoints{};     // HTTPS URLs of the manifest, tried in order
    std::string public_key{};                 // base64 of a minisign public key file (two lines)
    std::string extra_ca_pem{};               // trusted besides the system's; test builds only
    std::string current_version{};            // the running version, a semantic version
    std::filesystem::path executable_path{};  // what install replaces; empty: /proc/self/exe
};

// One offer of the manifest: a version strictly newer than the running one.
struct Update {
    std::string current_version{};
    std::string version{};
    std::optional<std::string> date{};  // the manifest's "pub_date"
    std::optional<std::string> body{};  // the manifest's "notes"
    std::string raw_json{};             // the whole manifest, compact JSON text
    std::string download_url{};         // HTTPS URL of the package
    std::string signature{};            // the package's .minisig file, as text

    // The page's `UpdateOffer`: {rid, currentVersion, version, date, body, rawJson}, as JSON text.
    std::string offer_json(std::uint64_t rid) const;
};

// Download progress, called on the downloading thread in this order: started once,
// progress per received piece, finished once after the last byte.
struct DownloadEvents {
    std::function<void(std::optional<std::uint64_t> content_length)> started;
    std::function<void(std::size_t chunk_length)> progress;
    std::function<void()> finished;
};

// The manifest's offer for this platform, or nullopt when it offers nothing newer.
std::expected<std::optional<Update>, std::string> check(const UpdaterSettings& settings);

// The package's bytes; not yet verified.
std::expected<std::vector<std::uint8_t>, std::string> download(const Update& update,
                                                               const UpdaterSettings& settings,
                                                               DownloadEvents& events);

// Verifies the package against settings.public_key, then replaces the executable,
// keeping a backup until the new one is in place and restoring it on any failure.
std::expected<void, std::string> install(const Update& update,
                                         std::span<const std::uint8_t> package,
                                         const UpdaterSettings& settings);

}  // namespace shell::updater
