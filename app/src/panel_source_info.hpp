#pragma once

// What only the host can tell about a chosen file: the folder it came from
// and whether download-origin (quarantine) metadata is attached to it.

#include <QFuture>
#include <QString>

#include "host_texts.hpp"

struct PanelSourceInfo {
    QString directory;
    QString quarantineStatus;

    friend bool operator==(const PanelSourceInfo&, const PanelSourceInfo&) = default;

    // Reads both facts on a background thread; never fails.
    static QFuture<PanelSourceInfo> inspect(const QString& filePath);

    // The same work on the calling thread.
    static PanelSourceInfo read(const QString& filePath);
    // The path with its last component removed ("/" for a file in the root).
    static QString directoryOf(const QString& filePath);
    static QString quarantineStatusOf(const QString& filePath);
};

namespace launcher_text {
inline const QString quarantinePresent = host_text::sourceAttributePresent;
inline const QString quarantineAbsent = host_text::sourceAttributeAbsent;
inline const QString quarantineUnreadable = host_text::sourceAttributeUnreadable;
}  // namespace launcher_text
