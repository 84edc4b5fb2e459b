#pragma once

// The core's bridge records as the application sees them: the same fields,
// in the same order, with Qt types and lowerCamelCase names.

#include <QList>
#include <QString>

#include <optional>

struct BridgePanelVersion {
    QString companyName;
    QString fileDescription;
    QString internalName;
    QString originalFilename;
    std::optional<QString> productName;
    std::optional<QString> productVersion;
    std::optional<QString> fileVersion;

    friend bool operator==(const BridgePanelVersion&, const BridgePanelVersion&) = default;
};

struct BridgeInspection {
    QString displayName;
    quint64 sizeBytes = 0;
    QString sha256;
    QString architecture;
    QString subsystem;
    BridgePanelVersion version;
    QString policyVersion;

    friend bool operator==(const BridgeInspection&, const BridgeInspection&) = default;
};

struct BridgeTrustRecord {
    QString sha256;
    QString displayName;
    QString policyVersion;
    quint64 trustedAtUnixSeconds = 0;
    BridgePanelVersion version;

    friend bool operator==(const BridgeTrustRecord&, const BridgeTrustRecord&) = default;
};

struct BridgeResponse {
    QString schema;
    bool ok = false;
    QString code;
    QString message;
    std::optional<BridgeInspection> inspection;
    std::optional<bool> trusted;
    QList<BridgeTrustRecord> recent;
    std::optional<QString> redactedText;

    friend bool operator==(const BridgeResponse&, const BridgeResponse&) = default;
};

struct BridgeProductInfo {
    QString name;
    QString version;
    QString bridgeSchema;

    friend bool operator==(const BridgeProductInfo&, const BridgeProductInfo&) = default;
};

// The six bridge operations with the application's types. They call straight
// into the core on the calling thread; LauncherCore moves them off the main one.
namespace bridge {
BridgeResponse inspectPanel(const QString& path);
BridgeResponse isPanelTrusted(const QString& trustStorePath, const QString& sha256, const QString& policyVersion);
BridgeResponse trustPanel(const QString& sourcePath, const QString& expectedSha256, const QString& trustStorePath,
                          quint64 trustedAtUnixSeconds);
BridgeResponse recentTrustedPanels(const QString& trustStorePath, quint32 maximum);
BridgeResponse redactDiagnostic(const QString& input, const std::optional<QString>& homeDirectory);
BridgeProductInfo productInfo();
}  // namespace bridge
