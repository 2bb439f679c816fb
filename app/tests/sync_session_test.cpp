// The session file: owner-only, replaced whole, never undone by a stale writer.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "session_file.hpp"
#include "sync_test_support.hpp"

namespace selkwarden::testing {
namespace {

TEST(SessionFileTest, AbsentFileIsNoSignIn) {
    SyncTestApp t;
    EXPECT_FALSE(sync::load_session(t.app));
    EXPECT_TRUE(sync::update_last_rev(t.app, 7, "user-1"));
    EXPECT_FALSE(std::filesystem::exists(t.session_file()));
    EXPECT_TRUE(sync::clear_session(t.app));
}

// The first run clears the umask and starts from a 0644 file, and the second sets umask 0277 with
// no file at all. Both must end at 0600, so the stored mode cannot come from the umask or from the
// file being replaced.
TEST(SessionFileTest, StoredOwnerOnlyWhateverTheUmaskAndTheOldMode) {
    SyncTestApp t;
    t.write_session(fresh_session(t));
    ::chmod(t.session_file().c_str(), 0644);
    mode_t previous = ::umask(0);
    auto stored = sync::store_signed_in(t.app, fresh_session(t, "A2"));
    ::umask(previous);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->last_revision, 3u) << "carried over from the session before";
    EXPECT_EQ(mode_of(t.session_file()), 0600u);
    // The file's bytes must equal session_text of the returned session, so what store_signed_in
    // returns is exactly what it wrote.
    EXPECT_EQ(*t.session_file_text(), sync::session_text(*stored));

    std::filesystem::remove(t.session_file());
    previous = ::umask(0277);
    ASSERT_TRUE(sync::store_signed_in(t.app, fresh_session(t)));
    ::umask(previous);
    EXPECT_EQ(mode_of(t.session_file()), 0600u);
}

// The hand-written file has an extra key "x" and no last_revision. After the update only the known
// keys remain, in a fixed order, with last_revision 7 appended.
TEST(SessionFileTest, UpdateLastRevChangesOnlyThatAndDropsUnknownKeys) {
    SyncTestApp t;
    std::ofstream(t.session_file()) << R"({"x":1,"sub":"s","name":"n","access_token":"A1",)"
                                       R"("refresh_token":"r","expires_at":9})";
    ASSERT_TRUE(sync::update_last_rev(t.app, 7, "s"));
    EXPECT_EQ(*t.session_file_text(),
              R"({"sub":"s","name":"n","access_token":"A1","refresh_token":"r","expires_at":9,)"
              R"("last_revision":7})");
}

// If the file's sub is still user-1, revision 99 is recorded on top of the new tokens. If user-2
// signed in since, the file keeps revision 3, yet update_last_rev still reports success.
TEST(SessionFileTest, UpdateLastRevFollowsTheAccountNotItsTokens) {
    struct Case {
        std::string sub_signed_in_since;
        std::uint64_t expected;
    };
    // The run's account signed in anew (new tokens), or another account signed in.
    const Case cases[] = {{"user-1", 99}, {"user-2", 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sub_signed_in_since);
        SyncTestApp t;
        auto since = fresh_session(t, "A-new", "R-new");
        since.sub = c.sub_signed_in_since;
        t.write_session(since);
        ASSERT_TRUE(sync::update_last_rev(t.app, 99, "user-1"));
        since.last_revision = c.expected;
        EXPECT_EQ(t.session_file_text(), sync::session_text(since));
    }
}

TEST(SessionFileTest, AReadOnlyFileTakesOwnerOnlyBitsBeforeItIsReplaced) {
    struct Case {
        mode_t before;
        bool by_sign_in;  // otherwise by recording a revision
    };
    const Case cases[] = {{0400, true}, {0444, true}, {0400, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::oct << c.before << " " << c.by_sign_in);
        SyncTestApp t;
        t.files.enforce_owner_modes();
        t.write_session(fresh_session(t));
        ::chmod(t.session_file().c_str(), c.before);
        // Recording a revision keeps the original A1 token, so the expected file differs from the
        // written one only in last_revision 8.
        auto expected = fresh_session(t, c.by_sign_in ? "A2" : "A1");
        if (c.by_sign_in) {
            ASSERT_TRUE(sync::store_signed_in(t.app, expected));
        } else {
            ASSERT_TRUE(sync::update_last_rev(t.app, 8, "user-1"));
            expected.last_revision = 8;
        }
        EXPECT_EQ(mode_of(t.session_file()), 0600u);
        EXPECT_EQ(t.session_file_text(), sync::session_text(expected));
    }
}

// With chmod failing with EPERM, store_signed_in reports the errno text, and neither the content
// nor the 0400 mode changes.
TEST(SessionFileTest, AFileWhoseModeCannotBeSetIsLeftAsItWas) {
    SyncTestApp t;
    t.write_session(fresh_session(t));
    ::chmod(t.session_file().c_str(), 0400);
    auto before = t.session_file_text();
    t.files.fail(FailingFileSystem::Call::Chmod, EPERM);  // another user's file
    auto stored = sync::store_signed_in(t.app, fresh_session(t, "A2"));
    ASSERT_FALSE(stored);
    EXPECT_EQ(stored.error(), "Operation not permitted");
    EXPECT_EQ(t.session_file_text(), before);
    EXPECT_EQ(mode_of(t.session_file()), 0400u);
}

// The first content is cut-off JSON and the second is a JSON array followed by a stray byte. Both
// load as no session, and the file is not deleted.
TEST(SessionFileTest, UnreadableFileStaysAndCountsAsAbsent) {
    SyncTestApp t;
    std::ofstream(t.session_file()) << "{\"sub\":";
    EXPECT_FALSE(sync::load_session(t.app));
    EXPECT_TRUE(std::filesystem::exists(t.session_file()));
    std::ofstream(t.session_file(), std::ios::trunc) << "[\"s\",\"n\",\"a\",\"r\",5]\xff";
    EXPECT_FALSE(sync::load_session(t.app));
}

TEST(SessionFileTest, AFailedSaveKeepsThePreviousSignIn) {
    using Call = FailingFileSystem::Call;
    // Each of the four calls fails in turn with EIO. The old content must survive, and the
    // temporary file beside it must not be left behind.
    for (Call call : {Call::Create, Call::Write, Call::Fsync, Call::Rename}) {
        SyncTestApp t;
        t.write_session(fresh_session(t));
        auto before = t.session_file_text();
        t.files.fail(call, EIO);
        auto stored = sync::store_signed_in(t.app, fresh_session(t, "A2"));
        t.files.heal();
        ASSERT_FALSE(stored);
        EXPECT_EQ(stored.error(), "Input/output error");
        EXPECT_EQ(t.session_file_text(), before);
        EXPECT_FALSE(std::filesystem::exists(t.data_directory() / ".sync_session.json.tmp"));
    }
}

TEST(SessionFileTest, SignOutFailureKeepsTheFile) {
    if (::geteuid() == 0)
        GTEST_SKIP() << "root removes the file anyway";
    SyncTestApp t;
    t.write_session(fresh_session(t));
    // A directory that is only readable and searchable blocks removing its entries, but root
    // ignores that, hence the skip above.
    std::filesystem::permissions(t.data_directory(), std::filesystem::perms::owner_read |
                                                         std::filesystem::perms::owner_exec);
    auto cleared = sync::clear_session(t.app);
    // Permissions are restored before ASSERT_FALSE, which returns early on failure, so the
    // directory can always be cleaned up.
    std::filesystem::permissions(t.data_directory(), std::filesystem::perms::owner_all);
    ASSERT_FALSE(cleared);
    EXPECT_EQ(cleared.error(), "Permission denied");
    // load_session still succeeding means a failed sign-out leaves the user signed in.
    EXPECT_TRUE(sync::load_session(t.app));
}

}  // namespace
}  // namespace selkwarden::testing
