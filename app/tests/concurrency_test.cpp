// A second thread does what a sync run does while the first saves, deletes and locks: copy
// the password under its lock, copy the entries and serialize under open_vault, write the
// text, later swap in another vault. Run under ThreadSanitizer: no race, no deadlock.
#include <atomic>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "selkwarden_core/vault.hpp"
#include "selkwarden_files/replace_file.hpp"
#include "test_support.hpp"

namespace selkwarden {
namespace {

using testing::TestApp;

void sync_like_runs(TestApp& app, const std::atomic<bool>& done, int& swaps) {
    while (!done.load()) {
        std::optional<SecretText> password = *app.state.lock_master_password();

        std::vector<selkwarden_core::model::Item> items;
        std::optional<std::string> text;
        {
            auto open_vault = app.state.lock_open_vault();
            if (open_vault->has_value()) {
                items = (*open_vault)->data().items;
                if (auto serialized = (*open_vault)->serialize())
                    text = std::move(*serialized);
            }
        }
        if (!password || !text)
            continue;

        // Network and merge happen here, without a lock.
        auto merged = selkwarden_core::vault::Vault::unlock(*text, password->view());
        ASSERT_TRUE(merged) << merged.error().display_text();
        ASSERT_TRUE(selkwarden_files::replace_file_atomically(app.files, app.vault_file(), *text,
                                                              selkwarden_files::kOwnerOnly));

        auto open_vault = app.state.lock_open_vault();
        if (open_vault->has_value()) {
            *open_vault = std::move(*merged);
            ++swaps;
        }
    }
}

TEST(ConcurrencyTest, SyncLikeThreadBesideSavesDeletesAndLocks) {
    TestApp app;
    app.open_cheap_vault();
    std::atomic<bool> done{false};
    int swaps = 0;
    std::thread sync_thread(sync_like_runs, std::ref(app), std::cref(done), std::ref(swaps));

    for (int i = 0; i < 150; ++i) {
        const std::string id = "entry-" + std::to_string(i);
        auto item = nlohmann::json{{"item", {{"id", id}, {"kind", "note"}, {"title", id}}}};
        EXPECT_TRUE(app.call("save_item", item.dump()));
        EXPECT_TRUE(app.call("list_items"));
        if (i % 3 == 0) {
            auto deleted = app.call("delete_item", nlohmann::json{{"id", id}}.dump());
            // A swapped-in copy may predate the save.
            if (!deleted) {
                EXPECT_EQ(deleted.error(), "Eintrag nicht gefunden");
            }
        }
        if (i % 25 == 0) {
            EXPECT_EQ(app.call("lock_vault"), CommandAnswer("null"));
            EXPECT_EQ(app.call("unlock_vault", R"({"masterPassword":"correct horse"})"),
                      CommandAnswer("null"));
        }
        if (i % 50 == 0) {
            EXPECT_TRUE(app.call("change_master_password", R"({"newPassword":"correct horse"})"));
        }
    }
    done = true;
    sync_thread.join();
    std::cout << swaps << " vaults swapped in\n";
}

}  // namespace
}  // namespace selkwarden
