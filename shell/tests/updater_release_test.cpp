#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "updater.hpp"

// A release build must not be talked into trusting another CA, whatever its settings say.
TEST(UpdaterRelease, RefusesAnExtraCertificateAuthority) {
#ifdef SELKWARDEN_UPDATER_EXTRA_CA
    GTEST_SKIP() << "test builds trust the test CA";
#else
    shell::updater::UpdaterSettings settings{
        .endpoints = {"https://127.0.0.1:9/downloads/selkwarden/latest.json"},
        .extra_ca_pem = "-----BEGIN CERTIFICATE-----\n",
        .current_version = "0.2.0"};
    auto offer = shell::updater::check(settings);
    ASSERT_FALSE(offer);
    EXPECT_THAT(offer.error(), testing::HasSubstr("test builds only"));
#endif
}
