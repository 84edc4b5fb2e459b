/*
 * Exercises the bridge, the set of calls through which the application inspects panels, records
 * trust, lists recent panels and redacts diagnostics. Each call answers with one BridgeResponse,
 * and the tests check both the members it fills in and those it must leave empty. Trust tests
 * share a fixture with a temporary folder, a store path and a copy of an acceptable panel; state
 * passes from call to call only through the store file. Refusals go through one helper, which also
 * checks that no result comes with the error, and several tests confirm that a refused call left
 * the disk as it was.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "kst/bridge.hpp"
#include "kst/diagnostics.hpp"
#include "kst/error.hpp"
#include "kst/trust.hpp"
#include "test_support.hpp"

namespace kst {
namespace {

using test::read_file;
using test::TempDir;
using test::write_file;

// The digest of panels/valid.exe, which the inspection test expects back. Changing that sample
// file means changing this value too.
constexpr std::string_view valid_digest = "5ec8a7481345bf1d697058955d147d9cc0d9aecb80583a21ffdb799cec782a81";
// A well-formed digest that does not belong to valid.exe, for questions and requests that must not
// match it.
constexpr std::string_view other_digest = "41c8fac1b8f2ef33087f8603eed830edc8881b5ce35738aba18d9804967a32f6";
// Trust is stored and asked for under a policy version as well as a digest, and both must match
// exactly.
constexpr std::string_view policy = "rti-virtual-panel-v1";

std::string panel(std::string_view name) { return test::data_file("panels/" + std::string(name)).string(); }

// The values go in by position, so this order has to follow the member order of
// BridgePanelVersion, which differs from a plain copy of the source struct.
BridgePanelVersion rti_version() {
    const PanelVersionMetadata version = test::test_panel_version();
    return {version.company_name, version.file_description, version.internal_name, version.original_filename,
            version.product_name, version.product_version,  version.file_version};
}

// A refusal carries a code and a message but none of the optional results, so a caller cannot take
// a leftover value for an answer. The checks are EXPECTs, so one run reports every member that is
// wrong.
void expect_failure(const BridgeResponse& response, std::string_view code, std::string_view message) {
    EXPECT_EQ(response.schema, "harlune.kestrune.bridge.v1");
    EXPECT_FALSE(response.ok);
    EXPECT_EQ(response.code, code);
    EXPECT_EQ(response.message, message);
    EXPECT_FALSE(response.inspection);
    EXPECT_FALSE(response.trusted);
    EXPECT_TRUE(response.recent.empty());
    EXPECT_FALSE(response.redacted_text);
}

// What each operation fills in is the contract the application reads: the
// schema always, a message where a person is told something, and of the
// optional members only those of its own operation.
TEST(BridgeResponses, CarryTheContractSchemaAndNothingElse) {
    TempDir dir;
    const std::string store = (dir / "trusted-panels.json").string();
    const std::string source = (dir / "Den.exe").string();
    std::filesystem::copy_file(panel("valid.exe"), source);
    // A lone opening brace is a file that exists but cannot be parsed, unlike the store above,
    // which does not exist yet.
    write_file(dir / "not-a-store.json", "{");

    struct Case {
        const char* what;
        // Filled in while the array is being built, so all the operations have run before the loop
        // looks at the first response.
        BridgeResponse response;
        bool ok;
        std::string_view code;
        // These flags say whether a member is filled in, not what it holds. The "is trusted" row
        // has trusted set to true although the answer is no: the optional is present and contains
        // false.
        bool message, inspection, trusted, recent, redacted;
    };
    // Braced lists are evaluated in order: the store is asked, then written.
    const Case cases[] = {
        {"inspect", bridge_inspect_panel(source), true, "panel_accepted", true, true, false, false, false},
        {"inspect refused", bridge_inspect_panel(panel("console.exe")), false, "unsupported_subsystem", true, false,
         false, false, false},
        {"is trusted", bridge_is_panel_trusted(store, valid_digest, policy), true, "trust_required", false, false, true,
         false, false},
        {"trust", bridge_trust_panel(source, valid_digest, store, 1), true, "panel_trusted", true, true, true, false,
         false},
        {"trust refused", bridge_trust_panel(source, other_digest, store, 2), false, "source_changed", true, false,
         false, false, false},
        {"recent", bridge_recent_trusted_panels(store, 5), true, "recent_panels_loaded", false, false, false, true,
         false},
        {"store refused", bridge_recent_trusted_panels((dir / "not-a-store.json").string(), 5), false,
         "invalid_trust_store", true, false, false, false, false},
        {"redact", bridge_redact_diagnostic("Wine started.", std::nullopt), true, "diagnostic_redacted", false, false,
         false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const BridgeResponse& response = c.response;
        EXPECT_EQ(response.schema, "harlune.kestrune.bridge.v1");
        EXPECT_EQ(response.ok, c.ok);
        EXPECT_EQ(response.code, c.code);
        EXPECT_EQ(!response.message.empty(), c.message);
        EXPECT_EQ(response.inspection.has_value(), c.inspection);
        EXPECT_EQ(response.trusted.has_value(), c.trusted);
        EXPECT_EQ(!response.recent.empty(), c.recent);
        EXPECT_EQ(response.redacted_text.has_value(), c.redacted);
    }
}

// 77 and -3 are not declared values, one too high and one negative, so the lookup must cope with
// numbers off either end and still return a text.
TEST(BridgeCodeString, UsesTheCatalogueTextAndFallsBackForUndeclaredValues) {
    EXPECT_EQ(code_string(LauncherErrorCode::invalid_trust_store), "invalid_trust_store");
    EXPECT_EQ(code_string(InspectionErrorCode::read_failed), "read_failed");
    EXPECT_EQ(code_string(static_cast<LauncherErrorCode>(77)), "core_failed");
    EXPECT_EQ(code_string(static_cast<InspectionErrorCode>(-3)), "core_failed");
}

TEST(BridgeProductInfo, NamesTheProductAndContract) {
    const BridgeProductInfo info = bridge_product_info();
    EXPECT_EQ(info.name, "Kestrune");
    // The version is spelled out here, so raising it in the product means changing this line as
    // well.
    EXPECT_EQ(info.version, "1.0.1");
    EXPECT_EQ(info.bridge_schema, "harlune.kestrune.bridge.v1");
}

// Redaction has no failing case: odd bytes, empty text and very long text all come back with ok
// set. What varies is the text, so each case lists fragments that must survive and fragments that
// must be gone.
TEST(BridgeRedact, AlwaysSucceedsWithTheFilteredText) {
    constexpr std::string_view replacement = "\xEF\xBF\xBD";  // U+FFFD
    struct Case {
        std::string input;
        // Empty when no home folder is given. The first two cases share one input to show that the
        // user name and the file name are removed either way.
        std::optional<std::string_view> home;
        std::vector<std::string_view> kept;     // must come through
        std::vector<std::string_view> removed;  // must not
    };
    const std::string opened = "Opened /home/dealer/panels/Den.exe from 192.168.1.20";
    // Long enough to test the output limit: the result must fit within it and still hold some of
    // the text.
    const std::string long_text(100000, 'x');
    // The last case passes its length, 14, because a plain literal would end at the NUL: three
    // letters, the NUL, three letters, the byte FF, a space and five letters. FF is not valid
    // UTF-8, so the result must contain U+FFFD and no FF.
    const Case cases[] = {
        {opened, "/home/dealer", {"Opened ", " from "}, {"dealer", "panels", "Den.exe", "192.168.1.20"}},
        {opened, std::nullopt, {"Opened ", " from "}, {"dealer", "Den.exe", "192.168.1.20"}},
        {"Wine started the panel.", std::nullopt, {"Wine started the panel."}, {}},
        {"", std::nullopt, {}, {}},
        {long_text, std::nullopt, {"xxxxxxxx"}, {}},
        {std::string("nul\0and\xff bytes", 14), "/", {"nul", "bytes", replacement}, {"\xff"}},
    };
    for (const Case& c : cases) {
        // The trace is cut to 60 bytes so that the case of 100000 letters does not flood a failure
        // report.
        SCOPED_TRACE(c.input.substr(0, 60));
        const BridgeResponse response = bridge_redact_diagnostic(c.input, c.home);
        EXPECT_TRUE(response.ok);
        EXPECT_EQ(response.code, "diagnostic_redacted");
        ASSERT_TRUE(response.redacted_text);
        const std::string& text = *response.redacted_text;
        // size() counts bytes, so a replacement character, which takes three of them, counts as
        // three towards the limit.
        EXPECT_LE(text.size(), redaction_output_char_limit);
        // Works both ways: empty input gives empty text, and input that is not empty may not be
        // filtered down to nothing.
        EXPECT_EQ(text.empty(), c.input.empty());
        for (std::string_view kept : c.kept) EXPECT_NE(text.find(kept), std::string::npos) << kept;
        for (std::string_view removed : c.removed) EXPECT_EQ(text.find(removed), std::string::npos) << removed;
    }
}

TEST(BridgeInspect, AcceptedPanelCarriesItsWholeIdentity) {
    const BridgeResponse response = bridge_inspect_panel(panel("valid.exe"));
    EXPECT_TRUE(response.ok);
    EXPECT_EQ(response.code, "panel_accepted");
    EXPECT_EQ(response.message, "The executable matches the RTI Virtual Panel identity policy.");
    ASSERT_TRUE(response.inspection);
    const BridgeInspection expected{"valid.exe",   82432,         std::string(valid_digest), "i386",
                                    "windows_gui", rti_version(), std::string(policy)};
    // Comparing the whole struct checks all its members at once, including the display name, which
    // is the file name without its folders.
    EXPECT_EQ(*response.inspection, expected);
    EXPECT_FALSE(response.trusted);
    EXPECT_TRUE(response.recent.empty());
    EXPECT_FALSE(response.redacted_text);
}

TEST(BridgeInspect, RefusalsCarryTheInspectionCodeAndMessage) {
    TempDir dir;
    // Up to the NUL this is the path of an acceptable panel. Code that passed it on as a C string
    // would open that file and accept it, so the expected answer is read_failed.
    const std::string with_nul = panel("valid.exe") + std::string(1, '\0') + "ignored";
    struct Case {
        std::string path;
        std::string_view code;
        std::string_view message;
    };
    for (const Case& c : {Case{(dir / "missing.exe").string(), "read_failed", msg::read_not_inspected},
                          Case{with_nul, "read_failed", msg::read_not_inspected},
                          Case{panel("console.exe"), "unsupported_subsystem", msg::unsupported_subsystem},
                          Case{panel("win64.exe"), "unsupported_machine", msg::unsupported_machine},
                          Case{panel("README.md"), "invalid_extension", msg::invalid_extension}}) {
        // A failed check inside expect_failure is reported at the helper's own line, so the trace
        // is what tells which path was being inspected.
        SCOPED_TRACE(c.path);
        expect_failure(bridge_inspect_panel(c.path), c.code, c.message);
    }
}

// GoogleTest builds a new fixture for each test, so no test sees a store or a panel file left by
// another.
class BridgeTrust : public ::testing::Test {
protected:
    // Must stay the first member: the two paths below are built from it, and members are
    // initialised in the order they are declared.
    TempDir dir;
    // The trust folder does not exist at the start, so the first successful trust call has to
    // create it along with the store.
    std::string store = (dir / "trust" / "trusted-panels.json").string();
    // Named differently from the sample it is copied from, so a test can tell that the display
    // name comes from the path given.
    std::string source = (dir / "Living Room.exe").string();

    // Works on a copy because one test overwrites the panel, which must not touch the shared
    // sample.
    void SetUp() override { std::filesystem::copy_file(panel("valid.exe"), source); }

    // "Not trusted" is an answer and not an error: ok is true in both cases, and only the code and
    // the value inside trusted differ.
    void expect_trusted(std::string_view sha256, std::string_view policy_version, bool trusted) {
        const BridgeResponse response = bridge_is_panel_trusted(store, sha256, policy_version);
        EXPECT_TRUE(response.ok);
        EXPECT_EQ(response.code, trusted ? "panel_trusted" : "trust_required");
        EXPECT_TRUE(response.message.empty());
        // Comparing with an optional means that a missing answer fails too, where a plain false
        // could have hidden it.
        EXPECT_EQ(response.trusted, std::optional<bool>(trusted));
        EXPECT_FALSE(response.inspection);
    }
};

TEST_F(BridgeTrust, MissingStoreMeansNotTrustedAndCreatesNothing) {
    expect_trusted(valid_digest, policy, false);
    // Asking only reads: not even the folder for the store may appear.
    EXPECT_FALSE(std::filesystem::exists(dir / "trust"));
}

TEST_F(BridgeTrust, RecordsTheExactDigestAndAnswersOnlyExactQuestions) {
    const BridgeResponse response = bridge_trust_panel(source, valid_digest, store, 1700000000);
    EXPECT_TRUE(response.ok);
    EXPECT_EQ(response.code, "panel_trusted");
    EXPECT_EQ(response.message, "The exact panel digest is now trusted on this computer.");
    EXPECT_EQ(response.trusted, std::optional<bool>(true));
    ASSERT_TRUE(response.inspection);
    EXPECT_EQ(response.inspection->display_name, "Living Room.exe");
    EXPECT_EQ(response.inspection->sha256, valid_digest);

    expect_trusted(valid_digest, policy, true);
    std::string upper(valid_digest);
    // The cast to unsigned char is needed because toupper() is undefined for negative values,
    // which a plain char can hold.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The same digest in capitals counts as a different one, since digests are compared as text.
    expect_trusted(upper, policy, false);
    // Trust does not carry over to another policy version, even for identical bytes.
    expect_trusted(valid_digest, "rti-virtual-panel-v2", false);
    expect_trusted(valid_digest, "RTI-virtual-panel-v1", false);
    expect_trusted(other_digest, policy, false);
    expect_trusted("", policy, false);

    // Reads the file through the core's own loader, so the record is checked as it was saved and
    // not as the bridge reports it.
    auto loaded = load_trust_store(store);
    ASSERT_TRUE(loaded);
    ASSERT_EQ(loaded->records.size(), 1u);
    EXPECT_EQ(loaded->records[0].display_name, "Living Room.exe");
    // The time is the one the caller passed in; the bridge does not put its own clock reading in
    // its place.
    EXPECT_EQ(loaded->records[0].trusted_at_unix_seconds, 1700000000u);
}

TEST_F(BridgeTrust, TrustingAgainKeepsOneRecordWithTheNewTime) {
    ASSERT_TRUE(bridge_trust_panel(source, valid_digest, store, 100).ok);
    // The second time is the earlier one on purpose. The expected 50 shows that the latest call
    // wins, where keeping the larger value would leave 100.
    ASSERT_TRUE(bridge_trust_panel(source, valid_digest, store, 50).ok);
    const BridgeResponse recent = bridge_recent_trusted_panels(store, 10);
    ASSERT_TRUE(recent.ok);
    ASSERT_EQ(recent.recent.size(), 1u);
    EXPECT_EQ(recent.recent[0].trusted_at_unix_seconds, 50u);
}

TEST_F(BridgeTrust, RefusalsLeaveTheStoreFileAsItWas) {
    ASSERT_TRUE(bridge_trust_panel(source, valid_digest, store, 1).ok);
    // The full text is kept so that the comparison at the end notices any change to the store, not
    // just a changed record.
    const std::string before = read_file(store);

    // The file changed since the user confirmed it.
    std::filesystem::copy_file(panel("two_tables_higher_matches.exe"), source,
                               std::filesystem::copy_options::overwrite_existing);
    // The digest is taken again from the file as it is now. It no longer equals the one the user
    // confirmed, so nothing may be recorded, although a record for that digest already exists.
    expect_failure(bridge_trust_panel(source, valid_digest, store, 2), "source_changed",
                   "The selected panel changed before trust could be recorded.");
    // The expected digest is compared byte for byte.
    std::string upper(other_digest);
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    expect_failure(bridge_trust_panel(source, upper, store, 2), "source_changed",
                   "The selected panel changed before trust could be recorded.");
    // The file is no longer an acceptable panel.
    expect_failure(bridge_trust_panel(panel("console.exe"), valid_digest, store, 2), "unsupported_subsystem",
                   msg::unsupported_subsystem);
    // A missing file fails as unreadable before any digest can be compared, so the code is
    // read_failed and not source_changed.
    expect_failure(bridge_trust_panel((dir / "gone.exe").string(), valid_digest, store, 2), "read_failed",
                   msg::read_not_inspected);
    // One comparison here covers the four refusals above, since a record written by any of them
    // would still show.
    EXPECT_EQ(read_file(store), before);
}

TEST_F(BridgeTrust, UnusableStoreFailsEveryStoreOperationWithItsCodeAndMessage) {
    // No trust call has succeeded yet to create this folder, and the broken stores below are
    // written into it directly.
    std::filesystem::create_directories(dir / "trust");
    struct Case {
        const char* what;
        std::string content;
        std::string_view code;
        std::string_view message;
    };
    const std::string link = (dir / "linked.json").string();
    // The link points at a file that does not exist, so a call that wrote through it would create
    // elsewhere.json, which is checked for afterwards.
    std::filesystem::create_symlink(dir / "elsewhere.json", link);
    for (const Case& c :
         {Case{"not JSON", "{", "invalid_trust_store", msg::trust_not_json},
          Case{"wrong schema", R"({"schema": "x", "records": []})", "invalid_trust_store", msg::trust_schema}}) {
        SCOPED_TRACE(c.what);
        write_file(store, c.content);
        expect_failure(bridge_is_panel_trusted(store, valid_digest, policy), c.code, c.message);
        expect_failure(bridge_trust_panel(source, valid_digest, store, 1), c.code, c.message);
        expect_failure(bridge_recent_trusted_panels(store, 20), c.code, c.message);
        // A store that cannot be read is left as it is; trusting a panel must not replace it with
        // a new one, which would lose the records in it.
        EXPECT_EQ(read_file(store), c.content);
    }
    expect_failure(bridge_is_panel_trusted(link, valid_digest, policy), "unsafe_state_path",
                   msg::trust_store_path_unsafe);
    expect_failure(bridge_trust_panel(source, valid_digest, link, 1), "unsafe_state_path",
                   msg::trust_store_path_unsafe);
    expect_failure(bridge_recent_trusted_panels(link, 20), "unsafe_state_path", msg::trust_store_path_unsafe);
    EXPECT_FALSE(std::filesystem::exists(dir / "elsewhere.json"));

    // A store path with a NUL byte names no file; it must not be cut short to
    // the valid store in front of it.
    write_file(store, R"({"schema": "harlune.kestrune.trust.v1", "records": []})");
    // The part before the NUL is the path of the empty but valid store just written, so a
    // shortened path would succeed and show up as a missing error.
    const std::string with_nul = store + std::string(1, '\0') + "x";
    expect_failure(bridge_is_panel_trusted(with_nul, valid_digest, policy), "state_io_failed", msg::state_io);
    expect_failure(bridge_trust_panel(source, valid_digest, with_nul, 1), "state_io_failed", msg::state_io);
    EXPECT_EQ(read_file(store), R"({"schema": "harlune.kestrune.trust.v1", "records": []})");
}

// Builds a store larger than the cap and saves it once through the core, then asks for more than
// the cap, a few, none, and a store that does not exist. The order must come from sorting, since
// the records are added oldest first.
TEST_F(BridgeTrust, RecentIsNewestFirstTiesByDigestCappedAtAHundred) {
    TrustStore trust_store;
    // 150 records, three per time value; trusted in an order unrelated to time.
    for (int i = 0; i < 150; ++i) {
        // Room for 64 hexadecimal digits and the closing NUL.
        char digest[65];
        // 37 and 150 share no factor, so the 150 digests are all different: i = 0, 1 and 2 give 0,
        // 37 and 74, and i = 5 gives 185 - 150 = 35. A repeated digest would mean fewer records
        // than the counts below expect.
        std::snprintf(digest, sizeof digest, "%064x", (i * 37) % 150);
        TrustRecord record;
        record.sha256 = digest;
        record.display_name = "panel-" + std::to_string(i) + ".exe";
        // Two version fields are left empty so that absent values also have to survive saving and
        // loading.
        record.version = PanelVersionMetadata{
            "Remote Technologies Inc.", "RTI Remote Emulator", "pcemu", "pcemu.exe", std::nullopt, "1.0", std::nullopt};
        record.policy_version = std::string(policy);
        // Whole-number division gives three records in a row the same time: i = 0 to 2 get 0, and
        // i = 147 to 149 get 49. These ties are what the digest order has to settle.
        record.trusted_at_unix_seconds = static_cast<std::uint64_t>(i / 3);
        ASSERT_TRUE(trust_store.trust(record));
    }
    ASSERT_TRUE(save_trust_store(store, trust_store));

    const BridgeResponse all = bridge_recent_trusted_panels(store, 500);
    ASSERT_TRUE(all.ok);
    EXPECT_EQ(all.code, "recent_panels_loaded");
    EXPECT_TRUE(all.message.empty());
    // 500 were asked for and 150 are stored, so only the cap can explain 100.
    ASSERT_EQ(all.recent.size(), 100u);
    for (std::size_t i = 1; i < all.recent.size(); ++i) {
        const auto& before = all.recent[i - 1];
        const auto& after = all.recent[i];
        // Neighbours must be strictly ordered, by falling time or by rising digest within one
        // time, so a record listed twice would fail as well.
        EXPECT_TRUE(before.trusted_at_unix_seconds > after.trusted_at_unix_seconds ||
                    (before.trusted_at_unix_seconds == after.trusted_at_unix_seconds && before.sha256 < after.sha256))
            << i;
    }
    EXPECT_EQ(all.recent.front().trusted_at_unix_seconds, 49u);
    EXPECT_EQ(all.recent.back().trusted_at_unix_seconds, 16u);  // 100 of 150: times 49 down to 16 (one of three)

    // Each entry is the stored record itself, field for field.
    const TrustRecord* stored = trust_store.get(all.recent.front().sha256);
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(all.recent.front().display_name, stored->display_name);
    EXPECT_EQ(all.recent.front().policy_version, stored->policy_version);
    EXPECT_EQ(all.recent.front().version,
              (BridgePanelVersion{"Remote Technologies Inc.", "RTI Remote Emulator", "pcemu", "pcemu.exe", std::nullopt,
                                  "1.0", std::nullopt}));

    const BridgeResponse three = bridge_recent_trusted_panels(store, 3);
    ASSERT_EQ(three.recent.size(), 3u);
    // A smaller limit must give the start of the longer list, which shows that sorting happens
    // before cutting.
    EXPECT_EQ(std::vector<BridgeTrustRecord>(all.recent.begin(), all.recent.begin() + 3), three.recent);

    // A limit of 0 means no entries, not "no limit", and is still a success.
    const BridgeResponse none = bridge_recent_trusted_panels(store, 0);
    EXPECT_TRUE(none.ok);
    EXPECT_EQ(none.code, "recent_panels_loaded");
    EXPECT_TRUE(none.recent.empty());

    // A missing store file reads as an empty store, so a first run shows an empty list and no
    // error.
    const BridgeResponse missing = bridge_recent_trusted_panels((dir / "none.json").string(), 20);
    EXPECT_TRUE(missing.ok);
    EXPECT_TRUE(missing.recent.empty());
}

}  // namespace
}  // namespace kst
