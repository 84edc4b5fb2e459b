/*
 * Exercises the trusted-panel store end to end: records are built in memory, written as JSON, read
 * back, and looked up by digest and policy version. Small builders make one valid record or one
 * JSON text, and each case then changes a detail, so a failure points at a single rule. Tests go
 * through the store's own operations when they want its rules applied, and fill the record list
 * directly when they need a state those operations would refuse. Refusals are checked twice: by
 * error code and message, and by what is left on disk, since a failed load or save must not alter
 * an existing file or leave temporaries behind.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <set>

#include "kst/trust.hpp"
#include "test_support.hpp"

namespace kst {
namespace {

using test::read_file;
using test::TempDir;
using test::write_file;

// Gives a 64-character lower-case digest that differs from its siblings in the first character
// alone, so that character decides both identity and sort order: '0' gives "0111…", which sorts
// before "a111…". Pass a lower-case hex digit, or records built from it stop being valid.
std::string digest_of(char first) {
    std::string digest(64, '1');
    digest[0] = first;
    return digest;
}

// The defaults pass validation, so a test that changes one field knows what caused a refusal. The
// digest is taken as given, which lets callers build a deliberately bad record, or pass "" when
// they need nothing but the version block.
TrustRecord record_for(std::string digest, std::uint64_t seconds = 1700000000) {
    TrustRecord record;
    record.sha256 = std::move(digest);
    record.display_name = "Living Room.exe";
    // Positional initialisation: the order is company, description, internal name, original
    // filename, product name, product version, file version. Product version is left unset so the
    // writer's handling of an absent optional is covered as well.
    record.version = PanelVersionMetadata{"RTI",        "Virtual Panel", "vpanel", "vpanel.exe", "Integration Designer",
                                          std::nullopt, "1.2.3"};
    record.policy_version = "rti-virtual-panel-v1";
    record.trusted_at_unix_seconds = seconds;
    return record;
}

// Compares the codes through their text form and the message exactly, so two failures that share a
// code, such as a bad schema and a duplicate digest, are still told apart.
void expect_error(const LauncherError& error, LauncherErrorCode code, std::string_view message) {
    EXPECT_EQ(error.code_text(), code_text(code));
    EXPECT_EQ(error.message(), message);
}

// Directory iteration order is unspecified, so the names are sorted before they are compared. Dot
// files are listed too, which is what lets the tests notice a leftover temporary. A missing
// directory throws instead of giving an empty list.
std::vector<std::string> directory_entries(const std::filesystem::path& directory) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// One record object as it may appear in a file; `extra` lands inside the
// record and `version` replaces the whole version object.
std::string record_json(std::string_view time = "1700000000", std::string_view extra = "",
                        std::string_view version = R"({"company_name": "RTI", "file_description": "Virtual Panel",
                            "internal_name": "vpanel", "original_filename": "vpanel.exe"})",
                        std::string_view digest = "") {
    // An empty digest argument means "use the default", so an empty sha256 value cannot be
    // produced through this helper.
    const std::string sha = digest.empty() ? digest_of('a') : std::string(digest);
    // The time is spliced in without quotes, so a caller can supply any JSON token: 1.5, -0 or a
    // quoted string. The extra text must bring its own leading comma, because it lands straight
    // after the time.
    return R"({"sha256": ")" + sha + R"(", "display_name": "Panel.exe", "version": )" + std::string(version) +
           R"(, "policy_version": "rti-virtual-panel-v1", "trusted_at_unix_seconds": )" + std::string(time) +
           std::string(extra) + "}";
}

// The records text goes between the brackets unchanged: "" gives an empty list, and several
// records need commas placed by the caller. The schema is quoted here, so a schema of another JSON
// type has to be written out by hand.
std::string store_json(std::string_view records, std::string_view schema = "harlune.kestrune.trust.v1") {
    return R"({"schema": ")" + std::string(schema) + R"(", "records": [)" + std::string(records) + "]}";
}

TEST(TrustStoreFormat, EmptyStoreIsFourExactLines) {
    TempDir dir;
    const auto path = dir / "trust" / "trusted-panels.json";
    // The "trust" directory does not exist yet, so this save also has to create the parent of the
    // file.
    ASSERT_TRUE(save_trust_store(path, TrustStore{}));
    EXPECT_EQ(read_file(path), "{\n  \"schema\": \"harlune.kestrune.trust.v1\",\n  \"records\": []\n}\n");
}

TEST(TrustStoreFormat, RecordIsWrittenPrettyInDeclarationOrder) {
    TrustStore store;
    ASSERT_TRUE(store.trust(record_for(digest_of('c'), 42)));
    auto text = serialize_trust_store(store);
    ASSERT_TRUE(text);
    // The layout is compared byte for byte, including two-space indentation, key order and the
    // final line feed. An unset optional is written as null, not left out. Any formatting change
    // therefore fails here even if the JSON means the same.
    const std::string expected =
        "{\n"
        "  \"schema\": \"harlune.kestrune.trust.v1\",\n"
        "  \"records\": [\n"
        "    {\n"
        "      \"sha256\": \"" +
        digest_of('c') +
        "\",\n"
        "      \"display_name\": \"Living Room.exe\",\n"
        "      \"version\": {\n"
        "        \"company_name\": \"RTI\",\n"
        "        \"file_description\": \"Virtual Panel\",\n"
        "        \"internal_name\": \"vpanel\",\n"
        "        \"original_filename\": \"vpanel.exe\",\n"
        "        \"product_name\": \"Integration Designer\",\n"
        "        \"product_version\": null,\n"
        "        \"file_version\": \"1.2.3\"\n"
        "      },\n"
        "      \"policy_version\": \"rti-virtual-panel-v1\",\n"
        "      \"trusted_at_unix_seconds\": 42\n"
        "    }\n"
        "  ]\n"
        "}\n";
    EXPECT_EQ(*text, expected);
}

TEST(TrustStoreFile, MissingFileIsTheEmptyStoreAndIsNotCreated) {
    TempDir dir;
    const auto path = dir / "trust" / "trusted-panels.json";
    auto store = load_trust_store(path);
    ASSERT_TRUE(store);
    EXPECT_EQ(store->schema, "harlune.kestrune.trust.v1");
    EXPECT_TRUE(store->records.empty());
    // Loading must stay free of side effects: neither the file nor its parent directory may appear
    // just because someone asked for the store.
    EXPECT_FALSE(std::filesystem::exists(dir / "trust"));
}

TEST(TrustStoreFile, SaveAndLoadRoundTripWithPrivateModesAndNoLeftovers) {
    TempDir dir;
    const auto trust_dir = dir / "state" / "trust";
    const auto path = trust_dir / "trusted-panels.json";
    TrustStore store;
    // The largest 64-bit time shows that the number is carried as an unsigned integer. Passing
    // through a double would round it, and a signed type could not hold it.
    TrustRecord unusual = record_for(digest_of('b'), UINT64_MAX);
    unusual.display_name = "Küche \"Ost\" \\ 面板.exe";
    // Tab and line feed are refused in a display name but allowed in version metadata, so here
    // they have to survive JSON escaping in both directions.
    unusual.version.company_name = "tab\tand\nnewline in unchecked metadata";
    unusual.version.product_name.reset();
    ASSERT_TRUE(store.trust(unusual));
    ASSERT_TRUE(store.trust(record_for(digest_of('0'))));
    ASSERT_TRUE(save_trust_store(path, store));

    auto loaded = load_trust_store(path);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(*loaded, store);
    EXPECT_EQ(directory_entries(trust_dir), std::vector<std::string>{"trusted-panels.json"});
    struct stat status {};
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    // The mask keeps the permission, set-id and sticky bits and drops the file type, so the
    // comparison demands exactly 0600: owner read and write, nothing for group or others. The
    // directory below needs the owner's execute bit as well to be entered, hence 0700.
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    ASSERT_EQ(::stat(trust_dir.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0700u);
    const std::string text = read_file(path);
    ASSERT_GE(text.size(), 2u);
    EXPECT_EQ(text.substr(text.size() - 2), "}\n");
}

TEST(TrustStoreOperations, TrustSortsReplacesAndRevokes) {
    TempDir dir;
    const auto path = dir / "trusted-panels.json";
    TrustStore store;
    // Added in the order f, 0, a, which is neither ascending nor descending, so the order found in
    // the file must come from sorting.
    for (char first : {'f', '0', 'a'}) ASSERT_TRUE(store.trust(record_for(digest_of(first), 10)));
    ASSERT_TRUE(save_trust_store(path, store));
    const std::string text = read_file(path);
    const auto at_0 = text.find(digest_of('0'));
    const auto at_a = text.find(digest_of('a'));
    const auto at_f = text.find(digest_of('f'));
    // Checking the last position is enough. npos is the largest value of its type, so once at_f is
    // a real offset, the two comparisons below can hold only if the other digests were found too.
    ASSERT_NE(at_f, std::string::npos);
    EXPECT_LT(at_0, at_a);
    EXPECT_LT(at_a, at_f);

    // Trusting a digest that is already present replaces the whole record: the count stays at
    // three, and both the new name and the new time must be returned.
    TrustRecord again = record_for(digest_of('a'), 99);
    again.display_name = "Renamed.exe";
    ASSERT_TRUE(store.trust(again));
    ASSERT_EQ(store.records.size(), 3u);
    ASSERT_NE(store.get(digest_of('a')), nullptr);
    EXPECT_EQ(*store.get(digest_of('a')), again);
    EXPECT_EQ(store.get(std::string(64, 'A')), nullptr);

    TrustRecord invalid = record_for("not-a-digest");
    // The copy proves that a refused record leaves the store as it was, with no partial insertion
    // to undo.
    const TrustStore before = store;
    auto refused = store.trust(invalid);
    ASSERT_FALSE(refused);
    expect_error(refused.error(), LauncherErrorCode::invalid_trust_store, msg::trust_invalid_record);
    EXPECT_EQ(store, before);

    // A loaded store may hold a digest twice; revoke removes every copy.
    store.records.push_back(record_for(digest_of('0'), 5));
    // Four records are present at this point: 0, a, f and the second 0. Removing both copies
    // leaves two; stopping at the first match would leave the digest still trusted.
    store.revoke(digest_of('0'));
    EXPECT_EQ(store.get(digest_of('0')), nullptr);
    EXPECT_EQ(store.records.size(), 2u);

    // The digest, name, version and policy come from the inspection, while the time is the
    // caller's argument, so the result does not depend on the clock.
    const auto record =
        TrustRecord::from_inspection(PanelInspection{"Den.exe", 70000, digest_of('d'), PanelArchitecture::i386,
                                                     "windows_gui", record_for("").version, "rti-virtual-panel-v1"},
                                     123);
    EXPECT_EQ(record.sha256, digest_of('d'));
    EXPECT_EQ(record.display_name, "Den.exe");
    EXPECT_EQ(record.version, record_for("").version);
    EXPECT_EQ(record.policy_version, "rti-virtual-panel-v1");
    EXPECT_EQ(record.trusted_at_unix_seconds, 123u);
}

// The one trust rule both the service and the application's bridge ask:
// the exact digest, byte for byte, under the same policy version.
TEST(TrustStoreOperations, TrustsOnlyTheExactDigestUnderItsPolicy) {
    TrustStore store;
    ASSERT_TRUE(store.trust(record_for(digest_of('a'))));
    struct Case {
        std::string sha256;
        std::string policy_version;
        bool trusted;
    };
    // The first row is the match, and each later row departs from it in one respect: another
    // policy, an empty policy, another digest, one letter in upper case, a 63-character prefix, or
    // a trailing space. None may be normalised into a match.
    const Case cases[] = {
        {digest_of('a'), "rti-virtual-panel-v1", true},
        {digest_of('a'), "rti-virtual-panel-v2", false},
        {digest_of('a'), "", false},
        {digest_of('b'), "rti-virtual-panel-v1", false},
        {"A" + digest_of('a').substr(1), "rti-virtual-panel-v1", false},
        {digest_of('a').substr(0, 63), "rti-virtual-panel-v1", false},
        {digest_of('a') + " ", "rti-virtual-panel-v1", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(store.trusts(c.sha256, c.policy_version), c.trusted) << c.sha256 << " " << c.policy_version;
    }
    EXPECT_FALSE(TrustStore{}.trusts(digest_of('a'), "rti-virtual-panel-v1"));
}

// Every name inspection can produce becomes a record name that validates.
TEST(TrustStoreValidation, DisplayNamesBecomeValidRecordNames) {
    // These three bytes are U+FFFD in UTF-8. A replacement can therefore make a name longer than
    // its input, which matters for the 255-byte limit.
    const std::string replacement = "\xEF\xBF\xBD";
    struct Case {
        const char* what;
        std::string name;
        std::string expected;
    };
    // Replacement works per character, not per byte: the two bytes of U+0085 become one mark,
    // while line feed and DEL become two. The limit counts bytes but must not split a character:
    // 254 letters plus a two-byte one make 256, and cutting at 255 would leave half of it, so the
    // result stops at 254.
    const Case cases[] = {
        {"plain name", "Den.exe", "Den.exe"},
        {"tab", "a\tb.exe", "a" + replacement + "b.exe"},
        {"line feed and DEL", "a\n\x7f.exe", "a" + replacement + replacement + ".exe"},
        {"C1 control U+0085", "a\xc2\x85.exe", "a" + replacement + ".exe"},
        {"no-break space kept", "a\xc2\xa0.exe", "a\xc2\xa0.exe"},
        {"stray byte", "a\xff.exe", "a" + replacement + ".exe"},
        {"255 bytes kept", std::string(255, 'n'), std::string(255, 'n')},
        {"cut to 255 bytes", std::string(300, 'n'), std::string(255, 'n')},
        {"cut before a split letter", std::string(254, 'n') + "\xc3\xa9", std::string(254, 'n')},
        {"long non-ASCII name",
         [] {
             std::string name;
             for (int i = 0; i < 200; ++i) name += "\xe9\x9d\xa2";  // three bytes each
             return name + ".exe";
         }(),
         [] {
             std::string name;
             // The input is 200 × 3 + 4 = 604 bytes. Exactly 85 three-byte characters fit, since
             // 85 × 3 = 255, so nothing has to be dropped to reach a character boundary.
             for (int i = 0; i < 85; ++i) name += "\xe9\x9d\xa2";
             return name;
         }()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = record_display_name(c.name);
        EXPECT_EQ(name, c.expected);
        // Runs the same raw name through the inspection path, so the conversion cannot be skipped
        // there, and then confirms that the converted name satisfies the validator's own rules.
        const TrustRecord record =
            TrustRecord::from_inspection(PanelInspection{c.name, 70000, digest_of('e'), PanelArchitecture::i386,
                                                         "windows_gui", record_for("").version, "rti-virtual-panel-v1"},
                                         1);
        EXPECT_EQ(record.display_name, c.expected);
        EXPECT_TRUE(validate_record(record).has_value());
    }
}

TEST(TrustStoreValidation, RecordRules) {
    struct Case {
        const char* what;
        // A plain function pointer, so the lambdas in the table must not capture anything.
        void (*change)(TrustRecord&);
        bool valid;
    };
    // Name length is measured in bytes: 254 letters plus "é" is 255 characters but 256 bytes, and
    // is refused. The malformed UTF-8 rows cover a sequence cut short (E2 82), NUL encoded in two
    // bytes (C0 80) and the surrogate U+D800 (ED A0 80). Policy text may be 1 to 80 bytes. The
    // last row shows that version metadata has no such limits.
    const Case cases[] = {
        {"upper-case digest", [](TrustRecord& r) { r.sha256[5] = 'A'; }, false},
        {"short digest", [](TrustRecord& r) { r.sha256.pop_back(); }, false},
        {"empty name", [](TrustRecord& r) { r.display_name.clear(); }, false},
        {"256-byte name", [](TrustRecord& r) { r.display_name = std::string(256, 'n'); }, false},
        {"255-byte name", [](TrustRecord& r) { r.display_name = std::string(255, 'n'); }, true},
        {"254 bytes + 2-byte letter", [](TrustRecord& r) { r.display_name = std::string(254, 'n') + "é"; }, false},
        {"tab in name", [](TrustRecord& r) { r.display_name = "a\tb.exe"; }, false},
        {"DEL in name", [](TrustRecord& r) { r.display_name = "a\x7f.exe"; }, false},
        {"U+0085 in name", [](TrustRecord& r) { r.display_name = "a\xc2\x85.exe"; }, false},
        {"U+00A0 in name", [](TrustRecord& r) { r.display_name = "a\xc2\xa0.exe"; }, true},
        {"invalid UTF-8 in name", [](TrustRecord& r) { r.display_name = "a\xff.exe"; }, false},
        {"truncated UTF-8 in name", [](TrustRecord& r) { r.display_name = "a\xe2\x82"; }, false},
        {"overlong NUL in name", [](TrustRecord& r) { r.display_name = "a\xc0\x80"; }, false},
        {"surrogate in name", [](TrustRecord& r) { r.display_name = "a\xed\xa0\x80"; }, false},
        {"80-byte policy", [](TrustRecord& r) { r.policy_version = std::string(80, 'p'); }, true},
        {"81-byte policy", [](TrustRecord& r) { r.policy_version = std::string(81, 'p'); }, false},
        {"empty policy", [](TrustRecord& r) { r.policy_version.clear(); }, false},
        {"newline in policy", [](TrustRecord& r) { r.policy_version = "v1\n"; }, false},
        {"unchecked metadata", [](TrustRecord& r) { r.version.company_name = std::string(300, '\x01'); }, true},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TrustRecord record = record_for(digest_of('e'));
        c.change(record);
        EXPECT_EQ(validate_record(record).has_value(), c.valid);

        // The same rule holds for a whole store, on save and on load.
        TrustStore store;
        // The list is assigned directly because trust() would reject the invalid record before
        // save ever saw it. The first record is valid and has a different digest, so the outcome
        // depends on the second one alone.
        store.records = {record_for(digest_of('1')), record};
        auto saved = save_trust_store(dir / "direct.json", store);
        EXPECT_EQ(saved.has_value(), c.valid);
        if (!c.valid) {
            expect_error(saved.error(), LauncherErrorCode::invalid_trust_store, msg::trust_invalid_record);
        }
    }
}

TEST(TrustStoreValidation, SchemaAndDuplicates) {
    TrustStore store;
    // Differs from the accepted name by one capital letter, so the comparison has to be
    // case-sensitive.
    store.schema = "harlune.kestrune.Trust.v1";
    auto schema = store.validate();
    ASSERT_FALSE(schema);
    expect_error(schema.error(), LauncherErrorCode::invalid_trust_store, msg::trust_schema);

    TrustStore duplicate;
    // The equal digests are not neighbours and carry different times, so the check must look
    // beyond adjacent records and compare the digest, not the whole record.
    duplicate.records = {record_for(digest_of('2'), 1), record_for(digest_of('3')), record_for(digest_of('2'), 2)};
    auto twice = duplicate.validate();
    ASSERT_FALSE(twice);
    expect_error(twice.error(), LauncherErrorCode::invalid_trust_store, msg::trust_duplicate);

    // An invalid record before the duplicate reports the record.
    duplicate.records.insert(duplicate.records.begin(), record_for("x"));
    expect_error(duplicate.validate().error(), LauncherErrorCode::invalid_trust_store, msg::trust_invalid_record);
}

// Files that are refused by load: the code and message, and the file is left
// exactly as it was.
TEST(TrustStoreLoad, HostileContentIsRefusedAndLeftUntouched) {
    // 5000 nested arrays, correctly closed, so depth is the one thing wrong with them. The loader
    // has to answer with an ordinary error instead of exhausting the stack.
    std::string deep;
    for (int i = 0; i < 5000; ++i) deep += "[";
    for (int i = 0; i < 5000; ++i) deep += "]";
    const std::string dup_in_version = R"({"company_name": "RTI", "file_description": "d", "internal_name": "i",
        "original_filename": "o", "product_name": "a", "product_name": "b"})";
    // Here the repeated key sits inside "x", which the record does not use. Duplicates are refused
    // even in parts that would otherwise be ignored.
    const std::string nested_dup = R"({"company_name": "RTI", "file_description": "d", "internal_name": "i",
        "original_filename": "o", "x": {"k": 1, "k": 2}})";

    struct Case {
        const char* what;
        std::string text;
        std::string_view message;
    };
    // Most rows break the JSON or its types and give the same message; the last three are
    // well-formed and fail on schema, record rules or duplicates. The time must be a plain
    // unsigned integer, so 1.0, 1e3 and -0 are refused although their values are whole numbers.
    // 18446744073709551616 is 2^64, one more than fits. The truncated row ends after 30 bytes,
    // inside the schema text.
    const std::vector<Case> cases = {
        {"missing time",
         store_json(R"({"sha256": ")" + digest_of('a') +
                    R"(", "display_name": "P.exe", "version": {"company_name": "RTI",
            "file_description": "d", "internal_name": "i", "original_filename": "o"},
            "policy_version": "rti-virtual-panel-v1"})"),
         msg::trust_not_json},
        {"time as text", store_json(record_json("\"1700000000\"")), msg::trust_not_json},
        {"negative time", store_json(record_json("-1")), msg::trust_not_json},
        {"negative zero time", store_json(record_json("-0")), msg::trust_not_json},
        {"fractional time", store_json(record_json("1.5")), msg::trust_not_json},
        {"integral float time", store_json(record_json("1.0")), msg::trust_not_json},
        {"exponent time", store_json(record_json("1e3")), msg::trust_not_json},
        {"time beyond 64 bits", store_json(record_json("18446744073709551616")), msg::trust_not_json},
        {"duplicate key in version", store_json(record_json("1", "", dup_in_version)), msg::trust_not_json},
        {"duplicate key deep in version", store_json(record_json("1", "", nested_dup)), msg::trust_not_json},
        {"duplicate key in record", store_json(record_json("1", R"(, "display_name": "Other.exe")")),
         msg::trust_not_json},
        {"duplicate top-level key", R"({"schema": "harlune.kestrune.trust.v1", "records": [], "records": []})",
         msg::trust_not_json},
        {"version missing a required key", store_json(record_json("1", "", R"({"company_name": "RTI"})")),
         msg::trust_not_json},
        {"version of wrong type", store_json(record_json("1", "", "[]")), msg::trust_not_json},
        {"optional version value of wrong type",
         store_json(record_json("1", "", R"({"company_name": "RTI", "file_description": "d", "internal_name": "i",
            "original_filename": "o", "file_version": 7})")),
         msg::trust_not_json},
        {"records not a list", R"({"schema": "harlune.kestrune.trust.v1", "records": {}})", msg::trust_not_json},
        {"record not an object", store_json("1"), msg::trust_not_json},
        {"schema missing", R"({"records": []})", msg::trust_not_json},
        {"schema not text", R"({"schema": 1, "records": []})", msg::trust_not_json},
        {"top level is a list", "[]", msg::trust_not_json},
        {"trailing content", store_json("") + "\n{}", msg::trust_not_json},
        {"truncated document", store_json("").substr(0, 30), msg::trust_not_json},
        {"empty file", "", msg::trust_not_json},
        {"deep nesting", store_json("").substr(0, store_json("").size() - 1) + R"(, "x": )" + deep + "}",
         msg::trust_not_json},
        {"invalid UTF-8", store_json(record_json()).replace(60, 1, "\xff"), msg::trust_not_json},
        {"schema with an upper-case letter", store_json("", "harlune.kestrune.trust.V1"), msg::trust_schema},
        {"upper-case digest",
         store_json(record_json("1", "", R"({"company_name": "R", "file_description": "d",
            "internal_name": "i", "original_filename": "o"})",
                                std::string(64, 'A'))),
         msg::trust_invalid_record},
        {"duplicate digests", store_json(record_json("1") + "," + record_json("2")), msg::trust_duplicate},
    };
    TempDir dir;
    const auto path = dir / "trusted-panels.json";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write_file(path, c.text);
        auto loaded = load_trust_store(path);
        ASSERT_FALSE(loaded);
        expect_error(loaded.error(), LauncherErrorCode::invalid_trust_store, c.message);
        // A refused file must not be repaired, emptied or replaced: the user's data stays there
        // byte for byte.
        EXPECT_EQ(read_file(path), c.text);
    }
}

TEST(TrustStoreLoad, ToleratesUnknownKeysAnyKeyOrderAndTrailingWhiteSpace) {
    TempDir dir;
    const auto path = dir / "trusted-panels.json";
    // The schema comes after the records, so the loader cannot rely on seeing it first. Unknown
    // keys appear both at the top level and inside a record.
    const std::string text = R"({"comment": {"anything": [1, 2]}, "records": [)" +
                             record_json("0", R"(, "note": "kept aside")") + R"(],
        "schema": "harlune.kestrune.trust.v1"}  )" +
                             "\n\t\r\n";
    write_file(path, text);
    auto loaded = load_trust_store(path);
    ASSERT_TRUE(loaded) << loaded.error().message();
    ASSERT_EQ(loaded->records.size(), 1u);
    EXPECT_EQ(loaded->records[0].sha256, digest_of('a'));
    // Zero is an acceptable time and must not be mistaken for a missing one.
    EXPECT_EQ(loaded->records[0].trusted_at_unix_seconds, 0u);
    // A key left out of the file loads as an unset optional, just as a written null does.
    EXPECT_FALSE(loaded->records[0].version.product_name);

    // Records keep file order on load: they need not be sorted.
    write_file(path, store_json(record_json("1", "", R"({"company_name": "R", "file_description": "d",
        "internal_name": "i", "original_filename": "o"})",
                                            digest_of('f')) +
                                "," + record_json("2")));
    // The file lists f before a, and f must still come first after loading.
    loaded = load_trust_store(path);
    ASSERT_TRUE(loaded);
    ASSERT_EQ(loaded->records.size(), 2u);
    EXPECT_EQ(loaded->records[0].sha256, digest_of('f'));
}

TEST(TrustStoreLoad, SizeLimitIsExactlyFourMebibytes) {
    TempDir dir;
    const auto path = dir / "trusted-panels.json";
    std::string text = store_json(record_json());
    // Padding with spaces reaches the limit without changing the document, so the next step, one
    // more space, differs in size alone.
    text.resize(trust_store_size_limit, ' ');  // white space after the document is allowed
    write_file(path, text);
    auto at_limit = load_trust_store(path);
    ASSERT_TRUE(at_limit);
    EXPECT_EQ(at_limit->records.size(), 1u);

    text.push_back(' ');
    write_file(path, text);
    auto above = load_trust_store(path);
    ASSERT_FALSE(above);
    expect_error(above.error(), LauncherErrorCode::invalid_trust_store, msg::trust_too_large);
    EXPECT_EQ(std::filesystem::file_size(path), trust_store_size_limit + 1);
}

TEST(TrustStorePath, LinksAndOtherFileTypesAreRefusedOnLoadAndSave) {
    TempDir dir;
    const auto real = dir / "real.json";
    ASSERT_TRUE(save_trust_store(real, TrustStore{}));
    const std::string real_text = read_file(real);
    std::filesystem::create_symlink(real, dir / "link.json");
    // A dangling link must not count as a missing file. Loading would then report an empty store,
    // and a save that followed the link would create a file somewhere else.
    std::filesystem::create_symlink(dir / "nowhere.json", dir / "dangling.json");
    std::filesystem::create_directory(dir / "folder.json");
    // Opening a FIFO for reading normally blocks until a writer appears, so the loader must
    // recognise the type without waiting, or this test would hang.
    ASSERT_EQ(::mkfifo((dir / "fifo.json").c_str(), 0600), 0);

    TrustStore store;
    ASSERT_TRUE(store.trust(record_for(digest_of('9'))));
    for (const char* name : {"link.json", "dangling.json", "folder.json", "fifo.json"}) {
        SCOPED_TRACE(name);
        auto loaded = load_trust_store(dir / name);
        ASSERT_FALSE(loaded);
        expect_error(loaded.error(), LauncherErrorCode::unsafe_state_path, msg::trust_store_path_unsafe);
        auto saved = save_trust_store(dir / name, store);
        ASSERT_FALSE(saved);
        expect_error(saved.error(), LauncherErrorCode::unsafe_state_path, msg::trust_store_path_unsafe);
    }
    // Saving through the link would have put the new record into the target, and saving over it
    // would have replaced the link with a regular file; both are ruled out here.
    EXPECT_EQ(read_file(real), real_text);
    EXPECT_FALSE(std::filesystem::exists(dir / "nowhere.json"));
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "link.json"));

    // A path below a regular file cannot be examined at all.
    auto below_file = load_trust_store(real / "x.json");
    ASSERT_FALSE(below_file);
    expect_error(below_file.error(), LauncherErrorCode::state_io_failed, msg::state_io);
}

TEST(TrustStorePath, SaveNeedsAParentDirectory) {
    // None of these names a file inside a stated directory. A bare file name is refused too,
    // instead of being resolved against the working directory, and the check after the loop looks
    // there for a stray file.
    for (const char* path : {"", "/", "trusted-panels.json"}) {
        SCOPED_TRACE(path);
        auto saved = save_trust_store(path, TrustStore{});
        ASSERT_FALSE(saved);
        expect_error(saved.error(), LauncherErrorCode::unsafe_state_path, msg::trust_store_no_parent);
    }
    EXPECT_FALSE(std::filesystem::exists("trusted-panels.json"));
}

TEST(TrustStoreSave, ValidationFailureWritesNothing) {
    TempDir dir;
    const auto path = dir / "trust" / "trusted-panels.json";
    TrustStore store;
    store.schema = "harlune.kestrune.trust.v2";
    auto saved = save_trust_store(path, store);
    ASSERT_FALSE(saved);
    expect_error(saved.error(), LauncherErrorCode::invalid_trust_store, msg::trust_schema);
    // Validation has to run before the parent directory is created, or a refused store would still
    // leave a trace.
    EXPECT_FALSE(std::filesystem::exists(dir / "trust"));
}

TEST(TrustStoreSave, SkipsTakenTemporaryNamesAndLeavesThemAlone) {
    TempDir dir;
    const auto path = dir / "trusted-panels.json";
    // Temporary names depend on the process id and an attempt number. The save runs in this same
    // process, so attempt 0 is already occupied and it has to move on to another name.
    const auto first_temp = dir / trust_temp_name(::getpid(), 0);
    write_file(first_temp, "unrelated");
    TrustStore store;
    ASSERT_TRUE(store.trust(record_for(digest_of('4'))));
    ASSERT_TRUE(save_trust_store(path, store));
    EXPECT_EQ(read_file(first_temp), "unrelated");
    EXPECT_EQ(directory_entries(dir.path()),
              (std::vector<std::string>{trust_temp_name(::getpid(), 0), "trusted-panels.json"}));
    auto loaded = load_trust_store(path);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(*loaded, store);
}

TEST(TrustStoreSave, GivesUpAfterAHundredTakenNamesAndKeepsTheOldStore) {
    TempDir dir;
    const auto path = dir / "trusted-panels.json";
    ASSERT_TRUE(save_trust_store(path, TrustStore{}));
    const std::string before = read_file(path);
    // Occupies each name the save may try, numbers 0 up to trust_temp_attempts - 1.
    for (int attempt = 0; attempt < trust_temp_attempts; ++attempt) {
        write_file(dir / trust_temp_name(::getpid(), attempt), "taken");
    }
    TrustStore store;
    ASSERT_TRUE(store.trust(record_for(digest_of('5'))));
    auto saved = save_trust_store(path, store);
    ASSERT_FALSE(saved);
    expect_error(saved.error(), LauncherErrorCode::state_io_failed, msg::trust_temp_failed);
    EXPECT_EQ(read_file(path), before);
    // The taken names plus the old store, and nothing else. The next check confirms that the save
    // did not go on to the number just past the last permitted attempt.
    EXPECT_EQ(directory_entries(dir.path()).size(), static_cast<std::size_t>(trust_temp_attempts) + 1);
    EXPECT_FALSE(std::filesystem::exists(dir / trust_temp_name(::getpid(), trust_temp_attempts)));
}

// The serialised size decides: a store whose text with its line feed is
// exactly the limit is saved and loads again; one byte more is refused and the
// old file stays.
TEST(TrustStoreSave, SizeLimitMatchesTheLoadLimit) {
    TempDir dir;
    const auto path = dir / "trusted-panels.json";
    TrustStore store;
    for (char first : {'1', '2', '3', '4', '5', '6', '7', '8'}) {
        TrustRecord record = record_for(digest_of(first));
        // Eight descriptions of 500,000 bytes come to 4,000,000, a little under the 4,194,304
        // bytes of four mebibytes, leaving a gap to be filled exactly below.
        record.version.file_description = std::string(500000, 'd');
        store.records.push_back(record);
    }
    auto text = serialize_trust_store(store);
    ASSERT_TRUE(text);
    // Guards the next subtraction: both values are unsigned, so a text already over the limit
    // would wrap round to an enormous padding length.
    ASSERT_LT(text->size(), trust_store_size_limit);
    // Plain ASCII letters need no JSON escaping, so each one adds exactly one byte to the
    // serialised text.
    store.records[0].version.company_name += std::string(trust_store_size_limit - text->size(), 'c');
    ASSERT_TRUE(save_trust_store(path, store));
    EXPECT_EQ(std::filesystem::file_size(path), trust_store_size_limit);
    auto loaded = load_trust_store(path);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(*loaded, store);

    store.records[0].version.company_name.push_back('c');
    auto refused = save_trust_store(path, store);
    ASSERT_FALSE(refused);
    expect_error(refused.error(), LauncherErrorCode::invalid_trust_store, msg::trust_too_large);
    EXPECT_EQ(std::filesystem::file_size(path), trust_store_size_limit);
    EXPECT_EQ(directory_entries(dir.path()), std::vector<std::string>{"trusted-panels.json"});
}

TEST(TrustStoreSave, UnserialisableMetadataIsRefusedWithoutATrace) {
    TempDir dir;
    const auto path = dir / "trusted-panels.json";
    TrustStore store;
    TrustRecord record = record_for(digest_of('6'));
    record.version.internal_name = "bad\xff";  // metadata is not checked, but must be UTF-8 to be written
    store.records.push_back(record);
    auto saved = save_trust_store(path, store);
    ASSERT_FALSE(saved);
    expect_error(saved.error(), LauncherErrorCode::invalid_trust_store, msg::trust_not_serializable);
    // Neither the store nor a temporary may exist after the failure.
    EXPECT_TRUE(directory_entries(dir.path()).empty());
}

TEST(PendingTrustFile, RemovesTheFileUnlessCommitted) {
    TempDir dir;
    write_file(dir / "dropped", "x");
    write_file(dir / "kept", "x");
    { PendingTrustFile dropped(dir / "dropped"); }
    {
        PendingTrustFile kept(dir / "kept");
        kept.commit();
    }
    { PendingTrustFile already_gone(dir / "never-existed"); }
    // The guard deletes its file when its scope ends unless commit() was called first. A file that
    // was never there must not cause an error, since destruction has no way to report one.
    EXPECT_EQ(directory_entries(dir.path()), std::vector<std::string>{"kept"});
}

}  // namespace
}  // namespace kst
