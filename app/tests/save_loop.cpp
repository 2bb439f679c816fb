// The child of the crash test: unlocks the vault in DIR and adds entries until it is killed,
// reporting the entry count after every save that returned.
//
//   vault-save-loop DIR PASSWORD
#include <string>

#include <unistd.h>

#include "app_handle.hpp"
#include "app_state.hpp"
#include "entry_commands.hpp"
#include "vault_commands.hpp"

int main(int argc, char** argv) {
    if (argc != 3)
        return 2;
    std::filesystem::path directory = argv[1];
    selkwarden::AppHandle app(
        [&]() -> std::expected<std::filesystem::path, std::string> { return directory; },
        [] { return std::uint64_t{1'700'000'000}; }, selkwarden::PosixFileSystem::instance());
    selkwarden::AppState state;
    if (!selkwarden::unlock_vault(app, state, selkwarden::SecretText(argv[2])))
        return 3;

    std::size_t count = state.lock_open_vault()->value().data().items.size();
    for (;;) {
        selkwarden_core::model::Item item;
        item.kind = selkwarden_core::model::ItemKind::Note;
        item.title = "entry " + std::to_string(count);
        item.note = std::string(200, 'n');
        if (!selkwarden::save_item(app, state, std::move(item)))
            return 4;
        ++count;
        std::string line = std::to_string(count) + "\n";
        if (::write(STDOUT_FILENO, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
            return 5;
    }
}
