// What passing an error up does to the steps after it, to the value and to the error's type.

#include <expected>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "selkwarden_try/try.hpp"

namespace {

struct Faults {
    bool check = false;
    bool take = false;
    bool parse = false;
};

// Three steps, each failing when told to; the trail shows which of them ran, and how often.
struct Steps {
    Faults faults;
    std::string trail;

    std::expected<void, std::string> check() {
        trail += "check ";
        if (faults.check)
            return std::unexpected("check failed");
        return {};
    }
    std::expected<std::unique_ptr<int>, std::string> take() {
        trail += "take ";
        if (faults.take)
            return std::unexpected("take failed");
        return std::make_unique<int>(40);
    }
    // A narrower error type than the caller's, widened on the way up.
    std::expected<int, const char*> parse() {
        trail += "parse ";
        if (faults.parse)
            return std::unexpected("parse failed");
        return 2;
    }

    std::expected<int, std::string> run() {
        SELKWARDEN_TRY(check());
        std::unique_ptr<int> taken = SELKWARDEN_TRY(take());
        return *taken + SELKWARDEN_TRY(parse());
    }
};

TEST(Try, AnErrorEndsTheFunctionAndAValueIsHandedOn) {
    struct Case {
        const char* what;
        Faults faults;
        std::expected<int, std::string> result;
        std::string trail;
    };
    const Case cases[] = {
        {"every step succeeds", {}, 42, "check take parse "},
        {"a step without a value fails",
         {.check = true},
         std::unexpected("check failed"),
         "check "},
        {"a step with a move-only value fails",
         {.take = true},
         std::unexpected("take failed"),
         "check take "},
        {"an error of another type",
         {.parse = true},
         std::unexpected("parse failed"),
         "check take parse "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Steps steps{c.faults, {}};
        EXPECT_EQ(steps.run(), c.result);
        EXPECT_EQ(steps.trail, c.trail);
    }
}

}  // namespace
