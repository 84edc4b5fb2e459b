// "launch" as a process: supervision of the fake Wine panel, closing on
// request, cleanup order, the session lock and the exact Wine invocation.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "kst/file_util.hpp"
#include "kst/platform/process.hpp"
#include "kst/trust.hpp"
#include "service_session.hpp"

namespace kst {
namespace {

using nlohmann::json;
using test::response_of;
using test::ServiceSession;
using test::valid_panel_sha256;

const std::string panel_windows_path = "C:\\HarlunePanels\\" + std::string(valid_panel_sha256) + "\\panel.exe";

std::vector<std::string> launch_arguments(const ServiceSession& session) {
    return {"launch", session.source().string(), "--wait"};
}

std::vector<std::string> lines_of(const std::filesystem::path& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The panel run's environment variables whose names are in `names`.
std::map<std::string, std::string> panel_variables(const ServiceSession& session, const std::set<std::string>& names) {
    std::map<std::string, std::string> found;
    for (const std::string& line : lines_of(session.control() / "panel.env")) {
        const auto equals = line.find('=');
        if (equals != std::string::npos && names.count(line.substr(0, equals))) {
            found[line.substr(0, equals)] = line.substr(equals + 1);
        }
    }
    return found;
}

// Before its panel, launch asks the runtime's 32-bit loader whether this host runs 32-bit programs.
const std::string probe_call = "wine32 --version";

// Launch checks the host first, then ends whatever Wine an earlier run left,
// runs the panel and stops the server.
std::vector<std::string> panel_run_calls() {
    return {probe_call,      "wineserver -k", "wineserver -w", "wine " + panel_windows_path,
            "wineserver -k", "wineserver -w"};
}

bool z_drive_mapped(const ServiceSession& session) {
    return std::filesystem::exists(std::filesystem::symlink_status(session.prefix() / "dosdevices/z:"));
}

// Whether any process holds a flock on the file, read from /proc/locks so that
// looking never takes the lock itself.
bool lock_held(const std::filesystem::path& lock_file) {
    struct stat status {};
    if (::stat(lock_file.c_str(), &status) != 0) return false;
    const std::string inode = ":" + std::to_string(status.st_ino) + " ";
    std::ifstream locks("/proc/locks");
    for (std::string line; std::getline(locks, line);) {
        if (line.find("FLOCK") != std::string::npos && line.find(inode) != std::string::npos) return true;
    }
    return false;
}

class LaunchProcess : public ::testing::Test {
protected:
    void SetUp() override {
        session.prepare_trusted();
        session.clear_calls();
    }
    ServiceSession session;
};

TEST(LaunchProcessUntrusted, RefusesWithTheInspectionAndTakesNoLock) {
    ServiceSession session;
    const auto result = session.run({"launch", session.source().string(), "--wait"});
    const json response = response_of(result);
    EXPECT_EQ(result.exit_status, 3);
    EXPECT_EQ(response["code"], "trust_required");
    EXPECT_EQ(response["message"], "The exact panel digest is not trusted. Run inspect and prepare first.");
    EXPECT_EQ(response["data"]["sha256"], valid_panel_sha256);
    EXPECT_EQ(response["data"]["display_name"], "valid.exe");
    EXPECT_FALSE(std::filesystem::exists(session.layout().session_lock()));
    EXPECT_TRUE(session.calls().empty());
}

TEST_F(LaunchProcess, ThePanelsOwnEndDecidesTheAnswer) {
    struct Case {
        const char* mode;
        int exit_status;
        const char* code;
        json data;
    };
    const std::vector<Case> cases = {
        {"exit 0", 0, "panel_exited",
         json{{"exit_code", 0}, {"provider_version", "11.0"}, {"sha256", valid_panel_sha256}}},
        {"exit 3", 6, "panel_exit_failed", json{{"exit_code", 3}}},
        // Ended by signals nobody in the service sent.
        {"signal KILL", 6, "panel_exit_failed", json{{"exit_code", nullptr}}},
        {"signal TERM", 6, "panel_exit_failed", json{{"exit_code", nullptr}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        session.clear_calls();
        session.control("panel.mode", c.mode);
        const auto result = session.run(launch_arguments(session));
        const json response = response_of(result);
        EXPECT_EQ(result.exit_status, c.exit_status);
        EXPECT_EQ(response["code"], c.code);
        EXPECT_EQ(response["data"], c.data);
        EXPECT_EQ(session.calls(), panel_run_calls());
        EXPECT_FALSE(z_drive_mapped(session));  // hardened again after the server stopped
        EXPECT_TRUE(session.prefix_processes().empty());
    }
}

// Wine's desktop process now and then fails to load the display driver on a
// fresh server, and the panel ends without a window: the service starts it once
// more after stopping that server, and only once. The failing runs bury the
// sign under more output than a pipe holds, which a service that stopped
// reading would never get through.
TEST_F(LaunchProcess, APanelWhoseDisplayDriverFailedGetsOneMoreStart) {
    struct Case {
        const char* failures;
        int exit_status;
        const char* code;
    };
    const std::vector<Case> cases = {{"1", 0, "panel_exited"}, {"2", 6, "panel_exit_failed"}};
    const std::vector<std::string> server_stop = {"wineserver -k", "wineserver -w"};
    std::vector<std::string> two_runs = panel_run_calls();
    two_runs.push_back("wine " + panel_windows_path);
    two_runs.insert(two_runs.end(), server_stop.begin(), server_stop.end());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failures);
        session.clear_calls();
        session.control("panel.mode", "exit 0");
        session.control("panel.driver-failures", c.failures);
        const auto result = session.run(launch_arguments(session));
        EXPECT_EQ(result.exit_status, c.exit_status) << result.out;
        EXPECT_EQ(response_of(result)["code"], c.code);
        EXPECT_EQ(session.calls(), two_runs);
        EXPECT_FALSE(z_drive_mapped(session));
        EXPECT_TRUE(session.prefix_processes().empty());
    }
}

TEST_F(LaunchProcess, MessagesOfTheEnds) {
    session.control("panel.mode", "exit 0");
    EXPECT_EQ(response_of(session.run(launch_arguments(session)))["message"],
              "The panel exited and its launcher-owned Wine server was stopped.");
    session.control("panel.mode", "exit 1");
    EXPECT_EQ(response_of(session.run(launch_arguments(session)))["message"],
              "The panel process exited with a failure status.");
}

TEST_F(LaunchProcess, WineGetsExactlyItsEnvironmentOneArgumentAndNoOtherDescriptors) {
    session.control("panel.mode", "exit 0");
    const auto result = session.run(launch_arguments(session));
    ASSERT_EQ(result.exit_status, 0) << result.out;

    EXPECT_EQ(lines_of(session.control() / "panel.argv"), std::vector<std::string>{panel_windows_path});

    std::map<std::string, std::string> environment;
    for (const std::string& line : lines_of(session.control() / "panel.env")) {
        const auto equals = line.find('=');
        ASSERT_NE(equals, std::string::npos) << line;
        EXPECT_TRUE(environment.emplace(line.substr(0, equals), line.substr(equals + 1)).second) << line;
    }
    const std::string state = session.state().string();
    const std::string runtime = session.runtime().root.string();
    // The eight variables and the panel's own display (its number, and its
    // authority file in the session's display folder); of Wine's diagnostics
    // only a display driver that failed to load.
    const std::string display = environment["DISPLAY"];
    EXPECT_TRUE(display.size() > 1 && display[0] == ':' &&
                display.find_first_not_of("0123456789", 1) == std::string::npos)
        << display;
    EXPECT_NE(display, session.environment().at("DISPLAY"));
    environment.erase("DISPLAY");
    EXPECT_EQ(environment, (std::map<std::string, std::string>{
                               {"XAUTHORITY", state + "/state/display/authority"},
                               {"WINEPREFIX", session.prefix().string()},
                               {"WINEARCH", "wow64"},
                               {"WINEDEBUG", "-all,err+winediag"},
                               {"WINEDLLOVERRIDES", "mountmgr.sys=d;winemenubuilder.exe=d;werfault.exe=d"},
                               {"HOME", state + "/state/sandbox-home"},
                               {"TMPDIR", state + "/state/tmp"},
                               {"PATH", runtime + "/bin:/usr/bin:/bin"},
                               {"LD_LIBRARY_PATH", runtime + "/lib"},
                           }));

    // The null device on 0 and 1, the service's pipe on 2; the shell running
    // the fake keeps its own script open, which is the one other entry allowed.
    std::map<std::string, std::string> descriptors;
    for (const std::string& line : lines_of(session.control() / "panel.fds")) {
        const auto arrow = line.find(" -> ");
        if (arrow == std::string::npos) continue;
        const std::string fd = line.substr(line.rfind(' ', arrow - 1) + 1, arrow - line.rfind(' ', arrow - 1) - 1);
        const std::string target = line.substr(arrow + 4);
        if (target == (session.runtime().root / "bin/wine").string()) continue;
        descriptors[fd] = target.starts_with("pipe:") ? "pipe" : target;
    }
    EXPECT_EQ(descriptors, (std::map<std::string, std::string>{{"0", "/dev/null"}, {"1", "/dev/null"}, {"2", "pipe"}}));

    // Nothing blocked, nothing ignored: the service's own SIGPIPE and signal
    // thread settings must not reach Wine. glibc's posix_spawn leaves its two
    // reserved signals (32 and 33, never visible to programs, which glibc
    // sets up again at start) ignored; every signal a program can use is clean.
    const auto signals = lines_of(session.control() / "panel.signals");
    ASSERT_EQ(signals.size(), 2u);
    const auto mask_of = [](const std::string& line) {
        return std::stoull(line.substr(line.find('\t') + 1), nullptr, 16);
    };
    constexpr unsigned long long glibc_reserved = (1ull << 31) | (1ull << 32);
    EXPECT_EQ(signals[0].substr(0, 7), "SigBlk:");
    EXPECT_EQ(mask_of(signals[0]), 0u) << signals[0];
    EXPECT_EQ(signals[1].substr(0, 7), "SigIgn:");
    EXPECT_EQ(mask_of(signals[1]) & ~glibc_reserved, 0u) << signals[1];
}

// The panel never gets the user's display, whatever form the user's
// authority takes: it gets a display of its own, whose socket is the only
// entry of its /tmp/.X11-unix and whose authority file holds one cookie of
// its own (any host, any display number), new for every session.
TEST_F(LaunchProcess, ThePanelGetsADisplayOfItsOwnNeverTheUsers) {
    const std::filesystem::path home = session.environment().at("HOME");
    const std::filesystem::path cookies = session.root() / "cookies";
    test::write_file(cookies, "the user's cookies");
    const std::filesystem::path cookie_link = session.root() / "cookie-link";
    std::filesystem::create_symlink(cookies, cookie_link);

    struct Case {
        const char* name;
        std::optional<std::string> x_authority;
        bool home_cookies;  // a ~/.Xauthority (a link to the cookie file)
    };
    const std::vector<Case> cases = {
        {"no authority file", std::nullopt, false},
        {"authority through a link", cookie_link.string(), false},
        {"the user's own authority file", std::nullopt, true},
        {"a given authority beside the user's", cookies.string(), true},
    };
    std::set<std::string> cookies_seen;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto& environment = session.environment();
        environment.erase("XAUTHORITY");
        if (c.x_authority) environment["XAUTHORITY"] = *c.x_authority;
        std::filesystem::remove(home / ".Xauthority");
        if (c.home_cookies) std::filesystem::create_symlink(cookies, home / ".Xauthority");
        session.control("panel.mode", "exit 0");
        const auto result = session.run(launch_arguments(session));
        ASSERT_EQ(result.exit_status, 0) << result.out;

        const auto variables = panel_variables(session, {"DISPLAY", "XAUTHORITY"});
        ASSERT_EQ(variables.size(), 2u);
        const std::string number = variables.at("DISPLAY").substr(1);
        EXPECT_NE(variables.at("DISPLAY"), environment.at("DISPLAY"));
        EXPECT_EQ(variables.at("XAUTHORITY"), (session.layout().display_directory() / "authority").string());
        EXPECT_EQ(lines_of(session.control() / "panel.x11"), std::vector<std::string>{"X" + number});

        // Family 0xffff (any), empty address and number, the cookie protocol
        // and 16 bytes of cookie: one entry, nothing else.
        const std::string authority = test::read_file(session.control() / "panel.xauthority");
        const std::string head("\xff\xff\0\0\0\0\0\x12MIT-MAGIC-COOKIE-1\0\x10", 28);
        ASSERT_EQ(authority.size(), head.size() + 16);
        EXPECT_EQ(authority.substr(0, head.size()), head);
        cookies_seen.insert(authority.substr(head.size()));
        // The session's display folder goes with the session.
        EXPECT_FALSE(std::filesystem::exists(session.layout().display_directory()));
    }
    EXPECT_EQ(cookies_seen.size(), cases.size());
}

// Hosts that cannot show or run a panel are told so before its Wine starts.
TEST_F(LaunchProcess, RefusesWithoutADisplayOrWithout32BitSupport) {
    struct Case {
        const char* name;
        std::optional<std::string> display;
        bool runs_32bit;
        int exit_status;
        const char* code;
        const char* message;
        std::vector<std::string> calls;
    };
    const std::vector<Case> cases = {
        {"no display",
         std::nullopt,
         true,
         6,
         "display_unavailable",
         "No display is available to show the panel window.",
         {}},
        {"empty display", "", true, 6, "display_unavailable", "No display is available to show the panel window.", {}},
        {"no 32-bit support",
         ":0",
         false,
         5,
         "no_32bit_support",
         "This computer cannot run 32-bit Windows programs, so it cannot run panels.",
         {probe_call}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        session.clear_calls();
        session.environment().erase("DISPLAY");
        if (c.display) session.environment()["DISPLAY"] = *c.display;
        session.control("wine32.status", c.runs_32bit ? "0" : "1");
        const auto result = session.run(launch_arguments(session));
        const json response = response_of(result);
        EXPECT_EQ(result.exit_status, c.exit_status);
        EXPECT_EQ(response["code"], c.code);
        EXPECT_EQ(response["message"], c.message);
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(session.calls(), c.calls);  // no panel, no server
        EXPECT_FALSE(std::filesystem::exists(session.control() / "panel.argv"));
        EXPECT_TRUE(session.prefix_processes().empty());
    }

    // Preparing needs neither a display nor a running panel.
    session.environment().erase("DISPLAY");
    EXPECT_EQ(session.run({"prepare", session.source().string()}).exit_status, 0);
}

TEST_F(LaunchProcess, AStopRequestClosesThePanelAndCleansUp) {
    // One request, two in quick succession, and each of the three signals.
    const std::vector<std::vector<int>> requests = {{SIGTERM}, {SIGTERM, SIGTERM}, {SIGINT}, {SIGHUP}};
    for (const auto& signals : requests) {
        SCOPED_TRACE(signals.size() == 2 ? "two SIGTERMs" : strsignal(signals[0]));
        session.clear_calls();
        auto service = session.start(launch_arguments(session));
        ASSERT_TRUE(session.wait_for_panel_start());
        ASSERT_TRUE(z_drive_mapped(session));  // the panel mapped it again
        for (int signal : signals) service->send(signal);
        const auto result = service->finish();
        const json response = response_of(result);
        EXPECT_EQ(result.exit_status, 0) << result.out;
        EXPECT_EQ(response["code"], "panel_closed");
        EXPECT_EQ(response["message"], "The panel was closed and its launcher-owned Wine server was stopped.");
        EXPECT_EQ(response["data"], (json{{"provider_version", "11.0"}, {"sha256", valid_panel_sha256}}));
        EXPECT_EQ(session.calls(), panel_run_calls());
        EXPECT_TRUE(session.prefix_processes().empty());
        EXPECT_FALSE(z_drive_mapped(session));
        EXPECT_FALSE(lock_held(session.layout().session_lock()));
    }
}

TEST_F(LaunchProcess, ASecondLaunchIsRefusedWhileTheFirstRuns) {
    auto first = session.start(launch_arguments(session));
    ASSERT_TRUE(session.wait_for_panel_start());
    // A panel process's environment can be unreadable for an instant (while
    // its shell starts a child, say), so read the running set until it shows.
    const auto running = [&] {
        for (int attempt = 0; attempt < 400; ++attempt) {
            auto found = session.prefix_processes();
            if (!found.empty()) return found;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return session.prefix_processes();
    };
    const auto panel = running();
    ASSERT_FALSE(panel.empty());

    const auto second = session.run(launch_arguments(session));
    const json response = response_of(second);
    EXPECT_EQ(second.exit_status, 6);
    EXPECT_EQ(response["code"], "panel_already_running");
    EXPECT_EQ(response["message"], "Another panel session is already active for this launcher state.");
    EXPECT_EQ(response["data"], nullptr);
    EXPECT_EQ(running(), panel);  // the first panel is untouched

    // Prepare does not take the lock and may run beside the session.
    EXPECT_EQ(session.run({"prepare", session.source().string()}).exit_status, 0);
    EXPECT_EQ(running(), panel);

    first->send(SIGTERM);
    EXPECT_EQ(response_of(first->finish())["code"], "panel_closed");
}

// "session" reports a running launch without disturbing it; "--close" asks
// the launch to stop as "Close Panel" does, the launch cleans up, and the
// answer comes once the lock is free. Without a session both say "idle" and
// a state root that never ran a panel gets no lock file.
TEST_F(LaunchProcess, SessionReportsAndClosesARunningLaunch) {
    const auto expect_session = [&](const std::vector<std::string>& arguments, std::string_view code) {
        const auto result = session.run(arguments);
        EXPECT_EQ(result.exit_status, 0) << code;
        EXPECT_EQ(result.err, "");
        const json response = response_of(result);
        EXPECT_EQ(response["command"], "session");
        EXPECT_EQ(response["ok"], true);
        EXPECT_EQ(response["code"], code);
        EXPECT_EQ(response["data"], nullptr);
    };
    const std::filesystem::path lock_file = session.layout().session_lock();
    std::filesystem::remove(lock_file);
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"session"}, std::vector<std::string>{"session", "--close"}}) {
        expect_session(arguments, "session_idle");
        EXPECT_FALSE(std::filesystem::exists(lock_file));
    }

    auto launch = session.start(launch_arguments(session));
    ASSERT_TRUE(session.wait_for_panel_start());
    expect_session({"session"}, "session_active");
    EXPECT_TRUE(lock_held(lock_file));
    EXPECT_FALSE(session.prefix_processes().empty());

    session.clear_calls();
    expect_session({"session", "--close"}, "session_closed");
    EXPECT_FALSE(lock_held(lock_file));
    EXPECT_EQ(response_of(launch->finish())["code"], "panel_closed");
    EXPECT_TRUE(session.prefix_processes().empty());
    EXPECT_FALSE(z_drive_mapped(session));
    const auto calls = session.calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "wineserver -k"), 1);  // the run's own cleanup
    expect_session({"session"}, "session_idle");
}

TEST_F(LaunchProcess, AKilledServiceTakesItsWineAlongAndLeavesNoStaleLock) {
    auto first = session.start(launch_arguments(session));
    ASSERT_TRUE(session.wait_for_panel_start());
    first->send(SIGKILL);
    const auto killed = first->finish();
    EXPECT_EQ(killed.signal, SIGKILL);
    EXPECT_EQ(killed.out, "");
    // The sandbox dies with the service and every Wine process in it.
    bool gone = false;
    for (int attempt = 0; attempt < 1000 && !gone; ++attempt) {
        gone = session.scan_prefix_processes().empty();
        if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(gone);

    // The next session locks the same file again and first asks for whatever
    // Wine is left to end, before its own panel starts.
    session.clear_calls();
    session.control("panel.mode", "exit 0");
    const auto next = session.run(launch_arguments(session));
    EXPECT_EQ(response_of(next)["code"], "panel_exited");
    EXPECT_EQ(session.calls(), panel_run_calls());
    EXPECT_TRUE(session.prefix_processes().empty());
}

TEST_F(LaunchProcess, CleanupFailuresReplaceTheExitReport) {
    struct Case {
        const char* control;
        std::vector<std::string> calls;
    };
    const std::vector<Case> cases = {
        // A server that cannot be waited for stops the launch before the panel.
        {"wineserver-w.status", {probe_call, "wineserver -k", "wineserver -w"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.control);
        ServiceSession fresh;
        fresh.prepare_trusted();
        fresh.clear_calls();
        fresh.control("panel.mode", "exit 0");
        fresh.control(c.control, "1\n");
        const auto result = fresh.run(launch_arguments(fresh));
        const json response = response_of(result);
        EXPECT_EQ(result.exit_status, 6);
        EXPECT_EQ(response["code"], "launch_failed");
        EXPECT_EQ(response["message"], "The launcher-owned Wine server returned a failure status during cleanup.");
        EXPECT_EQ(response["data"], nullptr);
        EXPECT_EQ(fresh.calls(), c.calls);
    }

    // A kill request that finds no server to signal (what Wine answers from
    // inside the sandbox) is no failure: the wait decides.
    {
        ServiceSession fresh;
        fresh.prepare_trusted();
        fresh.clear_calls();
        fresh.control("panel.mode", "exit 0");
        fresh.control("wineserver-k.status", "1\n");
        const auto result = fresh.run(launch_arguments(fresh));
        EXPECT_EQ(response_of(result)["code"], "panel_exited") << result.out;
        EXPECT_EQ(fresh.calls(), panel_run_calls());
    }

    // A wait that fails only once the panel runs: the guard tries again.
    ServiceSession fresh;
    fresh.prepare_trusted();
    fresh.clear_calls();
    auto service = fresh.start(launch_arguments(fresh));
    ASSERT_TRUE(fresh.wait_for_panel_start());
    fresh.control("wineserver-w.status", "1\n");
    service->send(SIGTERM);
    const auto result = service->finish();
    EXPECT_EQ(result.exit_status, 6);
    EXPECT_EQ(response_of(result)["message"],
              "The launcher-owned Wine server returned a failure status during cleanup.");
    EXPECT_EQ(fresh.calls(),
              (std::vector<std::string>{probe_call, "wineserver -k", "wineserver -w", "wine " + panel_windows_path,
                                        "wineserver -k", "wineserver -w", "wineserver -k", "wineserver -w"}));
}

TEST_F(LaunchProcess, ATamperedStagedCopyIsNeverRun) {
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path&)> tamper;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"made writable",
         [](const auto& staged) {
             std::filesystem::permissions(staged,
                                          std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
         },
         "The staged panel is writable and cannot be launched safely."},
        {"changed byte",
         [](const auto& staged) {
             // Read-only as staged: opened for writing only for the change
             // (as the user, not root, this needs the write bit).
             const auto staged_permissions = std::filesystem::status(staged).permissions();
             std::filesystem::permissions(staged, std::filesystem::perms::owner_write,
                                          std::filesystem::perm_options::add);
             {
                 std::fstream file(staged, std::ios::in | std::ios::out | std::ios::binary);
                 file.seekp(70000);
                 file.put('X');
                 ASSERT_TRUE(file.flush());
             }
             std::filesystem::permissions(staged, staged_permissions);
         },
         "The staged panel no longer matches the trusted digest."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ServiceSession fresh;
        fresh.prepare_trusted();
        fresh.clear_calls();
        c.tamper(fresh.staged());
        const auto result = fresh.run(launch_arguments(fresh));
        const json response = response_of(result);
        EXPECT_EQ(result.exit_status, 4);
        EXPECT_EQ(response["code"], "stage_verification_failed");
        EXPECT_EQ(response["message"], c.message);
        // Only the host check and the stop of leftover Wine ran: no panel process at all.
        EXPECT_EQ(fresh.calls(), (std::vector<std::string>{probe_call, "wineserver -k", "wineserver -w"}));
        EXPECT_FALSE(std::filesystem::exists(fresh.control() / "panel.argv"));
    }
}

}  // namespace
}  // namespace kst

namespace kst {
namespace {

TEST(LaunchProcessEarlySignal, BeforeTheHandlerIsInstalledATerminationEndsTheServiceSilently) {
    ServiceSession session;
    // A large panel keeps the service busy re-verifying its staged copy while
    // it holds the lock, well before it installs its signal handler.
    const auto big = session.root() / "source/big.exe";
    std::filesystem::copy_file(session.source(), big);
    std::filesystem::resize_file(big, 24u << 20);
    auto digest = digest_file(big);
    ASSERT_TRUE(digest);
    ASSERT_EQ(session.run({"prepare", big.string(), "--trust", digest->sha256}).exit_status, 0);
    session.clear_calls();

    const auto lock_file = session.layout().session_lock();
    auto service = session.start({"launch", big.string(), "--wait"});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!lock_held(lock_file) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ASSERT_TRUE(lock_held(lock_file));
    service->send(SIGTERM);
    const auto result = service->finish();

    EXPECT_EQ(result.signal, SIGTERM);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
    // No panel ever started: at most the host check and the stop of leftover Wine ran.
    for (const std::string& call : session.calls()) {
        EXPECT_TRUE(call == probe_call || call.rfind("wineserver -", 0) == 0) << call;
    }
    EXPECT_FALSE(lock_held(lock_file));

    session.control("panel.mode", "exit 0");
    EXPECT_EQ(response_of(session.run({"launch", big.string(), "--wait"}))["code"], "panel_exited");
}

}  // namespace
}  // namespace kst

namespace kst {
namespace {

// A warm launch: the panel's Wine session comes up at once, and the panel
// starts only on the line "open" on the service's standard input.
class WarmLaunch : public ::testing::Test {
protected:
    // Starts the warm launch with a pipe as its standard input.
    std::unique_ptr<test::BackgroundProcess> start_warm() {
        auto pipe = platform::make_pipe();
        if (!pipe) throw std::runtime_error("pipe");
        requests = std::move(pipe->write_end);
        return session.start({"launch", session.source().string(), "--wait", "--warm"}, {}, pipe->read_end.get());
    }
    // Waits until Wine's interpreter waits for the panel.
    bool wait_for_warm_session() const {
        return test::wait_until([&] { return std::filesystem::exists(session.control() / "warm.started"); },
                                std::chrono::seconds(20));
    }
    bool panel_started() const { return std::filesystem::exists(session.control() / "panel.started"); }
    bool trusted() const {
        auto store = load_trust_store(session.layout().trust_store());
        return store && store->trusts(session.panel_sha256(), "rti-virtual-panel-v1");
    }

    ServiceSession session;
    platform::UniqueFd requests;
};

TEST_F(WarmLaunch, ATrustedPanelStartsOnlyWhenOpenedInTheReadySession) {
    session.prepare_trusted();
    session.clear_calls();
    auto service = start_warm();
    ASSERT_TRUE(wait_for_warm_session());
    EXPECT_FALSE(panel_started());
    EXPECT_TRUE(lock_held(session.layout().session_lock()));
    // Until it is opened, nothing on the session's display is a panel's.
    const auto before = session.run({"session", "--copy-text"});
    EXPECT_EQ(response_of(before)["message"], "No panel is running, so there is no panel clipboard to use.");

    ASSERT_TRUE(write_all(requests.get(), "open\n"));
    ASSERT_TRUE(session.wait_for_panel_start());
    const auto opened = session.run({"session", "--copy-text"});
    EXPECT_EQ(response_of(opened)["ok"], true) << opened.out;
    service->send(SIGTERM);
    const auto result = service->finish();
    EXPECT_EQ(result.exit_status, 0) << result.out;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(response_of(result)["code"], "panel_closed");

    // The interpreter reads the staged panel's path; nothing else of Wine ran.
    const auto calls = session.calls();
    ASSERT_EQ(calls.size(), 7u);
    EXPECT_EQ(calls[3].rfind("wine cmd.exe /v:on /c ", 0), 0u) << calls[3];
    EXPECT_EQ(calls[4], "wine " + panel_windows_path);
    EXPECT_EQ(std::vector<std::string>(calls.begin() + 5, calls.end()),
              (std::vector<std::string>{"wineserver -k", "wineserver -w"}));
    EXPECT_TRUE(session.prefix_processes().empty());
    EXPECT_FALSE(z_drive_mapped(session));
    EXPECT_FALSE(lock_held(session.layout().session_lock()));
}

// A panel nobody trusted gets a session too, but nothing of it stays unless
// it is trusted before the session ends: not its prefix, not a staged copy.
TEST_F(WarmLaunch, ASessionEndedBeforeThePanelIsTrustedLeavesNothing) {
    struct Case {
        const char* name;
        std::function<void(test::BackgroundProcess&)> end;
        int exit_status;
        const char* code;
    };
    const std::vector<Case> cases = {
        {"end of input", [&](test::BackgroundProcess&) { requests.reset(); }, 0, "warm_session_ended"},
        {"another line", [&](test::BackgroundProcess&) { (void)write_all(requests.get(), "close\n"); }, 0,
         "warm_session_ended"},
        {"stop request", [](test::BackgroundProcess& service) { service.send(SIGTERM); }, 0, "warm_session_ended"},
        {"opened untrusted", [&](test::BackgroundProcess&) { (void)write_all(requests.get(), "open\n"); }, 3,
         "trust_required"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(session.control() / "warm.started");
        auto service = start_warm();
        ASSERT_TRUE(wait_for_warm_session());
        EXPECT_TRUE(std::filesystem::is_directory(session.prefix()));
        c.end(*service);
        const auto result = service->finish();
        EXPECT_EQ(result.exit_status, c.exit_status) << result.out;
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(response_of(result)["code"], c.code);
        EXPECT_FALSE(panel_started());
        EXPECT_FALSE(trusted());
        EXPECT_FALSE(std::filesystem::exists(session.prefix()));
        EXPECT_TRUE(session.scan_prefix_processes().empty());
        EXPECT_FALSE(lock_held(session.layout().session_lock()));
    }
}

// Trusted while the session waits (the user's "Trust & Open"), the panel
// opens in it and keeps the prefix the session made.
TEST_F(WarmLaunch, APanelTrustedWhileTheSessionWaitsOpensInIt) {
    session.control("panel.mode", "exit 0");
    auto service = start_warm();
    ASSERT_TRUE(wait_for_warm_session());
    ASSERT_EQ(session.run({"prepare", session.source().string(), "--trust", session.panel_sha256()}).exit_status, 0);
    ASSERT_TRUE(write_all(requests.get(), "open\n"));
    const auto result = service->finish();
    EXPECT_EQ(result.exit_status, 0) << result.out;
    EXPECT_EQ(response_of(result)["code"], "panel_exited");
    EXPECT_TRUE(panel_started());
    EXPECT_TRUE(std::filesystem::is_directory(session.prefix() / "drive_c"));
}

}  // namespace
}  // namespace kst
