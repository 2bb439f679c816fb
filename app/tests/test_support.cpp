/*
 * Builds the windowless application that the command tests drive. A TestApp sends each call
 * through call_command with its own AppState and AppServices. AppServices reads the data directory
 * and the clock through lambdas on the TestApp, so the temporary directory and set_time reach
 * every later command. The vault helpers throw std::runtime_error instead of returning a failure.
 */
#include "test_support.hpp"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "selkwarden_core/vault.hpp"

namespace selkwarden::testing {

std::string cheap_vault_text(std::string_view password) {
    // A memory cost of 8, one pass and one lane keep creating and unlocking quick; the vault holds
    // no entries.
    auto vault =
        selkwarden_core::vault::Vault::create(password, {.m_cost = 8, .t_cost = 1, .p_cost = 1});
    if (!vault)
        throw std::runtime_error(vault.error().display_text());
    auto text = vault->serialize();
    if (!text)
        throw std::runtime_error(text.error().display_text());
    return *text;
}

TestApp::TestApp()
    : app(
          [this]() -> std::expected<std::filesystem::path, std::string> {
              return data_directory();
          },
          [this] { return now_.load(); }, files) {}

CommandAnswer TestApp::call(std::string_view name, std::string_view arguments) {
    return call_command(
        app, state,
        shell::Invocation{std::string(name), std::string(arguments), shell::Payload::Json});
}

CommandAnswer TestApp::call_with_bytes(std::string_view name) {
    return call_command(app, state,
                        shell::Invocation{std::string(name), "\x01\x02", shell::Payload::Bytes});
}

void TestApp::open_cheap_vault() {
    std::filesystem::create_directories(data_directory());
    std::ofstream(vault_file(), std::ios::binary) << cheap_vault_text(kPassword);
    // The password literal repeats kPassword, so the two must change together.
    auto unlocked = call("unlock_vault", R"({"masterPassword":"correct horse"})");
    if (!unlocked)
        throw std::runtime_error(unlocked.error());
}

std::string TestApp::read_vault_file() const {
    std::ifstream in(vault_file(), std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

std::uint64_t TestApp::file_revision() const {
    // parse throws on text that is not JSON, and at throws when the file has no revision field.
    return nlohmann::json::parse(read_vault_file()).at("revision").get<std::uint64_t>();
}

}  // namespace selkwarden::testing
