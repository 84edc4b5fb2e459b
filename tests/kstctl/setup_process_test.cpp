// "setup" (the first-use set-up) and the steps setup and prepare report, as
// processes against the fake Wine runtime: Wine's pristine prefix appears
// only complete, whatever stops its making; a new runtime release makes it
// again and brings every panel's prefix up to date in place.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <optional>
#include <thread>

#include <nlohmann/json.hpp>

#include "kst/prefix_copy.hpp"
#include "kst/prefix_runtime.hpp"
#include "service_session.hpp"

namespace kst {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::response_of;
using test::ServiceSession;
using test::valid_panel_sha256;

// A pipe whose write end a service run gets as its descriptor 3.
class StepPipe {
public:
    StepPipe() { EXPECT_EQ(::pipe(ends_), 0); }
    ~StepPipe() {
        close_write_end();
        ::close(ends_[0]);
    }
    int write_end() const { return ends_[1]; }
    // Ours closed, so the end of the service's shows.
    void close_write_end() {
        if (ends_[1] >= 0) ::close(ends_[1]);
        ends_[1] = -1;
    }
    // Everything written, once every write end is closed.
    std::string read_all() {
        close_write_end();
        std::string text;
        char buffer[256];
        for (ssize_t count; (count = ::read(ends_[0], buffer, sizeof buffer)) > 0;)
            text.append(buffer, static_cast<std::size_t>(count));
        return text;
    }

private:
    int ends_[2] = {-1, -1};
};

// Runs the service with a step pipe as descriptor 3; its result and the steps it named.
std::pair<test::ProcessResult, std::string> run_naming_steps(const ServiceSession& session,
                                                             std::vector<std::string> arguments) {
    StepPipe steps;
    arguments.insert(arguments.end(), {"--progress-fd", "3"});
    auto run = session.start(arguments, {steps.write_end()});
    steps.close_write_end();
    const std::string named = steps.read_all();
    return {run->finish(), named};
}

fs::path making_folder(const ServiceSession& session) {
    return PrefixUnderConstruction::folder_for(session.layout().pristine_prefix());
}

std::string prefix_status(const ServiceSession& session) {
    const auto doctor = session.run({"doctor"});
    return response_of(doctor)["data"]["prefix"]["status"];
}

// Makes the fake initializer (or Wine's update) say that it runs, then wait
// until it is ended.
void hold_initializer(const ServiceSession& session, std::string_view hook_name = "wineboot.hook") {
    const auto hook = session.control() / std::string(hook_name);
    test::write_file(hook,
                     "#!/bin/sh\n: >'" + (session.control() / "wineboot.running").string() + "'\nexec sleep 86400\n");
    fs::permissions(hook, fs::perms::owner_all);
}

bool wait_until_initializer_runs(const ServiceSession& session) {
    const fs::path running = session.control() / "wineboot.running";
    for (int attempt = 0; attempt < 3000 && !fs::exists(running); ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return fs::exists(running);
}

// The tree digest of the runtime the session's service verifies.
std::string runtime_digest(const ServiceSession& session) {
    const auto doctor = session.run({"doctor"});
    return response_of(doctor)["data"]["runtime"]["tree_sha256"];
}

// Replaces the session's runtime by another release: one file more, and the
// manifest written again for the tree. Its digest.
std::string install_new_release(const ServiceSession& session, std::string_view release) {
    fs::create_directories(session.runtime().root / "share");
    test::write_file(session.runtime().root / "share/release", std::string(release));
    test::write_runtime_manifest(session.runtime().root, session.runtime().manifest);
    return runtime_digest(session);
}

std::optional<std::string> recorded_digest(const fs::path& prefix) {
    const std::optional<PrefixRuntime> recorded = read_prefix_runtime(prefix);
    if (!recorded) return std::nullopt;
    return recorded->tree_sha256;
}

ino_t inode_of(const fs::path& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 ? status.st_ino : 0;
}

// On a new account the set-up runs the first full check of the runtime; the
// commands after it compare with its record instead of checking in full again.
TEST(SetupProcess, OnANewAccountTheFullCheckIsRecordedForTheCommandsAfterIt) {
    ServiceSession session;
    const fs::path record = session.layout().runtime_verification_record();
    fs::remove_all(record.parent_path());
    const auto result = session.run({"setup"});
    ASSERT_EQ(result.exit_status, 0) << result.out;
    EXPECT_TRUE(fs::is_regular_file(record));
}

TEST(SetupProcess, MakesWinesPrefixOnceNamingEachStep) {
    ServiceSession session;
    EXPECT_EQ(prefix_status(session), "not_prepared");
    session.clear_calls();  // doctor's question to the 32-bit loader

    auto [first, steps] = run_naming_steps(session, {"setup"});
    json response = response_of(first);
    ASSERT_EQ(first.exit_status, 0) << first.out;
    EXPECT_EQ(response["code"], "setup_complete");
    EXPECT_EQ(response["message"], "Wine is set up for first use.");
    EXPECT_EQ(response["data"], (json{{"already_set_up", false}, {"provider_version", "11.0"}}));
    EXPECT_EQ(steps, "checking_runtime\nsetting_up_wine\n");
    EXPECT_EQ(session.calls(), (std::vector<std::string>{"wine wineboot --init", "wineserver -k", "wineserver -w"}));
    // In place, hardened (the initializer's z: is gone), and nothing beside it.
    const fs::path pristine = session.layout().pristine_prefix();
    EXPECT_TRUE(fs::is_symlink(pristine / "dosdevices/c:"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(pristine / "dosdevices/z:")));
    EXPECT_FALSE(fs::exists(making_folder(session)));
    EXPECT_EQ(prefix_status(session), "ready");

    session.clear_calls();
    std::tie(first, steps) = run_naming_steps(session, {"setup"});
    ASSERT_EQ(first.exit_status, 0) << first.out;
    EXPECT_EQ(response_of(first)["data"]["already_set_up"], true);
    EXPECT_EQ(steps, "checking_runtime\n");
    EXPECT_TRUE(session.calls().empty());
}

TEST(SetupProcess, PrepareNamesItsStepsAndSetsUpWineWhenNeeded) {
    ServiceSession session;
    const std::vector<std::string> prepare{"prepare", session.source().string(), "--trust",
                                           std::string(valid_panel_sha256)};
    auto [result, steps] = run_naming_steps(session, prepare);
    ASSERT_EQ(result.exit_status, 0) << result.out;
    EXPECT_EQ(steps, "checking_runtime\nsetting_up_wine\nmaking_panel_prefix\ncopying_panel\n");

    std::tie(result, steps) = run_naming_steps(session, prepare);
    ASSERT_EQ(result.exit_status, 0) << result.out;
    EXPECT_EQ(steps, "checking_runtime\ncopying_panel\n");

    // A descriptor that is no pipe is refused before anything is looked at.
    for (const char* descriptor : {"9", "2"}) {
        const auto refused = session.run({"setup", "--progress-fd", descriptor});
        EXPECT_EQ(refused.exit_status, 2) << descriptor;
        EXPECT_EQ(response_of(refused)["code"],
                  descriptor == std::string("9") ? "progress_fd_invalid" : "invalid_arguments");
    }
}

// Cancel in the application: the service is asked to stop while Wine sets
// up. It ends Wine, removes what Wine made and says so; the next run starts
// afresh and succeeds.
TEST(SetupProcess, AStopRequestDuringWinesSetUpLeavesNothing) {
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        ServiceSession session;
        hold_initializer(session);
        StepPipe steps;
        auto run = session.start({"setup", "--progress-fd", "3"}, {steps.write_end()});
        steps.close_write_end();
        ASSERT_TRUE(wait_until_initializer_runs(session));
        EXPECT_TRUE(fs::is_directory(making_folder(session)));
        run->send(signal);
        const auto stopped = run->finish();
        const json response = response_of(stopped);
        EXPECT_EQ(stopped.exit_status, 6);
        EXPECT_EQ(response["code"], "stopped_on_request");
        EXPECT_EQ(response["message"], "Setting up Wine was stopped on request. Nothing of it was kept.");
        EXPECT_EQ(steps.read_all(), "checking_runtime\nsetting_up_wine\n");
        // Wine's server was asked to stop, and nothing of the making is left.
        const std::vector<std::string> calls = session.calls();
        ASSERT_GE(calls.size(), 3u);
        EXPECT_EQ(std::vector<std::string>(calls.end() - 2, calls.end()),
                  (std::vector<std::string>{"wineserver -k", "wineserver -w"}));
        EXPECT_FALSE(fs::exists(fs::symlink_status(session.layout().pristine_prefix())));
        EXPECT_FALSE(fs::exists(making_folder(session)));
        EXPECT_TRUE(session.scan_prefix_processes(making_folder(session)).empty());
        EXPECT_EQ(prefix_status(session), "not_prepared");

        fs::remove(session.control() / "wineboot.hook");
        const auto next = session.run({"setup"});
        ASSERT_EQ(next.exit_status, 0) << next.out;
        EXPECT_EQ(response_of(next)["data"]["already_set_up"], false);
        EXPECT_EQ(prefix_status(session), "ready");
    }
}

// Wine's initializer creates drive C and its mapping early: a making that
// ends any other way (Wine fails, the service is killed outright) must not
// leave a prefix that looks complete, and the next prepare succeeds.
TEST(SetupProcess, AFailedOrKilledFirstPreparationLeavesNoPristinePrefix) {
    {
        SCOPED_TRACE("Wine's initializer fails after making drive C");
        ServiceSession session;
        const auto hook = session.control() / "wineboot.hook";
        test::write_file(hook,
                         "#!/bin/sh\nmkdir -p \"$WINEPREFIX/drive_c\" \"$WINEPREFIX/dosdevices\"\n"
                         "ln -s ../drive_c \"$WINEPREFIX/dosdevices/c:\"\nexit 1\n");
        fs::permissions(hook, fs::perms::owner_all);
        const auto failed =
            session.run({"prepare", session.source().string(), "--trust", std::string(valid_panel_sha256)});
        EXPECT_EQ(failed.exit_status, 6) << failed.out;
        EXPECT_FALSE(fs::exists(fs::symlink_status(session.layout().pristine_prefix())));
        EXPECT_FALSE(fs::exists(making_folder(session)));
        EXPECT_FALSE(fs::exists(session.layout().trust_store()));
        fs::remove(hook);
        const auto next =
            session.run({"prepare", session.source().string(), "--trust", std::string(valid_panel_sha256)});
        EXPECT_EQ(next.exit_status, 0) << next.out;
    }
    {
        SCOPED_TRACE("the service is killed while Wine sets up");
        ServiceSession session;
        hold_initializer(session);
        auto run = session.start({"prepare", session.source().string(), "--trust", std::string(valid_panel_sha256)});
        ASSERT_TRUE(wait_until_initializer_runs(session));
        run->send(SIGKILL);
        run->finish();
        // The sandbox ends Wine with the service; only the making folder is left.
        EXPECT_FALSE(fs::exists(fs::symlink_status(session.layout().pristine_prefix())));
        EXPECT_EQ(prefix_status(session), "not_prepared");
        fs::remove(session.control() / "wineboot.hook");
        session.clear_calls();
        const auto next =
            session.run({"prepare", session.source().string(), "--trust", std::string(valid_panel_sha256)});
        ASSERT_EQ(next.exit_status, 0) << next.out;
        EXPECT_EQ(session.calls(),
                  (std::vector<std::string>{"wine wineboot --init", "wineserver -k", "wineserver -w"}));
        EXPECT_FALSE(fs::exists(making_folder(session)));
        EXPECT_TRUE(fs::is_symlink(session.prefix() / "dosdevices/c:"));
    }
}

// After the runtime was replaced by another release, or where an earlier
// version of the service made the prefixes (without a record of the
// runtime), the next start makes the pristine prefix again as at the first
// use, and brings the panel's prefix up to date in place with Wine's own
// update: what the panel kept there stays, its system folders are the new
// pristine prefix's, and both prefixes name the runtime that made them.
TEST(SetupProcess, ANewRuntimeMakesThePristinePrefixAgainAndUpdatesThePanelsInPlace) {
    const fs::path library = "drive_c/windows/system32/kernel32.dll";
    const struct {
        std::string name;
        std::function<void(const ServiceSession&)> change;
    } cases[] = {
        {"a new runtime release", [](const ServiceSession& session) { install_new_release(session, "12.0"); }},
        {"prefixes of an earlier version",
         [](const ServiceSession& session) {
             for (const fs::path& prefix : {session.layout().pristine_prefix(), session.prefix()}) {
                 ASSERT_TRUE(fs::remove(prefix / prefix_runtime_file_name));
             }
         }},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        ServiceSession session;
        session.prepare_trusted();
        const fs::path pristine = session.layout().pristine_prefix();
        const std::string first_digest = runtime_digest(session);
        EXPECT_EQ(recorded_digest(pristine), first_digest);
        EXPECT_EQ(recorded_digest(session.prefix()), first_digest);
        test::write_file(session.prefix() / "drive_c/panel-settings.ini", "processor=192.168.1.40\n");
        const ino_t first_library = inode_of(pristine / library);

        each.change(session);
        const std::string digest = runtime_digest(session);
        session.clear_calls();
        session.control("panel.mode", "exit 0");
        const auto launched = session.run({"launch", session.source().string(), "--wait"});
        ASSERT_EQ(response_of(launched)["code"], "panel_exited") << launched.out;

        const std::vector<std::string> calls = session.calls();
        ASSERT_GE(calls.size(), 2u);
        const auto at = [&](std::string_view call) { return std::find(calls.begin(), calls.end(), call); };
        EXPECT_LT(at("wine wineboot --init"), at("wine wineboot --update"));
        EXPECT_NE(at("wine wineboot --update"), calls.end());
        EXPECT_EQ(test::read_file(session.prefix() / "drive_c/panel-settings.ini"), "processor=192.168.1.40\n");
        EXPECT_EQ(test::read_file(session.prefix() / "system.reg"), "updated\n");  // Wine's update ran there
        EXPECT_EQ(test::read_file(pristine / "system.reg"), "");                   // and only there
        EXPECT_NE(inode_of(pristine / library), first_library);
        EXPECT_EQ(inode_of(session.prefix() / library), inode_of(pristine / library));
        EXPECT_EQ(recorded_digest(pristine), digest);
        EXPECT_EQ(recorded_digest(session.prefix()), digest);

        // Up to date now: the next start runs no Wine set-up at all.
        session.clear_calls();
        const auto again = session.run({"launch", session.source().string(), "--wait"});
        ASSERT_EQ(response_of(again)["code"], "panel_exited") << again.out;
        for (const std::string& call : session.calls()) EXPECT_EQ(call.find("wineboot"), std::string::npos) << call;
    }
}

// "setup" and "prepare" name the making of the pristine prefix again when a
// new runtime needs it; setup says it was not set up already.
TEST(SetupProcess, ANewRuntimeIsSetUpAsAtTheFirstUse) {
    ServiceSession session;
    session.prepare_trusted();
    install_new_release(session, "12.0");
    auto [setup, steps] = run_naming_steps(session, {"setup"});
    ASSERT_EQ(setup.exit_status, 0) << setup.out;
    EXPECT_EQ(response_of(setup)["data"]["already_set_up"], false);
    EXPECT_EQ(steps, "checking_runtime\nsetting_up_wine\n");

    install_new_release(session, "13.0");
    const std::vector<std::string> prepare{"prepare", session.source().string()};
    auto [prepared, prepare_steps] = run_naming_steps(session, prepare);
    ASSERT_EQ(prepared.exit_status, 0) << prepared.out;
    EXPECT_EQ(prepare_steps, "checking_runtime\nsetting_up_wine\nmaking_panel_prefix\ncopying_panel\n");
}

// An update that fails (Wine's update ends with a failure) is reported as a
// failed first preparation is, and leaves the prefix recorded as made by the
// earlier runtime, so that the next start updates it again.
TEST(SetupProcess, AFailedUpdateKeepsTheEarlierRecordAndIsTriedAgain) {
    ServiceSession session;
    session.prepare_trusted();
    const std::string earlier = runtime_digest(session);
    const std::string digest = install_new_release(session, "12.0");
    session.control("panel.mode", "exit 0");
    session.control("wineboot-update.status", "1");
    const auto failed = session.run({"launch", session.source().string(), "--wait"});
    EXPECT_EQ(failed.exit_status, 6) << failed.out;
    EXPECT_EQ(response_of(failed)["code"], "launch_failed");
    EXPECT_EQ(response_of(failed)["message"], "The managed Wine prefix initializer returned a failure status.");
    EXPECT_EQ(recorded_digest(session.prefix()), earlier);
    EXPECT_EQ(recorded_digest(session.layout().pristine_prefix()), digest);

    fs::remove(session.control() / "wineboot-update.status");
    session.clear_calls();
    const auto next = session.run({"launch", session.source().string(), "--wait"});
    ASSERT_EQ(response_of(next)["code"], "panel_exited") << next.out;
    const std::vector<std::string> calls = session.calls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "wine wineboot --update"), calls.end());
    EXPECT_EQ(std::find(calls.begin(), calls.end(), "wine wineboot --init"), calls.end());
    EXPECT_EQ(recorded_digest(session.prefix()), digest);
}

// Cancel while Wine updates a panel's prefix: Wine is ended, its server
// stopped, and the prefix still names the earlier runtime, so the next
// start updates it again.
TEST(SetupProcess, AStopRequestDuringAnUpdateLeavesTheEarlierRecord) {
    ServiceSession session;
    session.prepare_trusted();
    const std::string earlier = runtime_digest(session);
    const std::string digest = install_new_release(session, "12.0");
    hold_initializer(session, "wineboot-update.hook");
    session.clear_calls();
    StepPipe steps;
    auto run = session.start({"prepare", session.source().string(), "--progress-fd", "3"}, {steps.write_end()});
    steps.close_write_end();
    ASSERT_TRUE(wait_until_initializer_runs(session));
    run->send(SIGTERM);
    const auto stopped = run->finish();
    EXPECT_EQ(stopped.exit_status, 6) << stopped.out;
    EXPECT_EQ(response_of(stopped)["code"], "stopped_on_request");
    EXPECT_EQ(steps.read_all(), "checking_runtime\nsetting_up_wine\nmaking_panel_prefix\n");
    const std::vector<std::string> calls = session.calls();
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(calls.end() - 2, calls.end()),
              (std::vector<std::string>{"wineserver -k", "wineserver -w"}));
    EXPECT_TRUE(session.scan_prefix_processes().empty());
    EXPECT_EQ(recorded_digest(session.prefix()), earlier);

    fs::remove(session.control() / "wineboot-update.hook");
    const auto next = session.run({"prepare", session.source().string()});
    ASSERT_EQ(next.exit_status, 0) << next.out;
    EXPECT_EQ(recorded_digest(session.prefix()), digest);
}

}  // namespace
}  // namespace kst
