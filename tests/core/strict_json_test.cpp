/*
 * Parses JSON text and reads typed members from the result. A refused text or a member of the
 * wrong type gives an empty result or a null pointer, which the tests check directly.
 */
#include <gtest/gtest.h>

#include "kst/strict_json.hpp"

namespace kst {
namespace {

TEST(StrictJson, RefusesWhatALenientReaderWouldAccept) {
    for (const char* text : {
             R"({"a": 1, "a": 2})",
             R"({"outer": {"k": "x", "k": "y"}})",
             R"([{"k": 1}, {"k": 2, "k": 3}])",
             R"({"a": 1} x)",
             R"({"a": 1}{})",
             "{\"a\": \"\xff\"}",
             R"({"a": 1,})",
             "",
         }) {
        EXPECT_FALSE(strict_json::parse(text)) << text;
    }
    // Whitespace around the document is fine, and "a" may appear again in a nested object: keys
    // need to be unique only within one object.
    EXPECT_TRUE(strict_json::parse("  {\"a\": 1, \"b\": {\"a\": 2}}\n\t "));
    EXPECT_TRUE(strict_json::parse(R"([{"k": 1}, {"k": 2}])"));
}

TEST(StrictJson, BoundsNesting) {
    std::string deep(100000, '[');
    deep += std::string(100000, ']');
    EXPECT_FALSE(strict_json::parse(deep));
    std::string shallow = std::string(10, '[') + std::string(10, ']');
    EXPECT_TRUE(strict_json::parse(shallow));
    // Ten levels pass under the default limit, but the same text fails once the limit is 5.
    EXPECT_FALSE(strict_json::parse(shallow, 5));
}

TEST(StrictJson, MembersHaveExactTypes) {
    const auto doc = strict_json::parse(
        R"({"n": 5, "neg": -1, "frac": 1.5, "exp": 1e3, "big": 18446744073709551615, "huge": 18446744073709551616,
            "s": "t", "null": null, "b": true, "o": {}, "a": []})");
    ASSERT_TRUE(doc);
    EXPECT_EQ(strict_json::u64_member(*doc, "n"), 5u);
    EXPECT_EQ(strict_json::u64_member(*doc, "big"), 18446744073709551615u);
    // No conversion takes place: 1e3 is refused though it is a whole number, and "huge" is one
    // above the largest 64-bit value.
    for (const char* key : {"neg", "frac", "exp", "huge", "s", "missing"}) {
        EXPECT_FALSE(strict_json::u64_member(*doc, key)) << key;
    }
    EXPECT_EQ(strict_json::string_member(*doc, "s"), "t");
    EXPECT_FALSE(strict_json::string_member(*doc, "n"));
    EXPECT_EQ(strict_json::bool_member(*doc, "b"), true);
    EXPECT_NE(strict_json::object_member(*doc, "o"), nullptr);
    EXPECT_EQ(strict_json::object_member(*doc, "a"), nullptr);
    EXPECT_NE(strict_json::array_member(*doc, "a"), nullptr);

    // The outer optional says whether the member was acceptable, the inner one whether it holds a
    // string. Missing and null both succeed with nothing inside; a number fails.
    auto absent = strict_json::nullable_string_member(*doc, "missing");
    ASSERT_TRUE(absent);
    EXPECT_FALSE(*absent);
    auto null_value = strict_json::nullable_string_member(*doc, "null");
    ASSERT_TRUE(null_value);
    EXPECT_FALSE(*null_value);
    EXPECT_EQ(strict_json::nullable_string_member(*doc, "s"), std::optional<std::optional<std::string>>("t"));
    EXPECT_FALSE(strict_json::nullable_string_member(*doc, "n"));
}

}  // namespace
}  // namespace kst
