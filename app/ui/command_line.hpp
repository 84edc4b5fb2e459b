#pragma once

// What `kestrune` is asked on its command line before a window opens: help
// and version go to standard output, mistakes to standard error with a
// non-zero status, and everything else is a file to open.

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

struct CommandLineRequest {
    // Set when the process ends at once with this status, after printing.
    std::optional<int> exitStatus;
    QString output;  // for standard output
    QString errors;  // for standard error
    QStringList files;
};

namespace exit_status {
inline constexpr int success = 0;
// A file does not exist or could not be handed to the running window.
inline constexpr int fileProblem = 1;
inline constexpr int usage = 2;
}  // namespace exit_status

// `arguments` without the program name. Only "--help" and "--version" are
// read when `onlyInformation` is set (before the display is opened, so that
// they work without one); otherwise an unknown option is a usage error.
CommandLineRequest readCommandLine(const QStringList& arguments, const QString& productVersion,
                                   bool onlyInformation = false);

// One "kestrune: <path>: File not found" line for each local file that is missing.
QString missingFileErrors(const QList<QUrl>& urls);
