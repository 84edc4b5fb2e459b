// The command client against tiny stand-ins for the launcher service.

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <qcoro/qcorotask.h>

#include "launcher_command_client.hpp"

namespace {

// Has no line end of its own; the scripts add it with printf. It goes into them through
// QString::arg, which replaces only numbered markers such as %1, so the shell's %s stays as
// written.
const QString validJson = QStringLiteral(
    R"({"schema":"harlune.kestrune.v1","command":"doctor","ok":true,"code":"runtime_ready","message":"Ready."})");

// A failed QVERIFY in here marks the test as failed but returns only from this helper, so the
// caller still runs on. Truncating lets the rows of a data-driven test write the same script name
// again.
void writeScript(const QString& path, const QString& body) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("#!/bin/sh\n");
    file.write(body.toUtf8());
    // The script has to be written out and closed before it is run: Linux refuses to execute a
    // file that is still open for writing.
    file.close();
    QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
}

// Answers like the service: waits until it is terminated (then reports
// "panel_closed") or until the file "<panel path>.release" appears (then
// reports "panel_exited"); the message is the panel path it was given. Once
// its handler for the termination signal is in place it creates
// "<panel path>.ready", so a test knows when a close request is heard.
QString panelScript() {
    return QStringLiteral(
        "trap 'printf \"%s\\n\" \"{\\\"schema\\\":\\\"harlune.kestrune.v1\\\",\\\"command\\\":\\\"launch\\\","
        "\\\"ok\\\":true,\\\"code\\\":\\\"panel_closed\\\",\\\"message\\\":\\\"$2\\\"}\"; exit 0' TERM\n"
        ": > \"$2.ready\"\n"
        "i=0\n"
        "while [ ! -e \"$2.release\" ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i+1)); done\n"
        "printf '%s\\n' \"{\\\"schema\\\":\\\"harlune.kestrune.v1\\\",\\\"command\\\":\\\"launch\\\",\\\"ok\\\":true,"
        "\\\"code\\\":\\\"panel_exited\\\",\\\"message\\\":\\\"$2\\\"}\"\n");
}

// Only the file's existence matters to the waiting script, so nothing is written.
void touch(const QString& path) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
}

// Until the stand-in for `panel` has its handler for the termination signal.
bool waitUntilListening(const QString& panel) {
    // qWaitFor keeps the event loop turning while it polls, so the client goes on handling its
    // child; it returns false if the file has not appeared after 30 seconds.
    return QTest::qWaitFor([&] { return QFileInfo::exists(panel + QStringLiteral(".ready")); }, 30000);
}

}  // namespace

// Qt Test calls the private slots in the order declared and runs a slot once for each row of its
// "_data" partner. Each test makes its own client, so tracking and pending close requests do not
// pass from one test to the next.
class CommandClientTest : public QObject {
    Q_OBJECT

private slots:
    void decodes_data();
    void decodes();
    void resolvesTheServiceInOrder();
    void passesExactArgumentsWithNullStandardStreams();
    void windowShownComesOnlyFromTheNoticeLine();
    void synthesizesResponsesForBadRuns_data();
    void synthesizesResponsesForBadRuns();
    void missingServiceStartsNothingAndKeepsTheCloseRequest();
    void trackedRunThatCannotStartClearsTracking();
    void closeRequestBeforeStartTerminatesTheChildOnceStarted();
    void terminatesTheRunningPanelChild();
    void olderCompletionLeavesTheNewerChildTracked();
    void setupReportsItsStepsAndStopsOnCancel();

private:
    QTemporaryDir dir_;
};

// Each row gives the bytes a run printed and its exit status. Where "decoded" is false, the
// expected message is one of two fallback texts, and the status picks which.
void CommandClientTest::decodes_data() {
    QTest::addColumn<QByteArray>("output");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("decoded");
    QTest::addColumn<QString>("expectedMessage");

    // Output that cannot be decoded gives the first text when the status is 0 and the second when
    // it is not.
    const QString unreadable = launcher_text::unreadableResponse;
    const QString stopped = launcher_text::noDiagnosticResponse;
    // Unknown members and a trailing line end are both accepted.
    QTest::newRow("extra data member")
        << QByteArray(R"({"schema":"harlune.kestrune.v1","command":"inspect","ok":true,"code":"panel_accepted",)"
                      R"("message":"Accepted.","data":{"sha256":"ab"}})"
                      "\n")
        << 0 << true << "Accepted.";
    // A readable answer wins over the exit status: with status 3 the service's own message is
    // still the one shown.
    QTest::newRow("service failure with non-zero status")
        << QByteArray(R"({"schema":"harlune.kestrune.v1","command":"launch","ok":false,"code":"trust_required",)"
                      R"("message":"Not trusted."})")
        << 3 << true << "Not trusted.";
    QTest::newRow("other schema is not checked")
        << QByteArray(R"({"schema":"something.else","command":"x","ok":true,"code":"c","message":"m"})") << 0 << true
        << "m";
    // This row and the next hold the same bytes; only the status differs, which shows that it
    // alone chooses the fallback text.
    QTest::newRow("missing message, status 0")
        << QByteArray(R"({"schema":"s","command":"c","ok":true,"code":"c"})") << 0 << false << unreadable;
    QTest::newRow("missing message, status 1")
        << QByteArray(R"({"schema":"s","command":"c","ok":true,"code":"c"})") << 1 << false << stopped;
    // Types are not converted: neither the text "true" nor the number 1 passes for a boolean.
    QTest::newRow("ok as text") << QByteArray(R"({"schema":"s","command":"c","ok":"true","code":"c","message":"m"})")
                                << 0 << false << unreadable;
    QTest::newRow("ok as number") << QByteArray(R"({"schema":"s","command":"c","ok":1,"code":"c","message":"m"})") << 0
                                  << false << unreadable;
    QTest::newRow("code as number") << QByteArray(R"({"schema":"s","command":"c","ok":true,"code":5,"message":"m"})")
                                    << 0 << false << unreadable;
    QTest::newRow("message null") << QByteArray(R"({"schema":"s","command":"c","ok":true,"code":"c","message":null})")
                                  << 0 << false << unreadable;
    // Both values are valid booleans, so the repeated key is the only reason to refuse this
    // object.
    QTest::newRow("duplicate key")
        << QByteArray(R"({"schema":"s","command":"c","ok":true,"ok":false,"code":"c","message":"m"})") << 0 << false
        << unreadable;
    QTest::newRow("array document") << QByteArray(R"([{"schema":"s"}])") << 0 << false << unreadable;
    // The first object would decode by itself; the second one after it spoils the whole output.
    QTest::newRow("two documents") << QByteArray(R"({"schema":"s","command":"c","ok":true,"code":"c","message":"m"}{})")
                                   << 0 << false << unreadable;
    QTest::newRow("empty, status 0") << QByteArray() << 0 << false << unreadable;
    QTest::newRow("empty, status non-zero") << QByteArray() << 6 << false << stopped;
    // 128 + 9 = 137 is the shell's way of writing death by signal 9. The cut-off JSON is then
    // blamed on the stopped run, not on an unreadable answer.
    QTest::newRow("killed with truncated output")
        << QByteArray(R"({"schema":"harlune.kestrune.v1","comm)") << 128 + 9 << false << stopped;
}

void CommandClientTest::decodes() {
    QFETCH(QByteArray, output);
    QFETCH(int, status);
    QFETCH(bool, decoded);
    QFETCH(QString, expectedMessage);

    const LauncherCommandResponse response = LauncherCommandResponse::decode(output, status);
    QCOMPARE(response.message, expectedMessage);
    if (decoded) {
        // The message alone would not show that the answer was really decoded, so the code must
        // also differ from the one for an unavailable launcher.
        QVERIFY(response.code != QStringLiteral("launcher_unavailable"));
    } else {
        // Both sides of this comparison come from the client's code, so the fixed fields are also
        // checked against literals below.
        QCOMPARE(response, LauncherCommandResponse::unavailable(expectedMessage));
        QCOMPARE(response.schema, QStringLiteral("harlune.kestrune.v1"));
        QCOMPARE(response.command, QStringLiteral("internal"));
        QVERIFY(!response.ok);
    }
}

// Candidates are added from the lowest rank to the highest, so each step has to change the result.
// The application path serves only as a starting point for the search; no file is ever made there.
void CommandClientTest::resolvesTheServiceInOrder() {
    QTemporaryDir bundle;
    QVERIFY(QDir(bundle.path()).mkpath(QStringLiteral("bin")));
    const QString application = bundle.filePath(QStringLiteral("bin/kestrune"));
    const QString sibling = bundle.filePath(QStringLiteral("bin/kstctl"));
    const QString auxiliary = bundle.filePath(QStringLiteral("libexec/kestrune/kstctl"));

    // An explicit executable is taken as given, even when nothing is there.
    QCOMPARE(LauncherCommandClient::resolveExecutable(QStringLiteral("/nonexistent/kstctl"), application),
             std::optional<QString>(QStringLiteral("/nonexistent/kstctl")));
    // The bundle holds only an empty "bin" directory so far.
    QCOMPARE(LauncherCommandClient::resolveExecutable(std::nullopt, application), std::nullopt);

    // A sibling that is a directory or not executable does not count.
    QVERIFY(QDir().mkpath(sibling));
    // Directories normally carry execute permission too, so a check of the permission bits alone
    // would accept this one.
    QCOMPARE(LauncherCommandClient::resolveExecutable(std::nullopt, application), std::nullopt);
    // Makes room for a plain file of the same name.
    QVERIFY(QDir().rmdir(sibling));
    {
        // The inner scope closes the file before the lookup; it is created without execute
        // permission.
        QFile file(sibling);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    QCOMPARE(LauncherCommandClient::resolveExecutable(std::nullopt, application), std::nullopt);
    // Overwrites the same file and adds the owner's execute permission, which is what makes it
    // count.
    writeScript(sibling, QStringLiteral("exit 0\n"));
    QCOMPARE(LauncherCommandClient::resolveExecutable(std::nullopt, application), std::optional<QString>(sibling));

    // The auxiliary location comes before the sibling.
    QVERIFY(QDir().mkpath(QFileInfo(auxiliary).absolutePath()));
    // The working sibling stays in place, so this result shows precedence and not just a lack of
    // choice.
    writeScript(auxiliary, QStringLiteral("exit 0\n"));
    QCOMPARE(LauncherCommandClient::resolveExecutable(std::nullopt, application), std::optional<QString>(auxiliary));
}

void CommandClientTest::passesExactArgumentsWithNullStandardStreams() {
    const QString service = dir_.filePath(QStringLiteral("args-kstctl"));
    const QString record = dir_.filePath(QStringLiteral("args.txt"));
    const QString input = dir_.filePath(QStringLiteral("stdin.txt"));
    // Has to be set before the runs start, since a child gets its environment when it is started.
    qputenv("KST_CLIENT_TEST_MARK", "inherited");
    // The loop's ">" empties the record on each run and the ">>" after it appends, so a record
    // describes one run only. The cat ends at once if standard input is the null device.
    writeScript(service, QStringLiteral("for a in \"$@\"; do printf '<%s>' \"$a\"; done > '%1'\n"
                                        "printf '[%s]' \"$KST_CLIENT_TEST_MARK\" >> '%1'\n"
                                        "cat > '%2'\n"
                                        "echo 'noise for the null device' >&2\n"
                                        "printf '%s\\n' '%3'\n")
                             .arg(record, input, validJson));
    LauncherCommandClient client(service);
    // Spaces, both kinds of quotes, $HOME and * would all be altered if the path passed through a
    // shell on its way to the service.
    const QString panel = QStringLiteral("/tmp/a folder/it's \"$HOME\" *.exe");

    // Holds a function and not a task: a QCoro task starts running as soon as it is created, so
    // ready-made tasks would run all at once and overwrite each other's record.
    struct Case {
        std::function<QCoro::Task<LauncherCommandResponse>()> run;
        QString expectedArguments;
    };
    // The descriptor argument depends on the command: prepare and setup report progress on 3,
    // launch reports readiness on 3, and doctor gets none.
    const std::vector<Case> cases = {
        {[&] { return client.doctor(); }, QStringLiteral("<doctor>[inherited]")},
        {[&] { return client.prepare(panel); },
         QStringLiteral("<prepare><%1><--progress-fd><3>[inherited]").arg(panel)},
        {[&] { return client.setup(); }, QStringLiteral("<setup><--progress-fd><3>[inherited]")},
        {[&] { return client.launch(panel); },
         QStringLiteral("<launch><%1><--wait><--ready-fd><3>[inherited]").arg(panel)},
    };
    for (const Case& item : cases) {
        const LauncherCommandResponse response = QCoro::waitFor(item.run());
        // Equality also shows that the line on standard error was not mixed into the answer.
        QCOMPARE(response, LauncherCommandResponse::decode(validJson.toUtf8(), 0));
        QFile recorded(record);
        QVERIFY(recorded.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(recorded.readAll()), item.expectedArguments);
        // Nothing could be read from standard input.
        QCOMPARE(QFileInfo(input).size(), 0);
    }
    // The last case was a launch, so a finished run must no longer be tracked.
    QVERIFY(!client.hasActivePanelProcess());
}

// "Shown" is the service's one line on descriptor 3 of a launch run, and
// nothing else: not a different line, not what other runs may hold there.
void CommandClientTest::windowShownComesOnlyFromTheNoticeLine() {
    const QString service = dir_.filePath(QStringLiteral("notice-kstctl"));
    const QString written = dir_.filePath(QStringLiteral("notice.txt"));
    // For a launch, $4 is --ready-fd and $5 the descriptor number, and the prepared bytes are
    // copied there unchanged. For other commands an open descriptor 3 leads to exit 9 without an
    // answer, which would make the final doctor comparison fail.
    writeScript(service, QStringLiteral("[ \"$1\" = launch ] && [ \"$4\" = --ready-fd ] && cat '%1' >&\"$5\"\n"
                                        "[ -e /proc/self/fd/3 ] && [ \"$1\" != launch ] && exit 9\n"
                                        "printf '%s\\n' '%2'\n")
                             .arg(written, validJson));
    LauncherCommandClient client(service);
    // Connected before the first launch so that no early signal is missed.
    QSignalSpy shown(&client, &LauncherCommandClient::activePanelWindowShown);
    struct Case {
        QByteArray line;
        int emitted;
    };
    // Only the exact line with its line end counts. Without the line end, written twice, or left
    // empty, the notice gives no signal, though the launch itself still succeeds.
    for (const Case& item : {Case{"panel_window_shown\n", 1}, Case{"panel_window_shown", 0},
                             Case{"panel_window_shown\npanel_window_shown\n", 0}, Case{"", 0}}) {
        QFile file(written);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(item.line);
        file.close();
        // The client is reused, so without this the count from the first case would carry over
        // into the others.
        shown.clear();
        QCOMPARE(QCoro::waitFor(client.launch(QStringLiteral("/tmp/panel.exe"))),
                 LauncherCommandResponse::decode(validJson.toUtf8(), 0));
        // There is no further wait: the notice must have been handled by the time the launch's
        // answer is delivered.
        QCOMPARE(shown.count(), item.emitted);
    }
    // Other runs get no descriptor 3.
    QCOMPARE(QCoro::waitFor(client.doctor()), LauncherCommandResponse::decode(validJson.toUtf8(), 0));
}

// The bodies cover a run that ends normally with nothing usable and one that fails or is killed;
// the messages match the fallback texts for zero and non-zero status.
void CommandClientTest::synthesizesResponsesForBadRuns_data() {
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("expectedMessage");
    QTest::newRow("exit 0, no output") << QStringLiteral("exit 0\n") << launcher_text::unreadableResponse;
    QTest::newRow("exit 0, garbage") << QStringLiteral("echo hello\n") << launcher_text::unreadableResponse;
    QTest::newRow("exit 4, no output") << QStringLiteral("exit 4\n") << launcher_text::noDiagnosticResponse;
    // $$ is the script's own process id, and signal 9 cannot be trapped, so the shell dies with
    // half an answer already printed.
    QTest::newRow("killed after partial output")
        << QStringLiteral("printf '{\"schema\":'\nkill -9 $$\n") << launcher_text::noDiagnosticResponse;
    // JSON allows leading spaces, so 3,000,000 of them followed by a valid answer would decode if
    // all were read. The refusal therefore shows that the output is bounded.
    QTest::newRow("huge output is cut and refused")
        << QStringLiteral("head -c 3000000 /dev/zero | tr '\\0' ' '\nprintf '%s\\n' '%1'\n").arg(validJson)
        << launcher_text::unreadableResponse;
}

void CommandClientTest::synthesizesResponsesForBadRuns() {
    QFETCH(QString, body);
    QFETCH(QString, expectedMessage);
    // All rows share this name; each run has ended before the next row rewrites the script.
    const QString service = dir_.filePath(QStringLiteral("bad-kstctl"));
    writeScript(service, body);
    LauncherCommandClient client(service);
    QCOMPARE(QCoro::waitFor(client.doctor()), LauncherCommandResponse::unavailable(expectedMessage));
}

// With no service found, a launch ends before there is anything to track, so a close request made
// earlier stays pending. A path that is known but cannot be started behaves differently, as the
// next test shows.
void CommandClientTest::missingServiceStartsNothingAndKeepsTheCloseRequest() {
    LauncherCommandClient client;
    // A precondition for the rest: the search must find no service near the test program.
    QCOMPARE(client.resolvedExecutablePath(), std::nullopt);
    // No child is running, so the request is only remembered.
    client.terminateActivePanel();
    QVERIFY(client.terminateWhenStarted());
    QCOMPARE(QCoro::waitFor(client.launch(QStringLiteral("/tmp/panel.exe"))),
             LauncherCommandResponse::unavailable(launcher_text::notInstalled));
    // The failed launch has not used up the request.
    QVERIFY(client.terminateWhenStarted());
    QVERIFY(!client.hasActivePanelProcess());
}

void CommandClientTest::trackedRunThatCannotStartClearsTracking() {
    // The content is a valid script, so the lack of execute permission is all that prevents a
    // start.
    const QString notExecutable = dir_.filePath(QStringLiteral("plain-file"));
    {
        QFile file(notExecutable);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\nexit 0\n");
    }
    // An explicit path is not checked beforehand, so both cases get as far as trying to start and
    // report "not started", not "not installed".
    for (const QString& path : {dir_.filePath(QStringLiteral("absent")), notExecutable}) {
        LauncherCommandClient client(path);
        // Leaves a request pending so that the check after the launch can see it being cleared.
        client.terminateActivePanel();
        QCOMPARE(QCoro::waitFor(client.launch(QStringLiteral("/tmp/panel.exe"))),
                 LauncherCommandResponse::unavailable(launcher_text::notStarted));
        QVERIFY(!client.terminateWhenStarted());
        QVERIFY(!client.hasActivePanelProcess());
    }
}

void CommandClientTest::closeRequestBeforeStartTerminatesTheChildOnceStarted() {
    const QString service = dir_.filePath(QStringLiteral("early-kstctl"));
    writeScript(service, panelScript());
    LauncherCommandClient client(service);
    // Must come before the launch: this is the case where the close request arrives first.
    client.terminateActivePanel();
    QVERIFY(client.terminateWhenStarted());

    // The coroutine runs at once up to its first wait, so the pending request is already used up
    // when control returns here, before the event loop has turned.
    auto launch = client.launch(dir_.filePath(QStringLiteral("early.exe")));
    QVERIFY(!client.terminateWhenStarted());
    // The signal may arrive before the stand-in has set up its handler, so it
    // either answers "panel_closed" or dies from the signal without an answer;
    // running to its own end would mean the request was lost.
    const LauncherCommandResponse response = QCoro::waitFor(launch);
    // On failure the extra text shows which code and message came instead.
    QVERIFY2(response.code == QStringLiteral("panel_closed") ||
                 response == LauncherCommandResponse::unavailable(launcher_text::noDiagnosticResponse),
             qPrintable(response.code + QLatin1Char(' ') + response.message));
    QVERIFY(!client.hasActivePanelProcess());
    QVERIFY(!client.terminateWhenStarted());
}

void CommandClientTest::terminatesTheRunningPanelChild() {
    const QString service = dir_.filePath(QStringLiteral("running-kstctl"));
    writeScript(service, panelScript());
    LauncherCommandClient client(service);
    const QString panel = dir_.filePath(QStringLiteral("running.exe"));
    auto launch = client.launch(panel);
    // True as soon as launch returns; a caller need not wait for the child to be up.
    QVERIFY(client.hasActivePanelProcess());

    // An untracked run alongside does not disturb the tracked one.
    const QString doctorService = dir_.filePath(QStringLiteral("doctor-kstctl"));
    writeScript(doctorService, QStringLiteral("printf '%s\\n' '%1'\n").arg(validJson));
    // The temporary client lives until the end of the full expression and so outlasts the run it
    // waits for.
    QCOMPARE(QCoro::waitFor(LauncherCommandClient(doctorService).doctor()).code, QStringLiteral("runtime_ready"));
    QVERIFY(client.hasActivePanelProcess());

    // Once the handler is known to be in place, death without an answer is ruled out and only
    // "panel_closed" is accepted below.
    QVERIFY(waitUntilListening(panel));
    client.terminateActivePanel();
    // The request went to the running child, so none is left over to hit a later launch.
    QVERIFY(!client.terminateWhenStarted());
    const LauncherCommandResponse response = QCoro::waitFor(launch);
    QCOMPARE(response.code, QStringLiteral("panel_closed"));
    QCOMPARE(response.message, panel);
    QVERIFY(!client.hasActivePanelProcess());
}

// Two launches overlap on one client and the later one is tracked. When the older run ends, it
// must not clear the tracking that now belongs to the newer one, or the newer panel could no
// longer be closed.
void CommandClientTest::olderCompletionLeavesTheNewerChildTracked() {
    const QString service = dir_.filePath(QStringLiteral("panel-kstctl"));
    writeScript(service, panelScript());
    const QString older = dir_.filePath(QStringLiteral("older.exe"));
    const QString newer = dir_.filePath(QStringLiteral("newer.exe"));
    LauncherCommandClient client(service);
    auto olderLaunch = client.launch(older);
    auto newerLaunch = client.launch(newer);

    touch(older + QStringLiteral(".release"));
    const LauncherCommandResponse olderResponse = QCoro::waitFor(olderLaunch);
    QCOMPARE(olderResponse.code, QStringLiteral("panel_exited"));
    QCOMPARE(olderResponse.message, older);
    // Would be false if the older run's clean-up had cleared the tracking unconditionally.
    QVERIFY(client.hasActivePanelProcess());

    QVERIFY(waitUntilListening(newer));
    client.terminateActivePanel();
    QVERIFY(!client.terminateWhenStarted());
    const LauncherCommandResponse newerResponse = QCoro::waitFor(newerLaunch);
    QCOMPARE(newerResponse.code, QStringLiteral("panel_closed"));
    QCOMPARE(newerResponse.message, newer);
    QVERIFY(!client.hasActivePanelProcess());
}

// The steps setup names on its pipe arrive in order as they begin, while the
// run goes on; Cancel asks the run to stop, and its answer still arrives.
void CommandClientTest::setupReportsItsStepsAndStopsOnCancel() {
    const QString service = dir_.filePath(QStringLiteral("setup-kstctl"));
    const QString waiting = dir_.filePath(QStringLiteral("setup.waiting"));
    const QString stopped = dir_.filePath(QStringLiteral("setup.stopped"));
    {
        // Keeping the answer in a file spares the trap from quoting JSON inside a quoted shell
        // string.
        QFile answer(stopped);
        QVERIFY(answer.open(QIODevice::WriteOnly));
        answer.write(R"({"schema":"harlune.kestrune.v1","command":"setup","ok":false,"code":"stopped_on_request",)"
                     R"("message":"Stopped."})"
                     "\n");
    }
    writeScript(service, QStringLiteral("[ \"$1\" = setup ] && [ \"$2\" = --progress-fd ] || exit 9\n"
                                        "trap 'cat \"%2\"; exit 6' TERM\n"
                                        "printf 'checking_runtime\\nsetting_up_wine\\n' >&\"$3\"\n"
                                        ": > '%1'\n"
                                        "while :; do sleep 0.05; done\n")
                             .arg(waiting, stopped));
    LauncherCommandClient client(service);
    // Listens before setup starts, because setup begins running when it is called.
    QSignalSpy steps(&client, &LauncherCommandClient::stepBegan);
    auto setup = client.setup();
    QTRY_COMPARE(steps.count(), 2);
    QCOMPARE(steps.at(0).at(0).toString(), QStringLiteral("checking_runtime"));
    QCOMPARE(steps.at(1).at(0).toString(), QStringLiteral("setting_up_wine"));
    QTRY_VERIFY(QFile::exists(waiting));
    client.cancelSetup();
    const LauncherCommandResponse response = QCoro::waitFor(setup);
    QCOMPARE(response.serviceCode, std::optional(kst::contract::ServiceCode::stopped_on_request));
    // A setup run is not a panel, so it leaves no tracked panel behind.
    QVERIFY(!client.hasActivePanelProcess());
}

// Provides a core application without a window system; its event loop is what drives the child
// processes and the coroutines.
QTEST_GUILESS_MAIN(CommandClientTest)
#include "command_client_test.moc"
