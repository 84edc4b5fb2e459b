#pragma once

// The in-process interface of the desktop application to the core: six
// operations and five plain records. Every operation answers with a value and
// never throws; a core failure becomes a response with `ok` false, a stable
// code and a path-free message. The records hold standard types only, so the
// application needs nothing else from the core to use them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kst {

enum class LauncherErrorCode;
enum class InspectionErrorCode;

inline constexpr std::string_view bridge_schema_text = "harlune.kestrune.bridge.v1";

// Version metadata of an accepted panel, for display.
struct BridgePanelVersion {
    std::string company_name;
    std::string file_description;
    std::string internal_name;
    std::string original_filename;
    std::optional<std::string> product_name;
    std::optional<std::string> product_version;
    std::optional<std::string> file_version;

    friend bool operator==(const BridgePanelVersion&, const BridgePanelVersion&) = default;
};

// The accepted identity of a panel, without its bytes.
struct BridgeInspection {
    std::string display_name;
    std::uint64_t size_bytes = 0;
    std::string sha256;
    std::string architecture;
    std::string subsystem;
    BridgePanelVersion version;
    std::string policy_version;

    friend bool operator==(const BridgeInspection&, const BridgeInspection&) = default;
};

// One local trust decision, safe for display (no source path).
struct BridgeTrustRecord {
    std::string sha256;
    std::string display_name;
    std::string policy_version;
    std::uint64_t trusted_at_unix_seconds = 0;
    BridgePanelVersion version;

    friend bool operator==(const BridgeTrustRecord&, const BridgeTrustRecord&) = default;
};

// The answer to every operation except product information.
struct BridgeResponse {
    std::string schema{bridge_schema_text};
    bool ok = false;
    std::string code;
    std::string message;
    std::optional<BridgeInspection> inspection;
    std::optional<bool> trusted;
    std::vector<BridgeTrustRecord> recent;
    std::optional<std::string> redacted_text;

    static BridgeResponse success(std::string_view code);
    static BridgeResponse failure(std::string_view code, std::string_view message);
    static BridgeResponse with_message(BridgeResponse response, std::string_view message);

    friend bool operator==(const BridgeResponse&, const BridgeResponse&) = default;
};

struct BridgeProductInfo {
    std::string name;
    std::string version;
    std::string bridge_schema;

    friend bool operator==(const BridgeProductInfo&, const BridgeProductInfo&) = default;
};

// Inspects one candidate file without executing or modifying it.
BridgeResponse bridge_inspect_panel(std::string_view path);

// Whether this exact digest (compared byte for byte) is trusted under the
// given policy. Never writes the store; a missing store means "not trusted".
BridgeResponse bridge_is_panel_trusted(std::string_view trust_store_path, std::string_view sha256,
                                       std::string_view policy_version);

// Re-inspects the file and, when its digest is still `expected_sha256`,
// records the decision in the trust store by atomic replacement.
BridgeResponse bridge_trust_panel(std::string_view source_path, std::string_view expected_sha256,
                                  std::string_view trust_store_path, std::uint64_t trusted_at_unix_seconds);

// Trust decisions newest first (ties by digest), at most min(maximum, 100).
BridgeResponse bridge_recent_trusted_panels(std::string_view trust_store_path, std::uint32_t maximum);

// Privacy-filters diagnostic text; always succeeds.
BridgeResponse bridge_redact_diagnostic(std::string_view input, std::optional<std::string_view> home_directory);

BridgeProductInfo bridge_product_info();

// The code text of a core failure; "core_failed" should a code have no text.
std::string code_string(LauncherErrorCode code);
std::string code_string(InspectionErrorCode code);

}  // namespace kst
