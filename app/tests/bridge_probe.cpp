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
//   {"heap_holds": HEX}               how often the text with these bytes (hex) is in the
//                                     process's heap, freed blocks included: {"copies":N}
// At the end of input every running call is waited for.
//
// Output, one line per call, in the order the answers arrive:
//   {"ok":RESULT} or {"err":TEXT}, with "tag":TAG first when the call carried a tag.
// Neither stdio nor a general JSON parser touches a line: each line, its arguments and each
// answer are made once and zeroed when done, so the heap holds only what the program keeps.
// --now fixes the application's clock: entry times, TOTP codes and sign-in and sync's token times.
// sync_login opens the browser through GIO's default handler for https, like the window; a test
// build honours SELKWARDEN_ISSUER, SELKWARDEN_API_BASE and SELKWARDEN_EXTRA_CA_FILE.
#include <gio/gio.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app_services.hpp"
#include "app_state.hpp"
#include "command_table.hpp"
#include "freed_block_check.hpp"
#include "heap_scan.hpp"
#include "probe_json_tree.hpp"
#include "selkwarden_core/vault.hpp"
#include "selkwarden_record/record.hpp"
#include "selkwarden_wipe/wipe.hpp"
#include "shell/app_handle.hpp"
#include "shell/arguments.hpp"
#include "shell/runtime.hpp"

namespace {

using Json = nlohmann::ordered_json;

using selkwarden_wipe::wipe_texts;

// Room for `more` bytes; a buffer outgrown is zeroed before it is freed.
void make_room(std::string& text, std::size_t more) {
    if (text.size() + more <= text.capacity())
        return;
    std::string roomier;
    roomier.reserve(std::max(text.size() + more, 2 * text.capacity()));
    roomier.append(text);
    wipe_texts(text);
    text.swap(roomier);
}

// Standard input a line at a time, through a buffer of its own that is zeroed as it is used.
class LineReader {
public:
    ~LineReader() { wipe_texts(pending_); }
    // The next line, without its line break; false at the end of the input.
    bool next(std::string& line) {
        for (;;) {
            const auto end = pending_.find('\n');
            if (end != std::string::npos || (at_end_ && !pending_.empty())) {
                const std::size_t length = end == std::string::npos ? pending_.size() : end;
                wipe_texts(line);
                make_room(line, length);
                line.append(pending_, 0, length);
                pending_.erase(0, std::min(pending_.size(), length + 1));
                // What the erase moved away from is still in the buffer.
                selkwarden_wipe::wipe_bytes(pending_.data() + pending_.size(),
                                            pending_.capacity() - pending_.size());
                return true;
            }
            if (at_end_)
                return false;
            std::array<char, 4096> chunk;
            const ssize_t got = ::read(0, chunk.data(), chunk.size());
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0) {
                at_end_ = true;
                continue;
            }
            make_room(pending_, static_cast<std::size_t>(got));
            pending_.append(chunk.data(), static_cast<std::size_t>(got));
            selkwarden_wipe::wipe_bytes(chunk.data(), chunk.size());
        }
    }

private:
    std::string pending_;
    bool at_end_ = false;
};

// The value's compact JSON text, as dump() makes it, written into one block of the given room.
std::string compact_text(const Json& value, std::size_t room) {
    std::string text;
    text.reserve(room);
    nlohmann::detail::serializer<Json> writer(
        nlohmann::detail::output_adapter<char, std::string>(text), ' ');
    writer.dump(value, false, false, 0);
    return text;
}

// One line to standard output, at once.
void write_line(std::string_view line) {
    while (!line.empty()) {
        const ssize_t written = ::write(1, line.data(), line.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return;
        line.remove_prefix(static_cast<std::size_t>(written));
    }
}

// {"copies":N} for the text given as hex; the text itself is kept on the stack only.
std::string heap_holds(const Json& hex) {
    std::array<char, 256> text{};
    const std::string* digits = hex.is_string() ? &hex.get_ref<const std::string&>() : nullptr;
    if (!digits || digits->size() % 2 != 0 || digits->size() / 2 > text.size())
        return R"({"err":"bridge-probe: heap_holds takes the hex of at most 256 bytes"})";
    if (!freed_block_check::available())
        return R"({"err":"bridge-probe: a sanitizer build's heap is not searched"})";
    for (std::size_t i = 0; i < digits->size() / 2; ++i)
        text[i] = static_cast<char>(std::stoi(digits->substr(2 * i, 2), nullptr, 16));
    auto copies = heap_scan::copies(std::string_view(text.data(), digits->size() / 2));
    selkwarden_wipe::wipe_bytes(text.data(), text.size());
    if (!copies)
        return R"({"err":"bridge-probe: the process's mappings cannot be read"})";
    return R"({"copies":)" + std::to_string(*copies) + "}";
}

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
        const std::string tag_text = tag ? "\"tag\":" + tag->dump() + "," : "";
        const std::string error_text =
            answer ? "" : "\"err\":" + selkwarden_record::write(answer.error());
        const std::string_view result = answer ? std::string_view(*answer) : error_text;
        // Made at its final size: the answer may hold an entry's password.
        std::string line;
        line.reserve(tag_text.size() + result.size() + 8);
        line.append("{").append(tag_text);
        if (answer)
            line.append("\"ok\":");
        line.append(result).append("}\n");
        {
            std::lock_guard lock(mutex_);
            write_line(line);
            done = true;
            --running_;
            changed_.notify_all();
        }
        wipe_texts(line);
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
        wipe_texts(answer ? *answer : answer.error());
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
    selkwarden::AppServices app(
        [&]() -> std::expected<std::filesystem::path, std::string> { return *data_directory; },
        [&] { return now ? *now : selkwarden_core::vault::now_unix(); },
        selkwarden_files::PosixFileSystem::instance());
    app.attach_shell(shell);
    selkwarden::AppState state;
    Output output;

    LineReader input;
    std::string line;
    while (input.next(line)) {
        if (line.find_first_not_of(" \t\r") == std::string::npos)
            continue;
        auto parsed = probe_json::read_tree(line);
        Json request = parsed ? std::move(*parsed) : Json(Json::value_t::discarded);
        if (request.is_object() && flag(request, "join", false)) {
            output.wait_until_running(0);
            continue;
        }
        if (request.is_object() && request.contains("heap_holds")) {
            output.wait_until_running(0);
            write_line(heap_holds(request["heap_holds"]) + "\n");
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
            call.arguments = request.contains("args")
                                 ? compact_text(request["args"], 6 * line.size() + 16)
                                 : "{}";
        const bool wait = !request.is_object() || flag(request, "wait", true);
        // The arguments may hold a master password.
        probe_json::wipe_tree(request);
        wipe_texts(line);
        if (selkwarden::dispatch_command(app, state, call, responder) == shell::Handled::No)
            responder->reject(shell::command_not_found_text(call.name));
        wipe_texts(call.arguments);
        if (wait)
            output.wait_for(*done);
    }
    output.wait_until_running(0);
    return 0;
}
