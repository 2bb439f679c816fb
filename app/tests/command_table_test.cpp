// Argument taking and names, exactly as the page calls: a name and a JSON argument text.
#include <gtest/gtest.h>

#include "shell/app_handle.hpp"
#include "shell/clipboard.hpp"
#include "shell/runtime.hpp"
#include "test_support.hpp"

namespace selkwarden {
namespace {

using testing::TestApp;

CommandAnswer error(std::string text) {
    return std::unexpected(std::move(text));
}

TEST(CommandTableTest, ArgumentErrorsNameKeyCommandAndReason) {
    struct Case {
        std::string command;
        std::string arguments;
        std::string expected;
    };
    const Case cases[] = {
        {"create_vault", "{}",
         "invalid args `masterPassword` for command `create_vault`: command create_vault missing "
         "required key masterPassword"},
        {"create_vault", R"({"master_password":"long enough"})",
         "invalid args `masterPassword` for command `create_vault`: command create_vault missing "
         "required key masterPassword"},
        {"unlock_vault", R"({"MasterPassword":"long enough"})",
         "invalid args `masterPassword` for command `unlock_vault`: command unlock_vault missing "
         "required key masterPassword"},
        {"change_master_password", R"(["long enough"])",
         "invalid args `newPassword` for command `change_master_password`: command "
         "change_master_password missing required key newPassword"},
        {"get_item", R"({"id":null})",
         "invalid args `id` for command `get_item`: invalid type: null, expected a string"},
        {"get_item", R"({"id":7})",
         "invalid args `id` for command `get_item`: invalid type: integer `7`, expected a string"},
        {"totp_code", R"({"id":["a"]})",
         "invalid args `id` for command `totp_code`: invalid type: sequence, expected a string"},
        {"parse_otpauth", R"({"uri":true})",
         "invalid args `uri` for command `parse_otpauth`: invalid type: boolean `true`, expected a "
         "string"},
        {"generate_password", R"({"length":12,"digits":true,"symbols":true})",
         "invalid args `uppercase` for command `generate_password`: command generate_password "
         "missing required key uppercase"},
        {"generate_password", R"({"uppercase":"yes"})",
         "invalid args `length` for command `generate_password`: command generate_password "
         "missing required key length"},
        {"generate_password", R"({"length":-1,"uppercase":true,"digits":true,"symbols":true})",
         "invalid args `length` for command `generate_password`: invalid value: integer `-1`, "
         "expected u64"},
        {"generate_password", R"({"length":12,"uppercase":null,"digits":true,"symbols":true})",
         "invalid args `uppercase` for command `generate_password`: invalid type: null, expected "
         "a boolean"},
        {"save_item", R"({"item":null})",
         "invalid args `item` for command `save_item`: invalid type: null, expected struct Item"},
        {"save_item", R"({"item":{"id":"x","title":"t"}})",
         "invalid args `item` for command `save_item`: missing field `kind`"},
        {"save_item", R"({"item":{"id":"x","kind":"Login","title":"t"}})",
         "invalid args `item` for command `save_item`: unknown variant `Login`, expected one of "
         "`login`, `totp`, `note`, `card`"},
        {"save_item", R"({"item":{"id":"x","kind":null,"title":"t"}})",
         "invalid args `item` for command `save_item`: invalid type: null, expected string or "
         "map"},
        {"delete_item", "{}",
         "invalid args `id` for command `delete_item`: command delete_item missing required key "
         "id"},
    };
    // Locked on purpose: an argument error must come before the vault is looked at.
    TestApp app;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command + " " + c.arguments);
        EXPECT_EQ(app.call(c.command, c.arguments), error(c.expected));
    }
}

TEST(CommandTableTest, MalformedArgumentTextsKeepTheReadersReasonButNotTheInput) {
    struct Case {
        std::string arguments;
        std::string expected;
    };
    const std::string prefix = "invalid args `masterPassword` for command `unlock_vault`: ";
    const Case cases[] = {
        // A lone surrogate, as the page's JSON.stringify escapes it.
        {R"({"masterPassword":"geheim-\ud800-passwort"})",
         prefix + "unexpected end of hex escape at line 1 column 32"},
        {R"({"masterPassword":"geheim-passwort)",
         prefix + "EOF while parsing a string at line 1 column 34"},
        // Input that looks like a reader's message stays out of it.
        {R"({"geheim-passwort; last read: '\x' '; expected end of input)",
         prefix + "invalid escape at line 1 column 33"},
        {R"({"masterPassword":geheim'; expected end of input})",
         prefix + "expected value at line 1 column 19"},
        {"{\"masterPassword\":\"geheim\xff\"}",
         prefix + "invalid UTF-8 in string at line 1 column 26"},
    };
    TestApp app;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        auto answer = app.call("unlock_vault", c.arguments);
        EXPECT_EQ(answer, error(c.expected));
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error().find("geheim"), std::string::npos);
    }
}

TEST(CommandTableTest, RawBytesPayloadIsRefusedForTheFirstKey) {
    TestApp app;
    EXPECT_EQ(app.call_with_bytes("get_item"),
              error("invalid args `id` for command `get_item`: command get_item expected a value "
                    "for key id but the IPC call used a bytes payload"));
    EXPECT_EQ(app.call_with_bytes("generate_password"),
              error("invalid args `length` for command `generate_password`: command "
                    "generate_password expected a value for key length but the IPC call used a "
                    "bytes payload"));
    // A command that takes nothing from the page does not care.
    EXPECT_EQ(app.call_with_bytes("is_unlocked"), CommandAnswer("false"));
}

TEST(CommandTableTest, NamesAreMatchedExactly) {
    TestApp app;
    for (std::string name : {"List_items", "list_items ", "LIST_ITEMS", "", "Sync_now", "nope"})
        EXPECT_EQ(app.call(name), error("Command " + name + " not found")) << name;

    shell::Invocation call{"Lock_vault", "{}", shell::Payload::Json};
    class Untouched : public shell::Responder {
    public:
        void resolve(std::string) override { ADD_FAILURE() << "answered"; }
        void reject(std::string) override { ADD_FAILURE() << "answered"; }
    };
    EXPECT_EQ(dispatch_command(app.app, app.state, call, std::make_shared<Untouched>()),
              shell::Handled::No);
}

TEST(CommandTableTest, ExtraKeysAreIgnored) {
    TestApp app;
    EXPECT_EQ(app.call("get_item", R"({"id":"x","other":{"deep":[1,2]}})"),
              error("Vault ist gesperrt."));
    EXPECT_EQ(app.call("is_unlocked", R"({"anything":null})"), CommandAnswer("false"));
}

TEST(CommandTableTest, CommandsThatNeverFail) {
    TestApp app;
    EXPECT_EQ(app.call("lock_vault"), CommandAnswer("null"));
    EXPECT_EQ(app.call("lock_vault"), CommandAnswer("null"));
    EXPECT_EQ(app.call("is_unlocked"), CommandAnswer("false"));
    app.open_cheap_vault();
    EXPECT_EQ(app.call("is_unlocked"), CommandAnswer("true"));
    EXPECT_EQ(app.call("lock_vault"), CommandAnswer("null"));
    EXPECT_EQ(app.call("is_unlocked"), CommandAnswer("false"));
}

// A shell whose only state is the handle of what it copied, counting what it is told.
class CopyingShell final : public shell::AppHandle {
public:
    struct Copied final : shell::CopiedText {
        void forget() override { ++forgotten; }
        int forgotten = 0;
    };

    shell::Runtime& runtime() override { return runtime_; }
    std::expected<void, std::string> open_url(std::string_view) override { return {}; }
    Copied& copied() { return *copied_; }

protected:
    std::shared_ptr<void> state_of(std::type_index type) const override {
        return type == typeid(shell::CopiedText) ? copied_ : nullptr;
    }

private:
    shell::Runtime runtime_{1};
    std::shared_ptr<Copied> copied_ = std::make_shared<Copied>();
};

TEST(CommandTableTest, LockingTakesWhatWasCopiedOffTheClipboard) {
    TestApp app;
    CopyingShell shell;
    app.app.attach_shell(shell);
    app.open_cheap_vault();
    for (const char* name : {"is_unlocked", "list_items", "vault_exists"})
        ASSERT_TRUE(app.call(name)) << name;
    EXPECT_EQ(shell.copied().forgotten, 0);
    EXPECT_EQ(app.call("lock_vault"), CommandAnswer("null"));
    EXPECT_EQ(shell.copied().forgotten, 1);
    // Locked already: the clipboard may still hold a copy from before.
    EXPECT_EQ(app.call("lock_vault"), CommandAnswer("null"));
    EXPECT_EQ(shell.copied().forgotten, 2);
}

TEST(CommandTableTest, GeneratePasswordAnswersAJsonString) {
    TestApp app;
    auto answer = app.call("generate_password",
                           R"({"length":0,"uppercase":false,"digits":false,"symbols":false})");
    ASSERT_TRUE(answer);
    ASSERT_EQ(answer->size(), 8u);  // six letters in quotes
    EXPECT_EQ(answer->front(), '"');
    EXPECT_EQ(answer->back(), '"');
}

TEST(AppStateTest, TakingOpenVaultWhileHoldingMasterPasswordStopsTheProcess) {
    EXPECT_DEATH(
        {
            AppState state;
            auto password = state.lock_master_password();
            auto vault = state.lock_open_vault();
        },
        "lock order violated");
}

}  // namespace
}  // namespace selkwarden
