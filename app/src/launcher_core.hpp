#pragma once

// The application's facade over the core bridge. It fixes the state
// directory and trust store once, keeps the product information, and runs
// every bridge call on a background thread so hashing and trust-store work
// never hold up the main thread.

#include <QFuture>
#include <QString>

#include "bridge_records.hpp"
#include "launcher_texts.hpp"

class LauncherCore {
public:
    // Product information is read at once; the directories follow the same
    // rule as the launcher service, starting from `homeDirectory`.
    explicit LauncherCore(QString homeDirectory);
    LauncherCore();  // the current user's home directory

    const BridgeProductInfo& product() const { return product_; }
    const QString& stateRootPath() const { return stateRootPath_; }
    const QString& trustStorePath() const { return trustStorePath_; }

    // "Kestrune" below the user's data folder, or the older "Harlune
    // Kestrune" when only that one exists. Nothing is created.
    static QString stateRootPath(const QString& homeDirectory);

    QFuture<BridgeResponse> inspect(const QString& filePath) const;
    QFuture<BridgeResponse> trustStatus(const BridgeInspection& inspection) const;
    QFuture<BridgeResponse> trust(const QString& filePath, const BridgeInspection& inspection, quint64 timestamp) const;
    QFuture<BridgeResponse> recentPanels(quint32 maximum) const;
    // The filtered text, or a fixed sentence when the bridge gave none.
    QFuture<QString> redactDiagnostic(const QString& text) const;

private:
    QString homeDirectory_;
    BridgeProductInfo product_;
    QString stateRootPath_;
    QString trustStorePath_;
};
