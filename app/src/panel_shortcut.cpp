#include "panel_shortcut.hpp"

#include <QDir>
#include <QFile>
#include <QSaveFile>

namespace panel_shortcut {

// Every argument is quoted, which is always allowed, rather than only those
// with a character the command line reserves.
QString execArgument(const QString& argument) {
    QString quoted;
    quoted.reserve(argument.size() + 8);
    quoted += QLatin1Char('"');
    for (const QChar character : argument) {
        // Inside double quotes these four stand for themselves only after a backslash.
        if (character == QLatin1Char('"') || character == QLatin1Char('`') || character == QLatin1Char('$') ||
            character == QLatin1Char('\\')) {
            quoted += QLatin1Char('\\');
        }
        // A lone percent sign would start a field code.
        if (character == QLatin1Char('%')) quoted += QLatin1Char('%');
        quoted += character;
    }
    quoted += QLatin1Char('"');
    // The key file reads backslashes as escapes of its own first.
    return stringValue(quoted);
}

QString stringValue(const QString& value) {
    QString escaped;
    escaped.reserve(value.size());
    for (int index = 0; index < value.size(); ++index) {
        const QChar character = value.at(index);
        if (character == QLatin1Char('\\')) {
            escaped += QStringLiteral("\\\\");
        } else if (character == QLatin1Char('\n')) {
            escaped += QStringLiteral("\\n");
        } else if (character == QLatin1Char('\t')) {
            escaped += QStringLiteral("\\t");
        } else if (character == QLatin1Char('\r')) {
            escaped += QStringLiteral("\\r");
        } else if (character == QLatin1Char(' ') && index == 0) {
            escaped += QStringLiteral("\\s");  // a leading space would be dropped
        } else {
            escaped += character;
        }
    }
    return escaped;
}

QString unsupportedPathReason(const QString& path) {
    if (!QDir::isAbsolutePath(path)) return QStringLiteral("The panel\u2019s location is not a full path.");
    for (const QChar character : path) {
        if (character.category() == QChar::Other_Control) {
            return QStringLiteral("The panel\u2019s file name contains a line break or another control character.");
        }
    }
    // Desktop entries are UTF-8: a name in another encoding could not be given back exactly.
    if (QFile::decodeName(QFile::encodeName(path)) != path || path.contains(QChar::ReplacementCharacter)) {
        return QStringLiteral("The panel\u2019s file name is not valid UTF-8.");
    }
    return QString();
}

namespace {

// GLib looks the program up before it turns "%%" back into "%", so a program
// whose path has a percent sign would not be found; env starts it instead.
QString programCommand(const QString& program) {
    if (!program.contains(QLatin1Char('%'))) return execArgument(program);
    return execArgument(QStringLiteral("/usr/bin/env")) + QLatin1Char(' ') + execArgument(program);
}

}  // namespace

QString entryText(const QString& name, const QString& program, const QString& panelPath) {
    return QStringLiteral(
               "[Desktop Entry]\n"
               "Type=Application\n"
               "Version=1.4\n"
               "Name=%1\n"
               "Comment=Open this RTI Virtual Panel in Kestrune\n"
               "Exec=%2 %3\n"
               "Icon=com.harlune.kestrune\n"
               "Terminal=false\n"
               "Categories=Utility;\n"
               "StartupWMClass=kestrune\n")
        .arg(stringValue(name), programCommand(program), execArgument(panelPath));
}

QString applicationsFolder() {
    QString data = qEnvironmentVariable("XDG_DATA_HOME");
    // A relative value is to be ignored, as if it were not set.
    if (data.isEmpty() || !QDir::isAbsolutePath(data)) data = QDir::homePath() + QStringLiteral("/.local/share");
    return QDir::cleanPath(data + QStringLiteral("/applications"));
}

QString entryPath(const QString& sha256) {
    // Desktop file ids are built from letters, digits, dots, dashes and underscores.
    return applicationsFolder() + QStringLiteral("/com.harlune.kestrune.panel-") + sha256.left(16) +
           QStringLiteral(".desktop");
}

tl::expected<QString, QString> write(const QString& sha256, const QString& name, const QString& program,
                                     const QString& panelPath) {
    for (const QString& path : {program, panelPath}) {
        if (const QString reason = unsupportedPathReason(path); !reason.isEmpty()) return tl::unexpected(reason);
    }
    if (!QDir().mkpath(applicationsFolder())) {
        return tl::unexpected(
            QStringLiteral("The folder \u201c%1\u201d could not be created.").arg(applicationsFolder()));
    }
    const QString path = entryPath(sha256);
    QSaveFile file(path);
    const QByteArray bytes = entryText(name, program, panelPath).toUtf8();
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        return tl::unexpected(file.errorString());
    }
    return path;
}

void remove(const QString& sha256) { QFile::remove(entryPath(sha256)); }

}  // namespace panel_shortcut
