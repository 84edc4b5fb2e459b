// Trust store load and save times (goal: each < 100 ms for 10,000 records).
//
// The file is capped at 4 MiB and a record in the store's pretty form takes
// about 560 bytes with real panel metadata (at least 438 bytes even with
// one-letter fields), so a store of 10,000 records can be neither saved nor
// loaded. Measured instead:
//   - the largest store there can be (7,451 such records, a 4 MiB file):
//     load, save, and a whole decision (load, trust, save);
//   - a save of 10,000 records, which is refused for its size;
//   - the CPU work of 10,000 records in memory: parse and check the text,
//     serialise it.
// Saves include their two flushes to stable storage, as in real use.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "kst/trust.hpp"

namespace {

constexpr std::uint32_t record_count = 10000;

kst::TrustStore store_of(std::uint32_t count) {
    kst::TrustStore store;
    store.records.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        char digest[65];
        std::snprintf(digest, sizeof digest, "%056x%08x", 0x5ec8a748u, i);
        kst::TrustRecord record;
        record.sha256 = digest;
        record.display_name = "Living Room Panel " + std::to_string(i) + ".exe";
        record.version = kst::PanelVersionMetadata{"Remote Technologies Inc.",
                                                   "RTI Remote Emulator",
                                                   "pcemu",
                                                   "pcemu.exe",
                                                   "RTI Virtual Panel",
                                                   "1.2.3",
                                                   "1.2.3.4"};
        record.policy_version = "rti-virtual-panel-v1";
        record.trusted_at_unix_seconds = 1700000000u + i;
        store.records.push_back(std::move(record));
    }
    return store;
}

// The most records of store_of's kind whose pretty text fits the size limit.
std::uint32_t largest_savable_count() {
    std::uint32_t low = 0, high = record_count;
    while (low < high) {
        const std::uint32_t middle = (low + high + 1) / 2;
        if (kst::serialize_trust_store(store_of(middle))) {
            low = middle;
        } else {
            high = middle - 1;
        }
    }
    return low;
}

// The pretty text the store would have, without the size cap.
std::string pretty_text(const kst::TrustStore& store) {
    nlohmann::ordered_json records = nlohmann::ordered_json::array();
    for (const kst::TrustRecord& record : store.records) {
        records.push_back({{"sha256", record.sha256},
                           {"display_name", record.display_name},
                           {"version", kst::to_json(record.version)},
                           {"policy_version", record.policy_version},
                           {"trusted_at_unix_seconds", record.trusted_at_unix_seconds}});
    }
    return nlohmann::ordered_json{{"schema", store.schema}, {"records", records}}.dump(2) + "\n";
}

// A private directory beside the system's temporary files, removed afterwards.
class BenchDir {
public:
    BenchDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "kst-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        path_ = pattern;
        std::filesystem::create_directory(path_ / "trust");
    }
    ~BenchDir() {
        std::error_code error;
        std::filesystem::remove_all(path_, error);
    }
    BenchDir(const BenchDir&) = delete;
    BenchDir& operator=(const BenchDir&) = delete;
    std::filesystem::path store() const { return path_ / "trust" / "trusted-panels.json"; }

private:
    std::filesystem::path path_;
};

void load_loop(benchmark::State& state, const std::filesystem::path& path, std::size_t expected) {
    for (auto _ : state) {
        auto loaded = kst::load_trust_store(path);
        if (!loaded || loaded->records.size() != expected) {
            state.SkipWithError(loaded ? "wrong record count" : loaded.error().message().c_str());
            break;
        }
        benchmark::DoNotOptimize(loaded);
    }
    state.counters["records"] = static_cast<double>(expected);
    state.counters["file_bytes"] = static_cast<double>(std::filesystem::file_size(path));
}

// The CPU work of a store of 10,000 records without the file and its cap:
// parsing and checking its 5.6 MB of pretty text, and writing that text.
void BM_Parse10000RecordsInMemory(benchmark::State& state) {
    const std::string text = pretty_text(store_of(record_count));
    for (auto _ : state) {
        auto store = kst::parse_trust_store(text);
        if (!store || !store->validate() || store->records.size() != record_count) {
            state.SkipWithError("parse failed");
            break;
        }
        benchmark::DoNotOptimize(store);
    }
    state.counters["text_bytes"] = static_cast<double>(text.size());
}

void BM_Serialize10000RecordsInMemory(benchmark::State& state) {
    const kst::TrustStore store = store_of(record_count);
    for (auto _ : state) {
        // Refused for its size only after the whole text has been produced.
        auto text = kst::serialize_trust_store(store);
        benchmark::DoNotOptimize(text);
    }
}

void BM_LoadLargestPrettyFile(benchmark::State& state) {
    BenchDir dir;
    const std::uint32_t count = largest_savable_count();
    if (auto saved = kst::save_trust_store(dir.store(), store_of(count)); !saved) {
        state.SkipWithError(saved.error().message().c_str());
        return;
    }
    load_loop(state, dir.store(), count);
}

void BM_SaveLargestStore(benchmark::State& state) {
    BenchDir dir;
    const std::uint32_t count = largest_savable_count();
    const kst::TrustStore store = store_of(count);
    for (auto _ : state) {
        if (auto saved = kst::save_trust_store(dir.store(), store); !saved) {
            state.SkipWithError(saved.error().message().c_str());
            break;
        }
    }
    state.counters["records"] = count;
    state.counters["file_bytes"] = static_cast<double>(std::filesystem::file_size(dir.store()));
}

void BM_Save10000RecordsRefused(benchmark::State& state) {
    BenchDir dir;
    const kst::TrustStore store = store_of(record_count);
    for (auto _ : state) {
        auto saved = kst::save_trust_store(dir.store(), store);
        if (saved || saved.error().message() != kst::msg::trust_too_large) {
            state.SkipWithError("a save of 10,000 records was not refused for its size");
            break;
        }
    }
    state.counters["records"] = record_count;
}

// The whole decision as the bridge makes it on the largest store: load,
// trust one more (replacing an existing digest, so the size stays), save.
void BM_TrustAgainInLargestStore(benchmark::State& state) {
    BenchDir dir;
    const std::uint32_t count = largest_savable_count();
    if (auto saved = kst::save_trust_store(dir.store(), store_of(count)); !saved) {
        state.SkipWithError(saved.error().message().c_str());
        return;
    }
    const kst::TrustRecord again = store_of(1).records.front();
    for (auto _ : state) {
        auto store = kst::load_trust_store(dir.store());
        if (!store || !store->trust(again) || !kst::save_trust_store(dir.store(), *store)) {
            state.SkipWithError("trust failed");
            break;
        }
    }
    state.counters["records"] = count;
}

}  // namespace

BENCHMARK(BM_LoadLargestPrettyFile)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_SaveLargestStore)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Save10000RecordsRefused)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_TrustAgainInLargestStore)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Parse10000RecordsInMemory)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Serialize10000RecordsInMemory)->Unit(benchmark::kMillisecond)->MinTime(2.0);
