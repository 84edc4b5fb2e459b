// The identity policy on built images: each rule, its boundaries and the
// order in which the checks run.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>

#include "kst/file_util.hpp"
#include "kst/inspection.hpp"
#include "kst/sha256.hpp"
#include "pe_builder.hpp"
#include "test_support.hpp"

namespace kst {
namespace {

using test::build_pe;
using test::PeLayout;
using test::TempDir;
using test::u16;
using test::VersionStrings;
using test::VersionTable;

// The span borrows the string's memory, so the string must outlive it and must not be resized
// meanwhile.
std::span<const unsigned char> as_bytes(const std::string& bytes) {
    return {reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()};
}

// Enters at the byte level, past the extension, file type and size checks. That is why an empty
// image is expected to be malformed further down, not of invalid size.
Result<PanelInspection, InspectionError> inspect_image(const std::string& bytes) {
    return inspect_accepted_bytes("panel.exe", as_bytes(bytes));
}

// Takes the message from the catalogue, so tests that use this helper compare wording without
// repeating it. A code with no entry gets an empty message.
InspectionError error_of(InspectionErrorCode code) {
    for (const auto& entry : inspection_message_catalogue()) {
        if (entry.code == code) return InspectionError(code, entry.message);
    }
    return InspectionError(code, "");
}

// These four are built during static initialisation, before main runs. The catalogue function must
// therefore not rely on objects in other source files that are themselves initialised at run time.
const InspectionError malformed = error_of(InspectionErrorCode::malformed_pe);
const InspectionError wrong_machine = error_of(InspectionErrorCode::unsupported_machine);
const InspectionError missing = error_of(InspectionErrorCode::missing_version_info);
const InspectionError mismatch = error_of(InspectionErrorCode::identity_mismatch);

// Works on its own copy, so the caller's set stays intact and calls can be nested. The key must
// match exactly, including case; if it is absent the set comes back unchanged. The value is moved
// into the match, so the key should occur only once.
VersionStrings with(VersionStrings strings, std::u16string_view key, std::u16string value) {
    for (auto& [k, v] : strings) {
        if (k == key) v = std::move(value);
    }
    return strings;
}

// Replaces the layout's default tables with a single one, so no other table can satisfy the policy
// in its place.
PeLayout with_strings(VersionStrings strings) {
    PeLayout layout;
    layout.tables = {VersionTable{"040904B0", std::move(strings)}};
    return layout;
}

TEST(Inspection, BuiltValidImageIsAccepted) {
    const std::string image = build_pe();
    auto inspection = inspect_image(image);
    ASSERT_TRUE(inspection) << inspection.error().message();
    EXPECT_EQ(inspection->display_name, "panel.exe");
    // Size and digest are compared with the built image itself, so the test needs no fixed numbers
    // when the builder changes.
    EXPECT_EQ(inspection->size_bytes, image.size());
    EXPECT_EQ(inspection->sha256, sha256_hex(image));
    EXPECT_EQ(inspection->version.company_name, "Remote Technologies Inc.");
    EXPECT_EQ(inspection->version.file_version, "1.2.3.4");
}

TEST(Inspection, MachineAndSubsystemRules) {
    struct Case {
        const char* name;
        PeLayout layout;
        InspectionErrorCode code;
    };
    PeLayout pe32_plus;
    pe32_plus.pe32_plus = true;
    pe32_plus.machine = 0x8664;
    PeLayout pe32_plus_i386 = pe32_plus;  // the format decides, not the Machine field
    pe32_plus_i386.machine = 0x014C;
    PeLayout amd64;
    // Still PE32, unlike pe32_plus above: the right format is not enough, the Machine field has to
    // fit as well.
    amd64.machine = 0x8664;
    PeLayout arm;
    arm.machine = 0x01C4;
    PeLayout console;
    console.subsystem = 3;
    PeLayout console_and_arm = console;  // the machine is checked first
    console_and_arm.machine = 0x01C4;
    for (const Case& c : {Case{"PE32+", pe32_plus, InspectionErrorCode::unsupported_machine},
                          Case{"PE32+ claiming i386", pe32_plus_i386, InspectionErrorCode::unsupported_machine},
                          Case{"PE32 for 0x8664", amd64, InspectionErrorCode::unsupported_machine},
                          Case{"PE32 for 0x01C4", arm, InspectionErrorCode::unsupported_machine},
                          Case{"console", console, InspectionErrorCode::unsupported_subsystem},
                          Case{"console for 0x01C4", console_and_arm, InspectionErrorCode::unsupported_machine}}) {
        SCOPED_TRACE(c.name);
        auto inspection = inspect_image(build_pe(c.layout));
        ASSERT_FALSE(inspection);
        EXPECT_EQ(inspection.error(), error_of(c.code));
    }
}

TEST(Inspection, HeaderDefectsAreMalformed) {
    using namespace test::pe_layout;
    using test::put_u16;
    using test::put_u32;
    // The damage runs on a finished image, so one list serves both the 32-bit and the 64-bit
    // build.
    struct Case {
        const char* name;
        std::function<void(std::string&)> damage;
    };
    // Values are picked so that one rule at a time is broken. 0x1000004 is a multiple of 4, so
    // only the upper limit can refuse it; 0x100000 is aligned and under that limit, so only the
    // end of the file can.
    const std::vector<Case> cases = {
        {"no MZ", [](std::string& b) { b[1] = 'X'; }},
        {"e_lfanew not a multiple of 4", [](std::string& b) { put_u32(b, 0x3C, e_lfanew + 2); }},
        {"e_lfanew above 0x1000000", [](std::string& b) { put_u32(b, 0x3C, 0x1000004); }},
        {"e_lfanew beyond the file", [](std::string& b) { put_u32(b, 0x3C, 0x100000); }},
        {"no PE signature where e_lfanew points", [](std::string& b) { put_u32(b, 0x3C, e_lfanew + 8); }},
        {"signature without its zero bytes", [](std::string& b) { b[e_lfanew + 3] = 'X'; }},
        {"unknown optional-header magic", [](std::string& b) { put_u16(b, magic, 0x107); }},
        {"SizeOfHeaders beyond the file",
         [](std::string& b) {
             // SizeOfImage is raised first: with SizeOfHeaders at 0x100000 and SizeOfImage at
             // 0x200000 the two are in order, which leaves the file's length as the rule being
             // broken.
             put_u32(b, size_of_image, 0x200000);
             put_u32(b, size_of_headers, 0x100000);
         }},
        {"SizeOfHeaders above SizeOfImage", [](std::string& b) { put_u32(b, size_of_image, 0x100); }},
        {"97 sections", [](std::string& b) { put_u16(b, number_of_sections, 97); }},
        {"section table beyond the file",
         [](std::string& b) {
             // The section table follows the optional header, so a header size of 0xFFFF puts the
             // table at least 65535 bytes after that header's start. In a file of 0x10000 bytes
             // that is past the end.
             put_u16(b, size_of_optional_header, 0xFFFF);
             b.resize(0x10000);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Built anew for each case, because the damage is done in place and would otherwise add
        // up.
        std::string image = build_pe();
        c.damage(image);
        auto inspection = inspect_image(image);
        ASSERT_FALSE(inspection);
        EXPECT_EQ(inspection.error(), malformed);

        // A broken 64-bit image is malformed as well, not "64-bit".
        PeLayout wide;
        // The offsets used by the cases have to mean the same in both formats, as those of
        // SizeOfImage and SizeOfHeaders do. A field that sits elsewhere in PE32+ could not be
        // damaged through this shared list.
        wide.pe32_plus = true;
        std::string wide_image = build_pe(wide);
        c.damage(wide_image);
        auto wide_inspection = inspect_image(wide_image);
        ASSERT_FALSE(wide_inspection);
        // An intact PE32+ image gives unsupported_machine in the test above, so this result shows
        // that header validation comes before the verdict on the format.
        EXPECT_EQ(wide_inspection.error(), malformed);
    }
}

TEST(Inspection, TruncatedHeadersAreMalformed) {
    const std::string image = build_pe();
    // Cut inside each structure the header validation reads.
    for (std::size_t size : {0UL, 1UL, 0x3FUL, 0x83UL, 0x97UL, 0x99UL, 0xF0UL, 0x178UL, 0x1A0UL}) {
        SCOPED_TRACE(size);
        auto inspection = inspect_image(image.substr(0, size));
        ASSERT_FALSE(inspection);
        EXPECT_EQ(inspection.error(), malformed);
    }
}

TEST(Inspection, DataDirectoryCountIsBoundedNotTrusted) {
    using namespace test::pe_layout;
    std::string many = build_pe();
    // The largest value the field can hold must neither be refused nor walked entry by entry.
    test::put_u32(many, pe32_number_of_rva_and_sizes, 0xFFFFFFFF);  // counts as 16
    EXPECT_TRUE(inspect_image(many));

    std::string two = build_pe();
    // The resource directory has index 2, so a count of 2 covers only indices 0 and 1. The entry's
    // bytes are still in the image but must be ignored, and the result is missing version info,
    // not a malformed image.
    test::put_u32(two, pe32_number_of_rva_and_sizes, 2);  // no resource entry at all
    auto inspection = inspect_image(two);
    ASSERT_FALSE(inspection);
    EXPECT_EQ(inspection.error(), missing);
}

TEST(Inspection, ResourceDefectsMeanMissingVersionInfo) {
    using namespace test::pe_layout;
    using test::put_u16;
    using test::put_u32;
    // A case varies what is built, what is damaged afterwards, or both; an empty layout means the
    // builder's defaults.
    struct Case {
        const char* name;
        PeLayout layout;
        std::function<void(std::string&)> damage;
    };
    // For cases where the layout alone brings about the defect.
    const auto none = [](std::string&) {};
    PeLayout no_resources;
    no_resources.with_resources = false;
    PeLayout id_two;
    id_two.resource_name_id = 2;
    PeLayout icon_only;
    icon_only.resource_type = 3;
    PeLayout named;
    named.resource_name_id = 0x80000000U | 0x60;  // a named entry, not ID 1
    PeLayout unreadable;
    // The length is passed because the literal contains zero bytes. The block's first word states
    // 8 bytes, which is its true size, but after three 16-bit words that leaves room for just one
    // UTF-16 unit of the key.
    unreadable.raw_version = std::string("\x08\x00\x00\x00\x00\x00VS", 8);
    PeLayout wrong_key;
    wrong_key.raw_version = test::version_info_block({VersionTable{}});
    // Offset 6 is the first character of the key, right after three 16-bit words. The block's
    // lengths stay correct, so only the key is wrong.
    wrong_key.raw_version->at(6) = 'W';
    const std::size_t rsrc = resource_section;
    // A resource directory has a 16-byte header, with the counts of named and ID entries at
    // offsets 12 and 14, followed by 8-byte entries. Offset 20 is thus the second word of the
    // first entry: with its high bit set it leads to a subdirectory, otherwise to a data entry.
    // Several cases redirect just that word. The looping one must end with an error and not run on
    // forever.
    const std::vector<Case> cases = {
        {"no resource directory", no_resources, none},
        {"version resource with ID 2 only", id_two, none},
        {"no version resource type", icon_only, none},
        {"named version resource", named, none},
        {"version block shorter than its header", unreadable, none},
        {"version block with another key", wrong_key, none},
        {"resource RVA in no section", {}, [](std::string& b) { put_u32(b, pe32_resource_directory, 0x9000); }},
        {"resource RVA past the raw data",
         {},
         [](std::string& b) {
             // Both writes are needed. The new RVA lies 0x2000 into the section, which a
             // VirtualSize of 0x4000 still covers, so the lookup finds the section and fails only
             // because the file holds no data there.
             put_u32(b, pe32_section_table + 8, 0x4000);  // VirtualSize larger than the raw data
             put_u32(b, pe32_resource_directory, resource_rva + 0x2000);
         }},
        {"raw data outside the file", {}, [](std::string& b) { put_u32(b, pe32_section_table + 20, 0x7FFFFE00); }},
        {"resource size zero", {}, [](std::string& b) { put_u32(b, pe32_resource_directory + 4, 0); }},
        {"type entry is not a directory",
         {},
         [rsrc](std::string& b) { put_u32(b, rsrc + type_directory + 20, data_entry); }},
        {"language entry is a directory",
         {},
         [rsrc](std::string& b) { put_u32(b, rsrc + language_directory + 20, 0x80000000U | type_directory); }},
        {"empty language directory", {}, [rsrc](std::string& b) { put_u16(b, rsrc + language_directory + 14, 0); }},
        {"entry count past the data", {}, [rsrc](std::string& b) { put_u16(b, rsrc + type_directory + 12, 0xFFFF); }},
        {"subdirectory offset past the data",
         {},
         [rsrc](std::string& b) { put_u32(b, rsrc + type_directory + 20, 0x80000000U | 0x7FFFFFF0U); }},
        {"name directory loops back to the type directory",
         {},
         [rsrc](std::string& b) { put_u32(b, rsrc + type_directory + 20, 0x80000000U | type_directory); }},
        {"data entry past the data",
         {},
         [rsrc](std::string& b) { put_u32(b, rsrc + language_directory + 20, 0xFFF0); }},
        {"version data RVA in no section", {}, [rsrc](std::string& b) { put_u32(b, rsrc + data_entry, 0x50000); }},
        {"version block longer than its data",
         {},
         [rsrc](std::string& b) { put_u16(b, rsrc + version_block, 0xFFF0); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string image = build_pe(c.layout);
        c.damage(image);
        auto inspection = inspect_image(image);
        ASSERT_FALSE(inspection);
        // Defects on the way to the version block count as missing version info even when they sit
        // in the section table; malformed is kept for the headers.
        EXPECT_EQ(inspection.error(), missing);
    }
}

TEST(Inspection, PublisherStringsFollowThePolicy) {
    const VersionStrings rti = test::rti_strings();
    // The accepted flag splits the rows; every refusal is expected to be the same identity
    // mismatch.
    struct Case {
        const char* name;
        VersionStrings strings;
        bool accepted;
    };
    // Most rows change one string of an accepted set, so the verdict hangs on that string. Commas
    // are deleted, so ",Remote, Technologies Inc.," becomes "Remote Technologies Inc." and passes,
    // while a doubled space stays and fails. The row with a missing key drops the first entry of
    // the set, which must therefore be a required one. The last row has four keys only and passes,
    // so the product and version strings are optional.
    const std::vector<Case> cases = {
        {"mixed case and a comma before the last word", with(rti, u"CompanyName", u"REMOTE technologies, Inc."), true},
        {"commas anywhere are deleted", with(rti, u"CompanyName", u",Remote, Technologies Inc.,"), true},
        {"Incorporated spelled out", with(rti, u"CompanyName", u"Remote Technologies Incorporated"), false},
        {"two spaces between words", with(rti, u"CompanyName", u"Remote  Technologies Inc."), false},
        {"missing final dot", with(rti, u"CompanyName", u"Remote Technologies Inc"), false},
        {"other descriptions", with(rti, u"FileDescription", u"RTI Remote Emulator 2"), false},
        {"description in capitals", with(rti, u"FileDescription", u"RTI REMOTE EMULATOR"), true},
        {"other internal name", with(rti, u"InternalName", u"pcemu2"), false},
        {"original filename in capitals", with(rti, u"OriginalFilename", u"PCEMU.EXE"), true},
        {"other original filename", with(rti, u"OriginalFilename", u"pcemu.dll"), false},
        {"inner tab is kept", with(rti, u"InternalName", u"pc\temu"), false},
        {"vertical tab is not trimmed", with(rti, u"InternalName", u"pcemu\v"), false},
        {"required key missing", VersionStrings(rti.begin() + 1, rti.end()), false},
        {"keys in other letter case",
         {{u"COMPANYNAME", u"Remote Technologies Inc."},
          {u"filedescription", u"RTI Remote Emulator"},
          {u"InternalNAME", u"pcemu"},
          {u"originalFilename", u"pcemu.exe"}},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto inspection = inspect_image(build_pe(with_strings(c.strings)));
        if (c.accepted) {
            EXPECT_TRUE(inspection) << inspection.error().message();
        } else {
            ASSERT_FALSE(inspection);
            // Even a missing required key is a mismatch: the version block itself could be read.
            EXPECT_EQ(inspection.error(), mismatch);
        }
    }
}

TEST(Inspection, PaddedValuesAreStoredCleanAndEmptyOptionalsAreAbsent) {
    // Values with embedded zeros are given a length, since the constructor would otherwise stop at
    // the first zero. The company name takes 29 units: 2 spaces, 24 characters and 3 zeros. Both
    // ends are to be cleaned, while the space inside "1.0 beta" stays.
    VersionStrings strings = {
        {u"CompanyName", std::u16string(u"  Remote Technologies Inc.\0\0\0", 29)},
        {u"FileDescription", u"\t\r\nRTI Remote Emulator \n"},
        {u"InternalName", std::u16string(u"pcemu\0 \0", 8)},
        {u"OriginalFilename", u"pcemu.exe   "},
        {u"ProductName", std::u16string(u" \0 ", 3)},  // empty once cleaned: absent
        {u"ProductVersion", u" 1.0 beta "},
    };
    auto inspection = inspect_image(build_pe(with_strings(strings)));
    ASSERT_TRUE(inspection) << inspection.error().message();
    // The two empty fields get there by different routes: the product name had nothing left after
    // cleaning, and the file version was never given.
    const PanelVersionMetadata expected{"Remote Technologies Inc.",
                                        "RTI Remote Emulator",
                                        "pcemu",
                                        "pcemu.exe",
                                        std::nullopt,
                                        "1.0 beta",
                                        std::nullopt};
    EXPECT_EQ(inspection->version, expected);
}

TEST(Inspection, StringTablesAreExaminedInAscendingKeyOrder) {
    const VersionStrings rti = test::rti_strings();
    // Its company name fails the policy. Its product name also differs, so the test would notice
    // if values were taken from this table.
    const VersionStrings german =
        with(with(rti, u"CompanyName", u"Remote Technologies GmbH"), u"ProductName", u"RTI Virtuelles Panel");
    const VersionStrings rti_other_product = with(rti, u"ProductName", u"Second");
    struct Case {
        const char* name;
        std::vector<VersionTable> tables;
        // Tells which table was chosen: the tables compared carry different product names, and the
        // product name is not part of the identity check.
        std::string product_name;
    };
    // File order is deliberately the reverse of key order in each case.
    const std::vector<Case> cases = {
        {"only the higher key matches", {{"040904B0", rti}, {"040704B0", german}}, "RTI Virtual Panel"},
        {"both match: the lower key wins", {{"040904E4", rti_other_product}, {"040904B0", rti}}, "RTI Virtual Panel"},
        {"lower-case hex keys count by value",
         {{"0409fde9", rti_other_product}, {"0409FDE8", rti}},
         "RTI Virtual Panel"},
        {"a key that is not eight hex digits is skipped",
         {{"0409X4B0", rti}, {"041104B0", rti_other_product}},
         "Second"},
    };
    // Worked through: 040904B0 is lower than 040904E4, so its table is examined first and "RTI
    // Virtual Panel" wins although it was written second. In the last case 0409X4B0 holds a
    // matching set too, but "X" is no hex digit, so the table under 041104B0 supplies "Second".
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PeLayout layout;
        layout.tables = c.tables;
        auto inspection = inspect_image(build_pe(layout));
        ASSERT_TRUE(inspection) << inspection.error().message();
        EXPECT_EQ(inspection->version.product_name, c.product_name);
    }

    PeLayout none;
    // Clears the builder's default tables. The version block is still present, so having no table
    // to match is a mismatch and not missing version info.
    none.tables = {};
    auto inspection = inspect_image(build_pe(none));
    ASSERT_FALSE(inspection);
    EXPECT_EQ(inspection.error(), mismatch);
}

TEST(AcceptedVersionMetadata, FirstOfTwoKeysDifferingInCaseCounts) {
    // Calls the policy directly on parsed tables, with no image involved. Here the table key is
    // already a number, and the strings keep the order in which they were found.
    const VersionStringTable table{0x040904B0,
                                   {{"CompanyName", "Remote Technologies Inc."},
                                    {"FileDescription", "RTI Remote Emulator"},
                                    {"InternalName", "pcemu"},
                                    {"INTERNALNAME", "other"},
                                    {"OriginalFilename", "pcemu.exe"}}};
    auto version = accepted_version_metadata({table});
    ASSERT_TRUE(version);
    EXPECT_EQ(version->internal_name, "pcemu");

    VersionStringTable reversed = table;
    // Puts INTERNALNAME with "other" ahead of the matching entry. The first one counts, so a later
    // entry with the right value cannot rescue the table.
    std::swap(reversed.strings[2], reversed.strings[3]);
    auto refused = accepted_version_metadata({reversed});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), mismatch);
}

TEST(CleanValue, TrimsOnlyTheFiveCharactersFromBothEnds) {
    // The five are space, zero, tab, carriage return and line feed. Inputs with a zero byte are
    // given a length, such as 9 for a zero, a space, "pcemu", a space and a zero. Vertical tab and
    // form feed are not among the five and stay, as do spaces inside the value.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {std::string(" \0\t\r\n", 5), ""},
        {std::string("\0 pcemu \0", 9), "pcemu"},
        {"a  b", "a  b"},
        {"\va\f", "\va\f"},
        {"\xC2\xA0x\xC2\xA0", "\xC2\xA0x\xC2\xA0"},  // no-break space is kept
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(clean_value(input), expected);
}

TEST(ValidateExtension, AcceptsOnlyAnExeExtension) {
    // The last real component decides, so a trailing slash or "/." is ignored, while ".." names no
    // file. A name that is only ".exe" has no extension, because its leading dot begins the name.
    // In the case with a broken byte the "e" is written as \x65, since a plain "e" after \xFF
    // would be read as one more hex digit.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"panel.exe", true},
        {"PANEL.EXE", true},
        {"dir/panel.ExE", true},
        {"panel.exe/", true},
        {"dir.exe/./", true},
        {"panel.exe.txt", false},
        {"panel", false},
        {".exe", false},
        {"dir/.exe", false},
        {"panel.ex", false},
        {"panel.exee", false},
        {"panel.", false},
        {"panel.exe/..", false},
        {"/", false},
        {"", false},
        {"a.\xFF\x65xe", false},
        {"panel.e\xC3\xA9", false},
    };
    for (const auto& [path, accepted] : cases) {
        SCOPED_TRACE(path);
        // None of these paths needs to exist: the verdict comes from the text of the path alone.
        auto result = validate_extension(path);
        EXPECT_EQ(static_cast<bool>(result), accepted);
        if (!result) {
            EXPECT_EQ(result.error(), error_of(InspectionErrorCode::invalid_extension));
        }
    }
}

TEST(DisplayName, IsTheLastComponentAsValidText) {
    // A path without a usable last component falls back to "panel.exe". Bytes that are not valid
    // UTF-8 become U+FFFD, written EF BF BD. The cut sequence E2 82 is the start of a valid
    // character and gives one replacement; in ED A0 80 the second byte may not follow the first,
    // so each of the three bytes is replaced on its own.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/some/folder/Living Room.exe", "Living Room.exe"},
        {"relative.exe", "relative.exe"},
        {"trailing.exe/", "trailing.exe"},
        {"/", "panel.exe"},
        {"", "panel.exe"},
        {"dir/..", "panel.exe"},
        {"caf\xC3\xA9.exe", "caf\xC3\xA9.exe"},
        {"bad\xFF.exe", "bad\xEF\xBF\xBD.exe"},
        {"cut\xE2\x82.exe", "cut\xEF\xBF\xBD.exe"},
        {"surrogate\xED\xA0\x80.exe", "surrogate\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD.exe"},
    };
    for (const auto& [path, expected] : cases) EXPECT_EQ(display_name_of(path), expected) << path;
}

TEST(ValidateSize, BoundariesAreInclusive) {
    // The limits are 64 KiB (65536) and 256 MiB (268435456). Each is tested together with its
    // neighbour on the refused side, so an off-by-one at either end shows.
    for (const auto& [size, accepted] : std::vector<std::pair<std::uint64_t, bool>>{
             {0, false}, {65535, false}, {65536, true}, {268435456, true}, {268435457, false}}) {
        EXPECT_EQ(static_cast<bool>(validate_size(size)), accepted) << size;
    }
}

// Counts the chunks a streaming reader took, to show that a file was never read.
std::uint64_t chunks_read = 0;
void count_chunk(int, std::uint64_t) { ++chunks_read; }

// Removes the observer when the scope ends, also when a failed ASSERT returns early. It sets the
// observer to null and does not restore an earlier one, so guards should not be nested.
class ReadObserverGuard {
public:
    explicit ReadObserverGuard(detail::ReadObserver observer) { detail::set_read_observer(observer); }
    ~ReadObserverGuard() { detail::set_read_observer(nullptr); }
    // A copy would remove the observer as soon as it was destroyed, while the first guard was
    // still in use.
    ReadObserverGuard(const ReadObserverGuard&) = delete;
    ReadObserverGuard& operator=(const ReadObserverGuard&) = delete;
};

TEST(ReadAndInspectPanel, FileSizesAtTheBoundaries) {
    TempDir dir;
    const std::string image = build_pe();
    struct Case {
        std::uint64_t size;
        bool accepted;
    };
    // Stays installed for all four sizes. The digest taken for accepted files may add to the count
    // too, which does no harm: the count is read only for refused files and is reset in each
    // round.
    const ReadObserverGuard guard(count_chunk);
    for (const Case& c : {Case{65535, false}, Case{65536, true}, Case{268435456, true}, Case{268435457, false}}) {
        SCOPED_TRACE(c.size);
        const auto path = dir / "sized.exe";
        // Sparse padding past the image for the large sizes; the small ones cut the padding.
        test::write_panel(path, image.substr(0, std::min<std::uint64_t>(image.size(), c.size)), c.size);
        chunks_read = 0;
        auto inspected = read_and_inspect_panel(path);
        if (c.accepted) {
            ASSERT_TRUE(inspected) << inspected.error().message();
            EXPECT_EQ(inspected->inspection.size_bytes, c.size);
            EXPECT_EQ(inspected->bytes.size(), c.size);
            // A second, separate read of the file, so the inspection's digest is checked against
            // another code path even at 256 MiB.
            auto digest = digest_file(path);
            ASSERT_TRUE(digest);
            EXPECT_EQ(inspected->inspection.sha256, digest->sha256);
        } else {
            ASSERT_FALSE(inspected);
            EXPECT_EQ(inspected.error(), error_of(InspectionErrorCode::invalid_size));
            EXPECT_EQ(chunks_read, 0u) << "refused by size before anything was read";
        }
        // The next round uses the same name, so nothing of this file's length or content carries
        // over.
        std::filesystem::remove(path);
    }
}

TEST(ReadAndInspectPanel, OnlyRegularFilesAreRead) {
    TempDir dir;
    test::write_panel(dir / "valid.exe", build_pe());
    std::filesystem::create_symlink(dir / "valid.exe", dir / "link.exe");
    std::filesystem::create_directory(dir / "folder.exe");
    ASSERT_EQ(::mkfifo((dir / "pipe.exe").c_str(), 0600), 0);

    // Shows that the link's target is acceptable by itself, so refusing "link.exe" is due to the
    // link.
    ASSERT_TRUE(read_and_inspect_panel(dir / "valid.exe"));
    // All three names end in .exe, so they pass the extension check and reach the check of the
    // file type.
    for (const char* name : {"link.exe", "folder.exe", "pipe.exe"}) {
        auto inspected = read_and_inspect_panel(dir / name);
        ASSERT_FALSE(inspected);
        EXPECT_EQ(inspected.error(), error_of(InspectionErrorCode::invalid_file_type)) << name;
    }
}

TEST(ReadAndInspectPanel, ExtensionIsCheckedBeforeTheFileIsLookedAt) {
    TempDir dir;
    test::write_panel(dir / "panel.txt", build_pe());
    std::filesystem::create_directory(dir / "folder");
    // Looking at the file first would give other results: panel.txt holds a valid image, "folder"
    // is a directory and "absent" does not exist. All three must fail on the name alone.
    for (const char* name : {"panel.txt", "folder", "absent"}) {
        auto inspected = read_and_inspect_panel(dir / name);
        ASSERT_FALSE(inspected);
        EXPECT_EQ(inspected.error(), error_of(InspectionErrorCode::invalid_extension)) << name;
    }
    // With a proper extension the same absence comes to light only when the file is opened, and it
    // is a read failure.
    auto absent = read_and_inspect_panel(dir / "absent.exe");
    ASSERT_FALSE(absent);
    EXPECT_EQ(absent.error(), InspectionError(InspectionErrorCode::read_failed, msg::read_not_inspected));
}

// Appends one byte to the file the first time the reader reports a chunk.
bool appended = false;
// Opens the file anew through /proc/self/fd, which needs Linux but no knowledge of the path. The
// new handle has its own file position, so the append does not move the reader's, and it can write
// even if the reader's descriptor is read-only.
void append_once(int fd, std::uint64_t) {
    if (appended) return;
    // Set before the append is tried, so there is one attempt per reset and the file does not grow
    // with every chunk.
    appended = true;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    std::FILE* file = std::fopen(path, "ab");
    if (file == nullptr) return;
    std::fputc('x', file);
    std::fclose(file);
}

TEST(ReadAndInspectPanel, FileAppendedToWhileReadIsRefused) {
    TempDir dir;
    // 69632 bytes arrive in one chunk, so the append comes after all the original data has been
    // read. It must be noticed even so, which the larger file of 3145728 bytes, changed early on,
    // would not prove.
    for (std::size_t size : {std::size_t{69632}, std::size_t{3} << 20}) {  // one chunk; several chunks
        SCOPED_TRACE(size);
        PeLayout layout;
        layout.file_size = size;
        test::write_panel(dir / "growing.exe", build_pe(layout));
        appended = false;
        {
            // The inner scope ends the observer before the second read below, which has to find
            // the file undisturbed.
            const ReadObserverGuard guard(append_once);
            auto inspected = read_and_inspect_panel(dir / "growing.exe");
            // Without this, an observer that never ran would look like a reader that missed the
            // change.
            ASSERT_TRUE(appended);
            ASSERT_FALSE(inspected);
            EXPECT_EQ(inspected.error(), InspectionError(InspectionErrorCode::source_changed, msg::changed_during));
        }
        // The same file, now unchanged while read, is accepted.
        EXPECT_TRUE(read_and_inspect_panel(dir / "growing.exe"));
    }
}

TEST(InspectionJson, AbsentOptionalsAreNullAndReadingIsStrictWhereItMatters) {
    // Architecture, subsystem and policy version keep their defaults. The record is read back
    // below, so those defaults have to be values the reader accepts.
    PanelInspection inspection;
    inspection.display_name = "panel.exe";
    inspection.size_bytes = 70000;
    inspection.sha256 = std::string(64, 'a');
    inspection.version = {
        "Remote Technologies Inc.", "RTI Remote Emulator", "pcemu", "pcemu.exe", std::nullopt, "1.0", std::nullopt};
    const nlohmann::ordered_json written = to_json(inspection);
    EXPECT_EQ(written["version"].dump(),
              R"({"company_name":"Remote Technologies Inc.","file_description":"RTI Remote Emulator",)"
              R"("internal_name":"pcemu","original_filename":"pcemu.exe","product_name":null,)"
              R"("product_version":"1.0","file_version":null})");

    // Becomes the intact base document; the later edits work on copies of it.
    nlohmann::json document(written);
    auto back = inspection_from_json(document);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, inspection);

    // Missing optional keys mean absent; unknown keys are ignored.
    nlohmann::json trimmed = document;
    trimmed["version"].erase("product_name");
    trimmed["version"].erase("file_version");
    trimmed["version"]["future_key"] = 1;
    trimmed["future_key"] = {1, 2};
    back = inspection_from_json(trimmed);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, inspection);

    // Each entry breaks one thing. Required strings must be present and not empty. An optional
    // string may be null or absent, but a number in its place is refused. The digest must be lower
    // case and the size a whole number that is not negative. "x86_64" is refused because x64
    // panels are accepted only in the child process of the panel test.
    const std::vector<std::function<void(nlohmann::json&)>> breakages = {
        [](nlohmann::json& d) { d["version"].erase("company_name"); },
        [](nlohmann::json& d) { d["version"]["internal_name"] = ""; },
        [](nlohmann::json& d) { d["version"]["product_name"] = 3; },
        [](nlohmann::json& d) { d.erase("sha256"); },
        [](nlohmann::json& d) { d["sha256"] = std::string(64, 'A'); },
        [](nlohmann::json& d) { d["size_bytes"] = -1; },
        [](nlohmann::json& d) { d["size_bytes"] = 1.5; },
        [](nlohmann::json& d) { d["architecture"] = "x86_64"; },
        [](nlohmann::json& d) { d["version"] = nullptr; },
        [](nlohmann::json& d) { d = nlohmann::json::array(); },
    };
    for (std::size_t i = 0; i < breakages.size(); ++i) {
        // Taken afresh so that each breakage stands alone. The index is printed on failure, since
        // the lambdas have no names.
        nlohmann::json broken = document;
        breakages[i](broken);
        EXPECT_FALSE(inspection_from_json(broken)) << i;
    }
}

}  // namespace
}  // namespace kst
