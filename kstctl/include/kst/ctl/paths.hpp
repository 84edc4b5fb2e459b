#pragma once

// Where the service keeps its state and finds the managed runtime.

#include <filesystem>
#include <optional>
#include <string>

#include "kst/contract/state_layout.hpp"
#include "kst/ctl/cli.hpp"
#include "kst/ctl/response.hpp"
#include "kst/ctl/sandbox.hpp"
#include "kst/result.hpp"

namespace kst::ctl {

// What path resolution reads from the process; injectable for tests.
struct Environment {
    std::optional<std::string> home;                  // HOME, if set
    std::optional<std::filesystem::path> executable;  // the running program's own path
    std::optional<std::string> display;               // DISPLAY, if set
    std::optional<std::string> x_authority;           // XAUTHORITY, if set
    std::filesystem::path sandbox = bubblewrap_path;  // the sandbox program (tests point elsewhere)

    static Environment current();
};

// How Wine reaches the user's X display (Wayland sessions offer Xwayland).
struct Display {
    std::optional<std::string> name;                 // DISPLAY, when set and not empty
    std::optional<std::filesystem::path> authority;  // the X authority file's real path, when there is one
};

// XAUTHORITY, or else the user's own ~/.Xauthority (Wine's HOME is the
// sandbox home, where it would look otherwise), resolved to the file itself.
Display resolve_display(const Environment& environment);

struct Paths {
    std::filesystem::path state_root;
    std::filesystem::path runtime_root;
    std::filesystem::path runtime_manifest;
    // The sandbox program every Wine process runs in; none only when the
    // service was allowed to run Wine without it (choose_sandbox).
    std::optional<std::filesystem::path> sandbox;
    Display display;

    static Result<Paths, CliFailure> resolve(const Cli& cli, const Environment& environment);
    static Result<Paths, CliFailure> resolve(const Cli& cli) { return resolve(cli, Environment::current()); }

    // Every location below the state root.
    contract::StateLayout layout() const { return contract::StateLayout(state_root); }
};

// The bundle's resources folder relative to the folder two levels above the
// service executable: "share/kestrune".
std::filesystem::path resources_directory(const std::filesystem::path& bundle_root);

// Makes sure the path is a real directory (not a link) with mode 0700.
Result<void, CliFailure> create_private_directory(const std::filesystem::path& path);
// The same for every private directory of the state root (see StateLayout).
Result<void, CliFailure> create_state_directories(const Paths& paths);

}  // namespace kst::ctl
