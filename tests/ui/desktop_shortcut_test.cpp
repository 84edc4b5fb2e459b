// A panel's desktop shortcut: the entry passes desktop-file-validate, and the
// desktop (GLib's `gio launch`, as a menu starts it) hands the program the
// panel's path exactly, however awkward the name. "Create Desktop Shortcut"
// in a recent row's menu writes one that starts Kestrune itself by its full
// path, and "Forget…" takes it away again.

#include <csignal>

#include <QtTest>

#include <QMenu>
#include <QProcess>

#include "content_view.hpp"
#include "detached_task.hpp"
#include "panel_shortcut.hpp"
#include "supporting_views.hpp"
#include "ui_fixture.hpp"

namespace {

// Writes desktop entries, directly through panel_shortcut::write or through a recent row's menu,
// and has outside tools check and launch them. The first tests need no window: a small script
// stands as the program and records what it was given. The last goes from opening a panel to
// finding the Kestrune process the entry started. XDG_DATA_HOME belongs to the whole process, so
// each test points it at a scratch folder before an entry is written and unsets it afterwards.
// Launched programs run on independently, so their effects are polled for.
const QString validDigest = QStringLiteral("5ec8a7481345bf1d697058955d147d9cc0d9aecb80583a21ffdb799cec782a81");

// desktop-file-validate's complaints; empty when it accepts the entry.
QString validationErrors(const QString& entry) {
    QProcess validate;
    // Complaints may arrive on either output channel; merged, one read gets them all.
    validate.setProcessChannelMode(QProcess::MergedChannels);
    validate.start(QStringLiteral("desktop-file-validate"), {entry});
    // waitForFinished also returns false when the tool could not be started, so a missing tool is
    // reported here and not taken for approval.
    if (!validate.waitForFinished(30000)) return QStringLiteral("desktop-file-validate did not finish");
    const QString output = QString::fromUtf8(validate.readAll());
    // Warnings and hints alone do not fail an entry that exits with 0; the word "error" or another
    // exit code does.
    return validate.exitCode() == 0 && !output.contains(QStringLiteral("error")) ? QString() : output;
}

// Starts the entry as a menu would, from another folder; the process started
// carries on on its own.
bool gioLaunch(const QString& entry, const QProcessEnvironment& environment) {
    QProcess gio;
    gio.setProcessEnvironment(environment);
    // From the root folder, a relative path in the entry would not resolve by luck.
    gio.setWorkingDirectory(QStringLiteral("/"));
    gio.start(QStringLiteral("gio"), {QStringLiteral("launch"), entry});
    // This is the result of gio alone. The program it started may not have done anything yet.
    return gio.waitForFinished(30000) && gio.exitStatus() == QProcess::NormalExit && gio.exitCode() == 0;
}

// The arguments of the running processes whose program is `program`, by process id.
QMap<qint64, QStringList> processesOf(const QString& program) {
    QMap<qint64, QStringList> found;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool numeric = false;
        const qint64 pid = entry.toLongLong(&numeric);
        // /proc also holds folders that are not processes, which the number test skips. The exe
        // link gives the program's full path, so the caller must pass an absolute one.
        if (!numeric || QFileInfo(QStringLiteral("/proc/%1/exe").arg(entry)).symLinkTarget() != program) continue;
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(entry));
        // A process can end between the listing and this read; it is then left out.
        if (!cmdline.open(QIODevice::ReadOnly)) continue;
        QByteArray bytes = cmdline.readAll();
        // Every argument ends with a NUL byte. Without the chop, "a\0b\0" would split into "a",
        // "b" and an empty third argument.
        if (bytes.endsWith('\0')) bytes.chop(1);
        QStringList arguments;
        for (const QByteArray& argument : bytes.split('\0')) arguments.append(QFile::decodeName(argument));
        found.insert(pid, arguments);
    }
    return found;
}

}  // namespace

class DesktopShortcutTest : public QObject {
    Q_OBJECT

private slots:
    void awkwardPathsReachTheProgramExactly_data() {
        // These characters mean something to one of the layers between the entry and the program,
        // such as the Exec line's quoting or a shell.
        QTest::addColumn<QString>("fileName");
        QTest::newRow("spaces") << QStringLiteral("Living Room Panel.exe");
        QTest::newRow("quotes") << QStringLiteral("Dealer's \"Best\" Panel.exe");
        // In an Exec line "%f" and "%U" are placeholders and "%%" stands for one percent sign, so
        // each sign in the name must be escaped to arrive unchanged.
        QTest::newRow("percent signs") << QStringLiteral("100% %f %U %%.exe");
        QTest::newRow("dollar and backquote") << QStringLiteral("$HOME ${USER} `id`.exe");
        // Backslashes are an escape character both in the entry's string values and inside quoted
        // Exec arguments, so two levels have to be undone correctly.
        QTest::newRow("backslashes") << QStringLiteral("back\\slash \\n \\\\.exe");
        QTest::newRow("shell characters") << QStringLiteral("a;b&c|d<e>f~g#h(i)j*k?l.exe");
        QTest::newRow("leading space") << QStringLiteral(" leading space.exe");
        QTest::newRow("not ASCII") << QStringLiteral("K\u00fcche \u2013 \u4e2d\u6587.exe");
    }

    void awkwardPathsReachTheProgramExactly() {
        QFETCH(QString, fileName);
        QTemporaryDir scratch;
        QVERIFY(scratch.isValid());
        // The program records its arguments, one per line-free record, for the test to read.
        const QString programFolder = scratch.filePath(QStringLiteral("Kestrune $bundle's 50%"));
        QVERIFY(QDir().mkpath(programFolder));
        const QString program = programFolder + QStringLiteral("/record arguments");
        const QString record = scratch.filePath(QStringLiteral("arguments"));
        QFile script(program);
        QVERIFY(script.open(QIODevice::WriteOnly));
        // "$@" keeps each argument whole, and printf ends each with a NUL. The output is written
        // under another name and then moved, so the record file appears only when complete and the
        // wait for it cannot catch half of it.
        script.write("#!/bin/sh\nprintf '%s\\0' \"$@\" >\"$RECORD.new\" && mv \"$RECORD.new\" \"$RECORD\"\n");
        // Closing writes the text out, and Linux refuses to run a file that is still open for
        // writing.
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        const QString folder = scratch.filePath(QStringLiteral("Panels \"100%\" $HOME"));
        QVERIFY(QDir().mkpath(folder));
        // The file itself is not created: only its path travels through the entry.
        const QString panel = folder + QLatin1Char('/') + fileName;

        const QByteArray dataHome = QFile::encodeName(scratch.filePath(QStringLiteral("data")));
        qputenv("XDG_DATA_HOME", dataHome);
        const tl::expected<QString, QString> written =
            panel_shortcut::write(validDigest, QFileInfo(panel).completeBaseName(), program, panel);
        // Unset before the first check, since a failing QVERIFY2 returns from the test at once.
        qunsetenv("XDG_DATA_HOME");
        // error() may be read only when there is no value, hence the condition inside the message.
        QVERIFY2(written, qPrintable(written ? QString() : written.error()));
        QCOMPARE(QFileInfo(*written).absolutePath(), scratch.filePath(QStringLiteral("data/applications")));
        const QString complaints = validationErrors(*written);
        QVERIFY2(complaints.isEmpty(), qPrintable(complaints));

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("RECORD"), record);
        environment.insert(QStringLiteral("XDG_DATA_HOME"), QFile::decodeName(dataHome));
        QVERIFY(gioLaunch(*written, environment));
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(record), 20000);
        QFile recorded(record);
        QVERIFY(recorded.open(QIODevice::ReadOnly));
        // One path and one NUL, byte for byte. Had the path been split at a space, there would be
        // a NUL in the middle.
        QCOMPARE(recorded.readAll(), QFile::encodeName(panel) + '\0');
    }

    // What no desktop entry can carry is refused, and nothing is written.
    void pathsAnEntryCannotCarryAreRefused() {
        QTemporaryDir scratch;
        qputenv("XDG_DATA_HOME", QFile::encodeName(scratch.path()));
        // Digest, name and program are the same valid values each time, so the refusal can only
        // come from the path: one has a line break, the other is not absolute.
        for (const QString& panel : {QStringLiteral("/home/user/line\nbreak.exe"), QStringLiteral("relative.exe")}) {
            const tl::expected<QString, QString> written =
                panel_shortcut::write(validDigest, QStringLiteral("Panel"), QStringLiteral("/usr/bin/kestrune"), panel);
            QVERIFY2(!written, qPrintable(panel));
            QVERIFY(!written.error().isEmpty());
        }
        qunsetenv("XDG_DATA_HOME");
        // Not even the folder for entries may be left behind.
        QVERIFY(!QFile::exists(scratch.filePath(QStringLiteral("applications"))));
    }

    void recentRowMakesAShortcutThatStartsKestrune() {
        ModelFixture fixture;
        LauncherModel& model = fixture.model();
        const QString dataHome = fixture.homePath() + QStringLiteral("/data");
        qputenv("XDG_DATA_HOME", QFile::encodeName(dataHome));
        // Made absolute because it is compared later with the path that /proc reports.
        const QString program = QFileInfo(QStringLiteral(KESTRUNE_EXECUTABLE)).absoluteFilePath();
        model.setProgramPath(program);
        const QString folder = fixture.homePath() + QStringLiteral("/Dealer's 100% $Panels");
        QVERIFY(QDir().mkpath(folder));
        const QString panel = folder + QStringLiteral("/Living Room.exe");
        // A copy has the same bytes and so the same digest, which lets validDigest identify this
        // panel further down.
        QVERIFY(QFile::copy(fixture.panel(QStringLiteral("valid.exe")).toLocalFile(), panel));

        ContentView view(model);
        view.resize(700, 620);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        view.openUrls({QUrl::fromLocalFile(panel)});
        QTRY_VERIFY_WITH_TIMEOUT(model.trustPrompt(), 20000);
        detach(model.confirmTrustAndOpen(*model.trustPrompt()));
        QTRY_VERIFY(fixture.launchStarted());
        fixture.endLaunch();
        // The launch ends without a close request, so the model settles in exited and not in idle.
        // Only then is the recent row looked for.
        QTRY_COMPARE(model.activity(), LauncherActivity::exited);
        QTRY_COMPARE(view.findChildren<RecentPanelRow*>().size(), 1);

        QMenu* menu = view.findChildren<RecentPanelRow*>().first()->makeContextMenu();
        QAction* create = nullptr;
        for (QAction* action : menu->actions()) {
            // An action's text keeps its "&" marker, so the comparison includes it.
            if (action->text() == QStringLiteral("Create Desktop &Shortcut")) create = action;
        }
        QVERIFY(create && create->isEnabled());
        menu->popup(view.mapToGlobal(QPoint(80, 480)));
        QTRY_VERIFY(menu->isVisible());
        menu->grab().save(QStringLiteral(KST_SCREENSHOT_DIR "/recent-panel-menu.png"));
        menu->hide();
        // Triggering the action works with the menu closed; it was opened only for the picture.
        // The test owns the menu and deletes it afterwards.
        create->trigger();
        delete menu;
        // The entry's place follows from the digest and XDG_DATA_HOME, so the variable must still
        // be set.
        const QString entry = panel_shortcut::entryPath(validDigest);
        QVERIFY(entry.startsWith(dataHome + QStringLiteral("/applications/")));
        QVERIFY(QFile::exists(entry));
        auto* note = view.findChild<QLabel*>(QStringLiteral("statusNote"));
        QTRY_VERIFY(note->isVisible());
        QCOMPARE(note->text(),
                 QStringLiteral("The panel \u201cLiving Room\u201d is in your applications menu, where it "
                                "opens in one step."));
        view.grab().save(QStringLiteral(KST_SCREENSHOT_DIR "/recent-panel-shortcut-created.png"));
        const QString complaints = validationErrors(entry);
        QVERIFY2(complaints.isEmpty(), qPrintable(complaints));
        QFile text(entry);
        QVERIFY(text.open(QIODevice::ReadOnly));
        // The line breaks on both sides make this match the whole line: the name is the file's
        // name without ".exe" and nothing more.
        QVERIFY(text.readAll().contains("\nName=Living Room\n"));

        // Started as a menu starts it: Kestrune itself, given the panel's exact path.
        // Other tests may start and end Kestrune meanwhile, so the one
        // looked for is the one given this panel.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The launched Kestrune gets a home and runtime folder of its own, apart from the
        // fixture's, and the offscreen platform lets it run without a display.
        environment.insert(QStringLiteral("HOME"), fixture.homePath() + QStringLiteral("/launched"));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), fixture.homePath() + QStringLiteral("/launched"));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), dataHome);
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        QVERIFY(QDir().mkpath(fixture.homePath() + QStringLiteral("/launched")));
        QVERIFY(gioLaunch(entry, environment));
        // The command line in /proc begins with the program itself, so the expected list has two
        // items.
        const QStringList expected{program, panel};
        // Seen once is enough: the check is not made again after it held,
        // when that Kestrune may already have ended.
        qint64 launched = 0;
        // key() returns 0 when no process has exactly these arguments, and the wait goes on. Once
        // an id is stored, the first half of the condition holds and /proc is not searched again.
        QTRY_VERIFY_WITH_TIMEOUT(launched != 0 || (launched = processesOf(program).key(expected, 0)) != 0, 30000);
        // Looked up once more before the signal: the process may have ended, and its id could by
        // then belong to another.
        if (processesOf(program).value(launched) == expected) ::kill(static_cast<pid_t>(launched), SIGKILL);

        // Forgetting the panel takes its shortcut away.
        waitUntilQuiet(model);
        // The returned task is kept so that its completion can be polled before the entry is
        // looked for.
        auto forgetting = model.forgetPanel(validDigest);
        QTRY_VERIFY_WITH_TIMEOUT(forgetting.isReady(), 20000);
        QVERIFY(!QFile::exists(entry));
        // Unset only now, because forgetting the panel has to find the entry in the same data
        // folder it was written to.
        qunsetenv("XDG_DATA_HOME");
        waitUntilQuiet(model);
    }
};

QTEST_MAIN(DesktopShortcutTest)
#include "desktop_shortcut_test.moc"
