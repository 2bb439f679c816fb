/*
 * Serves the page's "updater" commands: check, download, download_and_install and install. A check
 * that finds an offer stores it under a fresh rid and answers with the offer's JSON carrying that
 * rid. Later commands name that rid to reach the shared PendingUpdate. Each command runs as a
 * runtime task whose failure rejects the responder, and the updater's own work runs on the
 * blocking pool and is joined. Download and install try m_busy without waiting, so a second one is
 * rejected rather than queued.
 */
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>

#include "plugin_arguments.hpp"
#include "selkwarden_try/try.hpp"
#include "shell/plugins.hpp"
#include "shell/runtime.hpp"
#include "updater.hpp"

namespace shell {
namespace {

// An offer the page holds by its rid, and its package once downloaded.
struct PendingUpdate {
    updater::Update update;
    // Set only by a plain download. Install moves it out and clears it, so one download is
    // installed at most once.
    std::optional<updater::Package> package;
};

constexpr const char* kBusyText = "an update is already being downloaded or installed";

class UpdaterPlugin final : public Plugin {
public:
    std::string_view group() const override { return "updater"; }

    // m_settings is written only here and read by tasks on other threads without a lock.
    void start(PluginHost& host) override {
        const auto& context = host.context();
        m_settings.endpoints = context.updater.endpoints;
        m_settings.public_key = context.updater.public_key;
        m_settings.extra_ca_pem = context.updater.extra_ca_pem;
        m_settings.current_version = context.version;
        // Resolved once at start, as restart does: after an install /proc/self/exe names the
        // replaced file, so a second install in this process would look for it in vain.
        m_settings.executable_path = host.executable_path();
    }

    // Arguments are checked here, and a bad one is rejected at once. The work itself runs as a
    // task, so invoke returns before the answer. Unknown commands return Handled::No and are not
    // answered here.
    Handled invoke(PluginHost& host, std::string_view command, const Invocation& call,
                   std::shared_ptr<Responder> responder) override {
        PluginArguments args(call, command);
        if (command == "check") {
            run_task(host, responder,
                     [this, &host, responder] { check(host.runtime(), *responder); });
            return Handled::Yes;
        }
        if (command == "download" || command == "download_and_install") {
            // The download's Started, Progress and Finished events go to this channel.
            auto channel = args.channel("onEvent");
            if (!channel)
                return reject(*responder, channel.error());
            // The rid is looked up before the task starts, so an unknown rid fails at once. The
            // task's copy of the shared_ptr keeps the entry alive.
            auto pending = pending_for(args);
            if (!pending)
                return reject(*responder, pending.error());
            bool install_after = command == "download_and_install";
            run_task(
                host, responder,
                [this, &host, responder, pending = *pending, channel = *channel, install_after] {
                    // The lock is held to the end of download, including the install that
                    // download_and_install runs.
                    std::unique_lock running(m_busy, std::try_to_lock);
                    if (!running)
                        return responder->reject(kBusyText);
                    download(host, *pending, channel, install_after, *responder);
                });
            return Handled::Yes;
        }
        if (command == "install") {
            auto pending = pending_for(args);
            if (!pending)
                return reject(*responder, pending.error());
            run_task(host, responder, [this, &host, responder, pending = *pending] {
                std::unique_lock running(m_busy, std::try_to_lock);
                if (!running)
                    return responder->reject(kBusyText);
                // The package is absent if it was never downloaded, if download_and_install
                // installed it without storing it, or if an earlier install took it.
                if (!pending->package) {
                    responder->reject("the update has not been downloaded yet");
                    return;
                }
                // Taking the package before installing means a failed install cannot be retried
                // without a new download.
                auto package = std::move(*pending->package);
                pending->package.reset();
                // The [&] captures stay valid because join waits for the blocking work.
                answer_null_or_error(*responder, host.runtime()
                                                     .spawn_blocking([&] {
                                                         return updater::install(pending->update,
                                                                                 std::move(package),
                                                                                 m_settings);
                                                     })
                                                     .join());
            });
            return Handled::Yes;
        }
        return Handled::No;
    }

private:
    static Handled reject(Responder& responder, std::string text) {
        responder.reject(std::move(text));
        return Handled::Yes;
    }

    // Runtime::spawn turns an exception from the task into a call to this callback. The callback's
    // copy of the shared_ptr keeps the responder alive until then.
    template <typename F>
    static void run_task(PluginHost& host, const std::shared_ptr<Responder>& responder, F task) {
        host.runtime().spawn(std::move(task),
                             [responder](const std::string& failed) { responder->reject(failed); });
    }

    // The nested result of a blocking work item that itself can fail.
    static void answer_null_or_error(
        Responder& responder,
        const std::expected<std::expected<void, std::string>, std::string>& result) {
        // The outer error means the blocking work itself failed. The inner one is the operation's
        // own error. Success answers the JSON text null.
        if (!result)
            responder.reject(result.error());
        else if (!*result)
            responder.reject(result->error());
        else
            responder.resolve("null");
    }

    std::expected<std::shared_ptr<PendingUpdate>, std::string> pending_for(
        const PluginArguments& args) {
        const std::uint64_t rid = SELKWARDEN_TRY(args.unsigned_number("rid"));
        // The map lock is needed because check inserts from other task threads.
        std::lock_guard lock(m_mutex);
        auto it = m_pending.find(rid);
        if (it == m_pending.end())
            return std::unexpected("no pending update with rid " + std::to_string(rid));
        return it->second;
    }

    void check(Runtime& runtime, Responder& responder) {
        // The result has three layers: failure of the blocking work, the check's error, and an
        // optional offer, where no offer answers null.
        auto result = runtime.spawn_blocking([this] { return updater::check(m_settings); }).join();
        if (!result)
            return responder.reject(result.error());
        if (!*result)
            return responder.reject(result->error());
        const auto& offer = **result;
        if (!offer)
            return responder.resolve("null");
        auto pending = std::make_shared<PendingUpdate>();
        pending->update = *offer;
        // Rids start at 1 and rise under m_mutex, so the first offer gets 1 and the second 2. Each
        // check adds an entry, even for the same update, and none is erased here.
        std::uint64_t rid = 0;
        {
            std::lock_guard lock(m_mutex);
            rid = m_next_rid++;
            m_pending[rid] = pending;
        }
        // The offer's JSON is built after the lock is released.
        responder.resolve(offer->offer_json(rid));
    }

    // Events become JSON messages such as {"event":"Progress","data":{"chunkLength":16384}}.
    // Started carries contentLength, or null when the length is unknown. The reference captures
    // are valid because the blocking work is joined before return.
    void download(PluginHost& host, PendingUpdate& pending, std::uint32_t channel,
                  bool install_after, Responder& responder) {
        updater::DownloadEvents events;
        events.started = [&](std::optional<std::uint64_t> length) {
            nlohmann::json data = {
                {"contentLength", length ? nlohmann::json(*length) : nlohmann::json(nullptr)}};
            host.send_to_channel(channel,
                                 nlohmann::json{{"event", "Started"}, {"data", data}}.dump());
        };
        events.progress = [&](std::size_t chunk) {
            host.send_to_channel(
                channel,
                nlohmann::json{{"event", "Progress"}, {"data", {{"chunkLength", chunk}}}}.dump());
        };
        events.finished = [&] {
            host.send_to_channel(channel, nlohmann::json{{"event", "Finished"}}.dump());
        };

        auto package = host.runtime()
                           .spawn_blocking([&] {
                               return updater::download(pending.update, m_settings, events);
                           })
                           .join();
        if (!package)
            return responder.reject(package.error());
        if (!*package)
            return responder.reject(package->error());
        // Without install_after the package waits in the entry for a later install. Otherwise it
        // is installed at once while m_busy is still held.
        if (!install_after) {
            pending.package = std::move(**package);
            return responder.resolve("null");
        }
        answer_null_or_error(responder, host.runtime()
                                            .spawn_blocking([&] {
                                                return updater::install(pending.update,
                                                                        std::move(**package),
                                                                        m_settings);
                                            })
                                            .join());
    }

    updater::UpdaterSettings m_settings;
    // Guards m_pending and m_next_rid.
    std::mutex m_mutex;
    // Held by the one download or install that runs: two at once would race for a package and
    // for the one executable.
    std::mutex m_busy;
    std::map<std::uint64_t, std::shared_ptr<PendingUpdate>> m_pending;
    std::uint64_t m_next_rid = 1;
};

}  // namespace

std::unique_ptr<Plugin> make_updater_plugin() {
    return std::make_unique<UpdaterPlugin>();
}

}  // namespace shell
