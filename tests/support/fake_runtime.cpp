#include "fake_runtime.hpp"

#include <stdexcept>

#include "test_support.hpp"

namespace kst::test {

void write_runtime_manifest(const std::filesystem::path& root, const std::filesystem::path& manifest,
                            const std::vector<std::string>& extra_arguments) {
    std::vector<std::string> arguments{"--root",       root.string(),        "--provider-id", "kestrune-test-wine",
                                       "--wine",       "bin/wine",           "--wineserver",  "bin/wineserver",
                                       "--output",     manifest.string()};
    arguments.insert(arguments.end(), extra_arguments.begin(), extra_arguments.end());
    const ProcessResult result = run_process(tool_path("kst-runtime-manifest"), arguments);
    if (result.exit_status != 0) throw std::runtime_error("kst-runtime-manifest failed: " + result.err);
}

FakeRuntime make_fake_runtime(const std::filesystem::path& parent) {
    FakeRuntime runtime{parent / "wine", parent / "runtime-manifest.json"};
    copy_fake_runtime(runtime.root);
    write_runtime_manifest(runtime.root, runtime.manifest);
    return runtime;
}

}  // namespace kst::test
