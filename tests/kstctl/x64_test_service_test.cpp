// kstctl-x64-test, the test build of the service that the real-Wine tests run
// where the host cannot run 32-bit code: beyond what kstctl accepts, its
// policy accepts the x86-64 twin of a test panel and nothing else, and only
// for that twin does launch go without the 32-bit probe.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "pe_builder.hpp"
#include "real_wine_panel.hpp"
#include "service_session.hpp"
#include "test_support.hpp"

namespace kst {
namespace {

using nlohmann::json;
using test::response_of;

const std::filesystem::path x64_test_service = KSTCTL_X64_TEST_EXECUTABLE;
const std::string twin_sha256 = "6ffe7fa9e374e21a071bd7a47dce35538d057d5832eaf161c2e59dd38c181c84";

std::filesystem::path panel(std::string_view name) { return test::data_file("panels/" + std::string(name)); }

TEST(X64TestService, AcceptsTheX64TwinAndNothingElseThatKstctlRefuses) {
    test::TempDir dir;
    const auto built = [&](const char* name, bool pe32_plus, std::uint16_t machine, std::uint16_t subsystem) {
        test::PeLayout layout;
        layout.pe32_plus = pe32_plus;
        layout.machine = machine;
        layout.subsystem = subsystem;
        test::write_file(dir / name, test::build_pe(layout));
        return dir / name;
    };
    struct Case {
        std::filesystem::path file;
        const char* kstctl_code;
        const char* test_service_code;
    };
    const std::vector<Case> cases = {
        {panel("valid.exe"), "panel_accepted", "panel_accepted"},
        {panel("win64.exe"), "unsupported_machine", "panel_accepted"},
        {built("pe32plus-i386.exe", true, 0x014C, 2), "unsupported_machine", "unsupported_machine"},
        {built("pe32plus-arm64.exe", true, 0xAA64, 2), "unsupported_machine", "unsupported_machine"},
        {built("pe32-x86-64.exe", false, 0x8664, 2), "unsupported_machine", "unsupported_machine"},
        {built("pe32plus-console.exe", true, 0x8664, 3), "unsupported_machine", "unsupported_subsystem"},
        {panel("console.exe"), "unsupported_subsystem", "unsupported_subsystem"},
        {panel("no_version_resource.exe"), "missing_version_info", "missing_version_info"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.filename().string());
        const auto product = test::run_process(test::kstctl_path(), {"inspect", c.file.string()});
        EXPECT_EQ(response_of(product)["code"], c.kstctl_code);
        const auto twin_accepting = test::run_process(x64_test_service, {"inspect", c.file.string()});
        EXPECT_EQ(response_of(twin_accepting)["code"], c.test_service_code);
        EXPECT_EQ(twin_accepting.exit_status, c.test_service_code == std::string("panel_accepted") ? 0 : 3);
        EXPECT_EQ(twin_accepting.err, "");
    }

    // The twin is the valid panel built for x86-64: the same identity, its own
    // digest and architecture.
    const json valid = response_of(test::run_process(x64_test_service, {"inspect", panel("valid.exe").string()}));
    const json twin = response_of(test::run_process(x64_test_service, {"inspect", panel("win64.exe").string()}));
    EXPECT_EQ(valid["data"]["architecture"], "i386");
    EXPECT_EQ(twin["data"]["architecture"], "x86_64");
    EXPECT_EQ(twin["data"]["sha256"], twin_sha256);
    EXPECT_EQ(twin["data"]["version"], valid["data"]["version"]);
    EXPECT_EQ(twin["data"]["policy_version"], valid["data"]["policy_version"]);
}

// On a host without 32-bit support (the fake 32-bit loader fails) the twin
// runs without the probe; a 32-bit panel is still refused after it.
TEST(X64TestService, LaunchProbesFor32BitSupportOnlyBeforeA32BitPanel) {
    struct Case {
        std::filesystem::path panel;
        std::string sha256;
        int exit_status;
        const char* code;
        std::vector<std::string> calls;
    };
    const std::string staged_twin = "wine C:\\HarlunePanels\\" + twin_sha256 + "\\panel.exe";
    const std::vector<Case> cases = {
        {panel("win64.exe"),
         twin_sha256,
         0,
         "panel_exited",
         {"wineserver -k", "wineserver -w", staged_twin, "wineserver -k", "wineserver -w"}},
        {panel("valid.exe"), std::string(test::valid_panel_sha256), 5, "no_32bit_support", {"wine32 --version"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.panel.filename().string());
        test::ServiceSession session({}, test::RealWinePanel{true, c.panel, c.sha256, x64_test_service, {}, {}});
        session.prepare_trusted();
        session.clear_calls();
        session.control("wine32.status", "1");
        session.control("panel.mode", "exit 0");
        const auto result = session.run({"launch", session.source().string(), "--wait"});
        EXPECT_EQ(result.exit_status, c.exit_status) << result.out;
        EXPECT_EQ(response_of(result)["code"], c.code);
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(session.calls(), c.calls);
        EXPECT_TRUE(session.prefix_processes().empty());
    }
}

// On such a host the product's doctor says no panel can run; the test
// build's says the twins still do, so the application lets its tests open one.
TEST(X64TestService, DoctorTellsTheTwinsRunWhere32BitPanelsCannot) {
    for (const bool supported : {true, false}) {
        test::ServiceSession session;
        session.control("wine32.status", supported ? "0" : "1");
        const auto product = response_of(test::run_process(test::kstctl_path(), session.arguments({"doctor"})));
        const auto twins = response_of(test::run_process(x64_test_service, session.arguments({"doctor"})));
        EXPECT_EQ(product["data"]["runtime"]["windows_32bit"], supported ? "supported" : "unsupported");
        EXPECT_EQ(twins["data"]["runtime"]["windows_32bit"], supported ? "supported" : "unsupported_test_twins_run");
    }
}

}  // namespace
}  // namespace kst
