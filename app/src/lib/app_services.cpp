/*
 * The resolver and file system go to the AppFiles base, and the clock stays here. for_current_user
 * wires in the environment, the vault clock and the POSIX file system. sync_services returns
 * whatever services were set; otherwise it returns one function-local static default. That default
 * is initialized once, thread-safely, on the first call and is then shared by every AppServices.
 */
#include "app_services.hpp"

#include <cstdlib>
#include <utility>

#include "data_directory.hpp"
#include "sync_services.hpp"

namespace selkwarden {

AppServices::AppServices(DataDirectoryResolver data_directory, WallClock clock,
                         selkwarden_files::FileSystem& files)
    : AppFiles(std::move(data_directory), files), clock_(std::move(clock)) {}

AppServices AppServices::for_current_user() {
    return AppServices(
        [] {
            return application_data_directory([](const char* name) { return std::getenv(name); });
        },
        selkwarden_core::vault::now_unix, selkwarden_files::PosixFileSystem::instance());
}

void AppServices::set_sync_services(std::shared_ptr<const sync::Services> services) {
    sync_services_ = std::move(services);
}

std::shared_ptr<const sync::Services> AppServices::sync_services() const {
    if (sync_services_)
        return sync_services_;
    // Made on first use: reading the settings needs no window and no network.
    static const std::shared_ptr<const sync::Services> real = sync::default_services();
    return real;
}

}  // namespace selkwarden
