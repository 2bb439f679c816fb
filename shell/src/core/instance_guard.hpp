#pragma once

#include <gio/gio.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <string>

namespace shell {

// One running instance per user: the application's identifier as its name on the session bus,
// and, for starts the bus cannot tell apart (no bus, another session's bus), an exclusive lock
// on the application's data directory.
class InstanceGuard {
public:
    enum class Claim { Primary, HandedOver, Refused };
    using DirectoryResolver = std::function<std::expected<std::filesystem::path, std::string>()>;

    // Registers app on the bus. A second instance asks the first to show itself and answers
    // HandedOver; one whose data directory another instance holds answers Refused.
    std::expected<Claim, std::string> claim(GApplication* app, const DirectoryResolver& directory);
    // Gives up the name and the lock, so that a process started next can take them.
    void release();
    // Takes the lock again, after a release whose successor did not start.
    void reclaim();

private:
    // False only when another process holds the lock.
    bool take_lock();

    GApplication* m_app = nullptr;
    bool m_owns_name = false;
    std::filesystem::path m_directory;
    int m_lock = -1;
};

}  // namespace shell
