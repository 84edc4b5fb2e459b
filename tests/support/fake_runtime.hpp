#pragma once

// A managed runtime for tests: a copy of tests/support/fake-wine (sh scripts in
// place of Wine's programs, a lib/ folder with a link) and its release
// manifest, written by the release tool exactly as a release would be.

#include <filesystem>
#include <string>
#include <vector>

namespace kst::test {

struct FakeRuntime {
    std::filesystem::path root;      // <parent>/wine
    std::filesystem::path manifest;  // <parent>/runtime-manifest.json
};

// Copies the fake runtime (test_support.hpp) to <parent>/wine and writes <parent>/runtime-manifest.json for it.
FakeRuntime make_fake_runtime(const std::filesystem::path& parent);

// Runs the release tool on `root`, pinning bin/wine and bin/wineserver plus
// `extra_arguments`; throws when the tool fails.
void write_runtime_manifest(const std::filesystem::path& root, const std::filesystem::path& manifest,
                            const std::vector<std::string>& extra_arguments = {});

}  // namespace kst::test
