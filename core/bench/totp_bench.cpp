/*
 * Times two operations the page repeats often: producing a TOTP code for one entry with each hash
 * algorithm, and full Unicode lower-casing of entry titles. BENCHMARK_CAPTURE registers each case
 * under its own name and passes the extra arguments to the shared function.
 */
#include <benchmark/benchmark.h>

#include "selkwarden_core/model.hpp"
#include "selkwarden_core/totp.hpp"
#include "selkwarden_core/unicode.hpp"

namespace {

using selkwarden_core::model::TotpData;
using selkwarden_core::totp::TotpAlgorithm;

// One code as the page's once-a-second refresh asks for it: decode, HMAC, truncate.
void BM_CodeFor(benchmark::State& state, TotpAlgorithm algorithm, const char* secret) {
    TotpData data;
    data.secret = secret;
    data.algorithm = algorithm;
    // The time advances by one second per iteration, so each call asks for a new moment rather
    // than repeating the same input.
    std::uint64_t time = 1'700'000'000;
    for (auto _ : state) {
        auto code = selkwarden_core::totp::code_for(data, time++);
        benchmark::DoNotOptimize(code);
    }
}
BENCHMARK_CAPTURE(BM_CodeFor, Sha1, TotpAlgorithm::Sha1, "JBSW Y3DP EHPK 3PXP JBSW Y3DP EHPK 3PXP");
BENCHMARK_CAPTURE(BM_CodeFor, Sha256, TotpAlgorithm::Sha256,
                  "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZA");
BENCHMARK_CAPTURE(BM_CodeFor, Sha512, TotpAlgorithm::Sha512,
                  "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZDGNBVGY3T"
                  "QOJQGEZDGNBVGY3TQOJQGEZDGNA");

// Sorting the entry list lower-cases both titles of every comparison.
void BM_ToLowerFull(benchmark::State& state, const char* title) {
    for (auto _ : state) {
        auto lowered = selkwarden_core::unicode::to_lower_full(title);
        benchmark::DoNotOptimize(lowered);
    }
}
// One all-ASCII title and one with non-ASCII letters, to show what the non-ASCII characters add to
// the cost.
BENCHMARK_CAPTURE(BM_ToLowerFull, AsciiTitle, "GitHub Work Account");
BENCHMARK_CAPTURE(BM_ToLowerFull, GermanTitle, "Sparkasse K\u00F6ln-Bonn \u00DCberweisung");

}  // namespace
