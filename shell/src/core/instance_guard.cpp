#include "instance_guard.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace shell {

std::expected<InstanceGuard::Claim, std::string> InstanceGuard::claim(
    GApplication* app, const DirectoryResolver& directory) {
    m_app = app;
    GError* error = nullptr;
    if (!g_application_register(app, nullptr, &error)) {
        std::string text = "the application cannot be registered: ";
        text += error ? error->message : "unknown error";
        g_clear_error(&error);
        return std::unexpected(text);
    }
    GDBusConnection* bus = g_application_get_dbus_connection(app);
    if (g_application_get_is_remote(app)) {
        g_application_activate(app);
        // The request must reach the first instance before this one ends.
        if (bus)
            g_dbus_connection_flush_sync(bus, nullptr, nullptr);
        return Claim::HandedOver;
    }
    m_owns_name = bus != nullptr;

    // Without a data directory nothing can be saved, so nothing can be lost either.
    if (auto path = directory(); path)
        m_directory = *path;
    if (!m_directory.empty() && !take_lock())
        return Claim::Refused;
    return Claim::Primary;
}

bool InstanceGuard::take_lock() {
    // Close-on-exec: the web processes and a restarted successor must not inherit the lock.
    int fd = ::open(m_directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return true;  // commands report the directory's own failure
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int error = errno;
        ::close(fd);
        // A file system without locks cannot tell; only a lock held elsewhere refuses.
        return error != EWOULDBLOCK;
    }
    m_lock = fd;
    return true;
}

void InstanceGuard::release() {
    if (m_owns_name) {
        if (GDBusConnection* bus = g_application_get_dbus_connection(m_app)) {
            GVariant* answer = g_dbus_connection_call_sync(
                bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                "ReleaseName", g_variant_new("(s)", g_application_get_application_id(m_app)),
                G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
            if (answer)
                g_variant_unref(answer);
        }
        m_owns_name = false;
    }
    if (m_lock >= 0) {
        ::close(m_lock);
        m_lock = -1;
    }
}

void InstanceGuard::reclaim() {
    if (m_lock < 0 && !m_directory.empty())
        take_lock();
}

}  // namespace shell
