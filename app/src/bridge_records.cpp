/*
 * Translates between the application's Qt types and the core's standard C++ types, in both
 * directions. A call turns its QString arguments into byte strings, runs the matching core
 * function, and passes the returned record through the fromCore overloads, which nest: a response
 * converts its inspection and trust records, and those convert their version. Nothing is kept
 * between calls, and the core's success flag, code and message are handed on as data for the
 * caller to judge.
 */
#include "bridge_records.hpp"

#include <QFile>

#include <string>

#include "kst/bridge.hpp"

namespace {

QString text(const std::string& value) { return QString::fromStdString(value); }

// Keeps an absent value apart from an empty one: nullopt stays nullopt, while an engaged empty
// string becomes an engaged empty QString.
std::optional<QString> text(const std::optional<std::string>& value) {
    if (!value) return std::nullopt;
    return text(*value);
}

// Paths go to the core in the file system's encoding; everything else is UTF-8.
std::string pathBytes(const QString& path) { return QFile::encodeName(path).toStdString(); }

BridgePanelVersion fromCore(const kst::BridgePanelVersion& version) {
    // Filled by position, so the order must match the declaration of BridgePanelVersion. The
    // fields are all text, and two swapped ones could still compile.
    return {text(version.company_name),      text(version.file_description), text(version.internal_name),
            text(version.original_filename), text(version.product_name),     text(version.product_version),
            text(version.file_version)};
}

BridgeInspection fromCore(const kst::BridgeInspection& inspection) {
    return {text(inspection.display_name),  inspection.size_bytes,      text(inspection.sha256),
            text(inspection.architecture),  text(inspection.subsystem), fromCore(inspection.version),
            text(inspection.policy_version)};
}

BridgeTrustRecord fromCore(const kst::BridgeTrustRecord& record) {
    // The time comes before the version here, following the field order of BridgeTrustRecord.
    return {text(record.sha256), text(record.display_name), text(record.policy_version), record.trusted_at_unix_seconds,
            fromCore(record.version)};
}

BridgeResponse fromCore(const kst::BridgeResponse& response) {
    BridgeResponse result;
    result.schema = text(response.schema);
    result.ok = response.ok;
    result.code = text(response.code);
    result.message = text(response.message);
    // Dereferencing an empty optional is undefined, so an absent inspection leaves the result's
    // own one unset.
    if (response.inspection) result.inspection = fromCore(*response.inspection);
    result.trusted = response.trusted;
    // Appending one by one keeps the records in the order the core returned them.
    for (const kst::BridgeTrustRecord& record : response.recent) result.recent.append(fromCore(record));
    result.redactedText = text(response.redacted_text);
    return result;
}

}  // namespace

namespace bridge {

BridgeResponse inspectPanel(const QString& path) { return fromCore(kst::bridge_inspect_panel(pathBytes(path))); }

BridgeResponse isPanelTrusted(const QString& trustStorePath, const QString& sha256, const QString& policyVersion) {
    return fromCore(
        kst::bridge_is_panel_trusted(pathBytes(trustStorePath), sha256.toStdString(), policyVersion.toStdString()));
}

// The store path comes last here but first in isPanelTrusted; both are plain QStrings, so the
// compiler won't catch a mix-up.
BridgeResponse trustPanel(const QString& sourcePath, const QString& expectedSha256, const QString& trustStorePath,
                          quint64 trustedAtUnixSeconds) {
    return fromCore(kst::bridge_trust_panel(pathBytes(sourcePath), expectedSha256.toStdString(),
                                            pathBytes(trustStorePath), trustedAtUnixSeconds));
}

BridgeResponse recentTrustedPanels(const QString& trustStorePath, quint32 maximum) {
    return fromCore(kst::bridge_recent_trusted_panels(pathBytes(trustStorePath), maximum));
}

BridgeResponse redactDiagnostic(const QString& input, const std::optional<QString>& homeDirectory) {
    const std::string inputText = input.toStdString();
    // No home directory is passed on as nullopt, distinct from an empty path.
    if (!homeDirectory) return fromCore(kst::bridge_redact_diagnostic(inputText, std::nullopt));
    // The string_view below only borrows these bytes, so the string must outlive the call.
    const std::string home = pathBytes(*homeDirectory);
    return fromCore(kst::bridge_redact_diagnostic(inputText, std::string_view(home)));
}

BridgeProductInfo productInfo() {
    const kst::BridgeProductInfo info = kst::bridge_product_info();
    return {text(info.name), text(info.version), text(info.bridge_schema)};
}

}  // namespace bridge
