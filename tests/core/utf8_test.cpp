/*
 * Checks that ill-formed UTF-8 is repaired the same way wherever the launcher shows or writes
 * text. One table of byte strings with their expected text drives two tests: one calls the repair
 * and validity functions directly, the other sends the same bytes through display names, trust
 * records, redacted diagnostics and JSON. The remaining tests bring their own inputs for the
 * single-scalar decoder and encoder, the conversion from UTF-16, and the byte and scalar limits.
 * The table is built on first use and is const, so the tests may run in any order.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kst/diagnostics.hpp"
#include "kst/inspection.hpp"
#include "kst/json_fields.hpp"
#include "kst/trust.hpp"
#include "kst/utf8.hpp"

namespace kst {
namespace {

// A std::string, so that R + R and "a" + R concatenate into the expected texts.
const std::string R(replacement_character);

// A row whose bytes equal its text is a well-formed one; the tests derive the expected validity
// from that comparison instead of storing it.
struct Utf8Case {
    const char* what;
    std::string bytes;
    std::string text;  // as every reader shows the bytes
};

// Well-formed sequences at the edges of each range, and every way a sequence
// can be ill formed; each maximal subpart becomes exactly one U+FFFD.
const std::vector<Utf8Case>& utf8_cases() {
    // A subpart lasts as long as the bytes could still begin a well-formed sequence. E2 82 could,
    // so cut short it gives one U+FFFD; after E0 the byte 80 is already out of range, so E0 80 AF
    // gives three. A hex escape swallows every hex digit after it, which is why "a\x80" and "b"
    // are separate literals, while \x82z can stay whole.
    static const std::vector<Utf8Case> cases = {
        {"empty", "", ""},
        {"ASCII", "plain text", "plain text"},
        {"two bytes", "caf\xC3\xA9", "caf\xC3\xA9"},
        {"three bytes", "\xE2\x82\xAC", "\xE2\x82\xAC"},
        {"four bytes", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {"last before surrogates", "\xED\x9F\xBF", "\xED\x9F\xBF"},
        {"first after surrogates", "\xEE\x80\x80", "\xEE\x80\x80"},
        {"U+FFFF", "\xEF\xBF\xBF", "\xEF\xBF\xBF"},
        {"U+10FFFF", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
        {"lone continuation byte",
         "a\x80"
         "b",
         "a" + R + "b"},
        {"two continuation bytes", "\x80\xBF", R + R},
        {"FF and FE", "\xFF\xFE", R + R},
        {"overlong two-byte slash", "\xC0\xAF", R + R},
        {"overlong C1", "\xC1\xBF", R + R},
        {"overlong three bytes", "\xE0\x80\xAF", R + R + R},
        {"overlong four bytes", "\xF0\x8F\xBF\xBF", R + R + R + R},
        {"surrogate", "\xED\xA0\x80", R + R + R},
        {"past U+10FFFF", "\xF4\x90\x80\x80", R + R + R + R},
        {"F5 lead", "\xF5\x80\x80\x80", R + R + R + R},
        {"two-byte lead at the end", "tail \xC3", "tail " + R},
        {"three-byte sequence cut at the end", "tail \xE2\x82", "tail " + R},
        {"three-byte sequence cut before a letter", "\xE2\x82z", R + "z"},
        {"four-byte sequence cut after three", "\xF0\x9F\x98z", R + "z"},
        {"four-byte sequence cut after two", "\xF0\x9F", R},
        {"lead before a well-formed sequence", "\xC3\xC3\xA9", R + "\xC3\xA9"},
        {"the standard's example", "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
         "a" + R + R + R + "b" + R + "c" + R + R + "d"},
    };
    return cases;
}

TEST(Utf8, EachMaximalSubpartBecomesOneReplacementCharacter) {
    for (const auto& c : utf8_cases()) {
        EXPECT_EQ(repaired_utf8(c.bytes), c.text) << c.what;
        EXPECT_EQ(valid_utf8(c.bytes), c.bytes == c.text) << c.what;
        // The expected text is itself valid, U+FFFD included, so repairing it again has nothing to
        // replace.
        EXPECT_TRUE(valid_utf8(c.text)) << c.what;
    }
}

// The same bytes read the same in a panel's display name, a trust record's
// name, a redacted diagnostic and any JSON the launcher writes (values and
// keys alike).
TEST(Utf8, EveryReaderShowsTheSameText) {
    for (const auto& c : utf8_cases()) {
        // Without bytes the path would end in a slash and have no file name to show.
        if (c.bytes.empty()) continue;
        EXPECT_EQ(display_name_of("/panels/" + c.bytes), c.text) << c.what;
        EXPECT_EQ(record_display_name(c.bytes), c.text) << c.what;
        EXPECT_EQ(redact_diagnostic_text(c.bytes, std::nullopt), c.text) << c.what;
        const nlohmann::ordered_json written = {{"name", c.bytes}, {"list", {c.bytes}}, {c.bytes, 1}};
        // Built in the same shape and key order from text that is already well formed, because
        // dump() throws on invalid UTF-8 by default.
        const nlohmann::ordered_json expected = {{"name", c.text}, {"list", {c.text}}, {c.text, 1}};
        EXPECT_EQ(json_text(written), expected.dump()) << c.what;
    }
}

TEST(Utf8, DecodesScalarValuesAndLeavesTheCursorOnFailure) {
    const struct {
        std::string bytes;
        char32_t scalar;
    } decoded[] = {
        {"A", U'A'}, {"\xC3\xA9", U'\u00E9'}, {"\xE2\x82\xAC", U'\u20AC'}, {"\xF4\x8F\xBF\xBF", U'\U0010FFFF'}};
    for (const auto& [bytes, scalar] : decoded) {
        std::size_t i = 0;
        char32_t value = 0;
        ASSERT_TRUE(next_utf8_scalar(bytes, i, value)) << bytes;
        EXPECT_EQ(value, scalar);
        EXPECT_EQ(i, bytes.size());
        std::string encoded;
        append_utf8(encoded, scalar);
        EXPECT_EQ(encoded, bytes);
    }
    // Starts after the "a", at a sequence cut short. A failed decode must leave both the cursor
    // and the preset U'x' as they were.
    std::size_t i = 1;
    char32_t value = U'x';
    EXPECT_FALSE(next_utf8_scalar("a\xE2\x82", i, value));
    EXPECT_EQ(i, 1u);
    EXPECT_EQ(value, U'x');
}

TEST(Utf8, EncodesOnlyScalarValues) {
    // Both ends of the surrogate range and the first value past U+10FFFF.
    for (const char32_t none : {char32_t{0xD800}, char32_t{0xDFFF}, char32_t{0x110000}}) {
        std::string encoded;
        append_utf8(encoded, none);
        EXPECT_EQ(encoded, R);
    }
    EXPECT_EQ(utf8_from_utf16(u"caf\u00E9 \U0001F600"), "caf\xC3\xA9 \xF0\x9F\x98\x80");
    const std::u16string lone_high{u'a', char16_t{0xD83D}, u'b'};
    // A low surrogate before a high one forms no pair, so each is replaced separately.
    const std::u16string lone_low{char16_t{0xDE00}, char16_t{0xD83D}};
    EXPECT_EQ(utf8_from_utf16(lone_high), "a" + R + "b");
    EXPECT_EQ(utf8_from_utf16(lone_low), R + R);
}

TEST(Utf8, RepairStopsOnACharacterBoundaryWithinTheLimit) {
    // The limit counts bytes of output, not input. U+FFFD takes three bytes, so two bad bytes need
    // 6 and a limit of 5 keeps one replacement; a limit of 3 drops the two-byte character after
    // "ab" instead of splitting it.
    const struct {
        std::string bytes;
        std::size_t limit;
        std::string text;
    } cases[] = {
        {"ab\xC3\xA9", 3, "ab"}, {"ab\xC3\xA9", 4, "ab\xC3\xA9"}, {"\xFF\xFF", 5, R}, {"\xFF\xFF", 6, R + R},
        {"abc", 0, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(repaired_utf8(c.bytes, c.limit), c.text) << c.limit;

    // The predicate picks well-formed scalars to replace as well, so "1" becomes U+FFFD just like
    // the bad byte.
    const auto is_digit = [](char32_t scalar) { return scalar >= U'0' && scalar <= U'9'; };
    EXPECT_EQ(repaired_utf8("a1\xFF", std::string_view::npos, is_digit), "a" + R + R);

    std::string text =
        "a\xC3\xA9\xE2\x82\xAC"
        "b";
    // Two scalars are three bytes here, "a" and a two-byte character; the later limit of 5 exceeds
    // what is left and changes nothing.
    truncate_to_scalars(text, 2);
    EXPECT_EQ(text, "a\xC3\xA9");
    truncate_to_scalars(text, 5);
    EXPECT_EQ(text, "a\xC3\xA9");
}

}  // namespace
}  // namespace kst
