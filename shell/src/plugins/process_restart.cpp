/*
 * Restarts the application from its own executable and arguments, read from /proc/self.
 * own_process captures them. start_anew then frees the instance guard's name and lock and spawns
 * the copy with the environment minus the shell's own options. If the spawn fails, it takes the
 * lock back.
 */
#include "process_restart.hpp"

#include <glib.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "child_environment.hpp"

namespace shell {

namespace {

std::string read_link(const char* path) {
    // readlink returns a byte count and writes no terminating NUL, so the buffer is cut to that
    // count. An error or empty result gives an empty path, which start_anew refuses.
    std::string buffer(4096, '\0');
    auto n = readlink(path, buffer.data(), buffer.size());
    if (n <= 0)
        return {};
    buffer.resize(static_cast<std::size_t>(n));
    return buffer;
}

std::vector<std::string> own_arguments() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> args;
    std::size_t start = 0;
    // cmdline separates words with NULs and ends with one. For "app\0--x\0" the loop yields "app"
    // and "--x", then stops at the end with no empty word.
    while (start < all.size()) {
        auto end = all.find('\0', start);
        if (end == std::string::npos)
            end = all.size();
        args.emplace_back(all.substr(start, end - start));
        start = end + 1;
    }
    // This first word is argv[0]; start_anew puts the executable path in its place.
    if (!args.empty())
        args.erase(args.begin());
    return args;
}

}  // namespace

OwnProcess own_process() {
    return {read_link("/proc/self/exe"), own_arguments()};
}

std::expected<void, std::string> start_anew(const OwnProcess& process, InstanceGuard& instance) {
    if (process.executable.empty())
        return std::unexpected(std::string("the installed executable cannot be found"));
    // A replaced executable shows as "<path> (deleted)" in /proc; the path is what we start.
    std::vector<std::string> words{process.executable};
    words.insert(words.end(), process.arguments.begin(), process.arguments.end());
    std::vector<char*> argv;
    for (auto& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    // The new process must find the name and the lock free, or it would hand over to this one.
    instance.release();
    GError* error = nullptr;
    gchar** environment = environment_without_webkit_options();
    // Without G_SPAWN_SEARCH_PATH the executable runs from the path readlink gave.
    const bool spawned = g_spawn_async(nullptr, argv.data(), environment, G_SPAWN_DEFAULT, nullptr,
                                       nullptr, nullptr, &error);
    g_strfreev(environment);
    if (!spawned) {
        // No successor started, so this instance takes back the data-directory lock; reclaim takes
        // only the lock, not the bus name.
        instance.reclaim();
        std::string message = "restart failed: ";
        message += error ? error->message : "cannot start the executable";
        g_clear_error(&error);
        return std::unexpected(message);
    }
    return {};
}

}  // namespace shell
