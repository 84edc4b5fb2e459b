#pragma once

// A managed runtime for tests: a copy of tests/support/fake-wine (sh scripts in
// place of Wine's programs, a lib/ folder with a link) and its release
// manifest, written by the release tool exactly as a release would be.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace kst::test {

struct FakeRuntime {
    std::filesystem::path root;      // <parent>/wine
    std::filesystem::path manifest;  // <parent>/runtime-manifest.json
};

// Copies the fake runtime (test_support.hpp) to <parent>/wine and writes <parent>/runtime-manifest.json for it.
FakeRuntime make_fake_runtime(const std::filesystem::path& parent);

// The real runtime assembled from Debian's Wine for the tests
// (<checkout>/build/wine-runtime, see scripts/wine-runtime); shared, so never changed.
FakeRuntime real_wine_runtime();

// Whether this host starts the runtime's 32-bit loader (bin/wine32 --version).
// Where the kernel lacks 32-bit emulation no panel can run, and the tests that
// need a running panel skip.
bool host_runs_32bit(const FakeRuntime& runtime);

// Replaces the runtime's 32-bit loader (bin/wine32) with a program for another
// processor, which the kernel refuses to start as it refuses 32-bit programs
// without 32-bit emulation. The manifest must be written again afterwards.
void make_32bit_loader_unrunnable(const std::filesystem::path& root);

// Runs the release tool on `root`, pinning bin/wine and bin/wineserver plus
// `extra_arguments`; throws when the tool fails.
void write_runtime_manifest(const std::filesystem::path& root, const std::filesystem::path& manifest,
                            const std::vector<std::string>& extra_arguments = {});

// The fake runtime plus more kinds of entry to tamper with: share/wine/wine.inf
// (unpinned), lib/libfake.so.2 (a link target of the same length as the one
// in use), an empty share/empty, and <parent>/outside beside the root. Its
// manifest also pins lib/libfake.so.1.
FakeRuntime make_varied_runtime(const std::filesystem::path& parent);

// Every way a runtime made by make_varied_runtime can be changed after its
// manifest was written; each must make verification fail.
struct RuntimeTamper {
    std::string name;
    std::function<void(const std::filesystem::path& root, const std::filesystem::path& parent)> apply;
};
const std::vector<RuntimeTamper>& runtime_tampering_cases();

// Waits until the file clock has passed every change time below `root` by
// more than the runtime verification record allows for, so that a check made
// now records the digest of every file (a fresh file's change time could be
// repeated by a change in the same clock tick, so its digest is not kept).
void wait_until_settled(const std::filesystem::path& root);

}  // namespace kst::test
