#pragma once

// What only the host can tell about a chosen file: the folder it came from,
// whether a download origin is recorded on it and, when one is, the address
// it was downloaded from.

#include <QFuture>
#include <QString>

#include "launcher_texts.hpp"

struct PanelSourceInfo {
    QString directory;
    // Whether a download origin is recorded: one of the texts below.
    QString downloadOriginStatus;
    // The recorded download address as the file carries it; empty when none.
    QString originUrl;

    friend bool operator==(const PanelSourceInfo&, const PanelSourceInfo&) = default;

    // Reads both facts on a background thread; never fails.
    static QFuture<PanelSourceInfo> inspect(const QString& filePath);

    // The same work on the calling thread.
    static PanelSourceInfo read(const QString& filePath);
    // The path with its last component removed ("/" for a file in the root).
    static QString directoryOf(const QString& filePath);
    static QString downloadOriginStatusOf(const QString& filePath);
    // The recorded download address, read with a bound; empty when none.
    static QString originUrlOf(const QString& filePath);
    // "Downloaded from <host>" for an address with a host; otherwise `status`.
    static QString originText(const QString& status, const QString& originUrl);
};
