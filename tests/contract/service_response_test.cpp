// Reading what a service run printed: the envelope as it stands, or nothing.

#include <gtest/gtest.h>

#include "kst/contract/service_response.hpp"

namespace kst::contract {
namespace {

// Feeds complete, extended and broken printouts to the decoder and expects either the five
// envelope values or no response at all. Extra members are tolerated, while duplicate keys, a
// second document, a wrong type or a missing member refuse the whole text.
TEST(ServiceResponse, DecodesTheEnvelopeAndRefusesEverythingElse) {
    // The closing brace is left off so that a case can append members first; "without data" adds
    // just the brace.
    const std::string envelope =
        R"({"schema":"harlune.kestrune.v1","command":"doctor","ok":true,"code":"doctor_complete","message":"M.")";
    struct Case {
        const char* name;
        std::string printed;
        bool decoded;
    };
    const std::vector<Case> cases = {
        {"with data and a line feed",
         envelope + R"(,"data":{"a":1,"b":[null]}})"
                    "\n",
         true},
        {"without data", envelope + "}", true},
        {"an unknown member", envelope + R"(,"later":"x"})", true},
        {"a duplicate envelope key", envelope + R"(,"ok":false})", false},
        {"a duplicate key inside data", envelope + R"(,"data":{"a":1,"a":2}})", false},
        {"a second document", envelope + "}{}", false},
        {"ok as text", R"({"schema":"s","command":"c","ok":"true","code":"c","message":"m"})", false},
        {"no message", R"({"schema":"s","command":"c","ok":true,"code":"c"})", false},
        {"not an object", R"(["schema"])", false},
        {"nothing", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto response = decode_service_response(c.printed);
        ASSERT_EQ(response.has_value(), c.decoded);
        if (c.decoded) {
            // One expected value serves all the accepted cases, so neither data nor an unknown
            // member may change what is decoded.
            EXPECT_EQ(*response,
                      (ServiceResponse{std::string(response_schema), "doctor", true, "doctor_complete", "M."}));
        }
    }
}

}  // namespace
}  // namespace kst::contract
