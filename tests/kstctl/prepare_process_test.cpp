// "prepare" as a process against the fake Wine runtime.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <thread>

#include <nlohmann/json.hpp>

#include "kst/sha256.hpp"
#include "kst/trust.hpp"
#include "service_session.hpp"

namespace kst {
namespace {

using nlohmann::json;
using test::response_of;
using test::ServiceSession;
using test::valid_panel_sha256;

// What inspecting the session's source panel must report. Comparing parsed values ignores member
// order, so the order is tested separately on the raw output.
const json valid_inspection = json::parse(R"({
  "architecture": "i386",
  "display_name": "valid.exe",
  "policy_version": "rti-virtual-panel-v1",
  "sha256": "5ec8a7481345bf1d697058955d147d9cc0d9aecb80583a21ffdb799cec782a81",
  "size_bytes": 82432,
  "subsystem": "windows_gui",
  "version": {
    "company_name": "Remote Technologies Inc.",
    "file_description": "RTI Remote Emulator",
    "file_version": "1.2.3.4",
    "internal_name": "pcemu",
    "original_filename": "pcemu.exe",
    "product_name": "RTI Virtual Panel",
    "product_version": "1.2.3"
  }
})");

// Gives the right digest in the wrong case. The lambda takes an unsigned char because toupper is
// undefined for negative char values.
std::string upper(std::string_view text) {
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(), [](unsigned char c) { return std::toupper(c); });
    return result;
}

// Counts whole lines that are equal to the given one; a line that merely contains it does not
// count.
long count_of(const std::vector<std::string>& lines, std::string_view line) {
    return std::count(lines.begin(), lines.end(), std::string(line));
}

// Whole seconds, rounded down, the unit of the trust record. A record made between two readings
// can equal either, so callers compare with inclusive bounds.
std::int64_t now_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The digest must match exactly: no value, upper case, a leading space and one character too few
// all get the same answer as no confirmation. The four runs share one session, so anything an
// earlier run left behind would also show up in the later ones.
TEST(PrepareProcess, WithoutAConfirmedDigestNothingIsCreated) {
    ServiceSession session;
    // A broken manifest shows the runtime is not even looked at.
    test::write_file(session.runtime().manifest, "{}");
    for (const std::vector<std::string>& trust :
         std::vector<std::vector<std::string>>{{},
                                               {"--trust", upper(valid_panel_sha256)},
                                               {"--trust", " " + std::string(valid_panel_sha256)},
                                               {"--trust", std::string(valid_panel_sha256.substr(1))}}) {
        std::vector<std::string> arguments{"prepare", session.source().string()};
        arguments.insert(arguments.end(), trust.begin(), trust.end());
        const auto result = session.run(arguments);
        const json response = response_of(result);
        EXPECT_EQ(result.exit_status, 3);
        EXPECT_EQ(response["code"], "trust_required");
        EXPECT_EQ(response["message"], "Inspect the panel and confirm its exact SHA-256 with --trust before staging.");
        EXPECT_EQ(response["data"], valid_inspection);
        // The inspection arrives sorted by member name, nested members too.
        EXPECT_NE(result.out.find(R"("data":{"architecture":"i386","display_name":"valid.exe",)"), std::string::npos);
        // Nothing but the fake runtime's control folder, which the test made.
        for (const auto& entry : std::filesystem::recursive_directory_iterator(session.state())) {
            const std::string path = entry.path().string();
            const std::string control = session.control().string();
            // The prefix test works in both directions: the first half allows the folders leading
            // down to the control folder and that folder itself, the second half what lies inside
            // it. Any other path was created by the run.
            EXPECT_TRUE(control.rfind(path, 0) == 0 || path.rfind(control + "/", 0) == 0) << path;
        }
        EXPECT_TRUE(session.calls().empty());
    }
}

TEST(PrepareProcess, ConfirmedPanelIsStagedAndTrustedWithTheExactStoreBytes) {
    ServiceSession session;
    // The clock is read on both sides of the run, so the recorded time can be checked without
    // knowing it exactly.
    const auto before = now_seconds();
    const auto result = session.run({"prepare", session.source().string(), "--trust", std::string(valid_panel_sha256)});
    const auto after = now_seconds();
    const json response = response_of(result);
    ASSERT_EQ(result.exit_status, 0) << result.out;
    EXPECT_EQ(response["code"], "panel_prepared");
    EXPECT_EQ(response["message"], "The trusted panel is staged and the Wine prefix is hardened.");
    EXPECT_EQ(response["data"],
              (json{{"already_trusted", false}, {"inspection", valid_inspection}, {"provider_version", "11.0"}}));

    // The exact bytes, read-only, and a hardened prefix (the initializer's z: is gone).
    EXPECT_EQ(test::read_file(session.staged()), test::read_file(session.source()));
    // Compared as the whole permission set, so a leftover write bit or any group access fails the
    // test too.
    EXPECT_EQ(std::filesystem::status(session.staged()).permissions(), std::filesystem::perms::owner_read);
    EXPECT_TRUE(std::filesystem::is_symlink(session.prefix() / "dosdevices/c:"));
    // symlink_status looks at the link itself. Following it would report a dangling z: as absent
    // although the mapping is still there.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(session.prefix() / "dosdevices/z:")));
    // The empty name stands for the state folder itself. Each of these folders must be exactly
    // 0700, parents included, since an open parent would expose the names below it.
    for (const char* directory :
         {"", "trust", "state", "state/sandbox-home", "state/tmp", "prefixes", "prefixes/pristine"}) {
        EXPECT_EQ(std::filesystem::status(session.state() / directory).permissions(), std::filesystem::perms::owner_all)
            << directory;
    }
    // One initialization, then one stop request and one wait. A second stop pair here would mean
    // that the cleanup also ran after a successful stop.
    EXPECT_EQ(session.calls(), (std::vector<std::string>{"wine wineboot --init", "wineserver -k", "wineserver -w"}));

    const std::string store = test::read_file(session.layout().trust_store());
    const auto at = store.find("\"trusted_at_unix_seconds\": ");
    ASSERT_NE(at, std::string::npos);
    // The searched text, with its quotes, colon and trailing space, is 27 characters long, so the
    // number starts right there; stoll stops at the line break after it.
    const std::int64_t seconds = std::stoll(store.substr(at + 27));
    EXPECT_GE(seconds, before);
    EXPECT_LE(seconds, after);
    // The time just read is put back into the expected text, so everything else is compared byte
    // for byte: indentation, member order and the final line break. The version members are not
    // sorted here, with file_version last, unlike in the response.
    EXPECT_EQ(store, R"({
  "schema": "harlune.kestrune.trust.v1",
  "records": [
    {
      "sha256": "5ec8a7481345bf1d697058955d147d9cc0d9aecb80583a21ffdb799cec782a81",
      "display_name": "valid.exe",
      "version": {
        "company_name": "Remote Technologies Inc.",
        "file_description": "RTI Remote Emulator",
        "internal_name": "pcemu",
        "original_filename": "pcemu.exe",
        "product_name": "RTI Virtual Panel",
        "product_version": "1.2.3",
        "file_version": "1.2.3.4"
      },
      "policy_version": "rti-virtual-panel-v1",
      "trusted_at_unix_seconds": )" +
                         std::to_string(seconds) +
                         R"(
    }
  ]
}
)");
}

// The first half shows that a stored decision is enough by itself, the second half which damage to
// a prefix calls for Wine again.
TEST(PrepareProcess, AnExistingDecisionIgnoresTrustAndTheInitializerRunsOnlyWhenNeeded) {
    ServiceSession session;
    session.prepare_trusted();
    const std::string store = test::read_file(session.layout().trust_store());

    // Already trusted: any --trust value, even a wrong one, is not looked at.
    for (const std::vector<std::string>& trust :
         std::vector<std::vector<std::string>>{{}, {"--trust", "not-a-digest"}}) {
        // Preparing the session ran the initializer, so the record of calls is emptied before each
        // run; otherwise the check for no calls would see the old ones.
        session.clear_calls();
        std::vector<std::string> arguments{"prepare", session.source().string()};
        arguments.insert(arguments.end(), trust.begin(), trust.end());
        const auto result = session.run(arguments);
        const json response = response_of(result);
        ASSERT_EQ(result.exit_status, 0) << result.out;
        EXPECT_EQ(response["data"]["already_trusted"], true);
        EXPECT_TRUE(session.calls().empty());  // initialized already: no Wine at all
        // The same bytes, the time included: a repeated prepare does not renew the decision.
        EXPECT_EQ(test::read_file(session.layout().trust_store()), store);
    }

    // A panel's prefix that lost its drive C mapping is made again from the
    // pristine one, without Wine; a pristine prefix that lost it is
    // initialized again.
    std::filesystem::remove(session.prefix() / "dosdevices/c:");
    session.clear_calls();
    auto result = session.run({"prepare", session.source().string()});
    ASSERT_EQ(result.exit_status, 0) << result.out;
    EXPECT_TRUE(session.calls().empty());
    EXPECT_TRUE(std::filesystem::is_symlink(session.prefix() / "dosdevices/c:"));

    // Both mappings have to go. With the panel's own still in place, the last check would pass
    // even if the panel's prefix were never made again.
    std::filesystem::remove(session.prefix() / "dosdevices/c:");
    std::filesystem::remove(session.layout().pristine_prefix() / "dosdevices/c:");
    result = session.run({"prepare", session.source().string()});
    ASSERT_EQ(result.exit_status, 0) << result.out;
    // The calls were not cleared since the previous run, but that run made none, so the one
    // initialization counted here belongs to this run.
    EXPECT_EQ(count_of(session.calls(), "wine wineboot --init"), 1);
    EXPECT_TRUE(std::filesystem::is_symlink(session.prefix() / "dosdevices/c:"));
}

TEST(PrepareProcess, ADecisionUnderAnotherPolicyIsReplaced) {
    ServiceSession session;
    auto inspection = inspect_panel(session.source());
    ASSERT_TRUE(inspection);
    TrustStore store;
    // The time 1000 lies far in the past and serves as a marker: a larger value at the end proves
    // that a new record was written, not that only the policy version of the old one was changed.
    TrustRecord old_record = TrustRecord::from_inspection(*inspection, 1000);
    old_record.policy_version = "rti-virtual-panel-v0";
    ASSERT_TRUE(store.trust(old_record));
    // No prepare has run in this session, so the test makes the folder before it saves the store
    // there.
    std::filesystem::create_directories(session.layout().trust_directory());
    ASSERT_TRUE(save_trust_store(session.layout().trust_store(), store));

    // The digest is in the store, but under the other policy, so it counts as not confirmed.
    const auto untrusted = session.run({"prepare", session.source().string()});
    EXPECT_EQ(response_of(untrusted)["code"], "trust_required");

    const auto result = session.run({"prepare", session.source().string(), "--trust", std::string(valid_panel_sha256)});
    ASSERT_EQ(result.exit_status, 0) << result.out;
    EXPECT_EQ(response_of(result)["data"]["already_trusted"], false);
    auto saved = load_trust_store(session.layout().trust_store());
    ASSERT_TRUE(saved);
    // The new decision takes the place of the old one with the same digest; adding it would leave
    // two records.
    ASSERT_EQ(saved->records.size(), 1u);
    EXPECT_EQ(saved->records[0].policy_version, "rti-virtual-panel-v1");
    EXPECT_GT(saved->records[0].trusted_at_unix_seconds, 1000u);
}

// Each case gives the fake runtime its exit statuses through control files and then compares both
// the answer and the exact sequence of calls, since the server has to be stopped on every failing
// path, whichever step failed.
TEST(PrepareProcess, InitializerFailuresStopTheServerBeforeReporting) {
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, const char*>> controls;
        const char* message;
        std::vector<std::string> calls;
    };
    const std::vector<Case> cases = {
        {"initializer fails",
         {{"wineboot.status", "1\n"}},
         "The managed Wine prefix initializer returned a failure status.",
         {"wine wineboot --init", "wineserver -k", "wineserver -w"}},
        // The guard's own stop failing changes nothing about the answer.
        {"initializer and server fail",
         {{"wineboot.status", "1\n"}, {"wineserver-w.status", "1\n"}},
         "The managed Wine prefix initializer returned a failure status.",
         {"wine wineboot --init", "wineserver -k", "wineserver -w"}},
        // The failed explicit stop is repeated once by the guard.
        {"server wait fails",
         {{"wineserver-w.status", "2\n"}},
         "The launcher-owned Wine server returned a failure status during cleanup.",
         {"wine wineboot --init", "wineserver -k", "wineserver -w", "wineserver -k", "wineserver -w"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A session for each case: a prefix, control file or recorded call left by an earlier case
        // would change what this one does.
        ServiceSession session;
        for (const auto& [name, content] : c.controls) session.control(name, content);
        const auto result =
            session.run({"prepare", session.source().string(), "--trust", std::string(valid_panel_sha256)});
        const json response = response_of(result);
        EXPECT_EQ(result.exit_status, 6);
        EXPECT_EQ(response["code"], "launch_failed");
        EXPECT_EQ(response["message"], c.message);
        EXPECT_EQ(response["data"], nullptr);
        EXPECT_EQ(session.calls(), c.calls);
        // A failure at this stage must leave neither a decision nor a staged copy, although the
        // digest was confirmed correctly on the command line.
        EXPECT_FALSE(std::filesystem::exists(session.layout().trust_store()));
        EXPECT_FALSE(std::filesystem::exists(session.staged()));
    }

    // A kill request that finds no server to signal (what Wine answers from
    // inside the sandbox) is no failure: the wait decides.
    ServiceSession session;
    // Only the stop request fails here; the wait keeps its normal status. The call sequence is the
    // ordinary one, so the failed request is not repeated either.
    session.control("wineserver-k.status", "1\n");
    const auto result = session.run({"prepare", session.source().string(), "--trust", std::string(valid_panel_sha256)});
    EXPECT_EQ(result.exit_status, 0) << result.out;
    EXPECT_EQ(session.calls(), (std::vector<std::string>{"wine wineboot --init", "wineserver -k", "wineserver -w"}));
}

// The two files form a handshake: the hook creates one to say that the inspection is over, then
// holds the initializer until the test creates the other. This fixes the moment of the replacement
// without relying on timing.
TEST(PrepareProcess, ASourceReplacedDuringPreparationIsNotTrusted) {
    ServiceSession session;
    // The fake initializer runs between the inspection and the staging. From
    // inside the sandbox it cannot reach the source; it waits while the test
    // replaces it.
    const auto hook = session.control() / "wineboot.hook";
    const std::string waiting = (session.control() / "hook.waiting").string();
    const std::string go = (session.control() / "hook.go").string();
    // The redirection of the empty command ":" creates the waiting file. The paths stand in single
    // quotes so that the shell takes a space in them as part of the name.
    test::write_file(hook, "#!/bin/sh\n: >'" + waiting + "'\nwhile [ ! -e '" + go + "' ]; do sleep 0.01; done\n");
    std::filesystem::permissions(hook, std::filesystem::perms::owner_all);

    auto service = session.start({"prepare", session.source().string(), "--trust", std::string(valid_panel_sha256)});
    // Waits at least 20 seconds in total (2000 times 10 ms) before giving up, so a hook that never
    // runs fails the test instead of hanging it.
    for (int attempt = 0; attempt < 2000 && !std::filesystem::exists(waiting); ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(std::filesystem::exists(waiting));
    std::filesystem::copy_file(test::data_file("panels/two_tables_higher_matches.exe"), session.source(),
                               std::filesystem::copy_options::overwrite_existing);
    // Created only once the copy is complete; released earlier, the service could still stage the
    // old bytes, or half of the new ones.
    test::write_file(go, "");
    const auto result = service->finish();
    const json response = response_of(result);
    EXPECT_EQ(result.exit_status, 3);
    EXPECT_EQ(response["code"], "source_changed");
    EXPECT_EQ(response["message"], "The source panel changed while launch preparation was in progress.");
    EXPECT_EQ(response["data"], nullptr);
    // The confirmed digest was right for the bytes inspected first, but a decision may only be
    // saved once the staged bytes have proved to be the same.
    EXPECT_FALSE(std::filesystem::exists(session.layout().trust_store()));
}

// Names that inspection accepts but a record cannot hold as they are: the
// record gets a cleaned name and the panel is trusted all the same.
TEST(PrepareProcess, PanelsWithUnusualNamesCanBeTrusted) {
    // Each stray byte is shown as U+FFFD, three bytes: 100 of them outgrow the record.
    std::string replaced;
    // The 100 stray bytes would become 300 bytes. The expected name holds 85 replacements, 255
    // bytes, so the cut falls between whole characters and the extension is lost with the rest.
    for (int i = 0; i < 85; ++i) replaced += "\xEF\xBF\xBD";
    struct Case {
        const char* what;
        std::string file_name;
        std::string record_name;
    };
    const Case cases[] = {
        {"tab", "Den\tPanel.exe", "Den\xEF\xBF\xBDPanel.exe"},
        {"long non-ASCII", std::string(100, '\xff') + ".exe", replaced},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both cases use the same bytes and so the same digest. In a shared session the second
        // panel would already be trusted, and its name would never be recorded.
        ServiceSession session;
        const auto source = session.source().parent_path() / c.file_name;
        // The file name is not part of the digest, so the copy is confirmed with the digest of the
        // original.
        std::filesystem::copy_file(session.source(), source);
        const auto result = session.run({"prepare", source.string(), "--trust", std::string(valid_panel_sha256)});
        ASSERT_EQ(result.exit_status, 0) << result.out;
        auto store = load_trust_store(session.layout().trust_store());
        ASSERT_TRUE(store);
        ASSERT_EQ(store->records.size(), 1u);
        EXPECT_EQ(store->records[0].display_name, c.record_name);
    }
}

// Several confirmations of different panels at once: each run that answers ok
// has its decision in the store afterwards.
TEST(PrepareProcess, ConcurrentConfirmationsAreAllKept) {
    ServiceSession session;
    session.prepare_trusted();  // the prefix exists: the runs below stage and confirm only
    const std::string original = test::read_file(session.source());
    std::vector<std::pair<std::filesystem::path, std::string>> panels;
    // Appending one to four bytes gives four different digests, so no run can find its panel
    // already trusted or share a staged copy with another.
    for (int i = 1; i <= 4; ++i) {
        // Bytes after the image change the digest, not the identity.
        const std::string bytes = original + std::string(static_cast<std::size_t>(i), 'x');
        const auto path = session.source().parent_path() / ("copy" + std::to_string(i) + ".exe");
        test::write_file(path, bytes);
        panels.emplace_back(path, sha256_hex(bytes));
    }
    // All runs are started before any is waited for; finishing each one inside the loop would run
    // them one after another and test nothing about concurrency.
    std::vector<std::unique_ptr<test::BackgroundProcess>> runs;
    for (const auto& [path, digest] : panels)
        runs.push_back(session.start({"prepare", path.string(), "--trust", digest}));
    for (auto& run : runs) {
        const auto result = run->finish();
        EXPECT_EQ(result.exit_status, 0) << result.out;
    }
    auto store = load_trust_store(session.layout().trust_store());
    ASSERT_TRUE(store);
    // One more than the panels made here: the session's own panel was trusted beforehand. A run
    // that saved a store it had read before another run's save would drop that record, and the
    // count would fall short.
    EXPECT_EQ(store->records.size(), panels.size() + 1);
    EXPECT_NE(store->get(valid_panel_sha256), nullptr);
    for (const auto& [path, digest] : panels) EXPECT_NE(store->get(digest), nullptr) << path;
}

// prepare killed at many points of its run, staging included: the staged
// copy is either absent or complete, and the next prepare always succeeds
// and leaves nothing but the copy in the digest folder.
TEST(PrepareProcess, AKilledStagingNeverBlocksTheNextPrepare) {
    ServiceSession session;
    session.prepare_trusted();  // the prefix exists: the kills land in inspection and staging
    // An 8 MiB panel, so that writing and flushing the copy takes a while.
    const auto source = session.source().parent_path() / "large.exe";
    std::string bytes = test::read_file(session.source());
    // Grows the panel to 8,388,608 bytes by padding after the image, which leaves the identity
    // intact and changes only the digest.
    bytes.resize(8u << 20, '\x5a');
    test::write_file(source, bytes);
    const std::string digest = sha256_hex(bytes);
    const auto staged = session.layout().staged_panel(digest);
    const auto folder = staged.parent_path();
    const std::vector<std::string> prepare{"prepare", source.string(), "--trust", digest};

    // One undisturbed run measures how long a prepare takes. It sets the upper bound for the
    // random delays, so the kills spread over the whole run on slow and fast machines alike.
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(session.run(prepare).exit_status, 0);
    const auto whole_run = std::chrono::steady_clock::now() - started;
    const unsigned seed = std::random_device{}();
    // A failure message names the seed, from which the same series of delays can be drawn again.
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::uniform_int_distribution<std::int64_t> delay_us(
        0, std::chrono::duration_cast<std::chrono::microseconds>(whole_run).count());

    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // With the staged copy gone, every round has to write it anew; otherwise the kill would
        // meet a run with nothing left to stage. The trust from the first run stays.
        std::filesystem::remove(staged);
        auto run = session.start(prepare);
        std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
        // Rounds 0, 2 and 4 use SIGKILL, which gives the process no chance to clean up; rounds 1,
        // 3 and 5 use SIGTERM, which it may handle.
        run->send(round % 2 == 0 ? SIGKILL : SIGTERM);
        run->finish();
        // Either outcome is allowed, as the kill may land before or after the copy gets its final
        // name. What must not be found under that name is a partial file, hence the check of size
        // and digest.
        if (std::filesystem::exists(std::filesystem::symlink_status(staged))) {
            EXPECT_EQ(std::filesystem::file_size(staged), bytes.size());
            EXPECT_EQ(sha256_hex(test::read_file(staged)), digest);
        }

        const auto next = session.run(prepare);
        ASSERT_EQ(next.exit_status, 0) << next.out;
        EXPECT_EQ(sha256_hex(test::read_file(staged)), digest);
        EXPECT_EQ(std::filesystem::status(staged).permissions(), std::filesystem::perms::owner_read);
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            names.push_back(entry.path().filename().string());
        }
        // A temporary file left by the killed run would appear here as a second name, so the next
        // prepare has to clear it as well as succeed.
        EXPECT_EQ(names, std::vector<std::string>{"panel.exe"});
    }
}

}  // namespace
}  // namespace kst
