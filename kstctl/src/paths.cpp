#include "kst/ctl/paths.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>
#include <vector>

#include "kst/file_util.hpp"

namespace kst::ctl {
namespace {

CliFailure state_failed(std::string_view message) {
    return CliFailure::make("state_failed", message, exit_status::state);
}

// The parent of a path, or none for a root or a bare name: a path that names
// nothing above itself has no parent to offer.
std::optional<std::filesystem::path> parent_of(const std::filesystem::path& path) {
    if (!path.has_relative_path()) return std::nullopt;
    return path.parent_path();
}

std::optional<std::filesystem::path> running_executable() {
    std::vector<char> buffer(4096);
    for (;;) {
        const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (length < 0) return std::nullopt;
        if (static_cast<std::size_t>(length) < buffer.size()) {
            return std::filesystem::path(std::string(buffer.data(), static_cast<std::size_t>(length)));
        }
        if (buffer.size() >= 1 << 20) return std::nullopt;
        buffer.resize(buffer.size() * 2);
    }
}

}  // namespace

Environment Environment::current() {
    Environment environment;
    if (const char* home = std::getenv("HOME")) environment.home = std::string(home);
    if (const char* display = std::getenv("DISPLAY")) environment.display = std::string(display);
    if (const char* authority = std::getenv("XAUTHORITY")) environment.x_authority = std::string(authority);
    environment.executable = running_executable();
    return environment;
}

Display resolve_display(const Environment& environment) {
    const auto present = [](const std::optional<std::string>& value) { return value && !value->empty(); };
    Display display;
    if (present(environment.display)) display.name = *environment.display;
    std::filesystem::path authority;
    if (present(environment.x_authority)) {
        authority = *environment.x_authority;
    } else if (present(environment.home)) {
        authority = std::filesystem::path(*environment.home) / ".Xauthority";
    } else {
        return display;
    }
    std::error_code error;
    const auto real = std::filesystem::canonical(authority, error);
    if (!error && std::filesystem::is_regular_file(real, error)) display.authority = real;
    return display;
}

std::filesystem::path application_support_base(const std::filesystem::path& home) {
#ifdef __APPLE__
    return home / "Library/Application Support";
#else
    return home / ".local/share";
#endif
}

std::filesystem::path default_state_root(const std::filesystem::path& home) {
    const std::filesystem::path base = application_support_base(home);
    const std::filesystem::path current = base / "Kestrune";
    const std::filesystem::path legacy = base / "Harlune Kestrune";
    struct stat status {};
    if (::stat(current.c_str(), &status) == 0) return current;
    if (::stat(legacy.c_str(), &status) == 0) return legacy;
    return current;
}

std::filesystem::path resources_directory(const std::filesystem::path& bundle_root) {
#ifdef __APPLE__
    return bundle_root / "Resources";
#else
    return bundle_root / "share/kestrune";
#endif
}

Result<Paths, CliFailure> Paths::resolve(const Cli& cli, const Environment& environment) {
    Paths paths;
    if (cli.state_root) {
        paths.state_root = *cli.state_root;
    } else {
        if (!environment.home || environment.home->empty()) return fail(state_failed(text::home_unresolved));
        paths.state_root = default_state_root(*environment.home);
    }

    // The executable's location is checked even when both runtime paths are
    // overridden, so a broken installation is reported the same way always.
    if (!environment.executable) return fail(state_failed(text::executable_unresolved));
    const auto parent = parent_of(*environment.executable);
    if (!parent) return fail(state_failed(text::executable_no_parent));
    const auto grandparent = parent_of(*parent);
    if (!grandparent) return fail(state_failed(text::executable_not_bundled));
    const std::filesystem::path resources = resources_directory(*grandparent);

    paths.runtime_root = cli.runtime_root ? *cli.runtime_root : resources / "wine";
    paths.runtime_manifest = cli.runtime_manifest ? *cli.runtime_manifest : resources / "runtime-manifest.json";
    paths.sandbox = environment.sandbox;
    paths.display = resolve_display(environment);
    return paths;
}

std::filesystem::path Paths::panels(const std::filesystem::path& state_root) {
    return state_root / "prefix" / "drive_c/HarlunePanels";
}

Result<void, CliFailure> create_private_directory(const std::filesystem::path& path) {
    const auto made = make_private_directory(path);
    if (made) return {};
    switch (made.error()) {
        case PrivateDirectoryFault::not_created:
        case PrivateDirectoryFault::not_directory:  // creation cannot put a directory in its place
            return fail(state_failed(text::directory_not_created));
        case PrivateDirectoryFault::not_inspected:
            return fail(state_failed(text::directory_not_inspected));
        case PrivateDirectoryFault::linked:
            return fail(state_failed(text::directory_unsafe));
        case PrivateDirectoryFault::not_protected:
            break;
    }
    return fail(state_failed(text::directory_not_protected));
}

}  // namespace kst::ctl
