// Test helper: a process that writes the trust store the way real callers do
// (load, trust, save), so tests can kill it at any moment or run several at
// once against one store.
//
//   trust_store_writer grow STORE
//       Forever: load, add the next record of a fixed sequence, save. The
//       store after n saves holds exactly records 0..n-1 (expected_record).
//   trust_store_writer trust STORE FIRST COUNT
//       COUNT times: load, trust record FIRST+i, save.
//   trust_store_writer add STORE FIRST COUNT
//       COUNT times: add record FIRST+i the way a confirmation does
//       (add_trust_decision: reload and save under the folder's lock).
//
// Exits 0 when done, 3 when a load or save fails, 2 on bad usage.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "kst/trust.hpp"
#include "trust_store_records.hpp"

namespace {

int grow(const std::filesystem::path& store_path) {
    for (;;) {
        auto store = kst::load_trust_store(store_path);
        if (!store) return 3;
        const auto next = static_cast<std::uint32_t>(store->records.size());
        if (!store->trust(kst::test::expected_record(next))) return 3;
        if (!kst::save_trust_store(store_path, *store)) return 3;
    }
}

int trust(const std::filesystem::path& store_path, std::uint32_t first, std::uint32_t count) {
    for (std::uint32_t i = 0; i < count; ++i) {
        auto store = kst::load_trust_store(store_path);
        if (!store) return 3;
        if (!store->trust(kst::test::expected_record(first + i))) return 3;
        if (!kst::save_trust_store(store_path, *store)) return 3;
    }
    return 0;
}

int add(const std::filesystem::path& store_path, std::uint32_t first, std::uint32_t count) {
    for (std::uint32_t i = 0; i < count; ++i) {
        if (!kst::add_trust_decision(store_path, kst::test::expected_record(first + i))) return 3;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "grow" && argc == 3) return grow(argv[2]);
    if ((mode == "trust" || mode == "add") && argc == 5) {
        const auto first = static_cast<std::uint32_t>(std::strtoul(argv[3], nullptr, 10));
        const auto count = static_cast<std::uint32_t>(std::strtoul(argv[4], nullptr, 10));
        return mode == "trust" ? trust(argv[2], first, count) : add(argv[2], first, count);
    }
    std::fputs("usage: trust_store_writer grow STORE | trust|add STORE FIRST COUNT\n", stderr);
    return 2;
}
