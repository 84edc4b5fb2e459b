#pragma once

// Fixtures shared by every test program.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kst/panel_inspection.hpp"

namespace kst::test {

// A fresh private directory, removed with everything below it at the end.
class TempDir {
public:
    TempDir();
    // Below `parent` (created when missing) instead of the system's temporary folder.
    explicit TempDir(const std::filesystem::path& parent);
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& relative) const { return path_ / relative; }

private:
    std::filesystem::path path_;
};

void write_file(const std::filesystem::path& path, std::string_view content);
std::string read_file(const std::filesystem::path& path);
std::filesystem::path data_file(std::string_view name);  // tests/data/<name>

// The version strings of every accepted test panel (tests/data/panels/src/panel.rc).
PanelVersionMetadata test_panel_version();

struct ProcessResult {
    int exit_status = -1;  // exit code when the process exited normally
    int signal = 0;        // terminating signal, or 0
    std::string out;
    std::string err;
};

struct ProcessOptions {
    // When set, the child's whole environment; otherwise it inherits ours.
    std::optional<std::map<std::string, std::string>> environment;
    std::optional<std::filesystem::path> working_directory;
    std::string input;  // written to its standard input, which is then closed
};

// Checks `condition` until it holds or `limit` has passed; whether it held.
// For what another process does that leaves nothing to wait on (a line it
// writes to a file); the limit only bounds a failure.
bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit);

// Runs a program (no shell) to completion and collects both output streams.
ProcessResult run_process(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                          const ProcessOptions& options = {});

// The current environment as a map, handy for small modifications.
std::map<std::string, std::string> current_environment();

// The fake Wine runtime (bin/wine, bin/wineserver, lib/) that stands in for the
// managed runtime in tests; lib/common.sh documents its control files.
std::filesystem::path fake_wine_source();
// Copies the fake runtime to `root` (created), keeping permissions.
void copy_fake_runtime(const std::filesystem::path& root);

std::filesystem::path kstctl_path();
std::filesystem::path tool_path(std::string_view name);
// A helper program built from tests/helpers/<name>.cpp.
std::filesystem::path helper_path(std::string_view name);

}  // namespace kst::test
