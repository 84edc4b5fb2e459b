#include <gtest/gtest.h>

#include "kst/bridge.hpp"
#include "kst/error.hpp"

namespace kst {
namespace {

TEST(BridgeResponseConstructors, CarryTheContractSchemaAndNothingElse) {
    const BridgeResponse success = BridgeResponse::success("recent_panels_loaded");
    EXPECT_EQ(success.schema, "harlune.kestrune.bridge.v1");
    EXPECT_TRUE(success.ok);
    EXPECT_EQ(success.code, "recent_panels_loaded");
    EXPECT_TRUE(success.message.empty());
    EXPECT_FALSE(success.inspection);
    EXPECT_FALSE(success.trusted);
    EXPECT_TRUE(success.recent.empty());
    EXPECT_FALSE(success.redacted_text);

    const BridgeResponse failure = BridgeResponse::failure("source_changed", msg::changed_during);
    EXPECT_EQ(failure.schema, "harlune.kestrune.bridge.v1");
    EXPECT_FALSE(failure.ok);
    EXPECT_EQ(failure.code, "source_changed");
    EXPECT_EQ(failure.message, msg::changed_during);

    BridgeResponse trusted = BridgeResponse::success("panel_trusted");
    trusted.trusted = true;
    const BridgeResponse replaced = BridgeResponse::with_message(trusted, "Done.");
    EXPECT_EQ(replaced.message, "Done.");
    EXPECT_EQ(replaced.trusted, std::optional<bool>(true));
    EXPECT_EQ(replaced.code, "panel_trusted");
}

TEST(BridgeCodeString, UsesTheCatalogueTextAndFallsBackForUndeclaredValues) {
    EXPECT_EQ(code_string(LauncherErrorCode::invalid_trust_store), "invalid_trust_store");
    EXPECT_EQ(code_string(InspectionErrorCode::read_failed), "read_failed");
    EXPECT_EQ(code_string(static_cast<LauncherErrorCode>(77)), "core_failed");
    EXPECT_EQ(code_string(static_cast<InspectionErrorCode>(-3)), "core_failed");
}

TEST(BridgeProductInfo, NamesTheProductAndContract) {
    const BridgeProductInfo info = bridge_product_info();
    EXPECT_EQ(info.name, "Kestrune");
    EXPECT_EQ(info.version, "1.0.1");
    EXPECT_EQ(info.bridge_schema, "harlune.kestrune.bridge.v1");
}

}  // namespace
}  // namespace kst
