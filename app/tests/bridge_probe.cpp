// Runs calls through the command table as the page makes them and prints each answer as one
// line when it arrives.
//
//   bridge-probe --data-dir DIR [--now UNIX] < requests
//
// Input, one JSON object per line (blank lines are skipped):
//   {"cmd": NAME, "args": ANY}        a call; "args" defaults to {}
//   {"cmd": NAME, "bytes": true}      a call whose payload is raw bytes instead of JSON
//   "tag": ANY                        optional on a call: echoed in its answer line
//   "wait": false                     optional on a call: start it and read the next line at
//                                     once (default: wait for its answer first)
//   {"join": true}                    wait until every call still running has answered
// At the end of input every running call is waited for.
//
// Output, one line per call, in the order the answers arrive:
//   {"ok":RESULT} or {"err":TEXT}, with "tag":TAG first when the call carried a tag.
// --now fixes the clock of entry times and TOTP codes; sign-in and sync use the system clock.
// sync_login opens the browser through GIO's default handler for https, like the window; a test
// build honours SELKWARDEN_ISSUER, SELKWARDEN_API_BASE and SELKWARDEN_EXTRA_CA_FILE.
#include <gio/gio.h>

#include <condition_variable>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app_handle.hpp"
#include "app_state.hpp"
#include "command_table.hpp"
#include "selkwarden_core/record.hpp"
#include "selkwarden_core/vault.hpp"
#include "shell/app_handle.hpp"
#include "shell/arguments.hpp"
#include "shell/runtime.hpp"

namespace {

using Json = nlohmann::ordered_json;

bool flag(const Json& request, const char* key, bool fallback) {
    auto found = request.find(key);
    return found != request.end() && found->is_boolean() ? found->get<bool>() : fallback;
}

int usage() {
    std::cerr << "usage: bridge-probe --data-dir DIR [--now UNIX] < requests\n";
    return 2;
}

// The shell's part without a window: a run time and GIO's URL opener.
class ProbeShell final : public shell::AppHandle {
public:
    shell::Runtime& runtime() override { return runtime_; }
    std::expected<void, std::string> open_url(std::string_view url) override {
        GError* error = nullptr;
        if (g_app_info_launch_default_for_uri(std::string(url).c_str(), nullptr, &error))
            return {};
        std::string message = error ? error->message : "no handler for the URL";
        g_clear_error(&error);
        return std::unexpected(message);
    }

protected:
    std::shared_ptr<void> state_of(std::type_index) const override { return nullptr; }

private:
    shell::Runtime runtime_;
};

// Prints answers one whole line at a time and counts the calls still running.
class Output {
public:
    void started() {
        std::lock_guard lock(mutex_);
        ++running_;
    }
    void answered(const std::optional<Json>& tag, const selkwarden::CommandAnswer& answer,
                  bool& done) {
        std::string line = "{";
        if (tag)
            line += "\"tag\":" + tag->dump() + ",";
        if (answer)
            line += "\"ok\":" + *answer + "}";
        else
            line += "\"err\":" + selkwarden_core::record::write(answer.error()) + "}";
        std::lock_guard lock(mutex_);
        std::cout << line << '\n';
        std::cout.flush();
        done = true;
        --running_;
        changed_.notify_all();
    }
    void wait_until_running(int count) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return running_ <= count; });
    }
    void wait_for(const bool& done) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return done; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int running_ = 0;
};

class PrintingResponder final : public shell::Responder {
public:
    PrintingResponder(Output& output, std::optional<Json> tag, std::shared_ptr<bool> done)
        : output_(output), tag_(std::move(tag)), done_(std::move(done)) {}
    void resolve(std::string result_json) override { settle(std::move(result_json)); }
    void reject(std::string error_text) override { settle(std::unexpected(std::move(error_text))); }

private:
    void settle(selkwarden::CommandAnswer answer) {
        if (answered_.test_and_set())
            return;
        output_.answered(tag_, answer, *done_);
    }

    Output& output_;
    std::optional<Json> tag_;
    std::shared_ptr<bool> done_;
    std::atomic_flag answered_;
};

}  // namespace

int main(int argc, char** argv) {
    std::optional<std::string> data_directory;
    std::optional<std::uint64_t> now;
    for (int i = 1; i < argc; ++i) {
        std::string flag = argv[i];
        if (i + 1 >= argc)
            return usage();
        if (flag == "--data-dir")
            data_directory = argv[++i];
        else if (flag == "--now")
            now = std::strtoull(argv[++i], nullptr, 10);
        else
            return usage();
    }
    if (!data_directory)
        return usage();

    ProbeShell shell;
    selkwarden::AppHandle app(
        [&]() -> std::expected<std::filesystem::path, std::string> { return *data_directory; },
        [&] { return now ? *now : selkwarden_core::vault::now_unix(); },
        selkwarden::PosixFileSystem::instance());
    app.attach_shell(shell);
    selkwarden::AppState state;
    Output output;

    std::string line;
    while (std::getline(std::cin, line)) {
        if (line.find_first_not_of(" \t\r") == std::string::npos)
            continue;
        Json request = Json::parse(line, nullptr, false);
        if (request.is_object() && flag(request, "join", false)) {
            output.wait_until_running(0);
            continue;
        }
        std::optional<Json> tag;
        if (request.is_object() && request.contains("tag"))
            tag = request["tag"];
        auto done = std::make_shared<bool>(false);
        output.started();
        auto responder = std::make_shared<PrintingResponder>(output, tag, done);
        if (request.is_discarded()) {
            responder->reject("bridge-probe: the line is not JSON");
            continue;
        }
        if (!request.is_object() || !request.contains("cmd") || !request["cmd"].is_string()) {
            responder->reject("bridge-probe: a request is an object with a string \"cmd\"");
            continue;
        }
        shell::Invocation call;
        call.name = request["cmd"].get<std::string>();
        if (flag(request, "bytes", false))
            call.payload = shell::Payload::Bytes;
        else
            call.arguments = request.contains("args") ? request["args"].dump() : "{}";
        if (selkwarden::dispatch_command(app, state, call, responder) == shell::Handled::No)
            responder->reject(shell::command_not_found_text(call.name));
        if (!request.is_object() || flag(request, "wait", true))
            output.wait_for(*done);
    }
    output.wait_until_running(0);
    return 0;
}
