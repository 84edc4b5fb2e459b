#pragma once

// The texts that name the host system. The macOS build speaks of the Mac,
// Finder, quarantine metadata and the application bundle; the Linux build of
// Linux, the file manager, the download origin ("user.xdg.origin.url") and
// the installation. Every such text lives here, so neither build can show the
// other's words.

#include <QString>

namespace host_text {
#ifdef Q_OS_MACOS
inline const QString systemName = QStringLiteral("macOS");
inline const QString windowSubtitle = QStringLiteral("RTI Virtual Panels on Mac");
inline const QString fileManagerOpenWith = QStringLiteral("use Finder\u2019s Open With command");
inline const QString sourceAttributeLabel = QStringLiteral("Quarantine");
inline const QString sourceAttributePresent = QStringLiteral("macOS quarantine metadata is present");
inline const QString sourceAttributeAbsent = QStringLiteral("No macOS quarantine metadata was found");
inline const QString sourceAttributeUnreadable = QStringLiteral("Quarantine metadata could not be read");
inline const QString serviceNotInstalled =
    QStringLiteral("The managed launcher service is not installed in this application bundle.");
#else
inline const QString systemName = QStringLiteral("Linux");
inline const QString windowSubtitle = QStringLiteral("RTI Virtual Panels on Linux");
inline const QString fileManagerOpenWith = QStringLiteral("use your file manager\u2019s Open With command");
inline const QString sourceAttributeLabel = QStringLiteral("Download origin");
inline const QString sourceAttributePresent = QStringLiteral("The file records the web address it was downloaded from");
inline const QString sourceAttributeAbsent = QStringLiteral("No download origin was recorded for this file");
inline const QString sourceAttributeUnreadable = QStringLiteral("The download origin could not be read");
inline const QString serviceNotInstalled =
    QStringLiteral("The managed launcher service is not installed with this application.");
#endif
}  // namespace host_text
