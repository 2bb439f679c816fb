/*
 * Times the vault's life cycle on generated entries: unlocking at default and at small key costs,
 * serialising, writing and reading the record text alone, reading only the outer file record, and
 * merging. sample_data builds the entry lists and vault_with creates a vault and merges a list
 * into it. Most benchmarks scale with the entry count passed as their argument.
 */
#include <benchmark/benchmark.h>

#include <string>

#include "selkwarden_core/vault.hpp"
#include "selkwarden_core/vault_file.hpp"
#include "selkwarden_record/record.hpp"

namespace {

using selkwarden_core::model::Item;
using selkwarden_core::model::VaultData;
using selkwarden_core::vault::KdfParams;
using selkwarden_core::vault::Vault;

constexpr std::string_view password = "correct horse battery staple";
// Small costs isolate everything but the derivation.
constexpr KdfParams small{8, 1, 1};

// Each id ends in 100000000000 + i, which has twelve digits while i stays below 900000000000; i =
// 7 ends in 100000000007, so equal i gives equal ids in different lists.
Item sample_item(int i, std::int64_t updated_at) {
    Item item;
    item.id = "00000000-0000-4000-8000-" + std::to_string(100000000000 + i);
    item.title = "Konto " + std::to_string(i);
    auto& login = item.login.emplace();
    login.username = "user" + std::to_string(i) + "@example.org";
    login.password = "Xq7#pL2!vR9$kM4&" + std::to_string(i);
    login.url = "https://login.example.org/account/" + std::to_string(i);
    login.notes = "Sicherheitsfrage: Lieblingsfarbe grün";
    item.folder = "Arbeit";
    item.created_at = 1700000000;
    item.updated_at = updated_at;
    return item;
}

// Entries get ids first_id to first_id + count - 1, all with the same updated_at, and every list
// carries the same two folder names.
VaultData sample_data(int count, int first_id, std::int64_t updated_at) {
    VaultData data;
    for (int i = 0; i < count; ++i)
        data.items.push_back(sample_item(first_id + i, updated_at));
    data.folders = {"Arbeit", "Privat"};
    return data;
}

// A new vault with the given costs, filled by merging data into it and then moved out.
Vault vault_with(const VaultData& data, const KdfParams& params = small) {
    auto vault = Vault::create(password, params);
    vault->merge_from(data);
    return std::move(*vault);
}

void BM_UnlockDefaultVault(benchmark::State& state) {
    // Default costs, so this measures unlocking as the user meets it, key derivation included, on
    // ten entries.
    Vault vault = vault_with(sample_data(10, 0, 1), KdfParams{});
    const std::string text = vault.serialize().value();
    for (auto _ : state) {
        auto opened = Vault::unlock(text, password);
        if (!opened) {
            state.SkipWithError(opened.error().display_text().c_str());
            break;
        }
        benchmark::DoNotOptimize(opened->revision());
    }
}

void BM_Serialize(benchmark::State& state) {
    Vault vault = vault_with(sample_data(static_cast<int>(state.range(0)), 0, 1));
    for (auto _ : state) {
        auto text = vault.serialize();
        benchmark::DoNotOptimize(text->data());
    }
}

// The records' text alone, without sealing and base64: what serialize writes and unlock reads.
void BM_WriteVaultText(benchmark::State& state) {
    // The data is built outside the loop, so only writing is timed.
    const VaultData data = sample_data(static_cast<int>(state.range(0)), 0, 1);
    for (auto _ : state) {
        std::string text = selkwarden_record::write(data);
        benchmark::DoNotOptimize(text.data());
    }
}

// Freeing what was read is left out, as the writer's benchmark frees only its one text.
void BM_ReadVaultText(benchmark::State& state) {
    const std::string text =
        selkwarden_record::write(sample_data(static_cast<int>(state.range(0)), 0, 1));
    for (auto _ : state) {
        auto data = selkwarden_record::read_text<VaultData>(text);
        benchmark::DoNotOptimize(data->items.data());
        // Destroying the read data is paused out of the timing; the inner block ends its lifetime
        // there.
        state.PauseTiming();
        { auto dropped = std::move(data); }
        state.ResumeTiming();
    }
}

// The vault file's own record around the sealed contents, as unlock reads it first.
void BM_ReadVaultFileText(benchmark::State& state) {
    Vault vault = vault_with(sample_data(static_cast<int>(state.range(0)), 0, 1));
    const std::string text = vault.serialize().value();
    for (auto _ : state) {
        auto file = selkwarden_record::read_text<selkwarden_core::vault::VaultFile>(text);
        // Only the outer record is parsed; ct is touched so the result counts as used.
        benchmark::DoNotOptimize(file->vault.ct.data());
    }
}

void BM_UnlockSmallCosts(benchmark::State& state) {
    Vault vault = vault_with(sample_data(static_cast<int>(state.range(0)), 0, 1));
    const std::string text = vault.serialize().value();
    for (auto _ : state) {
        auto opened = Vault::unlock(text, password);
        benchmark::DoNotOptimize(opened->revision());
    }
}

// 10,000 entries into 10,000: half the ids shared (the incoming copies newer), half new.
void BM_MergeFrom(benchmark::State& state) {
    // ours holds ids 0 to 9999 at time 1 and theirs 5000 to 14999 at time 2. That gives 5000
    // shared ids where the incoming copy is newer, and 5000 new ones.
    const VaultData ours = sample_data(10000, 0, 1);
    const VaultData theirs = sample_data(10000, 5000, 2);
    for (auto _ : state) {
        // Merging changes the vault, so each iteration rebuilds it from ours without timing and
        // destroys it the same way afterwards.
        state.PauseTiming();
        Vault vault = vault_with(ours);
        state.ResumeTiming();
        vault.merge_from(theirs);
        benchmark::DoNotOptimize(vault.data().items.data());
        state.PauseTiming();
        { Vault dropped = std::move(vault); }
        state.ResumeTiming();
    }
}

BENCHMARK(BM_UnlockDefaultVault)->Unit(benchmark::kMillisecond)->UseRealTime();
// The arguments are entry counts; 100, 1000 and 10000 show how the cost grows with the list.
BENCHMARK(BM_Serialize)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteVaultText)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadVaultText)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadVaultFileText)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnlockSmallCosts)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MergeFrom)->Unit(benchmark::kMillisecond);

}  // namespace
