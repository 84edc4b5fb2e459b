#include "kst/platform/process.hpp"

#include <fcntl.h>
#include <linux/capability.h>
#include <sched.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>

#ifndef __linux__
#error \
    "kst_platform has a Linux implementation only: closing every inherited descriptor in the child and close-on-exec pipes need this system's own calls"
#endif

extern char** environ;

namespace kst::platform {
namespace {

// Owns the spawn attribute objects so every path out destroys them.
struct SpawnSetup {
    posix_spawn_file_actions_t actions{};
    posix_spawnattr_t attributes{};
    bool actions_ready = false;
    bool attributes_ready = false;
    std::vector<UniqueFd> passed;  // the parent's copies, closed when the spawn is done

    SpawnSetup() = default;
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
    ~SpawnSetup() {
        if (actions_ready) posix_spawn_file_actions_destroy(&actions);
        if (attributes_ready) posix_spawnattr_destroy(&attributes);
    }

    bool prepare(const SpawnRequest& request) {
        // The passed descriptors are copied above every number they are to
        // take first, so that placing one never overwrites another still to come.
        const int first_free = STDERR_FILENO + 1 + static_cast<int>(request.passed_descriptors.size());
        for (const int given : request.passed_descriptors) {
            passed.emplace_back(::fcntl(given, F_DUPFD_CLOEXEC, first_free));
            if (!passed.back().valid()) return false;
        }
        actions_ready = posix_spawn_file_actions_init(&actions) == 0;
        attributes_ready = actions_ready && posix_spawnattr_init(&attributes) == 0;
        if (!attributes_ready) return false;
        // The given descriptors first (output, error, input), so that one given
        // as 0 is taken before the null device replaces it. Then every other descriptor is
        // closed, including any this process inherited without close-on-exec.
        if (!route(STDOUT_FILENO, request.standard_output) || !route(STDERR_FILENO, request.standard_error) ||
            !route(STDIN_FILENO, request.standard_input) ||
            (request.standard_input < 0 &&
             posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0) != 0) ||
            (request.standard_output < 0 && !to_null_device(STDOUT_FILENO)) ||
            (request.standard_error < 0 && !to_null_device(STDERR_FILENO))) {
            return false;
        }
        for (std::size_t index = 0; index < passed.size(); ++index) {
            if (!route(STDERR_FILENO + 1 + static_cast<int>(index), passed[index].get())) return false;
        }
        if (posix_spawn_file_actions_addclosefrom_np(&actions, first_free) != 0) return false;
        // The parents block or ignore signals for themselves (the service's
        // signal thread, SIGPIPE); a child must start clean, or Wine's own
        // server could not stop it.
        sigset_t empty;
        sigset_t all;
        sigemptyset(&empty);
        sigfillset(&all);
        short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
        if (request.own_process_group) {
            if (posix_spawnattr_setpgroup(&attributes, 0) != 0) return false;
            flags |= POSIX_SPAWN_SETPGROUP;
        }
        return posix_spawnattr_setsigmask(&attributes, &empty) == 0 &&
               posix_spawnattr_setsigdefault(&attributes, &all) == 0 &&
               posix_spawnattr_setflags(&attributes, flags) == 0;
    }

    // The child's `target` becomes a copy of `given`; nothing when none is given.
    bool route(int target, int given) {
        return given < 0 || posix_spawn_file_actions_adddup2(&actions, given, target) == 0;
    }

    bool to_null_device(int target) {
        return posix_spawn_file_actions_addopen(&actions, target, "/dev/null", O_WRONLY, 0) == 0;
    }
};

// NUL-terminated pointers into `storage`, which must outlive them.
std::vector<char*> pointers_to(std::vector<std::string>& storage) {
    std::vector<char*> pointers;
    pointers.reserve(storage.size() + 1);
    for (std::string& item : storage) pointers.push_back(item.data());
    pointers.push_back(nullptr);
    return pointers;
}

}  // namespace

std::optional<pid_t> spawn(const SpawnRequest& request) {
    SpawnSetup setup;
    if (!setup.prepare(request)) return std::nullopt;

    std::vector<std::string> arguments;
    arguments.reserve(request.arguments.size() + 1);
    arguments.push_back(request.program.string());
    arguments.insert(arguments.end(), request.arguments.begin(), request.arguments.end());
    std::vector<char*> argv = pointers_to(arguments);

    std::vector<std::string> environment;
    std::vector<char*> envp;
    if (request.environment) {
        environment = *request.environment;
        envp = pointers_to(environment);
    }

    // posix_spawn, not posix_spawnp: the program is the exact path given.
    pid_t pid = -1;
    if (::posix_spawn(&pid, request.program.c_str(), &setup.actions, &setup.attributes, argv.data(),
                      request.environment ? envp.data() : environ) != 0) {
        return std::nullopt;
    }
    return pid;
}

std::optional<pid_t> spawn_network_administrator(const std::filesystem::path& program,
                                                 const std::vector<std::string>& arguments, int user_namespace,
                                                 int network_namespace, int passed) {
    std::vector<std::string> argument_storage;
    argument_storage.push_back(program.string());
    argument_storage.insert(argument_storage.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv = pointers_to(argument_storage);
    char* no_environment[] = {nullptr};
    // Everything the child needs is ready before the fork: after it, only
    // system calls, as this process may have other threads.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    data[0].effective = data[0].permitted = data[0].inheritable = 1u << CAP_NET_ADMIN;

    const pid_t pid = ::fork();
    if (pid != 0) return pid < 0 ? std::nullopt : std::optional<pid_t>(pid);
    // Joining the owner first gives every capability over what it owns;
    // all but one are dropped again, and that one is made to survive the
    // start of a program run by an ordinary user id.
    if (::setns(user_namespace, CLONE_NEWUSER) != 0 || ::setns(network_namespace, CLONE_NEWNET) != 0 ||
        ::syscall(SYS_capset, &header, data) != 0 ||
        ::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_RAISE, CAP_NET_ADMIN, 0, 0) != 0) {
        ::_exit(126);
    }
    const int null_device = ::open("/dev/null", O_RDWR);
    if (null_device < 0 || ::dup2(passed, 3) != 3) ::_exit(126);
    for (int standard = 0; standard <= 2; ++standard) {
        if (::dup2(null_device, standard) != standard) ::_exit(126);
    }
    ::close_range(4, ~0U, 0);
    sigset_t empty;
    sigemptyset(&empty);
    ::sigprocmask(SIG_SETMASK, &empty, nullptr);
    ::execve(program.c_str(), argv.data(), no_environment);
    ::_exit(127);
}

std::optional<Pipe> make_pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
    return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

std::optional<UniqueFd> file_with_content(const char* name, std::string_view content) {
    UniqueFd file(::memfd_create(name, MFD_CLOEXEC));
    if (!file.valid()) return std::nullopt;
    std::size_t written = 0;
    while (written < content.size()) {
        const ssize_t done = ::write(file.get(), content.data() + written, content.size() - written);
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) return std::nullopt;
        written += static_cast<std::size_t>(done);
    }
    if (::lseek(file.get(), 0, SEEK_SET) != 0) return std::nullopt;
    return file;
}

std::optional<std::string> read_to_end(int fd, std::size_t limit) {
    std::string text;
    std::array<char, 4096> buffer{};
    for (;;) {
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::nullopt;
        if (got == 0) return text;
        text.append(buffer.data(), static_cast<std::size_t>(got));
        if (text.size() > limit) return std::nullopt;
    }
}

std::optional<int> wait_for(pid_t pid) {
    int status = 0;
    pid_t result = -1;
    do {
        result = ::waitpid(pid, &status, 0);
    } while (result < 0 && errno == EINTR);
    if (result != pid) return std::nullopt;
    return status;
}

}  // namespace kst::platform
