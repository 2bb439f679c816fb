#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

#include "app_files.hpp"
#include "selkwarden_core/clock.hpp"

namespace shell {
class AppHandle;
class CopiedText;
}  // namespace shell

namespace selkwarden {

namespace sync {
struct Services;
}

using selkwarden_core::vault::WallClock;

// What commands reach of the running application: its files (the stores need only those), the
// one wall clock (entry times, TOTP codes, sign-in and sync), the window shell, what the shell
// copied to the clipboard and the sync services. Created once at start; tests hand in a
// directory and a clock they move.
class AppServices : public AppFiles {
public:
    AppServices(DataDirectoryResolver data_directory, WallClock clock,
                selkwarden_files::FileSystem& files);

    // The user's data directory joined with the application identifier, the system clock and
    // the real file system.
    static AppServices for_current_user();

    std::uint64_t now_unix() const { return clock_(); }
    // For sign-in and sync, which read it on their own threads.
    const WallClock& clock() const { return clock_; }

    // The window shell's run time and URL opener; absent until attached (tests without a
    // shell, or before start-up has built one).
    void attach_shell(shell::AppHandle& shell) { shell_ = &shell; }
    shell::AppHandle* shell() const { return shell_; }

    // The shell's copy on the clipboard, which locking takes off; absent without a clipboard.
    void attach_copied_text(std::shared_ptr<shell::CopiedText> copied) {
        copied_ = std::move(copied);
    }
    shell::CopiedText* copied_text() const { return copied_.get(); }

    // Sign-in and sync's outside services; the real ones unless a test set others.
    void set_sync_services(std::shared_ptr<const sync::Services> services);
    std::shared_ptr<const sync::Services> sync_services() const;

private:
    WallClock clock_;
    shell::AppHandle* shell_ = nullptr;
    std::shared_ptr<shell::CopiedText> copied_;
    std::shared_ptr<const sync::Services> sync_services_;
};

}  // namespace selkwarden
