// After a vault is locked or replaced, none of its entries' texts and no copy of the master
// password may be left in the process's heap, freed or not. Two checks: every block freed
// while a command runs is searched before it goes back (this binary's operator delete), and
// the heap is searched after the lock. Both need the system allocator, so sanitizer builds,
// which bring their own, skip them.

#include <algorithm>
#include <array>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "command_table.hpp"
#include "freed_block_check.hpp"
#include "heap_scan.hpp"
#include "selkwarden_core/vault.hpp"
#include "selkwarden_wipe/wipe.hpp"
#include "test_support.hpp"

namespace selkwarden {
namespace {

using freed_block_check::text_of;
using testing::TestApp;

// Long texts, searched for from byte 32 on (heap_scan.hpp). The short one lives inside the
// objects themselves.
constexpr std::string_view kMasterPassword = "master-7Qv2Lw9Xz4Nc8Rb1Ty6Hp3Jm5Kd0Fs-MASTERPASSWORD";
constexpr std::string_view kLongPassword = "login-3Mx8Vc1Bn6Zq9Wr2Et5Yu7Io0Pa4Sd-LOGINPASSWORD";
constexpr std::string_view kShortPassword = "pw-Kq7Zx2";
constexpr std::string_view kTotpSecret = "JBSWY3DPEHPK3PXPMFRGGZDFMZTWQ2LKNNWG23TPOBYXE43UOV3HO6DZ";
constexpr std::string_view kNote = "note-8Hd2Kf5Lg1Mn7Bv4Cx9Zq3Wr6Ty0Ui-SECRETNOTETEXT";
constexpr std::string_view kFieldValue = "field-1Qa9Ws2Ed8Rf3Tg7Yh4Uj6Ik5Ol0P-CUSTOMFIELDVAL";

// A vault file whose entries hold the secrets above; they reach the application only by
// decrypting it, so no command argument ever held them.
std::string vault_text_with_entries() {
    using namespace selkwarden_core::model;
    auto vault = selkwarden_core::vault::Vault::create(kMasterPassword,
                                                       {.m_cost = 8, .t_cost = 1, .p_cost = 1});
    if (!vault)
        throw std::runtime_error(vault.error().display_text());
    Item login;
    login.id = "login";
    login.title = "Bank";
    login.login.emplace();
    login.login->username = "alice";
    login.login->password = kLongPassword;
    login.login->notes = kNote;
    login.login->custom_fields.push_back({"PIN", std::string(kFieldValue), true});
    Item short_login;
    short_login.id = "short";
    short_login.title = "Shop";
    short_login.login.emplace();
    short_login.login->password = kShortPassword;
    Item totp;
    totp.id = "totp";
    totp.kind = ItemKind::Totp;
    totp.title = "Mail";
    totp.totp.emplace();
    totp.totp->secret = kTotpSecret;
    totp.totp->account = "a";
    for (Item* item : {&login, &short_login, &totp}) {
        if (!vault->add_item(std::move(*item), 1))
            throw std::runtime_error("add_item failed");
    }
    auto text = vault->serialize();
    if (!text)
        throw std::runtime_error(text.error().display_text());
    return *text;
}

class SecretMemoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!freed_block_check::available())
            GTEST_SKIP() << "the heap of a sanitizer build is not the system allocator's";
        std::filesystem::create_directories(app.data_directory());
        std::ofstream(app.vault_file(), std::ios::binary) << vault_text_with_entries();
    }
    void TearDown() override { watch({}); }

    // The blocks freed from now on are searched for these texts.
    static void watch(std::initializer_list<std::string_view> secrets) {
        freed_block_check::watch(secrets);
    }

    // A call as the bridge makes it, with the freed-block check armed while it runs; the
    // arguments text stands for the page's message and is wiped afterwards.
    CommandAnswer call(std::string_view name, std::string arguments) {
        shell::Invocation invocation{std::string(name), std::move(arguments), shell::Payload::Json};
        freed_block_check::arm();
        auto answer = call_command(app.app, app.state, invocation);
        freed_block_check::disarm();
        selkwarden_wipe::wipe_texts(invocation.arguments);
        return answer;
    }
    CommandAnswer call(std::string_view name, const nlohmann::json& arguments) {
        return call(name, arguments.dump());
    }

    static std::string unlock_arguments() {
        return text_of({R"({"masterPassword":")", kMasterPassword, R"("})"});
    }

    void unlock() { ASSERT_EQ(call("unlock_vault", unlock_arguments()), CommandAnswer("null")); }

    void lock() { ASSERT_EQ(call("lock_vault", nlohmann::json::object()), CommandAnswer("null")); }

    static void expect_nothing_freed_unwiped() {
        for (std::string_view secret : freed_block_check::found())
            ADD_FAILURE() << "a freed block held " << secret;
    }

    static void expect_not_in_heap(std::initializer_list<std::string_view> secrets) {
        for (std::string_view secret : secrets)
            EXPECT_EQ(heap_scan::copies(secret), 0u) << "the heap holds " << secret;
    }

    TestApp app;
};

const std::initializer_list<std::string_view> kEntryTexts = {kLongPassword, kShortPassword,
                                                             kTotpSecret, kNote, kFieldValue};

TEST_F(SecretMemoryTest, TheChecksFindWhatIsThere) {
    unlock();
    for (std::string_view secret : kEntryTexts)
        EXPECT_GE(heap_scan::copies(secret), 1u) << secret;
    // The open vault's state keeps the password for saving.
    EXPECT_GE(heap_scan::copies(kMasterPassword), 1u);
    // A block freed unwiped is noticed.
    watch({kNote});
    freed_block_check::arm();
    freed_block_check::keep_freed_bytes();
    std::string* volatile block = new std::string(kNote);
    delete block;
    freed_block_check::disarm();
    EXPECT_EQ(freed_block_check::found(), std::vector<std::string_view>{kNote});
    // Its bytes were kept, whole, and are zeroed when the check is reset.
    EXPECT_EQ(freed_block_check::kept_bytes_hold(kNote), true);
    watch({});
    EXPECT_EQ(freed_block_check::kept_bytes_hold(kNote), false);
}

TEST_F(SecretMemoryTest, LockZeroesEveryEntryTextAndThePassword) {
    // Reading the call's arguments and the vault frees no copy of the password unwiped.
    watch({kMasterPassword});
    unlock();
    expect_nothing_freed_unwiped();

    watch({kMasterPassword, kLongPassword, kShortPassword, kTotpSecret, kNote, kFieldValue});
    lock();
    expect_nothing_freed_unwiped();
    expect_not_in_heap(kEntryTexts);
    expect_not_in_heap({kMasterPassword});
}

// An entry's texts arrive inside objects of several members; neither reading the call nor
// storing the entry frees a copy of them unwiped.
TEST_F(SecretMemoryTest, SavingAnEntryFreesNoCopyOfItsTexts) {
    unlock();
    constexpr std::string_view kNewPassword = "new-6Rt1Yu8Io3Pa5Sd2Fg9Hj4Kl7Zx0Cv-NEWPASSWORD";
    // Its line break arrives escaped: the part before it must not be left in a freed block.
    constexpr std::string_view kNewNote = "new-2Wq7Er4Ty9Ui1Op6As3Df8Gh5Jk0Lz-NEWNOTETEXT\nZeile 2";
    watch({kNewPassword, kNewNote.substr(0, kNewNote.find('\n'))});
    nlohmann::json item = {{"item",
                            {{"id", "new"},
                             {"kind", "login"},
                             {"title", "Neu"},
                             {"login",
                              {{"username", "bob"},
                               {"password", kNewPassword},
                               {"url", "https://example.org"},
                               {"notes", kNewNote},
                               {"email", "bob@example.org"}}}}}};
    ASSERT_TRUE(call("save_item", item));
    expect_nothing_freed_unwiped();
}

// A new vault as the page uses it: created, an entry stored and revealed, locked. The answer
// the page got is its own to drop (the test wipes it, as the shell does); nothing else may keep
// the master password or the entry's password. The second entry's note of short lines makes
// its answer longer than its texts: escaping each line break must not leave the part written
// before it in a freed block.
TEST_F(SecretMemoryTest, CreateRevealAndLockLeaveNoCopy) {
    constexpr std::string_view kRevealed = "shown-9Lk2Jh7Gf4Ds1Ap6Oi3Uy8Tr5Ew0Q-REVEALEDPASS";
    std::string lines;
    for (int i = 0; i < 200; ++i)
        lines += "a\\n";
    std::filesystem::remove(app.vault_file());
    watch({kMasterPassword, kRevealed});
    auto created =
        call("create_vault", text_of({R"({"masterPassword":")", kMasterPassword, R"("})"}));
    ASSERT_EQ(created, CommandAnswer("null"));
    for (std::string_view notes : {std::string_view(), std::string_view(lines)}) {
        SCOPED_TRACE(notes.size());
        auto saved = call("save_item", text_of({R"({"item":{"id":"bank","kind":"login",)",
                                                R"("title":"Bank","login":{"password":")",
                                                kRevealed, R"(","notes":")", notes, R"("}}})"}));
        ASSERT_EQ(saved, CommandAnswer("\"bank\""));
        auto revealed = call("get_item", text_of({R"({"id":"bank"})"}));
        ASSERT_TRUE(revealed) << revealed.error();
        EXPECT_NE(revealed->find(kRevealed), std::string::npos);
        selkwarden_wipe::wipe_texts(*revealed);
    }
    lock();
    expect_not_in_heap({kMasterPassword, kRevealed});
    expect_nothing_freed_unwiped();
}

// The other calls that carry a secret: a TOTP secret in an otpauth address and in its answer,
// an entry's TOTP secret behind its code, a new master password, a generated password. After
// the lock none is left in the heap, and none was in a block freed during its call.
TEST_F(SecretMemoryTest, EverySecretACallCarriesIsZeroed) {
    constexpr std::string_view kUriSecret = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ";
    constexpr std::string_view kNewMaster = "renewed-4Fh8Jk1Lz6Xc3Vb9Nm2Qw7Er0Ty5U-NEWMASTER";
    struct Case {
        std::string_view name;
        std::string arguments;
        std::string_view secret;  // empty: the answer is the secret
    };
    Case cases[] = {
        {"parse_otpauth",
         text_of({R"({"uri":"otpauth://totp/Mail:a?issuer=Mail&secret=)", kUriSecret, R"("})"}),
         kUriSecret},
        {"totp_code", text_of({R"({"id":"totp"})"}), kTotpSecret},
        {"change_master_password", text_of({R"({"newPassword":")", kNewMaster, R"("})"}),
         kNewMaster},
        {"generate_password",
         text_of({R"({"length":64,"uppercase":true,"digits":true,"symbols":false})"}),
         {}},
    };
    unlock();
    // The generated password, kept where the heap check does not look.
    std::array<char, 64> generated{};
    const std::string_view generated_text(generated.data(), generated.size());
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        watch({c.secret});
        if (c.secret.empty())
            freed_block_check::keep_freed_bytes();
        auto answer = call(c.name, std::move(c.arguments));
        ASSERT_TRUE(answer) << answer.error();
        if (c.secret.empty()) {
            ASSERT_EQ(answer->size(), generated.size() + 2);
            std::copy_n(answer->begin() + 1, generated.size(), generated.begin());
            EXPECT_EQ(freed_block_check::kept_bytes_hold(generated_text), false);
        }
        selkwarden_wipe::wipe_texts(*answer);
        expect_nothing_freed_unwiped();
    }
    watch({});
    lock();
    expect_not_in_heap({kUriSecret, kTotpSecret, kNewMaster, generated_text});
    selkwarden_wipe::wipe_bytes(generated.data(), generated.size());
}

TEST_F(SecretMemoryTest, ReplacingTheVaultOrAnEntryZeroesWhatIsDropped) {
    unlock();
    // Unlocking again replaces the open vault with the one just read.
    watch(kEntryTexts);
    unlock();
    expect_nothing_freed_unwiped();

    // A changed entry and a deleted one: their old texts are zeroed when dropped.
    watch({kLongPassword, kNote, kFieldValue});
    nlohmann::json changed = {{"item",
                               {{"id", "login"},
                                {"kind", "login"},
                                {"title", "Bank"},
                                {"login", {{"password", "new"}}}}}};
    ASSERT_TRUE(call("save_item", changed));
    expect_nothing_freed_unwiped();
    watch({kTotpSecret});
    ASSERT_TRUE(call("delete_item", {{"id", "totp"}}));
    expect_nothing_freed_unwiped();

    watch({kShortPassword});
    lock();
    expect_nothing_freed_unwiped();
    expect_not_in_heap(kEntryTexts);
}

}  // namespace
}  // namespace selkwarden
