/*
 * Times key derivation at several costs: derive_key with default parameters and lanes in parallel
 * or in sequence, libargon2 called directly, the argon2 command-line tool run as a child process,
 * and one run each of the most expensive parameter sets. All results are reported as wall-clock
 * milliseconds.
 */
#include <argon2.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "selkwarden_core/crypto.hpp"

namespace {

using selkwarden_core::crypto::derive_key;
using selkwarden_core::crypto::KdfParams;
using selkwarden_core::crypto::Lanes;

constexpr std::string_view password = "correct horse battery staple";
constexpr std::string_view salt = "SALTSALTSALTSALT";

// Shared loop for the two default-cost benchmarks. A failed derivation ends the run with the
// error's text, and DoNotOptimize keeps the key from being dropped as unused.
void derive(benchmark::State& state, Lanes lanes) {
    const std::vector<std::uint8_t> salt_bytes(salt.begin(), salt.end());
    for (auto _ : state) {
        auto key = derive_key(password, salt_bytes, KdfParams{}, lanes);
        if (!key) {
            state.SkipWithError(key.error().display_text().c_str());
            break;
        }
        benchmark::DoNotOptimize(key->data());
    }
}

void BM_DeriveKeyDefaultCosts(benchmark::State& state) {
    derive(state, Lanes::Parallel);
}
void BM_DeriveKeyDefaultCostsLanesInSequence(benchmark::State& state) {
    derive(state, Lanes::Sequential);
}

// libargon2 as it runs without this wrapper: lanes in sequence, memory from malloc.
void BM_Argon2LibraryDefaultsLanesInSequence(benchmark::State& state) {
    std::vector<std::uint8_t> pw(password.begin(), password.end());
    std::vector<std::uint8_t> salt_bytes(salt.begin(), salt.end());
    std::vector<std::uint8_t> out(32);
    for (auto _ : state) {
        // A fresh zero-initialised context on each pass. The fields left zero include the secret,
        // the associated data and the allocator callbacks, so the library allocates its own
        // memory.
        argon2_context context{};
        context.out = out.data();
        context.outlen = 32;
        context.pwd = pw.data();
        context.pwdlen = static_cast<std::uint32_t>(pw.size());
        context.salt = salt_bytes.data();
        context.saltlen = static_cast<std::uint32_t>(salt_bytes.size());
        // Three passes, m_cost in KiB (65536 KiB), 4 lanes worked by a single thread, Argon2
        // version 1.3 with the Argon2id variant, and 32 output bytes.
        context.t_cost = 3;
        context.m_cost = 65536;
        context.lanes = 4;
        context.threads = 1;
        context.version = ARGON2_VERSION_13;
        if (argon2_ctx(&context, Argon2_id) != ARGON2_OK) {
            state.SkipWithError("argon2_ctx failed");
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
}

// The Debian `argon2` command with the same costs, timed as a whole process.
void BM_Argon2CommandDefaultCosts(benchmark::State& state) {
    // The tool takes the salt as an argument and reads the password from standard input. -m 16
    // asks for 2^16 = 65536 KiB, matching m_cost above; -p 4 sets the lanes, -l 32 the output
    // length, and -r gives raw output, discarded into /dev/null.
    const std::string command =
        "argon2 " + std::string(salt) + " -id -t 3 -m 16 -p 4 -l 32 -r > /dev/null";
    for (auto _ : state) {
        // Mode "w" connects the pipe to the child's standard input, which carries the password.
        FILE* pipe = popen(command.c_str(), "w");
        if (pipe == nullptr) {
            state.SkipWithError("argon2 command not started");
            break;
        }
        std::fwrite(password.data(), 1, password.size(), pipe);
        // pclose waits for the child and returns its status, so a tool that is missing or failing
        // shows up here rather than at popen.
        if (pclose(pipe) != 0) {
            state.SkipWithError("argon2 command failed (package argon2 installed?)");
            break;
        }
    }
}

// The dearest costs a file may ask for, one shape at a time: all memory, all lanes with small
// slices, and many passes over the smallest memory.
void BM_DeriveKeyCostliestAcceptedFile(benchmark::State& state) {
    const std::vector<std::uint8_t> salt_bytes(salt.begin(), salt.end());
    const KdfParams params{static_cast<std::uint32_t>(state.range(0)),
                           static_cast<std::uint32_t>(state.range(1)),
                           static_cast<std::uint32_t>(state.range(2))};
    for (auto _ : state) {
        auto key = derive_key(password, salt_bytes, params, Lanes::Parallel);
        if (!key) {
            state.SkipWithError(key.error().display_text().c_str());
            break;
        }
        benchmark::DoNotOptimize(key->data());
    }
}

// UseRealTime measures wall-clock time, since the parallel lanes and the child process do their
// work outside the benchmark's own thread.
BENCHMARK(BM_DeriveKeyDefaultCosts)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DeriveKeyDefaultCostsLanesInSequence)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Argon2LibraryDefaultsLanesInSequence)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Argon2CommandDefaultCosts)->Unit(benchmark::kMillisecond)->UseRealTime();
// Each Args row gives the three KdfParams values in their declared order, and Iterations(1) runs
// each set exactly once.
BENCHMARK(BM_DeriveKeyCostliestAcceptedFile)
    ->Args({1048576, 3, 64})
    ->Args({512, 6144, 64})
    ->Args({16, 196608, 2})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
