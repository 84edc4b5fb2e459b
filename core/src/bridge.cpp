/*
 * Builds the values that cross the bridge: responses with an outcome, code and optional message,
 * error codes as text, and the product description; each call returns a new value and keeps no
 * state.
 */
#include "kst/bridge.hpp"

#include "kst/error.hpp"

namespace kst {

namespace {

constexpr std::string_view fallback_code = "core_failed";

// Empty text gives "core_failed"; any other text is copied unchanged, so the result is never
// empty.
std::string code_or_fallback(std::string_view text) {
    return std::string(text.empty() ? fallback_code : text);
}

}  // namespace

BridgeResponse BridgeResponse::success(std::string_view code) {
    BridgeResponse response;
    response.ok = true;
    response.code = std::string(code);
    return response;
}

// The code is stored as given: an empty one stays empty here, since only code_string applies the
// fallback.
BridgeResponse BridgeResponse::failure(std::string_view code, std::string_view message) {
    BridgeResponse response;
    response.ok = false;
    response.code = std::string(code);
    response.message = std::string(message);
    return response;
}

// Works on its own copy, keeping ok and code and replacing any earlier message.
BridgeResponse BridgeResponse::with_message(BridgeResponse response, std::string_view message) {
    response.message = std::string(message);
    return response;
}

std::string code_string(LauncherErrorCode code) { return code_or_fallback(code_text(code)); }
std::string code_string(InspectionErrorCode code) { return code_or_fallback(code_text(code)); }

BridgeProductInfo bridge_product_info() {
    return BridgeProductInfo{"Kestrune", "1.0.1", std::string(bridge_schema_text)};
}

}  // namespace kst
