// The desktop application's entry. On Linux one process per user shows the
// window: a later launch (the file manager's "Open With", a command line)
// hands its files to the running process and exits.

#include <QApplication>
#include <QDir>
#include <QIcon>

#include <cstdlib>

#include "harlune_kestrune_app.hpp"
#include "instance_handoff.hpp"
#include "symbols.hpp"

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Kestrune"));
    QApplication::setOrganizationName(QStringLiteral("Harlune"));
    QApplication::setOrganizationDomain(QStringLiteral("harlune.com"));
    QApplication::setDesktopFileName(QStringLiteral("com.harlune.kestrune"));
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("com.harlune.kestrune"), symbolIcon(u"macwindow")));

    const QList<QUrl> files = InstanceHandoff::urlsFromArguments(QApplication::arguments().mid(1), QDir::currentPath());

#ifndef Q_OS_MACOS
    InstanceHandoff handoff(InstanceHandoff::defaultSocketPath());
    const InstanceHandoff::Role role = handoff.claim();
    if (role == InstanceHandoff::Role::secondary && handoff.handOff(files)) return 0;
#endif

    HarluneKestruneApp app;
#ifndef Q_OS_MACOS
    QObject::connect(&handoff, &InstanceHandoff::filesReceived, &app, &HarluneKestruneApp::openFiles);
#endif
    app.show();
    if (!files.isEmpty()) app.openFiles(files);
    const int status = application.exec();
    // Quitting takes no action of its own: a running panel keeps its service
    // run, which stops Wine and cleans up when the panel ends, and nothing
    // waits for pending work. Tearing the model down would end those runs.
    std::_Exit(status);
}
