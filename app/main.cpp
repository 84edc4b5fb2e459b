// The desktop application's entry. On Linux one process per user shows the
// window: a later launch (the file manager's "Open With", a command line)
// hands its files to the running process and exits.

#include <QApplication>
#include <QDir>
#include <QIcon>

#include <cstdio>
#include <cstdlib>

#include "command_line.hpp"
#include "harlune_kestrune_app.hpp"
#include "instance_handoff.hpp"
#include "launcher_core.hpp"
#include "symbols.hpp"

namespace {

void print(std::FILE* stream, const QString& text) {
    if (text.isEmpty()) return;
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stream);
    std::fflush(stream);
}

QString productVersion() { return LauncherCore().product().version; }

}  // namespace

int main(int argc, char* argv[]) {
    // Help and version need no display: they are answered before one is opened.
    QStringList rawArguments;
    for (int index = 1; index < argc; ++index) rawArguments.append(QString::fromLocal8Bit(argv[index]));
    if (const CommandLineRequest early = readCommandLine(rawArguments, productVersion(), true); early.exitStatus) {
        print(stdout, early.output);
        return *early.exitStatus;
    }

    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Kestrune"));
    QApplication::setOrganizationName(QStringLiteral("Harlune"));
    QApplication::setOrganizationDomain(QStringLiteral("harlune.com"));
    QApplication::setDesktopFileName(QStringLiteral("com.harlune.kestrune"));
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("com.harlune.kestrune"), symbolIcon(u"application")));

    // Qt has taken its own options (-platform, -display, …) out by now.
    const CommandLineRequest request = readCommandLine(QApplication::arguments().mid(1), productVersion());
    if (request.exitStatus) {
        print(stdout, request.output);
        print(stderr, request.errors);
        return *request.exitStatus;
    }
    const QList<QUrl> files = InstanceHandoff::urlsFromArguments(request.files, QDir::currentPath());
    const QString missing = missingFileErrors(files);
    print(stderr, missing);

    InstanceHandoff handoff(InstanceHandoff::defaultSocketPath());
    const InstanceHandoff::Role role = handoff.claim();
    if (role == InstanceHandoff::Role::secondary) {
        // The running window shows what became of each file; this process
        // tells its caller whether all of them were there to be opened.
        if (handoff.handOff(files)) return missing.isEmpty() ? exit_status::success : exit_status::fileProblem;
        print(stderr, QStringLiteral("kestrune: the running Kestrune window did not answer; opening another\n"));
    }

    HarluneKestruneApp app;
    QObject::connect(&handoff, &InstanceHandoff::filesReceived, &app, &HarluneKestruneApp::openFiles);
    app.show();
    if (!files.isEmpty()) app.openFiles(files);
    const int status = application.exec();
    // Quitting takes no action of its own: a running panel keeps its service
    // run, which stops Wine and cleans up when the panel ends, and nothing
    // waits for pending work. Tearing the model down would end those runs.
    std::_Exit(status);
}
