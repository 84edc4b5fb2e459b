// The one spawn function of both programs: whatever the parent has set up for
// itself, the child starts clean.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "kst/platform/process.hpp"

namespace kst::platform {
namespace {

// What the child reports about itself: its descriptors, where 0 and 2 lead,
// its blocked and ignored signals, its process group and one variable. No
// pipeline before the descriptors are listed: the shell's own pipe would show.
constexpr const char* report_script =
    "ls /proc/$$/fd; echo --\n"
    "readlink /proc/$$/fd/0 /proc/$$/fd/2\n"
    "grep -E '^Sig(Blk|Ign):' /proc/$$/status | cut -f2\n"
    "cut -d' ' -f5 /proc/$$/stat\n"
    "echo \"[$KST_SPAWN_MARK]\"\n";

struct Report {
    std::vector<std::string> descriptors;
    std::vector<std::string> standard_input_and_error;
    unsigned long long blocked = 0;
    unsigned long long ignored = 0;
    pid_t process_group = 0;
    std::string mark;
};

// Reads the child's output to its end and reaps it.
Report run_and_read(const SpawnRequest& request, Pipe& pipe, pid_t& pid) {
    const auto child = spawn(request);
    EXPECT_TRUE(child);
    pipe.write_end.reset();
    std::string output;
    char buffer[4096];
    for (;;) {
        const ssize_t count = ::read(pipe.read_end.get(), buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) break;
        output.append(buffer, static_cast<std::size_t>(count));
    }
    int status = 0;
    if (child) {
        pid = *child;
        while (::waitpid(*child, &status, 0) < 0 && errno == EINTR) {}
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
    }
    std::istringstream lines(output);
    Report report;
    std::string line;
    while (std::getline(lines, line) && line != "--") report.descriptors.push_back(line);
    for (int stream = 0; stream < 2 && std::getline(lines, line); ++stream) {
        report.standard_input_and_error.push_back(line);
    }
    std::getline(lines, line);
    report.blocked = std::stoull(line, nullptr, 16);
    std::getline(lines, line);
    report.ignored = std::stoull(line, nullptr, 16);
    std::getline(lines, line);
    report.process_group = static_cast<pid_t>(std::stol(line));
    std::getline(lines, report.mark);
    return report;
}

// The parent as both programs are: a descriptor open without close-on-exec
// (inherited from whoever started it), signals blocked and ignored.
class DirtyParent {
public:
    DirtyParent() {
        leaked_ = ::open("/dev/null", O_RDONLY);
        sigset_t blocked;
        sigemptyset(&blocked);
        sigaddset(&blocked, SIGUSR1);
        sigaddset(&blocked, SIGTERM);
        ::pthread_sigmask(SIG_BLOCK, &blocked, &old_mask_);
        old_usr2_ = ::signal(SIGUSR2, SIG_IGN);
        old_pipe_ = ::signal(SIGPIPE, SIG_IGN);
    }
    ~DirtyParent() {
        ::signal(SIGPIPE, old_pipe_);
        ::signal(SIGUSR2, old_usr2_);
        ::pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
        ::close(leaked_);
    }
    DirtyParent(const DirtyParent&) = delete;
    DirtyParent& operator=(const DirtyParent&) = delete;

private:
    int leaked_ = -1;
    sigset_t old_mask_{};
    sighandler_t old_usr2_ = SIG_DFL;
    sighandler_t old_pipe_ = SIG_DFL;
};

TEST(Spawn, TheChildStartsCleanWhateverTheParentSetUp) {
    const DirtyParent parent;
    ASSERT_EQ(::setenv("KST_SPAWN_MARK", "inherited", 1), 0);

    struct Case {
        const char* name;
        std::optional<std::vector<std::string>> environment;
        bool own_process_group;
        const char* mark;
    };
    const std::vector<Case> cases = {
        {"the parent's environment, the parent's group", std::nullopt, false, "[inherited]"},
        {"a given environment, a group of its own", std::vector<std::string>{"KST_SPAWN_MARK=given"}, true, "[given]"},
        {"an empty environment", std::vector<std::string>{}, true, "[]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto pipe = make_pipe();
        ASSERT_TRUE(pipe);
        SpawnRequest request{
            "/bin/sh", {"-c", report_script}, c.environment, pipe->write_end.get(), c.own_process_group};
        pid_t pid = -1;
        const Report report = run_and_read(request, *pipe, pid);
        EXPECT_EQ(report.descriptors, (std::vector<std::string>{"0", "1", "2"}));
        EXPECT_EQ(report.standard_input_and_error, (std::vector<std::string>{"/dev/null", "/dev/null"}));
        // glibc's posix_spawn leaves its two reserved signals (32 and 33,
        // which glibc sets up again in the child) ignored.
        constexpr unsigned long long glibc_reserved = (1ull << 31) | (1ull << 32);
        EXPECT_EQ(report.blocked, 0u);
        EXPECT_EQ(report.ignored & ~glibc_reserved, 0u);
        EXPECT_EQ(report.process_group, c.own_process_group ? pid : ::getpgrp());
        EXPECT_EQ(report.mark, c.mark);
    }
    ::unsetenv("KST_SPAWN_MARK");
}

// An anonymous file holding `content`, for a descriptor to pass; at 10 or
// above, clear of the numbers the test places descriptors at.
int file_holding(const char* content) {
    const int created = ::memfd_create("kst-spawn-test", MFD_CLOEXEC);
    const int fd = ::fcntl(created, F_DUPFD_CLOEXEC, 10);
    ::close(created);
    const auto length = static_cast<ssize_t>(std::strlen(content));
    EXPECT_EQ(::write(fd, content, static_cast<std::size_t>(length)), length);
    EXPECT_EQ(::lseek(fd, 0, SEEK_SET), 0);
    return fd;
}

// Passed descriptors arrive as 3, 4, ... in the order given, even when the
// parent holds them at the very numbers they swap to; nothing else comes along.
TEST(Spawn, PassedDescriptorsArriveInOrderAfterTheStandardOnes) {
    // Whatever the test process holds at 3 and 4 steps aside meanwhile.
    const int saved_3 = ::fcntl(3, F_DUPFD_CLOEXEC, 10);
    const int saved_4 = ::fcntl(4, F_DUPFD_CLOEXEC, 10);
    const int first = file_holding("first");
    const int second = file_holding("second");
    ASSERT_EQ(::dup3(second, 3, O_CLOEXEC), 3);
    ASSERT_EQ(::dup3(first, 4, O_CLOEXEC), 4);
    const DirtyParent parent;  // its inherited descriptor must not come along

    auto pipe = make_pipe();
    ASSERT_TRUE(pipe);
    SpawnRequest request{"/bin/sh",
                         {"-c", "ls /proc/$$/fd; echo --; cat <&3; echo; cat <&4"},
                         std::vector<std::string>{},
                         pipe->write_end.get(),
                         false};
    request.passed_descriptors = {4, 3};  // "first", then "second"
    const auto child = spawn(request);
    ASSERT_TRUE(child);
    pipe->write_end.reset();
    std::string output;
    char buffer[4096];
    for (ssize_t count; (count = ::read(pipe->read_end.get(), buffer, sizeof buffer)) > 0;) {
        output.append(buffer, static_cast<std::size_t>(count));
    }
    int status = 0;
    ASSERT_EQ(::waitpid(*child, &status, 0), *child);
    EXPECT_EQ(output, "0\n1\n2\n3\n4\n--\nfirst\nsecond");

    for (const int fd : {first, second}) ::close(fd);
    for (const auto& [saved, number] : {std::pair{saved_3, 3}, std::pair{saved_4, 4}}) {
        if (saved >= 0) {
            ::dup3(saved, number, O_CLOEXEC);
            ::close(saved);
        } else {
            ::close(number);
        }
    }
}

TEST(Spawn, AProgramThatIsNotThereDoesNotStart) {
    EXPECT_FALSE(spawn(SpawnRequest{"/nonexistent/program", {}, std::nullopt, -1, false}));
    // The exact path: no search of PATH for a bare name.
    EXPECT_FALSE(spawn(SpawnRequest{"sh", {"-c", "exit 0"}, std::nullopt, -1, false}));
}

}  // namespace
}  // namespace kst::platform
