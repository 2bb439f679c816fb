/*
 * Checks how application_data_directory picks its folder from an injected lookup. An absolute
 * XDG_DATA_HOME gets the application identifier appended. An absent, empty or relative one falls
 * back to HOME/.local/share, and with neither variable set the call fails with a non-empty
 * message.
 */
#include "data_directory.hpp"

#include <map>

#include <gtest/gtest.h>

#include "bundle/identity.hpp"

namespace selkwarden {
namespace {

TEST(DataDirectoryTest, XdgDataHomeFirstThenHome) {
    struct Case {
        std::map<std::string, std::string> environment;
        std::string expected;
    };
    const std::string id(bundle::kApplicationIdentifier);
    const Case cases[] = {
        {{{"XDG_DATA_HOME", "/xdg"}, {"HOME", "/home/u"}}, "/xdg/" + id},
        {{{"HOME", "/home/u"}}, "/home/u/.local/share/" + id},
        {{{"XDG_DATA_HOME", ""}, {"HOME", "/home/u"}}, "/home/u/.local/share/" + id},
        // A relative XDG_DATA_HOME is not valid and is ignored.
        {{{"XDG_DATA_HOME", "rel/data"}, {"HOME", "/home/u"}}, "/home/u/.local/share/" + id},
    };
    for (const auto& c : cases) {
        // Stands in for getenv: a name missing from the case's map yields nullptr, so an unset
        // variable looks the same as it would in the real environment.
        auto lookup = [&](const char* name) -> const char* {
            auto found = c.environment.find(name);
            return found == c.environment.end() ? nullptr : found->second.c_str();
        };
        auto directory = application_data_directory(lookup);
        ASSERT_TRUE(directory) << c.expected;
        EXPECT_EQ(directory->string(), c.expected);
    }
}

TEST(DataDirectoryTest, NoDataHomeAndNoHomeIsAnError) {
    auto directory = application_data_directory([](const char*) -> const char* { return nullptr; });
    ASSERT_FALSE(directory);
    EXPECT_FALSE(directory.error().empty());
}

}  // namespace
}  // namespace selkwarden
