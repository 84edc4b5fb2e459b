// The Wine sandbox: what a program started through it can reach, checked by a
// probe run through the real bubblewrap, and the service on a host that
// cannot create the sandbox.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <map>

#include "kst/ctl/commands.hpp"
#include "kst/ctl/sandbox.hpp"
#include "kst/ctl/wine.hpp"
#include "service_session.hpp"

namespace kst {
namespace {

namespace fs = std::filesystem;
using ctl::Sandbox;
using test::TempDir;

// Prints, for each path, "absent", "ro" or "rw": whether it exists in the
// sandbox and whether something can be written there (a new file in a
// folder, an append to a file). Writes its answer into the sandbox home.
constexpr const char* probe_script = R"(out=$HOME/probe.txt
: >"$out"
for path do
    if [ ! -e "$path" ]; then
        access=absent
    elif [ -d "$path" ]; then
        if true >"$path/.kst-probe" 2>/dev/null; then rm -f "$path/.kst-probe"; access=rw; else access=ro; fi
    elif true >>"$path" 2>/dev/null; then
        access=rw
    else
        access=ro
    fi
    printf '%s %s\n' "$path" "$access" >>"$out"
done
)";

// A state root and a runtime below a temporary folder, an X authority file
// and a file of "the user's" beside them, and the sandbox for them.
struct SandboxFixture {
    TempDir dir;
    fs::path state = dir / "state";
    fs::path runtime = dir / "runtime";
    fs::path user_file = dir / "documents/letter.txt";
    fs::path xauthority = dir / "xauth/authority";
    Sandbox sandbox{ctl::bubblewrap_path, runtime, state / "prefix", state / "state/sandbox-home", state / "state/tmp"};

    SandboxFixture() {
        for (const fs::path& folder : {runtime / "bin", sandbox.prefix, sandbox.home, sandbox.tmp, state / "trust"}) {
            fs::create_directories(folder);
        }
        test::write_file(runtime / "bin/wine", "runtime file");
        test::write_file(state / "trust/trusted-panels.json", "{}");
        fs::create_directories(user_file.parent_path());
        test::write_file(user_file, "private");
        fs::create_directories(xauthority.parent_path());
        test::write_file(xauthority, "cookie");
    }

    // What the probe saw of each path.
    std::map<std::string, std::string> probe(const std::vector<std::string>& paths) const {
        ctl::WineCommand command;
        command.program = "/bin/sh";
        command.arguments = {"-c", probe_script, "sh"};
        command.arguments.insert(command.arguments.end(), paths.begin(), paths.end());
        command.environment = {"HOME=" + sandbox.home.string(), "XAUTHORITY=" + xauthority.string(),
                               "PATH=/usr/bin:/bin"};
        command.sandbox = sandbox;
        auto end = ctl::run_wine(command);
        EXPECT_TRUE(end && end->succeeded());
        std::map<std::string, std::string> seen;
        std::ifstream in(sandbox.home / "probe.txt");
        for (std::string path, access; in >> path >> access;) seen[path] = access;
        return seen;
    }
};

TEST(Sandbox, AProgramSeesOnlyTheSystemTheRuntimeAndTheStateRootsWineFolders) {
    SandboxFixture fixture;
    const char* home = std::getenv("HOME");
    ASSERT_NE(home, nullptr);
    std::map<std::string, std::string> expected = {
        {"/usr", "ro"},
        {"/etc", "ro"},
        {"/usr/bin/wine", fs::exists("/usr/bin/wine") ? "ro" : "absent"},
        {fixture.runtime.string(), "ro"},
        {(fixture.runtime / "bin/wine").string(), "ro"},
        {fixture.sandbox.prefix.string(), "rw"},
        {fixture.sandbox.home.string(), "rw"},
        {"/tmp", "rw"},
        {fixture.sandbox.tmp.string(), "rw"},
        {fixture.xauthority.string(), "ro"},
        // The rest of the state root, the user's files and every other
        // writable or personal place are not there at all.
        {(fixture.state / "trust").string(), "absent"},
        {(fixture.state / "trust/trusted-panels.json").string(), "absent"},
        {fixture.user_file.string(), "absent"},
        {fixture.xauthority.parent_path().string() + "/other", "absent"},
        {home, "absent"},
        {"/home", "absent"},
        {"/root", "absent"},
        {"/media", "absent"},
        {"/mnt", "absent"},
        {"/run", "absent"},
        {"/srv", "absent"},
        {"/opt", "absent"},
        {"/var/tmp", "absent"},
        {"/var/lib", "absent"},
    };
    if (fs::exists("/tmp/.X11-unix")) expected["/tmp/.X11-unix"] = "ro";
    std::vector<std::string> paths;
    for (const auto& [path, access] : expected) paths.push_back(path);
    EXPECT_EQ(fixture.probe(paths), expected);

    // The private /tmp is the state root's folder: what one Wine program
    // leaves there, the next one (and the host) finds.
    EXPECT_EQ(fixture.probe({"/tmp/kst-left-by-host"}),
              (std::map<std::string, std::string>{{"/tmp/kst-left-by-host", "absent"}}));
    test::write_file(fixture.sandbox.tmp / "kst-left-by-host", "");
    EXPECT_EQ(fixture.probe({"/tmp/kst-left-by-host"}),
              (std::map<std::string, std::string>{{"/tmp/kst-left-by-host", "rw"}}));
}

// A host without the sandbox, simulated by the service's injectable
// environment: no sandbox program at all, or one that fails as bubblewrap
// does where user namespaces are disabled.
struct UnsandboxedHost {
    std::string name;
    std::function<fs::path(const fs::path& dir)> sandbox_program;
};

std::vector<UnsandboxedHost> unsandboxed_hosts() {
    return {
        {"no bubblewrap", [](const fs::path& dir) { return dir / "missing/bwrap"; }},
        {"user namespaces disabled",
         [](const fs::path& dir) {
             const fs::path program = dir / "refusing-bwrap";
             test::write_file(program, "#!/bin/sh\necho 'bwrap: No permissions to create new namespace' >&2\nexit 1\n");
             fs::permissions(program, fs::perms::owner_all);
             return program;
         }},
    };
}

ctl::Cli service_cli(const test::ServiceSession& session, ctl::Subcommand subcommand, bool allow_unsandboxed) {
    ctl::Cli cli;
    cli.state_root = session.state();
    cli.runtime_root = session.runtime().root;
    cli.runtime_manifest = session.runtime().manifest;
    cli.allow_unsandboxed = allow_unsandboxed;
    cli.subcommand = std::move(subcommand);
    return cli;
}

TEST(Sandbox, WithoutItPrepareAndLaunchRefuseUnlessExplicitlyAllowed) {
    for (const UnsandboxedHost& host : unsandboxed_hosts()) {
        SCOPED_TRACE(host.name);
        test::ServiceSession session;
        ctl::Environment environment;
        environment.home = session.root().string();
        environment.executable = test::kstctl_path();
        environment.sandbox = host.sandbox_program(session.root());
        environment.display = ":0";  // the fake panel draws nothing
        const std::string digest(test::valid_panel_sha256);
        const ctl::PrepareCommand prepare{session.source(), digest};
        const ctl::LaunchCommand launch{session.source(), true};

        // Doctor tells; prepare and launch refuse before any Wine runs.
        auto doctor = ctl::execute(service_cli(session, ctl::DoctorCommand{}, false), environment);
        ASSERT_TRUE(doctor);
        EXPECT_EQ(doctor->data["sandbox"], (nlohmann::json{{"status", "unavailable"}}));
        session.clear_calls();  // doctor asked the 32-bit loader for its version
        for (const ctl::Subcommand& command : {ctl::Subcommand(prepare), ctl::Subcommand(launch)}) {
            auto refused = ctl::execute(service_cli(session, command, false), environment);
            ASSERT_FALSE(refused);
            EXPECT_EQ(refused.error().code, "sandbox_unavailable");
            EXPECT_EQ(refused.error().message,
                      "The Linux sandbox that keeps panels away from your files cannot be created on this system.");
            EXPECT_EQ(refused.error().exit_status, 5);
        }
        EXPECT_TRUE(session.calls().empty());

        // Allowed explicitly, Wine runs without it.
        session.control("panel.mode", "exit 0");
        EXPECT_TRUE(ctl::execute(service_cli(session, prepare, true), environment));
        auto launched = ctl::execute(service_cli(session, launch, true), environment);
        ASSERT_TRUE(launched);
        EXPECT_EQ(launched->code, "panel_exited");
        EXPECT_EQ(session.calls().front(), "wine wineboot --init");
    }
}

// Without the sandbox nothing takes Wine along when the service is killed:
// the panel outlives it. The next launch ends it through the Wine server
// before its own panel starts, so two panels never run at once.
TEST(Sandbox, WithoutItTheNextLaunchEndsThePanelAKilledServiceLeft) {
    test::ServiceSession session;
    ctl::Environment environment;
    environment.home = session.root().string();
    environment.executable = test::kstctl_path();
    environment.sandbox = session.root() / "missing/bwrap";
    environment.display = ":0";
    const ctl::LaunchCommand launch{session.source(), true};
    ASSERT_TRUE(ctl::execute(
        service_cli(session, ctl::PrepareCommand{session.source(), std::string(test::valid_panel_sha256)}, true),
        environment));

    // The service runs in a child of its own, which can be killed like the real one.
    const pid_t service = ::fork();
    ASSERT_GE(service, 0);
    if (service == 0) {
        const auto launched = ctl::execute(service_cli(session, launch, true), environment);
        ::_exit(launched ? 0 : 1);
    }
    const bool started = session.wait_for_panel_start();
    ::kill(service, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(service, &status, 0), service);
    ASSERT_TRUE(started);
    EXPECT_FALSE(session.scan_prefix_processes().empty());

    session.clear_calls();
    session.control("panel.mode", "exit 0");
    const auto next = ctl::execute(service_cli(session, launch, true), environment);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->code, "panel_exited");
    const std::vector<std::string> calls = session.calls();
    const std::vector<std::string> server_stop = {"wineserver -k", "wineserver -w"};
    ASSERT_GE(calls.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(calls.begin() + 1, calls.begin() + 3), server_stop) << "before the panel";
    EXPECT_EQ(calls[3].rfind("wine C:\\", 0), 0u) << calls[3];
    EXPECT_TRUE(session.prefix_processes().empty());  // the orphan included
}

}  // namespace
}  // namespace kst
