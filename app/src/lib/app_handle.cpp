/*
 * The constructor stores a data-directory resolver, a clock and a file system, and each accessor
 * calls or returns what it was given. for_current_user wires in the environment-based directory,
 * the vault clock and the POSIX file system. Sync services come from the setter, or otherwise from
 * one default that is built on the first call and shared afterwards.
 */
#include "app_handle.hpp"

#include <cstdlib>
#include <utility>

#include "data_directory.hpp"
#include "selkwarden_core/vault.hpp"
#include "sync_services.hpp"

namespace selkwarden {

AppHandle::AppHandle(DataDirectoryResolver data_directory, Clock clock, FileSystem& files)
    : data_directory_(std::move(data_directory)), clock_(std::move(clock)), files_(&files) {}

AppHandle AppHandle::for_current_user() {
    return AppHandle(
        [] {
            // getenv is passed in as the lookup, so the environment is read each time the resolver
            // runs, not once at construction.
            return application_data_directory([](const char* name) { return std::getenv(name); });
        },
        [] { return selkwarden_core::vault::now_unix(); }, PosixFileSystem::instance());
}

std::expected<std::filesystem::path, std::string> AppHandle::data_directory() const {
    return data_directory_();
}

std::uint64_t AppHandle::now_unix() const {
    return clock_();
}

void AppHandle::set_sync_services(std::shared_ptr<const sync::Services> services) {
    sync_services_ = std::move(services);
}

std::shared_ptr<const sync::Services> AppHandle::sync_services() const {
    if (sync_services_)
        return sync_services_;
    // Made on first use: reading the settings needs no window and no network.
    static const std::shared_ptr<const sync::Services> real = sync::default_services();
    return real;
}

}  // namespace selkwarden
