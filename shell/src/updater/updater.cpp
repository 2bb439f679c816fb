/*
 * Ties the updater together. check fetches and reads the manifest, download streams the package
 * into a locked replacement file owned by a Package, and install verifies that file and hands it
 * to replace_with. Package's destructor closes and unlinks its file, so a return between download
 * and the hand-over in install removes the package. release() ends that ownership.
 */
#include "updater.hpp"

#include <unistd.h>

#include <cstring>

#include <nlohmann/json.hpp>

#include "https_get.hpp"
#include "manifest.hpp"
#include "minisign.hpp"
#include "replacement.hpp"
#include "selkwarden_try/try.hpp"

namespace shell::updater {

std::string Update::offer_json(std::uint64_t rid) const {
    nlohmann::ordered_json offer;
    offer["rid"] = rid;
    offer["currentVersion"] = current_version;
    offer["version"] = version;
    // An absent date or body becomes JSON null rather than a missing key; ordered_json keeps the
    // keys in insertion order.
    offer["date"] = date ? nlohmann::ordered_json(*date) : nullptr;
    offer["body"] = body ? nlohmann::ordered_json(*body) : nullptr;
    // rawJson is embedded as a JSON value, not a string; text that does not parse becomes null.
    offer["rawJson"] = nlohmann::ordered_json::parse(raw_json, nullptr, false);
    if (offer["rawJson"].is_discarded())
        offer["rawJson"] = nullptr;
    return offer.dump();
}

std::expected<std::optional<Update>, std::string> check(const UpdaterSettings& settings) {
    if (settings.endpoints.empty())
        return std::unexpected("no update endpoint is configured");
    std::string last_error;
    // The first endpoint whose answer arrives and reads as a manifest decides the result, even
    // when it offers nothing newer; a failure only moves on, and only the last failure's text is
    // returned.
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

Package::Package(Package&& other) noexcept : m_path(std::move(other.m_path)), m_fd(other.m_fd) {
    other.release();
}

Package& Package::operator=(Package&& other) noexcept {
    if (this != &other) {
        // The current file moves into `dropped`, whose destructor closes and unlinks it at the end
        // of the block; the self-move guard keeps a package from deleting its own file.
        Package dropped(std::move(*this));
        m_path = std::move(other.m_path);
        m_fd = other.m_fd;
        other.release();
    }
    return *this;
}

Package::~Package() {
    if (m_fd >= 0)
        ::close(m_fd);
    if (!m_path.empty())
        ::unlink(m_path.c_str());
}

namespace {

std::expected<std::filesystem::path, std::string> installed_executable(
    const UpdaterSettings& settings) {
    // Never /proc/self/exe here: after one install it names the replaced file, not the path.
    if (settings.executable_path.empty())
        return std::unexpected("the installed executable cannot be found");
    return settings.executable_path;
}

}  // namespace

std::expected<Package, std::string> download(const Update& update, const UpdaterSettings& settings,
                                             DownloadEvents& events) {
    const std::filesystem::path target = SELKWARDEN_TRY(installed_executable(settings));
    auto& files = selkwarden_files::PosixFileSystem::instance();
    // Leftovers are cleared before the new file exists, and the new file is locked, so a cleanup
    // by another run skips it.
    remove_leftover_replacements(files, target);
    auto file = create_replacement(files, target);
    if (!file)
        return std::unexpected("downloading the update failed: " + file.error());
    // From here the Package owns the file: if the fetch fails, returning destroys it, closing and
    // removing the partial download.
    Package package(file->path, file->fd);
    SELKWARDEN_TRY(https_fetch(
        {.url = update.download_url,
         .extra_ca_pem = settings.extra_ca_pem,
         .max_bytes = max_package_bytes,
         .too_large_text = "the update package is larger than " +
                           std::to_string(max_package_bytes >> 20) + " MiB and is refused",
         .events = &events},
        [&](std::span<const std::uint8_t> piece) -> std::optional<std::string> {
            // Each piece is appended at the descriptor's current position; a returned text ends
            // the transfer with that error.
            if (auto written =
                    selkwarden_files::write_all(files, package.fd(), std::as_bytes(piece));
                !written)
                return "writing the update package to " + package.path().string() +
                       " failed: " + std::strerror(written.error());
            return std::nullopt;
        }));
    return package;
}

std::expected<void, std::string> install(const Update& update, Package package,
                                         const UpdaterSettings& settings) {
    const std::filesystem::path target = SELKWARDEN_TRY(installed_executable(settings));
    // Verification reads with pread from offset 0, so the write position left by download does not
    // matter; on failure this returns and the package is removed.
    SELKWARDEN_TRY(verify_minisign_file(package.fd(), update.signature, settings.public_key));
    selkwarden_files::Replacement file{package.path(), package.fd()};
    package.release();
    if (auto ok =
            replace_with(selkwarden_files::PosixFileSystem::instance(), target, std::move(file));
        !ok)
        return std::unexpected("installing the update failed: " + ok.error());
    return {};
}

}  // namespace shell::updater
