/*
 * Works out where a command keeps its state, where its runtime lies and which X display it uses,
 * and creates the private directories. Environment::current() takes a snapshot of the process's
 * variables and executable path; Paths::resolve() combines such a snapshot with the command-line
 * options, which win over the defaults, and has resolve_display() fill in the display. Resolving
 * creates nothing on disk; that is left to create_state_directories(), which runs on the resolved
 * paths.
 */
#include "kst/ctl/paths.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <system_error>

#include "kst/platform/system.hpp"

#include "kst/file_util.hpp"

namespace kst::ctl {
namespace {

// The parent of a path, or none for a root or a bare name: a path that names
// nothing above itself has no parent to offer.
std::optional<std::filesystem::path> parent_of(const std::filesystem::path& path) {
    // A root or an empty path has no relative part. A bare name does have one and yields an empty
    // parent, for which a second call then returns none.
    if (!path.has_relative_path()) return std::nullopt;
    return path.parent_path();
}

}  // namespace

Environment Environment::current() {
    Environment environment;
    // An unset variable leaves the optional empty, while one set to nothing gives an empty string;
    // the functions below treat both as absent.
    if (const char* home = std::getenv("HOME")) environment.home = std::string(home);
    if (const char* display = std::getenv("DISPLAY")) environment.display = std::string(display);
    if (const char* authority = std::getenv("XAUTHORITY")) environment.x_authority = std::string(authority);
    environment.executable = platform::running_executable();
    return environment;
}

Display resolve_display(const Environment& environment) {
    const auto present = [](const std::optional<std::string>& value) { return value && !value->empty(); };
    Display display;
    if (present(environment.display)) display.name = *environment.display;
    std::filesystem::path authority;
    if (present(environment.x_authority)) {
        // A non-empty XAUTHORITY decides alone: if its file is missing, the one in the home
        // directory is not tried.
        authority = *environment.x_authority;
    } else if (present(environment.home)) {
        authority = std::filesystem::path(*environment.home) / ".Xauthority";
    } else {
        return display;
    }
    std::error_code error;
    // Links are resolved and the result must be a regular file; otherwise the display is returned
    // without an authority, not as a failure.
    const auto real = std::filesystem::canonical(authority, error);
    if (!error && std::filesystem::is_regular_file(real, error)) display.authority = real;
    return display;
}

std::filesystem::path resources_directory(const std::filesystem::path& bundle_root) {
    return bundle_root / "share/kestrune";
}

Result<Paths, CliFailure> Paths::resolve(const Cli& cli, const Environment& environment) {
    Paths paths;
    if (cli.state_root) {
        paths.state_root = *cli.state_root;
    } else {
        // HOME is required only here, so a command with an explicit state root runs without it.
        if (!environment.home || environment.home->empty()) return fail(CliFailure::make(text::home_unresolved));
        paths.state_root = contract::default_state_root(*environment.home);
    }

    // The executable's location is checked even when both runtime paths are
    // overridden, so a broken installation is reported the same way always.
    if (!environment.executable) return fail(CliFailure::make(text::executable_unresolved));
    // For /opt/app/bin/tool the steps give /opt/app/bin, then /opt/app, then
    // /opt/app/share/kestrune. For /tool the parent is /, which has nothing above it, so it is
    // reported as not bundled.
    const auto parent = parent_of(*environment.executable);
    if (!parent) return fail(CliFailure::make(text::executable_no_parent));
    const auto grandparent = parent_of(*parent);
    if (!grandparent) return fail(CliFailure::make(text::executable_not_bundled));
    const std::filesystem::path resources = resources_directory(*grandparent);

    // Each override stands alone: with only the runtime root given, the manifest still comes from
    // the bundle. Neither path is checked for existence here.
    paths.runtime_root = cli.runtime_root ? *cli.runtime_root : resources / "wine";
    paths.runtime_manifest = cli.runtime_manifest ? *cli.runtime_manifest : resources / "runtime-manifest.json";
    paths.sandbox = environment.sandbox;
    paths.display = resolve_display(environment);
    return paths;
}

Result<void, CliFailure> create_private_directory(const std::filesystem::path& path) {
    const auto made = make_private_directory(path);
    if (made) return {};
    switch (made.error()) {
        case PrivateDirectoryFault::not_created:
        case PrivateDirectoryFault::not_directory:  // creation cannot put a directory in its place
            return fail(CliFailure::make(text::directory_not_created));
        case PrivateDirectoryFault::not_inspected:
            return fail(CliFailure::make(text::directory_not_inspected));
        case PrivateDirectoryFault::linked:
            return fail(CliFailure::make(text::directory_unsafe));
        // Leaves the switch for the return at the end, which also covers a value without a case
        // here.
        case PrivateDirectoryFault::not_protected:
            break;
    }
    return fail(CliFailure::make(text::directory_not_protected));
}

Result<void, CliFailure> create_state_directories(const Paths& paths) {
    for (const std::filesystem::path& directory : paths.layout().private_directories()) {
        // The first failure ends the loop and is passed on as it is; directories made before it
        // stay in place.
        if (auto created = create_private_directory(directory); !created) return created;
    }
    return {};
}

}  // namespace kst::ctl
