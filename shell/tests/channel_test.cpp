/*
 * Tests parse_channel_reference: the text after "__CHANNEL__:" must be plain decimal digits that
 * fit in 32 bits.
 */
#include <gtest/gtest.h>

#include "channel.hpp"

TEST(ChannelReference, ReadsTheDecimalIdAfterThePrefix) {
    EXPECT_EQ(shell::parse_channel_reference("__CHANNEL__:0"), 0u);
    EXPECT_EQ(shell::parse_channel_reference("__CHANNEL__:42"), 42u);
    // 4294967295 is the largest 32-bit value; 4294967296 among the bad inputs is one past it.
    EXPECT_EQ(shell::parse_channel_reference("__CHANNEL__:4294967295"), 4294967295u);
    for (std::string_view bad :
         {"__CHANNEL__:", "__CHANNEL__:-1", "__CHANNEL__:+1", "__CHANNEL__:1a", "__CHANNEL__: 1",
          "__CHANNEL__:4294967296", "__channel__:1", "42"})
        EXPECT_FALSE(shell::parse_channel_reference(bad)) << bad;
}
