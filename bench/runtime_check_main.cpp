// Times the runtime verification a launch makes: one full check that leaves
// the verification record in a scratch state folder, then ROUNDS checks
// against that record with nothing changed. Prints every time in
// milliseconds and the median of the incremental ones.
//
//   runtime_check RUNTIME_ROOT MANIFEST STATE_FOLDER ROUNDS
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "kst/platform/system.hpp"
#include "kst/runtime.hpp"

namespace {

template <typename Check>
double milliseconds(Check check) {
    const auto start = std::chrono::steady_clock::now();
    if (!check()) {
        std::fprintf(stderr, "runtime_check: the runtime did not verify\n");
        std::exit(1);
    }
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: runtime_check RUNTIME_ROOT MANIFEST STATE_FOLDER ROUNDS\n");
        return 2;
    }
    const std::filesystem::path root = argv[1];
    const std::filesystem::path record = std::filesystem::path(argv[3]) / "runtime-verification";
    const int rounds = std::max(1, std::atoi(argv[4]));
    auto manifest = kst::load_runtime_manifest(argv[2]);
    if (!manifest) {
        std::fprintf(stderr, "runtime_check: %s\n", manifest.error().message().c_str());
        return 1;
    }
    const auto check = [&](kst::RuntimeCheck kind) {
        return [&, kind] {
            return kst::verify_runtime(root, *manifest, kst::platform::host_architecture(), record, kind).has_value();
        };
    };
    std::printf("full check, record written: %.1f ms\n", milliseconds(check(kst::RuntimeCheck::full)));
    std::vector<double> times;
    for (int i = 0; i < rounds; ++i) times.push_back(milliseconds(check(kst::RuntimeCheck::incremental)));
    std::printf("checks against the record (ms):");
    for (const double time : times) std::printf(" %.1f", time);
    std::sort(times.begin(), times.end());
    std::printf("\nmedian (ms): %.1f\n", times[times.size() / 2]);
    return 0;
}
