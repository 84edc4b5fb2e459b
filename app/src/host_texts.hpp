#pragma once

// The texts that name the host system: Linux, the file manager, the download
// origin a browser records ("user.xdg.origin.url") and the installation. They
// live together so every window names the system in the same words.

#include <QString>

namespace host_text {
inline const QString systemName = QStringLiteral("Linux");
inline const QString fileManagerOpenWith = QStringLiteral("use your file manager\u2019s Open With command");
inline const QString sourceAttributeLabel = QStringLiteral("Download origin");
inline const QString sourceAttributePresent = QStringLiteral("The file records the web address it was downloaded from");
inline const QString sourceAttributeAbsent = QStringLiteral("No download origin was recorded for this file");
inline const QString sourceAttributeUnreadable = QStringLiteral("The download origin could not be read");
inline const QString serviceNotInstalled =
    QStringLiteral("The managed launcher service is not installed with this application.");
}  // namespace host_text
