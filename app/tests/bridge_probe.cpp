// Runs JSON lines {"cmd": NAME, "args": ANY} (or "bytes": true instead of args) through the
// command table and prints one line per call: {"ok":RESULT} or {"err":TEXT}.
//
//   bridge-probe --data-dir DIR [--now UNIX] < requests
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app_handle.hpp"
#include "app_state.hpp"
#include "command_table.hpp"
#include "selkwarden_core/record.hpp"
#include "selkwarden_core/vault.hpp"

namespace {

using Json = nlohmann::ordered_json;
using selkwarden::CommandAnswer;

int usage() {
    std::cerr << "usage: bridge-probe --data-dir DIR [--now UNIX] < requests\n";
    return 2;
}

CommandAnswer refuse(std::string text) {
    return std::unexpected("bridge-probe: " + std::move(text));
}

CommandAnswer run_line(selkwarden::AppHandle& app, selkwarden::AppState& state,
                       const std::string& line) {
    Json request;
    try {
        request = Json::parse(line);
    } catch (const nlohmann::json::exception& error) {
        return refuse(error.what());
    }
    if (!request.is_object() || !request.contains("cmd") || !request["cmd"].is_string())
        return refuse("a request is an object with a string \"cmd\"");

    shell::Invocation call;
    call.name = request["cmd"].get<std::string>();
    if (request.value("bytes", false)) {
        call.payload = shell::Payload::Bytes;
    } else {
        call.arguments = request.contains("args") ? request["args"].dump() : "{}";
    }
    return selkwarden::call_command(app, state, call);
}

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

    selkwarden::AppHandle app(
        [&]() -> std::expected<std::filesystem::path, std::string> { return *data_directory; },
        [&] { return now ? *now : selkwarden_core::vault::now_unix(); },
        selkwarden::PosixFileSystem::instance());
    selkwarden::AppState state;

    std::string line;
    while (std::getline(std::cin, line)) {
        if (line.find_first_not_of(" \t\r") == std::string::npos)
            continue;
        auto answer = run_line(app, state, line);
        if (answer)
            std::cout << "{\"ok\":" << *answer << "}\n";
        else
            std::cout << "{\"err\":" << selkwarden_core::record::write(answer.error()) << "}\n";
        std::cout.flush();
    }
    return 0;
}
