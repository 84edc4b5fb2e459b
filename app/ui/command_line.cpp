/*
 * Sorts the arguments into files to open, or into a text with an exit status that ends the run.
 * Nothing here prints or exits; results are only returned. Whether a file exists is left to a
 * separate check on URLs.
 */
#include "command_line.hpp"

#include <QFileInfo>

namespace {

QString usage() {
    return QStringLiteral(
        "Usage: kestrune [OPTION] [FILE.exe...]\n"
        "Opens dealer-supplied RTI Virtual Panel programs in a private, verified Wine runtime.\n"
        "Files given here open in the running Kestrune window when there is one.\n"
        "\n"
        "Options:\n"
        "  -h, --help     show this help and exit\n"
        "  --version      show the version and exit\n"
        "  --             take every later argument as a file\n"
        "\n"
        "Exit status: 0 when the window opened or took the files, 1 when a file does\n"
        "not exist or could not be handed to the running window, 2 for a mistake on\n"
        "the command line.\n");
}

}  // namespace

CommandLineRequest readCommandLine(const QStringList& arguments, const QString& productVersion, bool onlyInformation) {
    CommandLineRequest request;
    bool optionsEnded = false;
    for (const QString& argument : arguments) {
        // A lone "-" counts as a file, and so does everything after "--": `-- --help` yields the
        // file "--help".
        if (optionsEnded || !argument.startsWith(QLatin1Char('-')) || argument == QStringLiteral("-")) {
            request.files.append(argument);
            continue;
        }
        if (argument == QStringLiteral("--")) {
            optionsEnded = true;
        } else if (argument == QStringLiteral("--help") || argument == QStringLiteral("-h")) {
            // The first deciding option wins, yet files read before it stay in the request: `a.exe
            // --help` returns both, so exitStatus has to be looked at before files.
            request.output = usage();
            request.exitStatus = exit_status::success;
            return request;
        } else if (argument == QStringLiteral("--version")) {
            request.output = QStringLiteral("Kestrune %1\n").arg(productVersion);
            request.exitStatus = exit_status::success;
            // An information-only pass skips unknown options, so `--foo --help` gives help there
            // but a usage error in the full pass.
            return request;
        } else if (!onlyInformation) {
            request.errors = QStringLiteral(
                                 "kestrune: unknown option \u2018%1\u2019\n"
                                 "Try \u2018kestrune --help\u2019 for more information.\n")
                                 .arg(argument);
            request.exitStatus = exit_status::usage;
            return request;
        }
    }
    return request;
}

QString missingFileErrors(const QList<QUrl>& urls) {
    QString errors;
    for (const QUrl& url : urls) {
        // Remote URLs are passed over, folders count as existing, and a dangling symbolic link
        // counts as missing.
        if (url.isLocalFile() && !QFileInfo::exists(url.toLocalFile())) {
            errors += QStringLiteral("kestrune: %1: File not found\n").arg(url.toLocalFile());
        }
    }
    return errors;
}
