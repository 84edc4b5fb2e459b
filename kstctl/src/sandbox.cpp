#include "kst/ctl/sandbox.hpp"

#include <sys/stat.h>

#include <array>
#include <string_view>

#include "kst/ctl/wine.hpp"

namespace kst::ctl {
namespace {

constexpr std::string_view xauthority_variable = "XAUTHORITY=";
constexpr const char* x11_socket_folder = "/tmp/.X11-unix";

// The system folders Wine needs to run and to find its fonts; the top-level
// library and program folders are links into /usr on merged systems.
constexpr std::array<const char*, 2> system_folders = {"/usr", "/etc"};
constexpr std::array<const char*, 6> top_level_folders = {"/bin", "/sbin", "/lib", "/lib32", "/lib64", "/libx32"};
// Read-only caches that only spare Wine work (fontconfig's font scan).
constexpr std::array<const char*, 1> system_caches = {"/var/cache/fontconfig"};

void add(std::vector<std::string>& arguments, std::initializer_list<std::string> values) {
    arguments.insert(arguments.end(), values);
}

// Every sandbox starts from an empty root: the system read-only, its own
// /proc and a minimal /dev, a PID namespace and session of its own, and it is
// killed with its parent.
std::vector<std::string> base_arguments() {
    std::vector<std::string> arguments;
    for (const char* folder : system_folders) add(arguments, {"--ro-bind", folder, folder});
    for (const char* folder : top_level_folders) {
        struct stat status {};
        if (::lstat(folder, &status) != 0) continue;
        if (S_ISLNK(status.st_mode)) {
            std::error_code error;
            const std::filesystem::path target = std::filesystem::read_symlink(folder, error);
            if (!error) add(arguments, {"--symlink", target.string(), folder});
        } else if (S_ISDIR(status.st_mode)) {
            add(arguments, {"--ro-bind", folder, folder});
        }
    }
    for (const char* folder : system_caches) add(arguments, {"--ro-bind-try", folder, folder});
    add(arguments, {"--proc", "/proc", "--dev", "/dev", "--unshare-pid", "--unshare-ipc", "--unshare-uts",
                    "--unshare-cgroup-try", "--new-session", "--die-with-parent"});
    return arguments;
}

}  // namespace

WineCommand sandboxed_command(const Sandbox& sandbox, const WineCommand& command) {
    std::vector<std::string> arguments = base_arguments();
    // /tmp first: the state root may itself lie below /tmp, and its folders
    // are bound over the private /tmp, not hidden by it.
    add(arguments, {"--bind", sandbox.tmp.string(), "/tmp"});
    // The same folder at its own path too, where TMPDIR names it (Wine keeps
    // its server's socket there).
    add(arguments, {"--bind", sandbox.tmp.string(), sandbox.tmp.string()});
    add(arguments, {"--ro-bind-try", x11_socket_folder, x11_socket_folder});
    add(arguments, {"--ro-bind", sandbox.runtime_root.string(), sandbox.runtime_root.string()});
    add(arguments, {"--bind", sandbox.prefix.string(), sandbox.prefix.string()});
    add(arguments, {"--bind", sandbox.home.string(), sandbox.home.string()});
    for (const std::string& variable : command.environment) {
        if (variable.rfind(xauthority_variable, 0) == 0) {
            const std::string file = variable.substr(xauthority_variable.size());
            add(arguments, {"--ro-bind-try", file, file});
        }
    }
    // The user's working folder is not in the sandbox.
    add(arguments, {"--chdir", sandbox.home.string()});
    for (const std::string& variable : command.environment) {
        const auto equals = variable.find('=');
        add(arguments, {"--setenv", variable.substr(0, equals),
                        equals == std::string::npos ? std::string() : variable.substr(equals + 1)});
    }
    // bubblewrap always adds PWD; env(1) takes it out again so that Wine
    // gets exactly its own variables. (env would read a program path that
    // holds "=" as a variable; the bundle is not installed under such names.)
    add(arguments, {"--", "/usr/bin/env", "-u", "PWD", "--"});
    arguments.push_back(command.program.string());
    arguments.insert(arguments.end(), command.arguments.begin(), command.arguments.end());

    WineCommand wrapped;
    wrapped.program = sandbox.program;
    wrapped.arguments = std::move(arguments);
    return wrapped;
}

Result<void, CliFailure> check_sandbox(const std::filesystem::path& sandbox) {
    WineCommand probe;
    probe.program = sandbox;
    probe.arguments = base_arguments();
    add(probe.arguments, {"--", "/usr/bin/true"});
    auto end = run_wine(probe);
    if (!end || !end->succeeded()) {
        return fail(CliFailure::make("sandbox_unavailable", text::sandbox_unavailable, exit_status::integrity));
    }
    return {};
}

Result<std::optional<std::filesystem::path>, CliFailure> choose_sandbox(const std::filesystem::path& sandbox,
                                                                        bool allow_unsandboxed) {
    if (auto checked = check_sandbox(sandbox); !checked) {
        if (allow_unsandboxed) return std::optional<std::filesystem::path>{};
        return fail(checked.error());
    }
    return std::optional<std::filesystem::path>{sandbox};
}

}  // namespace kst::ctl
