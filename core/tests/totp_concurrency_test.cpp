/*
 * Runs the same 200 steps of TOTP code generation and full lower-casing on eight threads at once.
 * Each thread's results must equal a run on one thread, so any shared state in these functions
 * must not change what they return. The expected run finishes before the threads start, and each
 * thread writes only to its own vector.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "selkwarden_core/totp.hpp"
#include "selkwarden_core/unicode.hpp"

namespace selkwarden_core::totp {
namespace {

// Codes and lower-cased titles computed on many threads at once match those of one thread.
TEST(TotpConcurrency, ParallelCallsGiveTheSameResults) {
    const TotpAlgorithm algorithms[] = {TotpAlgorithm::Sha1, TotpAlgorithm::Sha256,
                                        TotpAlgorithm::Sha512};
    const std::string title = "\u00C4PFEL \u0130stanbul \u039F\u0394\u039F\u03A3 Zoo";
    auto compute = [&](std::vector<std::string>& out) {
        for (std::uint64_t time = 0; time < 200; ++time) {
            // With period 1 the counter equals the time, and time % 3 rotates through the three
            // algorithms. A failure is stored as "error" so that it still shows up as a mismatch.
            auto code = generate_code("GEZDGNBVGY3TQOJQ", time, 1, 8, algorithms[time % 3]);
            out.push_back(code.value_or("error"));
            out.push_back(unicode::to_lower_full(title));
        }
    };
    std::vector<std::string> expected;
    compute(expected);

    std::vector<std::vector<std::string>> results(8);
    std::vector<std::thread> threads;
    for (auto& result : results) {
        // Each lambda captures its own element by reference; results is not resized after this
        // point, so those references stay valid until join.
        threads.emplace_back([&] { compute(result); });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    for (const auto& result : results) {
        EXPECT_EQ(result, expected);
    }
}

}  // namespace
}  // namespace selkwarden_core::totp
