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

void derive(benchmark::State& state, Lanes lanes) {
    const std::vector<std::uint8_t> salt_bytes(salt.begin(), salt.end());
    for (auto _ : state) {
        auto key = derive_key(password, salt_bytes, KdfParams{}, lanes);
        if (!key) {
            state.SkipWithError(key.error().fmt().c_str());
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

// The Debian `argon2` command with the same costs, timed as a whole process.
void BM_Argon2CommandDefaultCosts(benchmark::State& state) {
    const std::string command =
        "argon2 " + std::string(salt) + " -id -t 3 -m 16 -p 4 -l 32 -r > /dev/null";
    for (auto _ : state) {
        FILE* pipe = popen(command.c_str(), "w");
        if (pipe == nullptr) {
            state.SkipWithError("argon2 command not started");
            break;
        }
        std::fwrite(password.data(), 1, password.size(), pipe);
        if (pclose(pipe) != 0) {
            state.SkipWithError("argon2 command failed (package argon2 installed?)");
            break;
        }
    }
}

BENCHMARK(BM_DeriveKeyDefaultCosts)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DeriveKeyDefaultCostsLanesInSequence)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Argon2CommandDefaultCosts)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
