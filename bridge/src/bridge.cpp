/*
 * Turns the core's results into plain response records for the desktop application. Each operation
 * that takes a path converts the text first, runs the core calls in order and stops at the first
 * failure, which failure_from turns into a code and a message. Successful core values are copied
 * field by field into the bridge's own types. No state is kept between calls: the trust store is
 * loaded from its file each time, and only bridge_trust_panel saves it.
 */
#include "kst/bridge.hpp"

#include <algorithm>
#include <filesystem>

#include "kst/diagnostics.hpp"
#include "kst/error.hpp"
#include "kst/file_util.hpp"
#include "kst/inspection.hpp"
#include "kst/trust.hpp"
#include "kst/version.hpp"

namespace kst {

namespace {

// Keeps the code of a failure from being empty when the core has no text for it.
constexpr std::string_view fallback_code = "core_failed";
constexpr std::uint32_t recent_limit = 100;

std::string code_or_fallback(std::string_view text) { return std::string(text.empty() ? fallback_code : text); }

// The two overloads differ only in the error type, which selects the matching code_string. The
// core's message passes through unchanged, so it must already be free of paths.
BridgeResponse failure_from(const InspectionError& error) {
    return BridgeResponse::failure(code_string(error.code()), error.message());
}

BridgeResponse failure_from(const LauncherError& error) {
    return BridgeResponse::failure(code_string(error.code()), error.message());
}

// Paths arrive as text from the application. A NUL byte would silently cut
// the path short at the system call, so such a text names no file at all.
std::optional<std::filesystem::path> path_from_text(std::string_view text) {
    if (text.find('\0') != std::string_view::npos) return std::nullopt;
    return std::filesystem::path(std::string(text));
}

// A text that cannot name a file gets an ordinary inspection error, so callers have a single
// failure path to handle.
Result<PanelInspection, InspectionError> inspect_path_text(std::string_view text) {
    const auto path = path_from_text(text);
    if (!path) return fail(InspectionError(msg::read_not_inspected));
    return inspect_panel(*path);
}

// Reports an unusable path as a state I/O error, before any file is touched.
Result<TrustStore, LauncherError> load_store_at(std::string_view text) {
    const auto path = path_from_text(text);
    if (!path) return fail(state_io());
    return load_trust_store(*path);
}

// The fields are filled by position and nearly all are strings, so a changed order in either this
// list or the struct could still compile and show values under the wrong names.
BridgePanelVersion bridge_version(const PanelVersionMetadata& version) {
    return BridgePanelVersion{version.company_name,      version.file_description, version.internal_name,
                              version.original_filename, version.product_name,     version.product_version,
                              version.file_version};
}

BridgeInspection bridge_inspection(const PanelInspection& inspection) {
    return BridgeInspection{inspection.display_name,  inspection.size_bytes,
                            inspection.sha256,        std::string(architecture_text(inspection.architecture)),
                            inspection.subsystem,     bridge_version(inspection.version),
                            inspection.policy_version};
}

BridgeTrustRecord bridge_record(const TrustRecord& record) {
    return BridgeTrustRecord{record.sha256, record.display_name, record.policy_version, record.trusted_at_unix_seconds,
                             bridge_version(record.version)};
}

}  // namespace

BridgeResponse BridgeResponse::success(std::string_view code) {
    BridgeResponse response;
    response.ok = true;
    response.code = std::string(code);
    return response;
}

BridgeResponse BridgeResponse::failure(std::string_view code, std::string_view message) {
    BridgeResponse response;
    response.ok = false;
    response.code = std::string(code);
    response.message = std::string(message);
    return response;
}

// Takes the response by value, so a fresh success can be passed straight in and comes back with
// its message set.
BridgeResponse BridgeResponse::with_message(BridgeResponse response, std::string_view message) {
    response.message = std::string(message);
    return response;
}

// The argument's type picks the code_text overload; an empty text becomes "core_failed".
std::string code_string(LauncherErrorCode code) { return code_or_fallback(code_text(code)); }
std::string code_string(InspectionErrorCode code) { return code_or_fallback(code_text(code)); }

// Each operation catches everything at the boundary: allocation failure is
// the only exception the core can still raise, and the application must get
// a response rather than an exception.
BridgeResponse bridge_inspect_panel(std::string_view path) try {
    auto inspection = inspect_path_text(path);
    if (!inspection) return failure_from(inspection.error());
    BridgeResponse response =
        BridgeResponse::with_message(BridgeResponse::success("panel_accepted"), msg::panel_accepted);
    response.inspection = bridge_inspection(*inspection);
    return response;
} catch (...) {
    return failure_from(InspectionError(msg::read_not_inspected));
}

BridgeResponse bridge_is_panel_trusted(std::string_view trust_store_path, std::string_view sha256,
                                       std::string_view policy_version) try {
    auto store = load_store_at(trust_store_path);
    if (!store) return failure_from(store.error());
    const bool trusted = store->trusts(sha256, policy_version);
    // Both outcomes have `ok` true, since the question was answered. Callers must read `trusted`,
    // not `ok`, to learn whether the panel may be used without a new decision.
    BridgeResponse response = BridgeResponse::success(trusted ? "panel_trusted" : "trust_required");
    response.trusted = trusted;
    return response;
} catch (...) {
    return failure_from(state_io());
}

BridgeResponse bridge_trust_panel(std::string_view source_path, std::string_view expected_sha256,
                                  std::string_view trust_store_path, std::uint64_t trusted_at_unix_seconds) try {
    auto inspection = inspect_path_text(source_path);
    if (!inspection) return failure_from(inspection.error());
    // The file may have changed since the user saw its digest. Comparing before the store is
    // loaded means a mismatch leaves the store untouched. The comparison is exact, so the same
    // digest in other letter case is refused.
    if (inspection->sha256 != expected_sha256) {
        return failure_from(InspectionError(msg::changed_before_trust));
    }
    auto store = load_store_at(trust_store_path);
    if (!store) return failure_from(store.error());
    // The record is built from the inspection just made, not from the caller's text. This changes
    // only the store in memory; the decision lasts once the save below succeeds.
    if (auto trusted = store->trust(TrustRecord::from_inspection(*inspection, trusted_at_unix_seconds)); !trusted) {
        return failure_from(trusted.error());
    }
    // load_store_at has already refused a path it cannot represent.
    if (auto saved = save_trust_store(std::string(trust_store_path), *store); !saved) {
        return failure_from(saved.error());
    }
    BridgeResponse response =
        BridgeResponse::with_message(BridgeResponse::success("panel_trusted"), msg::panel_trusted);
    response.inspection = bridge_inspection(*inspection);
    response.trusted = true;
    return response;
} catch (...) {
    return failure_from(state_io());
}

BridgeResponse bridge_recent_trusted_panels(std::string_view trust_store_path, std::uint32_t maximum) try {
    auto store = load_store_at(trust_store_path);
    if (!store) return failure_from(store.error());
    std::vector<TrustRecord>& records = store->records;
    // The smallest of the three wins: 500 records with a maximum of 250 give 100. A maximum of 0
    // gives a successful answer with an empty list.
    const std::size_t kept = std::min<std::size_t>({records.size(), maximum, recent_limit});
    // Newest first; equal times by digest. Digests are unique in a valid
    // store, so the order is total and the result does not depend on file order.
    std::partial_sort(records.begin(), records.begin() + static_cast<std::ptrdiff_t>(kept), records.end(),
                      [](const TrustRecord& a, const TrustRecord& b) {
                          // With a maximum of 2, the records (5, "b"), (5, "a") and (9, "c") come
                          // back as "c", then "a". Only the loaded copy is reordered, never the
                          // file.
                          if (a.trusted_at_unix_seconds != b.trusted_at_unix_seconds) {
                              return a.trusted_at_unix_seconds > b.trusted_at_unix_seconds;
                          }
                          return a.sha256 < b.sha256;
                      });
    BridgeResponse response = BridgeResponse::success("recent_panels_loaded");
    response.recent.reserve(kept);
    for (std::size_t i = 0; i < kept; ++i) response.recent.push_back(bridge_record(records[i]));
    return response;
} catch (...) {
    return failure_from(state_io());
}

BridgeResponse bridge_redact_diagnostic(std::string_view input, std::optional<std::string_view> home_directory) {
    BridgeResponse response = BridgeResponse::success("diagnostic_redacted");
    try {
        response.redacted_text = redact_diagnostic_text(input, home_directory);
    } catch (...) {
        // This operation has no failure outcome, and text that could not be
        // filtered must not reach the application: withhold all of it.
        response.redacted_text = std::string(redaction_withheld_marker);
    }
    // `ok` is true even when the text was withheld, so the marker in `redacted_text` is the only
    // sign of it.
    return response;
}

BridgeProductInfo bridge_product_info() {
    return BridgeProductInfo{std::string(product_name), std::string(product_version), std::string(bridge_schema_text)};
}

}  // namespace kst
