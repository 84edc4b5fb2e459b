#pragma once

// The decoded answer of one launcher service run.

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include "host_texts.hpp"

struct LauncherCommandResponse {
    QString schema;
    QString command;
    bool ok = false;
    QString code;
    QString message;
    // The command's own findings ("data"), empty when it had none.
    QJsonObject data;

    // A failure made up by the application when the service left no usable answer.
    static LauncherCommandResponse unavailable(const QString& message);

    // Turns what the service printed into a response. Any JSON object with the
    // five members of the right types is taken as it stands, whatever its exit
    // status, schema or command; everything else becomes an unavailable
    // response whose message depends on whether the service exited cleanly.
    static LauncherCommandResponse decode(const QByteArray& output, int terminationStatus);

    friend bool operator==(const LauncherCommandResponse&, const LauncherCommandResponse&) = default;
};

namespace launcher_text {
inline const QString notInstalled = host_text::serviceNotInstalled;
inline const QString notStarted = QStringLiteral("The managed launcher service could not be started.");
inline const QString unreadableResponse = QStringLiteral("The managed launcher returned an unreadable response.");
inline const QString noDiagnosticResponse =
    QStringLiteral("The managed launcher stopped without a diagnostic response.");
}  // namespace launcher_text
