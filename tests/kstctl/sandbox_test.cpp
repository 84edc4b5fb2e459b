// The Wine sandbox: what a program started through it can reach, checked by a
// probe run through the real bubblewrap, and the service on a host that
// cannot create the sandbox.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>

#include "kst/ctl/commands.hpp"
#include "kst/ctl/sandbox.hpp"
#include "kst/ctl/wine.hpp"
#include "service_session.hpp"
#include "test_network.hpp"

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

// Tries what a hostile program would with raw system calls and reports each
// outcome ("ok" or the error's name) into the sandbox home, along with what
// the process holds and sees.
constexpr const char* privileges_script = R"(import ctypes, errno, os, socket
libc = ctypes.CDLL(None, use_errno=True)
out = {}
def outcome(result):
    return "ok" if result == 0 else errno.errorcode.get(ctypes.get_errno(), "unknown")
def attempt(action):
    try:
        action()
        return "ok"
    except OSError as error:
        return errno.errorcode.get(error.errno, "unknown")
for line in open("/proc/self/status"):
    name, _, value = line.partition(":")
    if name in ("CapEff", "CapPrm", "CapBnd", "Seccomp", "NoNewPrivs"):
        out[name] = value.strip()
out["uid"] = str(os.getuid())
out["unshare_user"] = outcome(libc.unshare(0x10000000))
out["unshare_mount"] = outcome(libc.unshare(0x00020000))
out["mount"] = outcome(libc.mount(b"none", b"/tmp", b"tmpfs", 0, None))
out["raw_socket"] = attempt(lambda: socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_ICMP).close())
out["packet_socket"] = attempt(lambda: socket.socket(socket.AF_PACKET, socket.SOCK_RAW, 0).close())
locked = os.path.join(os.environ["HOME"], "locked")
open(locked, "w").close()
os.chmod(locked, 0)
out["read_locked_file"] = attempt(lambda: open(locked).close())
os.unlink(locked)
out["hostname"] = socket.gethostname()
out["accounts"] = str(sum(1 for line in open("/etc/passwd") if line.strip()))
for path in ("/etc/shadow", "/etc/machine-id", "/etc/hostname", "/etc/ssh", "/etc/sudoers", "/etc/fonts", "/etc/ld.so.cache"):
    out["exists:" + path] = "yes" if os.path.exists(path) else "no"
with open(os.path.join(os.environ["HOME"], "privileges.txt"), "w") as report:
    for name, value in out.items():
        report.write(name + " " + value + "\n")
)";

// Tries each target named in its arguments and reports "ok" or the error's
// name: "unix:NAME" connects to an abstract local socket; "tcp:ADDRESS:PORT"
// connects, sends a word and expects it back; "udp:ADDRESS:PORT" sends a
// datagram to an echo service and expects it back. The timeout only bounds
// a filter that fails silently.
constexpr const char* connections_script = R"(import errno, os, socket, sys
with open(os.path.join(os.environ["HOME"], "connections.txt"), "w") as report:
    for target in sys.argv[1:]:
        kind, _, rest = target.partition(":")
        if kind == "unix":
            client, address = socket.socket(socket.AF_UNIX), "\0" + rest
        else:
            host, _, port = rest.rpartition(":")
            family = socket.AF_INET6 if ":" in host else socket.AF_INET
            client = socket.socket(family, socket.SOCK_DGRAM if kind == "udp" else socket.SOCK_STREAM)
            address = (host, int(port))
        client.settimeout(20)
        try:
            client.connect(address)
            if kind != "unix":
                client.send(b"ping")
                answer = client.recv(16)
                outcome = "ok" if answer == b"ping" else "answered_" + answer.decode(errors="replace")
            else:
                outcome = "ok"
        except socket.timeout:
            outcome = "timeout"
        except OSError as error:
            outcome = errno.errorcode.get(error.errno, "unknown")
        client.close()
        report.write(target + " " + outcome + "\n")
)";

// A state root and a runtime below a temporary folder, an X authority file
// and a file of "the user's" beside them, and the sandbox for them.
struct SandboxFixture {
    TempDir dir;
    fs::path state = dir / "state";
    contract::StateLayout layout{state};
    fs::path runtime = dir / "runtime";
    fs::path user_file = dir / "documents/letter.txt";
    fs::path xauthority = dir / "xauth/authority";
    Sandbox sandbox{ctl::bubblewrap_path,         runtime,     layout.pristine_prefix(), {}, layout.sandbox_home(),
                    layout.temporary_directory(), std::nullopt};

    SandboxFixture() {
        for (const fs::path& folder :
             {runtime / "bin", sandbox.prefix, sandbox.home, sandbox.tmp, layout.trust_directory()}) {
            fs::create_directories(folder);
        }
        test::write_file(runtime / "bin/wine", "runtime file");
        test::write_file(layout.trust_store(), "{}");
        fs::create_directories(user_file.parent_path());
        test::write_file(user_file, "private");
        fs::create_directories(xauthority.parent_path());
        test::write_file(xauthority, "cookie");
    }

    // Runs a program in the sandbox as the service runs Wine there.
    void run(const fs::path& program, const std::vector<std::string>& arguments) const {
        ctl::WineCommand command;
        command.program = program;
        command.arguments = arguments;
        command.environment = {"HOME=" + sandbox.home.string(), "XAUTHORITY=" + xauthority.string(),
                               "PATH=/usr/bin:/bin"};
        command.sandbox = sandbox;
        auto end = ctl::run_wine(command);
        EXPECT_TRUE(end && end->succeeded());
    }

    // What the probe saw of each path.
    std::map<std::string, std::string> probe(const std::vector<std::string>& paths) const {
        return probe_script_output(probe_script, paths, "probe.txt");
    }

    // Runs `script` with `paths` as its arguments; the lines of what it wrote
    // to `answer` in the sandbox home, as "path access" pairs.
    std::map<std::string, std::string> probe_script_output(const char* script, const std::vector<std::string>& paths,
                                                           const char* answer) const {
        std::vector<std::string> arguments = {"-c", script, "sh"};
        arguments.insert(arguments.end(), paths.begin(), paths.end());
        run("/bin/sh", arguments);
        std::map<std::string, std::string> seen;
        std::ifstream in(sandbox.home / answer);
        for (std::string path, access; in >> path >> access;) seen[path] = access;
        return seen;
    }

    // Runs the connections probe; connections.txt in the sandbox home holds
    // what it reported.
    void connections(const std::vector<std::string>& targets) const {
        std::vector<std::string> arguments = {"-I", "-c", connections_script};
        arguments.insert(arguments.end(), targets.begin(), targets.end());
        run("/usr/bin/python3", arguments);
    }

    // What the privileges probe reported: one "name value" line each.
    std::map<std::string, std::string> privileges() const {
        run("/usr/bin/python3", {"-I", "-c", privileges_script});
        std::map<std::string, std::string> seen;
        std::ifstream in(sandbox.home / "privileges.txt");
        for (std::string name, value; in >> name >> value;) seen[name] = value;
        return seen;
    }
};

TEST(Sandbox, AProgramSeesOnlyTheSystemTheRuntimeAndTheStateRootsWineFolders) {
    SandboxFixture fixture;
    const char* home = std::getenv("HOME");
    ASSERT_NE(home, nullptr);
    std::map<std::string, std::string> expected = {
        {"/usr", "ro"},
        {"/etc/fonts", fs::exists("/etc/fonts") ? "ro" : "absent"},
        {"/etc/passwd", "ro"},
        {"/usr/bin/wine", fs::exists("/usr/bin/wine") ? "ro" : "absent"},
        {fixture.runtime.string(), "ro"},
        {(fixture.runtime / "bin/wine").string(), "ro"},
        {fixture.sandbox.prefix.string(), "rw"},
        {fixture.sandbox.home.string(), "rw"},
        {"/tmp", "rw"},
        {fixture.sandbox.tmp.string(), "rw"},
        // The rest of the state root, the user's files, the user's display
        // (its socket folder and the authority file XAUTHORITY names) and
        // every other writable or personal place are not there at all.
        {fixture.xauthority.string(), "absent"},
        {"/tmp/.X11-unix", "absent"},
        {fixture.layout.trust_directory().string(), "absent"},
        {fixture.layout.trust_store().string(), "absent"},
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

// Whoever runs the service (root included, as on a fresh machine), the
// program in the sandbox holds no capability, cannot make namespaces or
// mounts, runs under the filter and learns neither the machine's name nor its
// accounts.
TEST(Sandbox, AProgramHoldsNoPrivilegeAndLearnsNothingOfTheMachine) {
    SandboxFixture fixture;
    const auto seen = fixture.privileges();
    std::map<std::string, std::string> expected = {
        {"CapEff", "0000000000000000"},
        {"CapPrm", "0000000000000000"},
        {"CapBnd", "0000000000000000"},
        {"Seccomp", "2"},
        {"NoNewPrivs", "1"},
        {"uid", std::to_string(::getuid())},
        {"unshare_user", "EPERM"},
        {"unshare_mount", "EPERM"},
        {"mount", "EPERM"},
        {"raw_socket", "EPERM"},
        {"packet_socket", "EAFNOSUPPORT"},
        {"read_locked_file", "EACCES"},  // no capability overrides permissions
        {"accounts", "1"},
        {"exists:/etc/shadow", "no"},
        {"exists:/etc/machine-id", "no"},
        {"exists:/etc/hostname", "no"},
        {"exists:/etc/ssh", "no"},
        {"exists:/etc/sudoers", "no"},
        {"exists:/etc/fonts", fs::exists("/etc/fonts") ? "yes" : "no"},
        {"exists:/etc/ld.so.cache", "yes"},
    };
    std::map<std::string, std::string> without_host_name = seen;
    without_host_name.erase("hostname");
    EXPECT_EQ(without_host_name, expected);

    // A host name of its own, another one in every sandbox.
    std::array<char, 256> host{};
    ASSERT_EQ(::gethostname(host.data(), host.size() - 1), 0);
    ASSERT_TRUE(seen.contains("hostname"));
    EXPECT_NE(seen.at("hostname"), host.data());
    EXPECT_TRUE(seen.at("hostname").starts_with("panel-")) << seen.at("hostname");
    EXPECT_NE(fixture.privileges().at("hostname"), seen.at("hostname"));
}

std::string target(std::string_view kind, std::string_view address, int port) {
    return std::string(kind) + ":" + std::string(address) + ":" + std::to_string(port);
}

// A program's network is its own, connected to the user's through pasta, in
// a network the test makes itself (test_network.hpp): the processor's
// addresses on the local network (private IPv4, IPv6 unique-local) answer
// over TCP and UDP; the user's loopback, whether named directly or through
// the gateways' addresses, and its abstract sockets are out of reach; the
// internet, IPv6's global addresses included, is out of reach unless the
// panel is allowed it. A user's network without IPv6 leaves IPv4 as it is.
TEST(Sandbox, AProgramReachesTheLocalNetworkOnlyUnlessAllowedTheInternet) {
    using namespace test;
    const std::string user_bus = "kst-test-user-bus";
    // Each address over TCP and UDP. The gateways answer as themselves:
    // pasta maps neither to the user's loopback, whose echo would answer.
    const auto both = [](std::string_view address, std::string_view outcome) {
        return std::map<std::string, std::string>{{target("tcp", address, echo_port), std::string(outcome)},
                                                  {target("udp", address, echo_port), std::string(outcome)}};
    };
    const auto joined = [](std::initializer_list<std::map<std::string, std::string>> parts) {
        std::map<std::string, std::string> all;
        for (const auto& part : parts) all.insert(part.begin(), part.end());
        return all;
    };
    // The sandbox's own loopback answers for 127.0.0.1 and ::1, with nothing there.
    const auto ipv4 = [&](std::string_view internet) {
        return joined({both(processor_address, "ok"),
                       both(internet_address, internet),
                       both(loopback_address, "ECONNREFUSED"),
                       both(router_address, "answered_" + std::string(router_answer)),
                       {{"unix:" + user_bus, "ECONNREFUSED"}}});
    };
    const auto ipv6 = [&](std::string_view internet) {
        return joined({both(processor_address_v6, "ok"), both(internet_address_v6, internet),
                       both(loopback_address_v6, "ECONNREFUSED"),
                       both(router_address_v6, "answered_" + std::string(router_answer))});
    };
    const struct {
        std::string name;
        ctl::SandboxNetwork network;
        TestNetworkIpv6 user_ipv6;
        std::map<std::string, std::string> expected;
    } cases[] = {
        {"local only", ctl::SandboxNetwork::local_only, TestNetworkIpv6::present,
         joined({ipv4("ENETUNREACH"), ipv6("ENETUNREACH")})},
        {"internet", ctl::SandboxNetwork::internet, TestNetworkIpv6::present, joined({ipv4("ok"), ipv6("ok")})},
        {"local only, the user's network without IPv6", ctl::SandboxNetwork::local_only, TestNetworkIpv6::absent,
         ipv4("ENETUNREACH")},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        SandboxFixture fixture;
        fixture.sandbox.network = each.network;
        std::vector<std::string> targets;
        for (const auto& [name, outcome] : each.expected) targets.push_back(name);
        const TestNetworkRun run = run_in_test_network(
            [&] {
                // A listener on the user's side that a program must not find,
                // as a desktop's session bus listens.
                const int bus = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
                sockaddr_un address{};
                address.sun_family = AF_UNIX;
                std::memcpy(address.sun_path + 1, user_bus.data(), user_bus.size());
                const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + user_bus.size());
                if (::bind(bus, reinterpret_cast<const sockaddr*>(&address), length) != 0 || ::listen(bus, 1) != 0)
                    return 2;
                // What it found is read below; a probe that did not run found nothing.
                fixture.connections(targets);
                return 0;
            },
            each.user_ipv6);
        if (!run.available) GTEST_SKIP() << "no network of the test's own here: " << run.reason;
        EXPECT_EQ(run.result.exit_status, 0) << run.result.err;
        std::map<std::string, std::string> seen;
        std::ifstream in(fixture.sandbox.home / "connections.txt");
        for (std::string name, outcome; in >> name >> outcome;) seen[name] = outcome;
        EXPECT_EQ(seen, each.expected);
    }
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

// A panel's own display: its socket is the one entry of the sandbox's
// /tmp/.X11-unix, under the display's number, and its authority file is
// there read-only; nothing else of the folder they come from, and nothing of
// the user's display.
TEST(Sandbox, APanelSeesOnlyItsOwnDisplaysSocketAndAuthority) {
    SandboxFixture fixture;
    const fs::path display_folder = fixture.layout.display_directory();
    fs::create_directories(display_folder / "x11");
    test::write_file(display_folder / "x11/X40", "");
    test::write_file(display_folder / "x11/X0", "");  // another entry of the same folder
    test::write_file(display_folder / "authority", "cookie");
    fixture.sandbox.display = ctl::SandboxDisplay{display_folder / "x11/X40", display_folder / "authority", 40};

    // Every entry of the socket folder, then the access to the listed paths.
    constexpr const char* listing = R"(out=$HOME/listing.txt
: >"$out"
for entry in /tmp/.X11-unix/* /tmp/.X11-unix/.[!.]*; do
    [ -e "$entry" ] && printf '%s entry\n' "$entry" >>"$out"
done
for path do
    if [ ! -e "$path" ]; then access=absent; elif true >>"$path" 2>/dev/null; then access=rw; else access=ro; fi
    printf '%s %s\n' "$path" "$access" >>"$out"
done
)";
    EXPECT_EQ(fixture.probe_script_output(listing,
                                          {(display_folder / "authority").string(), (display_folder / "x11").string(),
                                           fixture.xauthority.string(), "/tmp/.X11-unix/X40"},
                                          "listing.txt"),
              (std::map<std::string, std::string>{
                  {"/tmp/.X11-unix/X40", "ro"},
                  {(display_folder / "authority").string(), "ro"},
                  {(display_folder / "x11").string(), "absent"},
                  {fixture.xauthority.string(), "absent"},
              }));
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
        const ctl::PrepareCommand prepare{session.source(), digest, std::nullopt};
        const ctl::LaunchCommand launch{session.source(), true, std::nullopt};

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
    const ctl::LaunchCommand launch{session.source(), true, std::nullopt};
    ASSERT_TRUE(ctl::execute(
        service_cli(session, ctl::PrepareCommand{session.source(), std::string(test::valid_panel_sha256), std::nullopt},
                    true),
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
    // Before the panel starts, the server of its own prefix is stopped, then
    // that of every other prefix (where a killed service may have left one).
    const auto panel_start = std::find_if(calls.begin(), calls.end(),
                                          [](const std::string& call) { return call.rfind("wine C:\\", 0) == 0; });
    ASSERT_NE(panel_start, calls.end());
    ASSERT_GE(panel_start - calls.begin(), 3);
    EXPECT_EQ(std::vector<std::string>(calls.begin() + 1, calls.begin() + 3), server_stop) << "before the panel";
    for (auto call = calls.begin() + 1; call != panel_start; ++call) {
        EXPECT_EQ(call->rfind("wineserver -", 0), 0u) << *call;
    }
    EXPECT_TRUE(session.prefix_processes().empty());  // the orphan included
}

}  // namespace
}  // namespace kst
