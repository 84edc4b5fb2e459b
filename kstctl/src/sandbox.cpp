#include "kst/ctl/sandbox.hpp"

#include <grp.h>
#include <pwd.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string_view>

#include "kst/ctl/sandbox_filter.hpp"
#include "kst/ctl/wine.hpp"
#include "kst/platform/process.hpp"

namespace kst::ctl {
namespace {

constexpr const char* x11_socket_folder = "/tmp/.X11-unix";

// The system Wine needs to run; the top-level library and program folders
// are links into /usr on merged systems.
constexpr std::array<const char*, 1> system_folders = {"/usr"};
// Of /etc only what Wine and the libraries it loads read: fonts, the dynamic
// linker's cache, name resolution, time zone, certificates and the links
// Debian's alternatives put behind programs in /usr/bin. The accounts, the
// machine's identity and every service's configuration stay out; /etc/passwd
// and /etc/group are written for the sandbox (see SandboxInputs).
constexpr std::array<const char*, 15> system_files = {
    "/etc/alternatives", "/etc/fonts",    "/etc/ld.so.cache",   "/etc/ld.so.conf", "/etc/ld.so.conf.d",
    "/etc/localtime",    "/etc/timezone", "/etc/nsswitch.conf", "/etc/host.conf",  "/etc/hosts",
    "/etc/resolv.conf",  "/etc/gai.conf", "/etc/services",      "/etc/protocols",  "/etc/ssl/certs",
};
constexpr std::array<const char*, 6> top_level_folders = {"/bin", "/sbin", "/lib", "/lib32", "/lib64", "/libx32"};
// Read-only caches that only spare Wine work (fontconfig's font scan).
constexpr std::array<const char*, 1> system_caches = {"/var/cache/fontconfig"};

void add(std::vector<std::string>& arguments, std::initializer_list<std::string> values) {
    arguments.insert(arguments.end(), values);
}

// A host name of the sandbox's own, so that a panel learns nothing about the
// machine from it: "panel-" and eight random hexadecimal digits.
std::string random_host_name() {
    std::array<unsigned char, 4> bytes{};
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        const ssize_t got = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        filled += static_cast<std::size_t>(got);
    }
    constexpr std::string_view digits = "0123456789abcdef";
    std::string name = "panel-";
    for (const unsigned char byte : bytes) {
        name += digits[byte >> 4];
        name += digits[byte & 0xF];
    }
    return name;
}

// Every sandbox starts from an empty root: the system read-only, its own
// /proc and a minimal /dev, and namespaces of its own (users, processes,
// IPC, network, host name, control groups) in a session of its own; it is
// killed with its parent. A panel's network is connected by its parent
// (sandbox_network.hpp).
// It holds no capability even when the service runs as root,
// cannot make further user namespaces, and runs under the system call
// filter and the account files its parent passes (SandboxInputs).
std::vector<std::string> base_arguments() {
    std::vector<std::string> arguments;
    for (const char* folder : system_folders) add(arguments, {"--ro-bind", folder, folder});
    for (const char* file : system_files) add(arguments, {"--ro-bind-try", file, file});
    add(arguments, {"--ro-bind-data", std::to_string(sandbox_descriptor::users), "/etc/passwd", "--ro-bind-data",
                    std::to_string(sandbox_descriptor::groups), "/etc/group"});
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
    add(arguments,
        {"--proc", "/proc", "--dev", "/dev", "--unshare-user", "--disable-userns", "--cap-drop", "ALL", "--unshare-pid",
         "--unshare-ipc", "--unshare-net", "--unshare-uts", "--hostname", random_host_name(), "--unshare-cgroup-try",
         "--new-session", "--die-with-parent", "--seccomp", std::to_string(sandbox_descriptor::filter)});
    return arguments;
}

// The name of this process's user and group, for the sandbox's own account
// files. Wine names the prefix's user folder after the user.
std::string user_name() {
    const struct passwd* entry = ::getpwuid(::getuid());
    return entry && entry->pw_name && *entry->pw_name ? entry->pw_name : "user";
}

std::string group_name() {
    const struct group* entry = ::getgrgid(::getgid());
    return entry && entry->gr_name && *entry->gr_name ? entry->gr_name : "user";
}

std::string sandbox_users(const std::string& user, uid_t uid, gid_t gid) {
    return user + ":x:" + std::to_string(uid) + ":" + std::to_string(gid) + "::/nonexistent:/usr/sbin/nologin\n";
}

std::string sandbox_groups(const std::string& group, gid_t gid) { return group + ":x:" + std::to_string(gid) + ":\n"; }

}  // namespace

WineCommand sandboxed_command(const Sandbox& sandbox, const WineCommand& command) {
    std::vector<std::string> arguments = base_arguments();
    // /tmp first: the state root may itself lie below /tmp, and its folders
    // are bound over the private /tmp, not hidden by it.
    add(arguments, {"--bind", sandbox.tmp.string(), "/tmp"});
    // The same folder at its own path too, where TMPDIR names it (Wine keeps
    // its server's socket there).
    add(arguments, {"--bind", sandbox.tmp.string(), sandbox.tmp.string()});
    // An empty socket folder of the sandbox's own with the panel's display
    // as its one socket; without a display, no X11 at all.
    if (sandbox.display) {
        const std::string socket = std::string(x11_socket_folder) + "/X" + std::to_string(sandbox.display->number);
        add(arguments, {"--tmpfs", x11_socket_folder, "--ro-bind", sandbox.display->socket.string(), socket});
        add(arguments, {"--ro-bind", sandbox.display->authority.string(), sandbox.display->authority.string()});
    }
    add(arguments, {"--ro-bind", sandbox.runtime_root.string(), sandbox.runtime_root.string()});
    add(arguments, {"--bind", sandbox.prefix.string(), sandbox.prefix.string()});
    for (const std::filesystem::path& folder : sandbox.read_only_in_prefix) {
        add(arguments, {"--ro-bind", folder.string(), folder.string()});
    }
    add(arguments, {"--bind", sandbox.home.string(), sandbox.home.string()});
    // The program waits until its parent has connected the network.
    if (sandbox.network != SandboxNetwork::none) {
        add(arguments, {"--info-fd", std::to_string(sandbox_descriptor::info), "--block-fd",
                        std::to_string(sandbox_descriptor::block)});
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

std::optional<SandboxInputs> SandboxInputs::make() {
    auto filter = compiled_sandbox_filter();
    auto users = platform::file_with_content("kst-sandbox-passwd", sandbox_users(user_name(), ::getuid(), ::getgid()));
    auto groups = platform::file_with_content("kst-sandbox-group", sandbox_groups(group_name(), ::getgid()));
    if (!filter || !users || !groups) return std::nullopt;
    return SandboxInputs{std::move(*filter), std::move(*users), std::move(*groups)};
}

std::vector<int> SandboxInputs::descriptors() const {
    // In the order of the numbers in sandbox_descriptor.
    return {filter.get(), users.get(), groups.get()};
}

namespace {

// The value of one "Name:\tvalue" line of /proc/PID/status; empty when absent.
std::string status_field(std::string_view status, std::string_view name) {
    std::size_t at = 0;
    while (at < status.size()) {
        const std::size_t end = std::min(status.find('\n', at), status.size());
        const std::string_view line = status.substr(at, end - at);
        if (line.size() > name.size() && line.starts_with(name) && line[name.size()] == ':') {
            const std::size_t value = line.find_first_not_of(" \t", name.size() + 1);
            return value == std::string_view::npos ? std::string() : std::string(line.substr(value));
        }
        at = end + 1;
    }
    return {};
}

}  // namespace

SandboxStatus read_sandbox_status(std::string_view process_status) {
    SandboxStatus status;
    const std::string capabilities = status_field(process_status, "CapEff");
    status.has_no_capabilities = !capabilities.empty() && capabilities.find_first_not_of('0') == std::string::npos;
    status.filter_active = status_field(process_status, "Seccomp") == "2";
    status.no_new_privileges = status_field(process_status, "NoNewPrivs") == "1";
    return status;
}

Result<SandboxStatus, CliFailure> check_sandbox(const std::filesystem::path& sandbox) {
    const auto unavailable = [] { return fail(CliFailure::make(text::sandbox_unavailable)); };
    // A sandbox whose panel could not reach its processor is of no use.
    if (!sandbox_network_available()) return unavailable();
    auto inputs = SandboxInputs::make();
    auto output = platform::make_pipe();
    if (!inputs || !output) return unavailable();
    // The process in the sandbox reports its own status: what the sandbox
    // actually took away, not what was asked of it.
    std::vector<std::string> arguments = base_arguments();
    add(arguments, {"--", "/usr/bin/cat", "/proc/self/status"});
    platform::SpawnRequest request{sandbox, arguments, std::vector<std::string>{}, output->write_end.get(), false, -1};
    request.passed_descriptors = inputs->descriptors();
    const auto pid = platform::spawn(request);
    output->write_end.reset();
    if (!pid) return unavailable();
    // A status file is a few kilobytes.
    const std::optional<std::string> report = platform::read_to_end(output->read_end.get(), 1 << 16);
    const std::optional<int> wait_status = platform::wait_for(*pid);
    if (!report || !wait_status || !WIFEXITED(*wait_status) || WEXITSTATUS(*wait_status) != 0) return unavailable();
    return read_sandbox_status(*report);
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
