// Where a Linux user looks for help: F1 opens Help beside the window (it
// blocks nothing) with a troubleshooting section, and `kestrune` answers
// --help and --version on the terminal, says what went wrong on standard
// error and ends with a status a script can test, also when it only hands
// its files to the window that is already open.

#include <QtTest>

#include <QProcess>
#include <QPushButton>

#include "content_view.hpp"
#include "harlune_kestrune_app.hpp"
#include "supporting_views.hpp"
#include "ui_fixture.hpp"

namespace {

// Help is tested from two sides: in process, by pressing F1 in an application built on a
// ModelFixture, and from outside, by running a copy of the executable and checking its exit status
// and both output streams. Installation lays out a temporary tree and environment in its
// constructor; start launches the program there, and run also waits for it and packs the outcome
// into a Run. Processes started from one Installation share its runtime folder, and with it the
// socket by which a second start finds the first.
struct Run {
    // Stays -1 after a timeout or crash, so a failed run can't pass for an expected 0, 1 or 2.
    int status = -1;
    QString output;
    QString errors;
};

// The program as installed, with a stand-in service beside it, a home and a
// runtime folder of its own, on Qt's offscreen platform.
class Installation {
public:
    Installation() {
        bin_ = root_.filePath(QStringLiteral("bin"));
        QDir().mkpath(bin_);
        QFile::copy(QStringLiteral(KESTRUNE_EXECUTABLE), bin_ + QStringLiteral("/kestrune"));
        QFile service(bin_ + QStringLiteral("/kstctl"));
        if (service.open(QIODevice::WriteOnly)) {
            // The script ignores its arguments, so each call gets the same successful answer. The
            // doubled backslash leaves \n for the shell's printf to expand, while the single one
            // ends the #! line.
            service.write(
                "#!/bin/sh\nprintf '%s\\n' '{\"schema\":\"harlune.kestrune.v1\",\"command\":\"doctor\","
                "\"ok\":true,\"code\":\"doctor_complete\",\"message\":\"Inspected.\"}'\n");
            // Must be closed before the program runs it: Linux refuses to execute a file that is
            // still open for writing.
            service.close();
        }
        service.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        const QString home = root_.filePath(QStringLiteral("home"));
        runtime_ = root_.filePath(QStringLiteral("runtime"));
        QDir().mkpath(home);
        QDir().mkpath(runtime_);
        QFile::setPermissions(runtime_, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // Starts from the real environment so that PATH and the like survive, then replaces what
        // would lead to the user's own home, settings and running instance.
        environment_ = QProcessEnvironment::systemEnvironment();
        environment_.insert(QStringLiteral("HOME"), home);
        environment_.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime_);
        environment_.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
        environment_.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    }

    QString path() const { return root_.path(); }
    QString socket() const { return runtime_ + QStringLiteral("/kestrune.socket"); }

    // Relative file arguments resolve against the working directory set here, the root of the
    // temporary tree.
    void start(QProcess& process, const QStringList& arguments) const {
        process.setProcessEnvironment(environment_);
        process.setWorkingDirectory(root_.path());
        process.start(bin_ + QStringLiteral("/kestrune"), arguments);
    }

    Run run(const QStringList& arguments) const {
        QProcess process;
        start(process, arguments);
        Run result;
        // False after 20 seconds, but also when the program never started. The process is then
        // killed and reaped, and the default Run goes back without any output collected.
        if (!process.waitForFinished(20000)) {
            process.kill();
            process.waitForFinished();
            return result;
        }
        // An exit code means something only after a normal exit; a crash is reported as -1.
        result.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        result.output = QString::fromLocal8Bit(process.readAllStandardOutput());
        result.errors = QString::fromLocal8Bit(process.readAllStandardError());
        return result;
    }

private:
    // Deletes the whole tree when destroyed, so an Installation has to outlive the processes
    // started in it.
    QTemporaryDir root_;
    QString bin_;
    QString runtime_;
    QProcessEnvironment environment_;
};

}  // namespace

class HelpAndCommandLineTest : public QObject {
    Q_OBJECT

private slots:
    void f1OpensHelpBesideTheWindow() {
        ModelFixture fixture;
        HarluneKestruneApp app(fixture.makeCore(), fixture.makeClient(), fixture.makeSettings());
        MainWindow& window = app.window();
        app.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTest::keyClick(&window, Qt::Key_F1);
        ContentView& view = *window.content();
        QTRY_VERIFY(view.helpView());
        HelpView& help = *view.helpView();
        QVERIFY(QTest::qWaitForWindowExposed(&help));
        // It blocks nothing: the window's own commands stay usable beside it.
        QCOMPARE(help.windowModality(), Qt::NonModal);
        QVERIFY(!QApplication::activeModalWidget());
        QVERIFY(window.isEnabled());
        QVERIFY(view.openPanelAction()->isEnabled());

        // One widget anywhere in the dialog whose accessible name begins with this heading is
        // enough; the text after it is not compared.
        bool troubleshooting = false;
        for (QWidget* block : help.findChildren<QWidget*>()) {
            troubleshooting =
                troubleshooting || block->accessibleName().startsWith(QStringLiteral("The panel does not start. "));
        }
        QVERIFY(troubleshooting);
        QDir().mkpath(QStringLiteral(KST_SCREENSHOT_DIR));
        help.grab().save(QStringLiteral(KST_SCREENSHOT_DIR "/help-troubleshooting.png"));

        // Closing the dialog itself must also clear the model's showHelp flag, not just the view's
        // pointer. The help reference is not used after this.
        help.reject();
        QTRY_VERIFY(!view.helpView());
        QVERIFY(!app.model().showHelp());
        waitUntilQuiet(app.model());
    }

    void helpAndVersionAnswerOnTheTerminal() {
        Installation installation;
        const Run help = installation.run({QStringLiteral("--help")});
        QCOMPARE(help.status, 0);
        QVERIFY2(help.output.startsWith(QStringLiteral("Usage: kestrune [OPTION] [FILE.exe...]\n")),
                 qPrintable(help.output));
        QVERIFY(help.output.contains(QStringLiteral("--version")));
        QCOMPARE(help.errors, QString());
        // No window was opened for it: nothing listens for a second start.
        QVERIFY(!QFile::exists(installation.socket()));

        // The pattern demands three numeric parts and then a line break, so "Kestrune 1.2" or
        // "Kestrune 1.2.3-rc1" would fail.
        const Run version = installation.run({QStringLiteral("--version")});
        QCOMPARE(version.status, 0);
        QVERIFY2(QRegularExpression(QStringLiteral("^Kestrune \\d+\\.\\d+\\.\\d+\n$")).match(version.output).hasMatch(),
                 qPrintable(version.output));

        // Wrong usage ends with 2, apart from the 1 given for a missing file, and leaves standard
        // output empty so that a pipe receives nothing.
        const Run unknown = installation.run({QStringLiteral("--frobnicate")});
        QCOMPARE(unknown.status, 2);
        QCOMPARE(unknown.output, QString());
        QVERIFY2(unknown.errors.contains(QStringLiteral("unknown option \u2018--frobnicate\u2019")),
                 qPrintable(unknown.errors));
    }

    void secondStartReportsAMissingFile() {
        Installation installation;
        QProcess first;
        first.setProcessChannelMode(QProcess::ForwardedChannels);
        installation.start(first, {});
        QVERIFY(first.waitForStarted());
        // The second start must wait for this socket. Without it, that start would find no
        // instance to hand its file to.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(installation.socket()), 20000);

        // The argument is relative but the message names the absolute path, and the space in the
        // name must survive as part of a single argument.
        const QString missing = installation.path() + QStringLiteral("/Gone Panel.exe");
        const Run second = installation.run({QStringLiteral("Gone Panel.exe")});
        QCOMPARE(second.status, 1);
        QCOMPARE(second.errors, QStringLiteral("kestrune: ") + missing + QStringLiteral(": File not found\n"));

        // A start that only brings the window forward succeeds.
        const Run again = installation.run({});
        QCOMPARE(again.status, 0);
        QCOMPARE(again.errors, QString());

        // The wait lets the first instance end before its QProcess and then its folder are
        // destroyed.
        first.terminate();
        QVERIFY(first.waitForFinished(20000));
    }
};

QTEST_MAIN(HelpAndCommandLineTest)
#include "help_and_command_line_test.moc"
