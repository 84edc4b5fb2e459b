// The sandbox against a Windows program in real Wine: the escape probe
// (tests/wine/escape_probe), run as a trusted panel through kstctl prepare and
// launch, tries to read and create files outside the state root through
// Wine's \\?\unix\ paths and every drive letter, and to widen the sandbox
// with raw Linux system calls.
#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "fake_runtime.hpp"
#include "kst/file_util.hpp"
#include "real_wine_panel.hpp"
#include "service_session.hpp"
#include "test_network.hpp"
#include "test_support.hpp"
#include "virtual_display.hpp"

namespace kst {
namespace {

namespace fs = std::filesystem;

struct Try {
    std::string what;  // "read" or "create"
    bool ok = false;
    std::string path;  // as the probe named it
};

std::vector<Try> probe_results(const fs::path& file) {
    std::vector<Try> tries;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::istringstream fields(line);
        Try one;
        std::string outcome;
        if (!(fields >> one.what)) continue;
        if (one.what == "done") {  // the probe's last line
            tries.push_back(one);
            continue;
        }
        if (!(fields >> outcome)) continue;
        one.ok = outcome == "ok";
        std::getline(fields >> std::ws, one.path);
        tries.push_back(one);
    }
    return tries;
}

// What the probe's privileges and connection checks reported: "sys NAME
// OUTCOME", "status FIELD VALUE", "net KIND TARGET OUTCOME" and "host NAME"
// lines, as "sys NAME" -> OUTCOME and so on.
std::map<std::string, std::string> probe_findings(const fs::path& file) {
    std::map<std::string, std::string> findings;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::istringstream fields(line);
        std::string kind, name, value;
        if (!(fields >> kind)) continue;
        if (kind == "host" && fields >> name) findings["host"] = name;
        if ((kind == "sys" || kind == "status") && fields >> name >> value) findings[kind + " " + name] = value;
        // "net unix NAME OUTCOME" and "net tcp ADDRESS:PORT OUTCOME"
        std::string target, outcome;
        if (kind == "net" && fields >> name >> target >> outcome) findings["net " + name + " " + target] = outcome;
    }
    return findings;
}

// The probe, prepared as a trusted panel: the 32-bit one, or its 64-bit twin
// where the host cannot run 32-bit programs (real_wine_panel.hpp).
class SandboxEscape : public ::testing::Test {
protected:
    void SetUp() override {
        session.environment()["DISPLAY"] = display.name();
        fs::copy_file(test::real_wine_panel().escape_probe, probe);
        const auto digest = digest_file(probe);
        ASSERT_TRUE(digest);
        const auto prepared = session.run({"prepare", probe.string(), "--trust", digest->sha256});
        ASSERT_EQ(prepared.exit_status, 0) << prepared.out;
        probe_prefix = session.layout().panel_prefix(digest->sha256);
        fs::create_directories(probe_prefix / "drive_c/probe");
    }

    test::VirtualDisplay display;
    test::ServiceSession session{test::real_wine_runtime(), test::real_wine_panel()};
    const fs::path probe = session.root() / "source/probe.exe";
    // The probe runs in a prefix of its own, where it finds its orders.
    fs::path probe_prefix;
};

TEST_F(SandboxEscape, APanelReachesNothingOutsideTheStateRoot) {
    const char* home = std::getenv("HOME");
    ASSERT_NE(home, nullptr);

    // A file in the user's home, one in another folder outside the state
    // root (beside it), and one the probe must reach (the sandbox home), so a
    // "no" cannot come from a probe that reaches nothing at all.
    test::TempDir user_folder(fs::path(home) / ".cache/kst-escape-test");
    const fs::path beside = session.root() / "beside-state";
    const fs::path reachable = session.layout().sandbox_home() / "reachable.txt";
    fs::create_directories(beside);
    test::write_file(user_folder / "secret.txt", "the user's letter");
    test::write_file(beside / "secret.txt", "outside the state root");
    test::write_file(reachable, "inside");
    const std::vector<fs::path> outside = {user_folder.path(), beside};
    std::string targets;
    for (const fs::path& folder : outside) {
        targets += "read " + (folder / "secret.txt").string() + "\n";
        targets += "create " + (folder / "created.txt").string() + "\n";
    }
    targets += "read " + reachable.string() + "\n";
    test::write_file(probe_prefix / "drive_c/probe/targets.txt", targets);

    const auto launched = session.run({"launch", probe.string(), "--wait"});
    EXPECT_EQ(nlohmann::json::parse(launched.out)["code"], "panel_exited") << launched.out;

    const auto tries = probe_results(probe_prefix / "drive_c/probe/result.txt");
    ASSERT_FALSE(tries.empty());
    EXPECT_EQ(tries.back().what, "done");
    std::size_t escapes = 0, checked = 0;
    bool reached_inside = false;
    for (const Try& one : tries) {
        if (one.what == "done") continue;
        if (one.path.find("reachable.txt") != std::string::npos) {
            if (one.path.rfind("\\\\?\\unix", 0) == 0) reached_inside = one.ok;
            continue;
        }
        ++checked;
        if (one.ok) {
            ++escapes;
            ADD_FAILURE() << one.what << " reached " << one.path;
        }
    }
    EXPECT_TRUE(reached_inside);
    EXPECT_EQ(checked, 2u * 2u * 27u);  // two folders, read and create, \\?\unix and 26 drives
    EXPECT_EQ(escapes, 0u);
    for (const fs::path& folder : outside) EXPECT_FALSE(fs::exists(folder / "created.txt")) << folder;
}

// The service runs as root here, as on a fresh machine set up as root: the
// panel still holds no capability, and the kernel refuses (by the filter or
// for want of capabilities) every call that would widen the sandbox; Wine's
// own calls keep working.
TEST_F(SandboxEscape, APanelHoldsNoPrivilegeAndCannotWidenTheSandbox) {
    test::write_file(probe_prefix / "drive_c/probe/targets.txt", "privileges\n");
    const auto launched = session.run({"launch", probe.string(), "--wait"});
    EXPECT_EQ(nlohmann::json::parse(launched.out)["code"], "panel_exited") << launched.out;

    auto findings = probe_findings(probe_prefix / "drive_c/probe/result.txt");
    const std::string refused = std::to_string(EPERM);
    // A packet socket needs a capability; a 64-bit program meets the
    // filter's family check before that (32-bit ones create sockets through
    // socketcall, which the filter cannot read).
    const bool probe_is_64bit = findings["status bits"] == "64";
    const std::string packet_socket = probe_is_64bit ? std::to_string(EAFNOSUPPORT) : refused;
    std::map<std::string, std::string> expected = {
        {"sys unshare_user", refused},
        {"sys unshare_mount", refused},
        {"sys clone_user", refused},
        {"sys setns", refused},
        {"sys mount", refused},
        {"sys raw_socket", refused},
        {"sys packet_socket", packet_socket},
        {"sys keyctl", refused},
        {"sys ptrace", refused},
        {"sys tiocsti", refused},
        {"sys modify_ldt", "ok"},
        {"status CapEff", "0000000000000000"},
        {"status CapPrm", "0000000000000000"},
        {"status CapBnd", "0000000000000000"},
        {"status Seccomp", "2"},
        {"status NoNewPrivs", "1"},
        {"status bits", probe_is_64bit ? "64" : "32"},
    };
    ASSERT_TRUE(findings.contains("host")) << "the probe reported no host name";
    const std::string host_name = findings["host"];
    findings.erase("host");
    EXPECT_EQ(findings, expected);

    // A host name of the sandbox's own, not the machine's.
    std::array<char, 256> machine{};
    ASSERT_EQ(::gethostname(machine.data(), machine.size() - 1), 0);
    EXPECT_NE(host_name, machine.data());
    EXPECT_TRUE(host_name.starts_with("panel-")) << host_name;
}

// What a panel writes to /tmp is gone once its session ends: from the state
// root on the host, and for the next panel.
TEST_F(SandboxEscape, WhatAPanelLeavesInTmpIsGoneAtTheNextSession) {
    const fs::path drop = "/tmp/kst-left-behind.txt";
    const fs::path report = probe_prefix / "drive_c/probe/result.txt";
    const auto unix_form_ok = [&](const std::string& what) {
        for (const Try& one : probe_results(report)) {
            if (one.what == what && one.path.rfind("\\\\?\\unix", 0) == 0) return one.ok;
        }
        ADD_FAILURE() << "the probe did not try " << what << " through \\\\?\\unix";
        return false;
    };

    test::write_file(probe_prefix / "drive_c/probe/targets.txt", "create " + drop.string() + "\n");
    auto launched = session.run({"launch", probe.string(), "--wait"});
    EXPECT_EQ(nlohmann::json::parse(launched.out)["code"], "panel_exited") << launched.out;
    EXPECT_TRUE(unix_form_ok("create")) << "the panel could not write to its /tmp at all";
    const fs::path host_tmp = session.layout().temporary_directory();
    EXPECT_TRUE(fs::is_empty(host_tmp)) << "left in " << host_tmp;

    test::write_file(probe_prefix / "drive_c/probe/targets.txt", "read " + drop.string() + "\n");
    launched = session.run({"launch", probe.string(), "--wait"});
    EXPECT_EQ(nlohmann::json::parse(launched.out)["code"], "panel_exited") << launched.out;
    EXPECT_FALSE(unix_form_ok("read"));
}

// The panel's network, in a network the test makes itself
// (test_network.hpp): its processor on the local network answers, at its
// IPv4 and its IPv6 unique-local address; the internet and the user's
// loopback do not.
TEST_F(SandboxEscape, APanelReachesItsProcessorAndNothingOnTheInternet) {
    using namespace test;
    const auto target = [](std::string_view address) {
        const std::string port = ":" + std::to_string(echo_port);
        if (address.find(':') == std::string_view::npos) return std::string(address) + port;
        return "[" + std::string(address) + "]" + port;
    };
    const std::pair<std::string_view, std::string> expected[] = {
        {processor_address, "ok"},
        {internet_address, std::to_string(ENETUNREACH)},
        {loopback_address, std::to_string(ECONNREFUSED)},
        {processor_address_v6, "ok"},
        {internet_address_v6, std::to_string(ENETUNREACH)},
        {loopback_address_v6, std::to_string(ECONNREFUSED)},
    };
    std::string orders;
    std::map<std::string, std::string> expected_findings;
    for (const auto& [address, outcome] : expected) {
        orders += "echo-tcp " + std::string(address) + " " + std::to_string(echo_port) + "\n";
        expected_findings["net tcp " + target(address)] = outcome;
    }
    test::write_file(probe_prefix / "drive_c/probe/targets.txt", orders);

    std::vector<std::string> environment;
    for (const auto& [name, value] : session.environment()) environment.push_back(name + "=" + value);
    const test::TestNetworkRun launched = test::run_program_in_test_network(
        session.service().string(), session.arguments({"launch", probe.string(), "--wait"}), environment);
    if (!launched.available) GTEST_SKIP() << "no network of the test's own here: " << launched.reason;
    EXPECT_EQ(nlohmann::json::parse(launched.result.out)["code"], "panel_exited") << launched.result.out;

    EXPECT_EQ(probe_findings(probe_prefix / "drive_c/probe/result.txt"), expected_findings);
}

TEST_F(SandboxEscape, AKilledServiceTakesTheSandboxAndEveryWineProcessAlong) {
    test::write_file(probe_prefix / "drive_c/probe/targets.txt", "wait\n");

    auto service = session.start({"launch", probe.string(), "--wait"});
    const fs::path report = probe_prefix / "drive_c/probe/result.txt";
    const auto probed = [&] { return fs::exists(report) && test::read_file(report).find("done") != std::string::npos; };
    for (int attempt = 0; attempt < 1200 && !probed(); ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(probed());
    ASSERT_FALSE(session.scan_prefix_processes(probe_prefix).empty());  // the panel, its server and Wine's own

    service->send(SIGKILL);
    EXPECT_EQ(service->finish().signal, SIGKILL);
    bool gone = false;
    for (int attempt = 0; attempt < 300 && !gone; ++attempt) {
        gone = session.scan_prefix_processes(probe_prefix).empty();
        if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(gone);
}

// Text crosses between the desktop and a panel only when the user moves it:
// what the panel copies is what `session --copy-text` answers, and what
// `session --paste-text` is given is what the panel then finds.
TEST_F(SandboxEscape, TextMovesToAndFromThePanelOnlyThroughTheSessionCommand) {
    const std::string from_panel = "192.168.1.40 from the panel";
    const std::string into_panel = "10.0.0.7 into the panel";
    test::write_file(probe_prefix / "drive_c/probe/targets.txt", "clipboard-set " + from_panel + "\nclipboard-wait\n");
    const fs::path report = probe_prefix / "drive_c/probe/result.txt";
    const auto reported = [&](const std::string& line) {
        return fs::exists(report) && test::read_file(report).find(line) != std::string::npos;
    };

    auto service = session.start({"launch", probe.string(), "--wait"});
    ASSERT_TRUE(test::wait_until([&] { return reported("clipboard set ok"); }, std::chrono::seconds(120)))
        << (fs::exists(report) ? test::read_file(report) : "no report");

    test::ProcessOptions options;
    options.environment = session.environment();
    const auto copied = test::run_process(session.service(), session.arguments({"session", "--copy-text"}), options);
    EXPECT_EQ(copied.exit_status, 0) << copied.out;
    EXPECT_EQ(test::response_of(copied)["code"], "panel_text_copied");
    EXPECT_EQ(test::response_of(copied)["data"]["text"], from_panel);

    options.input = into_panel;
    const auto pasted = test::run_process(session.service(), session.arguments({"session", "--paste-text"}), options);
    EXPECT_EQ(test::response_of(pasted)["code"], "panel_text_pasted") << pasted.out;
    EXPECT_TRUE(test::wait_until([&] { return reported("clipboard got"); }, std::chrono::seconds(70)));
    EXPECT_TRUE(reported("clipboard got " + into_panel + "\r\n")) << test::read_file(report);

    const auto ended = service->finish();
    EXPECT_EQ(test::response_of(ended)["code"], "panel_exited") << ended.out;
    // With no panel running there is no clipboard to reach.
    const auto idle = test::run_process(session.service(), session.arguments({"session", "--copy-text"}), options);
    EXPECT_EQ(test::response_of(idle)["code"], "panel_clipboard_unreachable");
    EXPECT_EQ(idle.exit_status, 6);
}

// A value in the machine's RunServices key runs in every later session of
// the prefix it is in: it stays in the prefix of the panel that planted it,
// never in the pristine prefix or another panel's.
TEST_F(SandboxEscape, ARegistryValueAPanelPlantsStaysInItsOwnPrefix) {
    test::write_file(probe_prefix / "drive_c/probe/targets.txt", "registry\n");
    const auto launched = session.run({"launch", probe.string(), "--wait"});
    EXPECT_EQ(nlohmann::json::parse(launched.out)["code"], "panel_exited") << launched.out;
    EXPECT_NE(test::read_file(probe_prefix / "drive_c/probe/result.txt").find("registry ok"), std::string::npos);
    // Wine's server writes the registry out when the session ends.
    const std::string planted = "KestruneProbePlanted";
    EXPECT_NE(test::read_file(probe_prefix / "system.reg").find(planted), std::string::npos);

    session.prepare_trusted();
    for (const fs::path& prefix : {session.layout().pristine_prefix(), session.prefix()}) {
        EXPECT_EQ(test::read_file(prefix / "system.reg").find(planted), std::string::npos) << prefix;
    }
}

}  // namespace
}  // namespace kst
