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
    std::filesystem::path executable_path{};  // what install replaces, as resolved at start
};

// A package larger than this is refused while it downloads; the program is far smaller.
inline constexpr std::uint64_t max_package_bytes = std::uint64_t{256} << 20;

// A downloaded, not yet verified package: a file beside the executable, removed when this is
// destroyed unless install put it in place.
class Package {
public:
    Package(std::filesystem::path path, int fd) : m_path(std::move(path)), m_fd(fd) {}
    Package(Package&& other) noexcept;
    Package& operator=(Package&& other) noexcept;
    ~Package();

    const std::filesystem::path& path() const { return m_path; }
    int fd() const { return m_fd; }
    // Hands the file over to the caller, who then closes or removes it.
    void release() {
        m_fd = -1;
        m_path.clear();
    }

private:
    std::filesystem::path m_path;
    int m_fd = -1;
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

// Streams the package into a file beside settings.executable_path, refusing one larger than
// max_package_bytes; not yet verified.
std::expected<Package, std::string> download(const Update& update, const UpdaterSettings& settings,
                                             DownloadEvents& events);

// Verifies the package file against settings.public_key, then puts it in place of the
// executable in one rename; on any failure the old executable stays and the package is removed.
std::expected<void, std::string> install(const Update& update, Package package,
                                         const UpdaterSettings& settings);

}  // namespace shell::updater
