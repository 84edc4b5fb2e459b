// The application shell: the main window, its menus in each activity, and a
// second `kestrune` process handing its file to the first.

#include <QtTest>

#include <QMenu>
#include <QMenuBar>
#include <QProcess>

#include "content_view.hpp"
#include "harlune_kestrune_app.hpp"
#include "kst/bridge.hpp"
#include "supporting_views.hpp"
#include "ui_fixture.hpp"

namespace {

// Drives the program from outside: two tests build the application in this process, and the last
// one runs two copies of the executable. The in-process tests hand the fixture's core, client and
// settings to the app, find menu entries by their text, trigger them and compare the menus with
// the activity in the model. The last test puts the executable beside a recording script in a
// temporary directory and reads the script's log. Entries are matched by exact text, so a reworded
// entry comes back as null and has to be checked before use.
QAction* menuItem(QMenu* menu, const QString& text) {
    for (QAction* action : menu->actions()) {
        if (action->text() == text) return action;
    }
    return nullptr;
}

// A `kestrune` copied beside a stand-in service that records each command
// and answers "launch" at once with "panel_exited".
constexpr const char* recordingService = R"sh(#!/bin/sh
here=${0%/*}
printf '%s\n' "$*" >>"$here/../service.log"
printf '{"schema":"harlune.kestrune.v1","command":"%s","ok":true,"code":"%s","message":"Done."}\n' "$1" \
    "$([ "$1" = launch ] && echo panel_exited || echo done)"
)sh";

}  // namespace

class ShellTest : public QObject {
    Q_OBJECT

private slots:
    void mainWindowHasTheProductTitleAndSize() {
        ModelFixture fixture;
        HarluneKestruneApp app(fixture.makeCore(), fixture.makeClient(), fixture.makeSettings());
        MainWindow& window = app.window();
        QCOMPARE(window.windowTitle(), app.model().productName());
        QCOMPARE(window.objectName(), QStringLiteral("main"));
        // As wide as it was, and as high as its content needs.
        QCOMPARE(window.width(), 700);
        // The content's height depends on its width, so it is asked for at 700, the width checked
        // above; the menu bar takes its own height on top of that.
        QCOMPARE(window.height(), window.menuBar()->sizeHint().height() + window.content()->contentHeight(700));
        QVERIFY(window.minimumSizeHint().width() >= 640);
        QVERIFY(window.content()->minimumSize() == QSize(640, 400));
        QCOMPARE(window.menuBar()->actions().size(), 3);
        QCOMPARE(window.panelMenu()->title(), QStringLiteral("&Panel"));
        QVERIFY(menuItem(window.fileMenu(), QStringLiteral("Open Panel\u2026")));
        QCOMPARE(menuItem(window.fileMenu(), QStringLiteral("Open Panel\u2026"))->shortcut(),
                 QKeySequence(Qt::CTRL | Qt::Key_O));
        QCOMPARE(menuItem(window.helpMenu(), QStringLiteral("Kestrune Help"))->shortcut(),
                 QKeySequence(Qt::CTRL | Qt::Key_Slash));
        // Only the model's flag is read afterwards, as this test never shows the window.
        menuItem(window.helpMenu(), QStringLiteral("Kestrune Help"))->trigger();
        QVERIFY(app.model().showHelp());
        // Diagnostics, once a button at the foot of the window, is in the Help menu.
        QCOMPARE(menuItem(window.helpMenu(), QStringLiteral("Diagnostics"))->shortcut(),
                 QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_D));
    }

    void menuCommandsFollowTheActivity() {
        ModelFixture fixture;
        HarluneKestruneApp app(fixture.makeCore(), fixture.makeClient(), fixture.makeSettings());
        app.show();
        MainWindow& window = app.window();
        LauncherModel& model = app.model();
        QAction* open = menuItem(window.fileMenu(), QStringLiteral("Open Panel\u2026"));
        QAction* close = menuItem(window.panelMenu(), QStringLiteral("Close Active Panel"));
        // Both pointers are kept for the whole test, so the menus must enable and disable these
        // same actions; rebuilding a menu would leave them dangling.
        QVERIFY(open && close);
        // Each step waits on the stand-in service, a shell script: on a busy machine it may take seconds.
        const int patience = 30000;
        // Returns a bool instead of checking by itself, so that a failure is reported at the line
        // of the step that went wrong.
        const auto expectMenus = [&](bool openEnabled, bool closeEnabled) {
            return open->isEnabled() == openEnabled && close->isEnabled() == closeEnabled;
        };

        QVERIFY(expectMenus(true, false));  // idle
        // Nothing has been trusted in this new fixture, so opening the panel stops at the trust
        // question, where another file may still be opened.
        app.openFiles({fixture.panel(QStringLiteral("valid.exe"))});
        QTRY_COMPARE_WITH_TIMEOUT(model.activity(), LauncherActivity::awaitingTrust, patience);
        QVERIFY(expectMenus(true, false));

        // The hold has to be in place before the confirmation: the wait below polls, and a quick
        // "prepare" could be over between two looks.
        fixture.holdPrepare();
        detachConfirm(model);
        QTRY_COMPARE_WITH_TIMEOUT(model.activity(), LauncherActivity::preparing, patience);
        QVERIFY(expectMenus(false, false));

        fixture.releasePrepare();
        QTRY_COMPARE_WITH_TIMEOUT(model.activity(), LauncherActivity::running, patience);
        QVERIFY(expectMenus(false, true));

        // The close request is a termination signal; the stand-in hears it only
        // once its handler is in place, which it announces.
        QTRY_VERIFY2_WITH_TIMEOUT(fixture.launchStarted(), qPrintable(model.activityDetail()), patience);
        close->trigger();
        // Compared without waiting: the activity has to change within the trigger itself. The
        // close entry stays enabled while closing.
        QCOMPARE(model.activity(), LauncherActivity::closing);
        QVERIFY(expectMenus(false, true));

        // A run that was asked to close ends in idle.
        fixture.endLaunch();
        QTRY_COMPARE_WITH_TIMEOUT(model.activity(), LauncherActivity::idle, patience);
        QVERIFY(expectMenus(true, false));

        // This file is refused and ends in failed, and opening must be possible again from there.
        app.openFiles({fixture.panel(QStringLiteral("win64.exe"))});
        QTRY_COMPARE_WITH_TIMEOUT(model.activity(), LauncherActivity::failed, patience);
        QVERIFY(expectMenus(true, false));
        waitUntilQuiet(app.model());
    }

    void secondLaunchHandsItsFileToTheFirst() {
        // Declared first and so destroyed last, after the QProcess objects, whose destructors kill
        // a process that is still running.
        QTemporaryDir root;
        const QString bin = root.filePath(QStringLiteral("bin"));
        QVERIFY(QDir().mkpath(bin));
        QVERIFY(QFile::copy(QStringLiteral(KESTRUNE_EXECUTABLE), bin + QStringLiteral("/kestrune")));
        QFile service(bin + QStringLiteral("/kstctl"));
        QVERIFY(service.open(QIODevice::WriteOnly));
        service.write(recordingService);
        // Closing writes out the buffered script before anything tries to run it.
        service.close();
        QVERIFY(service.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

        const QString home = root.filePath(QStringLiteral("home"));
        const QString runtime = root.filePath(QStringLiteral("runtime"));
        QVERIFY(QDir().mkpath(home) && QDir().mkpath(runtime));
        // A runtime directory is meant to be open to its owner only, by the XDG rules.
        QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        const QString panel = root.filePath(QStringLiteral("Living Room.exe"));
        QVERIFY(QFile::copy(QStringLiteral(KST_TEST_DATA_DIR "/panels/valid.exe"), panel));

        // Trusted and first use accepted beforehand, so the first window goes
        // straight to "prepare" and "launch", which the service records.
        const QString store = home + QStringLiteral("/.local/share/Kestrune/trust/trusted-panels.json");
        QVERIFY(QDir().mkpath(QFileInfo(store).path()));
        // The digest must be that of the copied file; otherwise the first window would stop at the
        // trust question and "launch" would never be logged.
        const kst::BridgeResponse trusted = kst::bridge_trust_panel(
            panel.toStdString(), "5ec8a7481345bf1d697058955d147d9cc0d9aecb80583a21ffdb799cec782a81",
            store.toStdString(), 1781620380);
        QVERIFY2(trusted.ok, trusted.message.c_str());
        QSettings settings(home + QStringLiteral("/.config/Harlune/Kestrune.conf"), QSettings::NativeFormat);
        settings.setValue(QStringLiteral("HarluneKestrune.FirstUseAccepted.v1"), true);
        // The settings object lives until the end of the test, so the value is forced to disk
        // before the other processes read it.
        settings.sync();

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Both processes get the same environment; the shared runtime directory is where they
        // meet. The configuration path is set as well, since an inherited one would win over HOME.
        environment.insert(QStringLiteral("HOME"), home);
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));

        QProcess first;
        first.setProcessEnvironment(environment);
        first.setProcessChannelMode(QProcess::ForwardedChannels);
        // Started without a file, so a panel in the log can only have come from the second
        // process.
        first.start(bin + QStringLiteral("/kestrune"), {});
        QVERIFY(first.waitForStarted());
        // Without this wait the second process could start before there is a socket to hand its
        // file to.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(runtime + QStringLiteral("/kestrune.socket")), 10000);

        QProcess second;
        second.setProcessEnvironment(environment);
        // The file is named relative to this directory, which is not the first process's own,
        // while the log must show the full path.
        second.setWorkingDirectory(root.path());
        second.start(bin + QStringLiteral("/kestrune"), {QStringLiteral("Living Room.exe")});
        QVERIFY(second.waitForFinished(10000));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);

        const QString log = root.filePath(QStringLiteral("service.log"));
        // Reads the log anew at each call and gives an empty list while the file does not exist,
        // so it can be polled.
        const auto commands = [&] {
            QFile file(log);
            return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts)
                                                  : QStringList();
        };
        // The script joins its arguments with spaces, one command to a line. "prepare" comes
        // before "launch", so it needs no wait of its own.
        QTRY_VERIFY_WITH_TIMEOUT(
            commands().contains(QStringLiteral("launch ") + panel + QStringLiteral(" --wait --ready-fd 3")), 10000);
        QVERIFY(commands().contains(QStringLiteral("prepare ") + panel + QStringLiteral(" --progress-fd 3")));
        // The second process never started a service run of its own.
        QCOMPARE(commands().filter(QStringLiteral("doctor")).size(), 1);

        first.terminate();
        // Waits for the end so that the process is gone before its directory is removed.
        QVERIFY(first.waitForFinished(10000));
    }

private:
    // Starts the flow and drops its task without waiting, because the test has to act while the
    // flow is under way. A failed QVERIFY leaves only this function; the caller runs on, with the
    // test marked as failed.
    static void detachConfirm(LauncherModel& model) {
        QVERIFY(model.trustPrompt());
        auto task = model.confirmTrustAndOpen(*model.trustPrompt());
        Q_UNUSED(task);
    }
};

QTEST_MAIN(ShellTest)
#include "shell_test.moc"
