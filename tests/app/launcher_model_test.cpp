// The launcher model driven headless through whole user flows, against the
// real core and the real launcher service running on the fake Wine runtime.

#include <map>

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <qcoro/qcorotask.h>

#include <algorithm>
#include <filesystem>
#include <memory>

#include "fake_runtime.hpp"
#include "kst/contract/doctor_data.hpp"
#include "kst/inspection.hpp"
#include "launcher_model.hpp"
#include "pe_builder.hpp"
#include "test_support.hpp"
#include "virtual_display.hpp"

namespace {

// Plays the desktop's part for the model: dialogs answer from preset fields and each call is
// logged for the tests to compare. Both dialog coroutines return without suspending, so a flow
// goes straight on to the answer and no test has to act while a dialog is open.
class RecordingPlatform : public PlatformServices {
public:
    QCoro::Task<std::optional<QUrl>> chooseFile(FileOpenRequest request) override {
        // Four fields joined with '|' let one string comparison check the wording and its order,
        // such as "Open an RTI Virtual Panel|...|Inspect Panel|exe". The folder is logged apart,
        // because it depends on the temporary home.
        requests.append(request.title + QLatin1Char('|') + request.message + QLatin1Char('|') + request.prompt +
                        QLatin1Char('|') + request.allowedExtension);
        directories.append(request.directory);
        // The preset answer is not used up. A test that calls the dialog twice gets the same file
        // twice unless it changes nextChoice in between.
        co_return nextChoice;
    }
    QCoro::Task<std::optional<QString>> chooseSaveFile(FileSaveRequest request) override {
        // The suggested path comes last, so a test can check its file name with endsWith() and
        // leave the folder before it open.
        saveRequests.append(request.title + QLatin1Char('|') + request.prompt + QLatin1Char('|') +
                            request.suggestedPath);
        co_return nextSavePath;
    }
    void hideApplication() override { ++hidden; }
    void copyPlainText(const QString& text) override { copied.append(text); }
    // The list of copied texts doubles as the desktop clipboard: its last entry is what a paste
    // finds. A test puts text on the desktop with copyPlainText() and empties the desktop by
    // clearing the list.
    QString plainText() override { return copied.isEmpty() ? QString() : copied.last(); }

    // An empty optional stands for a dialog the user cancelled, here and in nextChoice. That is
    // also the state each test starts with.
    std::optional<QString> nextSavePath;
    QStringList saveRequests;

    std::optional<QUrl> nextChoice;
    QStringList requests;
    QStringList directories;
    int hidden = 0;
    QStringList copied;
};

// Goes through Qt's file name encoding rather than plain UTF-8 text, so the std::filesystem
// helpers and QFile name the same file on disk.
std::filesystem::path fsPath(const QString& path) { return QFile::encodeName(path).toStdString(); }

// Runs the event loop between checks, which is what lets coroutines, timers and child processes
// make progress. On timeout it just returns false, so the caller has to check the result. The
// condition is tried repeatedly and should have no side effects.
bool waitUntil(const std::function<bool()>& condition, int milliseconds = 60000) {
    return QTest::qWaitFor(condition, milliseconds);
}

// Counts, for each activity of the model, how often a 5 ms timer on the main
// thread fired while the model was in it. A main thread that hashed a panel
// itself could not fire it while the hash lasts; one that leaves the work to
// another thread fires it many times. Counting events, not measuring gaps,
// keeps a busy machine from deciding the result.
class ActivityTicks : public QObject {
public:
    // Only prepares the timer; counting begins with start(). The model is held by reference and
    // read at each tick, so it has to outlive this object.
    explicit ActivityTicks(const LauncherModel& model) : model_(model) {
        ticker_.setInterval(5);
        // The tick is booked under the activity the model has at that moment. An activity seen for
        // the first time starts from a zero entry that the map creates.
        QObject::connect(&ticker_, &QTimer::timeout, this, [this] { ++ticks_[model_.activity()]; });
    }
    void start() { ticker_.start(); }
    void stop() { ticker_.stop(); }
    // Looks the activity up without creating an entry, which keeps the method const and gives 0
    // for an activity in which no tick fell.
    int during(LauncherActivity activity) const {
        const auto found = ticks_.find(activity);
        return found == ticks_.end() ? 0 : found->second;
    }

private:
    const LauncherModel& model_;
    QTimer ticker_;
    std::map<LauncherActivity, int> ticks_;
};

}  // namespace

// Qt Test runs the slots on one shared instance, with init() before and cleanup() after each, so
// state in the members would leak from test to test if init() did not renew it. Each test gets its
// own home folder, service bundle, settings file and model; the helpers below write panels, steer
// the fake Wine through files and wait for its answers.
class LauncherModelTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void opensTrustsRunsClosesAndExits();
    void refusedFileShowsTheCoresCode();
    void refusesNonLocalUrls();
    void runningOnlyOnceThePanelsWindowShows();
    void busyFlowQueuesNewFiles();
    void newerInspectionReplacesThePromptAndStaleConfirmationIsIgnored();
    void fileArrivingDuringARunWaitsAndOpensAfterClose();
    void returnToActivePanelForgetsThePendingFile();
    void choosePanelOpensTheChosenFile();
    void diagnosticsSummaryLines();
    void doctorFindingsReadBackAsWritten();
    void diagnosticsAreRedactedAndCopied();
    void brokenTrustStoreEmptiesRecentPanelsAndBlocksOpening();
    void firstUseAcceptancePersists();
    void fileBeforeFirstUseWaitsForContinue();
    void startRunsOnceAndNotifiesOnlyOnChange();
    void mainThreadStaysResponsiveWhileHashingALargePanel();
    void textMovesBetweenDesktopAndPanelOnlyWhenAsked();
    void internetAccessIsAPanelsOwnSettingUntilForgotten();
    void wineGetsReadyAtTheSheetAndACancelLeavesNothing();

private:
    // Calling it again gives a second model over the same home, settings and platform, which is
    // how the tests act out the next start of the application.
    std::unique_ptr<LauncherModel> makeModel(std::optional<QString> service = std::nullopt);
    QString writePanel(const QString& name, std::uint64_t size = 0);
    void setPanelMode(const QByteArray& mode);
    bool waitForPanelStarted();
    void recordActivities(LauncherModel& model);
    // The running flow is handed back through `session` and not awaited, because the tests act on
    // the model while the panel runs. They wait on it after asking the panel to close.
    PanelCandidate runTrustedPanel(LauncherModel& model, const QString& panel, std::optional<QCoro::Task<>>& session);

    std::unique_ptr<QTemporaryDir> root_;
    QString home_;
    QString service_;
    std::unique_ptr<QSettings> settings_;
    RecordingPlatform platform_;
    std::unique_ptr<LauncherModel> model_;
    // Filled by the slot that recordActivities() connects. It grows until it is cleared, so a test
    // that compares a second flow has to empty it first.
    QList<LauncherActivity> activities_;
    QByteArray savedHome_;
    QByteArray savedDisplay_;
};

void LauncherModelTest::init() {
    root_ = std::make_unique<QTemporaryDir>();
    QVERIFY(root_->isValid());
    home_ = root_->filePath(QStringLiteral("home"));
    QVERIFY(QDir().mkpath(home_ + QStringLiteral("/Panels")));
    savedHome_ = qgetenv("HOME");
    // Child processes inherit this, so the service works in the temporary home as well, and
    // QDir::homePath() follows it too. The model's core gets the same folder directly in
    // makeModel().
    qputenv("HOME", QFile::encodeName(home_));
    // The service refuses a launch without a display and nests the panel's
    // own display in it; the fake panel draws nothing, so a virtual display serves.
    savedDisplay_ = qgetenv("DISPLAY");
    qputenv("DISPLAY", QByteArray::fromStdString(kst::test::shared_virtual_display()));

    // A bundle as shipped: the service in bin/, the runtime and its manifest
    // in share/kestrune, where the service finds them on its own.
    const QString bundle = root_->filePath(QStringLiteral("bundle"));
    QVERIFY(QDir().mkpath(bundle + QStringLiteral("/bin")));
    QVERIFY(QDir().mkpath(bundle + QStringLiteral("/share/kestrune")));
    service_ = bundle + QStringLiteral("/bin/kstctl");
    QVERIFY(QFile::copy(QFile::decodeName(kst::test::kstctl_path().c_str()), service_));
    QVERIFY(QFile::setPermissions(service_, QFile::ReadOwner | QFile::ExeOwner));
    kst::test::make_fake_runtime(fsPath(bundle + QStringLiteral("/share/kestrune")));
    // The fake runtime's control folder sits beside the state root.
    QVERIFY(QDir().mkpath(home_ + QStringLiteral("/.local/share/Kestrune/state/sandbox-home/fake-wine")));

    // An INI file in the temporary folder keeps the test away from the settings of the user who
    // runs it.
    settings_ = std::make_unique<QSettings>(root_->filePath(QStringLiteral("settings.ini")), QSettings::IniFormat);
    // A returning user; the first-use cases start from a fresh profile themselves.
    settings_->setValue(LauncherModel::firstUseAcceptedKey, true);
    // Assigned in place, so the logs and preset answers of the previous test are gone while the
    // object keeps its address.
    platform_ = RecordingPlatform{};
    activities_.clear();
    model_ = makeModel();
}

// Runs after a failed test too, so it assumes nothing about the state: a panel may still run, a
// flow may be halfway, or the model may be missing.
void LauncherModelTest::cleanup() {
    // No panel or service child outlives a test, whatever it left behind.
    if (model_) {
        if (model_->activePanel()) model_->closeActivePanel();
        // Both conditions are needed. A panel can be gone while the flow is still busy finishing,
        // and removing the folders then would pull them away from under the service.
        QVERIFY(waitUntil([&] { return !model_->activePanel() && !isBusy(model_->activity()); }));
    }
    // The order matters: the model was built on the settings and platform, and the settings file
    // lies in the temporary folder, so each goes before what it rests on. The folder is deleted
    // from disk with root_.
    model_.reset();
    settings_.reset();
    root_.reset();
    qputenv("HOME", savedHome_);
    qputenv("DISPLAY", savedDisplay_);
}

std::unique_ptr<LauncherModel> LauncherModelTest::makeModel(std::optional<QString> service) {
    // Without an argument the model talks to the service in the bundle. The diagnostics test
    // passes the path of a script to get an answer the real service would not give on demand.
    return std::make_unique<LauncherModel>(LauncherCore(home_),
                                           std::make_unique<LauncherCommandClient>(service.value_or(service_)),
                                           *settings_, platform_);
}

// The size goes unchanged to the test writer. Tests pass 70000 for a second panel and the largest
// permitted size for the hashing test; the default is 0.
QString LauncherModelTest::writePanel(const QString& name, std::uint64_t size) {
    const QString path = home_ + QStringLiteral("/Panels/") + name;
    kst::test::write_panel(fsPath(path), kst::test::build_pe(), size);
    return path;
}

// Must be called before the launch it is meant for. The tests use "window" for a panel that shows
// a window and stays, "sleep" for one that runs without a window, and "exit 0" for one that ends
// by itself.
void LauncherModelTest::setPanelMode(const QByteArray& mode) {
    // A marker left by an earlier run would make waitForPanelStarted() succeed at once, and a
    // close request could then be sent too early.
    QFile::remove(home_ + QStringLiteral("/.local/share/Kestrune/state/sandbox-home/fake-wine/panel.started"));
    QFile control(home_ + QStringLiteral("/.local/share/Kestrune/state/sandbox-home/fake-wine/panel.mode"));
    QVERIFY(control.open(QIODevice::WriteOnly | QIODevice::Truncate));
    control.write(mode + '\n');
}

// The service takes over termination signals only just before it starts
// Wine; a close request is sent once the fake panel reports that it runs.
bool LauncherModelTest::waitForPanelStarted() {
    // Polls for the marker file that setPanelMode() removed. The model's own activity cannot
    // replace this: in "sleep" mode the panel runs while the model still says "starting".
    return waitUntil([&] {
        return QFile::exists(home_ +
                             QStringLiteral("/.local/share/Kestrune/state/sandbox-home/fake-wine/panel.started"));
    });
}

void LauncherModelTest::recordActivities(LauncherModel& model) {
    // The slot reads the activity at the moment of the signal, so short steps are kept even when
    // several pass before the test looks again. Using the test object as context keeps the slot on
    // its thread.
    connect(&model, &LauncherModel::activityChanged, this, [this, &model] { activities_.append(model.activity()); });
}

// Opens a panel, confirms it and waits until it runs; `session` holds the
// flow, which ends when the panel has ended.
PanelCandidate LauncherModelTest::runTrustedPanel(LauncherModel& model, const QString& panel,
                                                  std::optional<QCoro::Task<>>& session) {
    // For an untrusted panel the opening flow ends at the trust sheet, so this wait returns with
    // the prompt set.
    QCoro::waitFor(model.open(QUrl::fromLocalFile(panel)));
    // A refused or already trusted panel brings no prompt. The helper then returns a default
    // candidate and leaves `session` empty, so `*session` is valid only after the confirmation
    // below was reached.
    if (!model.trustPrompt()) {
        qWarning("no trust prompt: %s", qPrintable(model.activityDetail()));
        return {};
    }
    // Copied out first, because confirming clears the prompt.
    const PanelCandidate candidate = *model.trustPrompt();
    session.emplace(model.confirmTrustAndOpen(candidate));
    // Stopping at a state that is not busy lets a failed start show at once and not after the 60
    // second limit. The second half then tells the two outcomes apart. It only warns; callers that
    // need a running panel compare the activity themselves.
    if (!waitUntil([&] { return model.activity() == LauncherActivity::running || !isBusy(model.activity()); }) ||
        model.activity() != LauncherActivity::running || !waitForPanelStarted()) {
        qWarning("the panel did not start: %s", qPrintable(model.activityDetail()));
    }
    return candidate;
}

void LauncherModelTest::opensTrustsRunsClosesAndExits() {
    LauncherModel& model = *model_;
    recordActivities(model);
    const QString panel = writePanel(QStringLiteral("Living Room.exe"));
    setPanelMode("window");

    QCoro::waitFor(model.open(QUrl::fromLocalFile(panel)));
    QCOMPARE(model.activity(), LauncherActivity::awaitingTrust);
    QCOMPARE(model.activityDetail(), QStringLiteral("Confirm the exact panel fingerprint before its first launch."));
    QVERIFY(model.trustPrompt().has_value());
    const PanelCandidate candidate = *model.trustPrompt();
    QCOMPARE(candidate.fileUrl, QUrl::fromLocalFile(panel));
    QCOMPARE(candidate.inspection.displayName, QStringLiteral("Living Room.exe"));
    // The file was written locally, so the source names its folder and says that no download
    // origin is known, with an empty text as the last field.
    QCOMPARE(candidate.source,
             (PanelSourceInfo{home_ + QStringLiteral("/Panels"), launcher_text::downloadOriginAbsent, QString()}));
    // Inspecting a panel is not enough to list it; the entry appears only after trust was
    // recorded, as checked further down.
    QVERIFY(model.recentPanels().isEmpty());

    // Kept and not awaited, since awaiting would last until the panel ends. The coroutine runs up
    // to its first suspension before the call returns, which is why recordingTrust can be checked
    // on the very next line.
    auto session = model.confirmTrustAndOpen(candidate);
    QCOMPARE(model.activity(), LauncherActivity::recordingTrust);
    QVERIFY(!model.trustPrompt());
    QVERIFY(waitUntil([&] { return model.activity() == LauncherActivity::running || !isBusy(model.activity()); }));
    QVERIFY2(model.activity() == LauncherActivity::running, qPrintable(model.activityDetail()));
    QCOMPARE(model.activePanel(), std::optional<PanelCandidate>(candidate));
    QCOMPARE(model.activityDetail(), QStringLiteral("Living Room.exe is running in its own window."));
    QVERIFY(!model.canOpenPanel());
    // Recorded trust shows up in the recent list before the panel runs.
    QCOMPARE(model.recentPanels().size(), 1);
    QCOMPARE(model.recentPanels().front().sha256, candidate.inspection.sha256);

    QVERIFY(waitForPanelStarted());
    model.closeActivePanel();
    // Closing is a request. The state changes at once, but the panel is still ending, and only the
    // end of the session brings the model back to idle.
    QCOMPARE(model.activity(), LauncherActivity::closing);
    QCoro::waitFor(session);
    QCOMPARE(model.activity(), LauncherActivity::idle);
    QCOMPARE(model.activityDetail(), QStringLiteral("The panel was closed."));
    QVERIFY(!model.activePanel());
    // A close the user asked for is not a failure, so it must not raise a notice even though the
    // panel was ended from outside.
    QVERIFY(!model.notice());
    // Wine got ready while the sheet was read: after the trust, the panel only starts.
    QCOMPARE(activities_,
             (QList<LauncherActivity>{LauncherActivity::inspecting, LauncherActivity::awaitingTrust,
                                      LauncherActivity::recordingTrust, LauncherActivity::starting,
                                      LauncherActivity::running, LauncherActivity::closing, LauncherActivity::idle}));

    // Now trusted: no dialog, and a panel that ends by itself is "exited". It
    // reopens in the session made ready for it when it closed.
    setPanelMode("exit 0");
    activities_.clear();
    // With trust on record nothing stops the flow halfway, so this wait covers the whole run from
    // inspection to the panel's end. The panel shows no window in this mode, which is why the list
    // below goes from starting to exited without running.
    QCoro::waitFor(model.open(QUrl::fromLocalFile(panel)));
    QVERIFY(!model.trustPrompt());
    QCOMPARE(activities_, (QList<LauncherActivity>{LauncherActivity::inspecting, LauncherActivity::starting,
                                                   LauncherActivity::exited}));
    QCOMPARE(model.activityDetail(), QStringLiteral("The panel ended."));
    QVERIFY(!model.notice());
    QVERIFY(model.canOpenPanel());
}

void LauncherModelTest::refusedFileShowsTheCoresCode() {
    const QString path = home_ + QStringLiteral("/Panels/notes.exe");
    kst::test::write_file(fsPath(path), "This is not a Windows program.");
    // The core is asked directly first, and the expected notice is built from its answer. Its
    // wording and code may change without breaking this test; what is fixed is the text around
    // them and that the code arrives unchanged.
    const BridgeResponse core = bridge::inspectPanel(path);
    QVERIFY(!core.ok);

    QCoro::waitFor(model_->open(QUrl::fromLocalFile(path)));
    // The notice names the file, gives the core's reason and says what to do.
    const QString message = QStringLiteral("The file \u201cnotes.exe\u201d was not opened. ") + core.message +
                            QStringLiteral(" Choose the .exe file your dealer exported for RTI Virtual Panel.");
    QCOMPARE(model_->activity(), LauncherActivity::failed);
    QCOMPARE(model_->activityDetail(), message);
    QVERIFY(model_->notice().has_value());
    QCOMPARE(model_->notice()->title, QStringLiteral("Panel Refused"));
    QCOMPARE(model_->notice()->message, message);
    QCOMPARE(model_->notice()->code, core.code);
    QVERIFY(!model_->trustPrompt());
}

void LauncherModelTest::refusesNonLocalUrls() {
    QSignalSpy activity(model_.get(), &LauncherModel::activityChanged);
    QCoro::waitFor(model_->open(QUrl(QStringLiteral("https://dealer.example/panel.exe"))));
    QVERIFY(model_->notice().has_value());
    QCOMPARE(model_->notice()->title, QStringLiteral("Local File Required"));
    QCOMPARE(model_->notice()->message, QStringLiteral("Choose a local RTI Virtual Panel executable."));
    QCOMPARE(model_->notice()->code, QStringLiteral("invalid_url"));
    // The address is turned away before a flow begins, so the model never enters inspecting and a
    // rejected link leaves the current activity as it was. This differs from a refused file, which
    // ends in failed.
    QCOMPARE(activity.count(), 0);
    QCOMPARE(model_->activity(), LauncherActivity::idle);
}

// A panel whose window never shows is "starting" for as long as it runs,
// and can be closed all the same.
void LauncherModelTest::runningOnlyOnceThePanelsWindowShows() {
    LauncherModel& model = *model_;
    const QString panel = writePanel(QStringLiteral("Den.exe"));
    setPanelMode("sleep");
    recordActivities(model);
    QCoro::waitFor(model.open(QUrl::fromLocalFile(panel)));
    auto session = model.confirmTrustAndOpen(*model.trustPrompt());
    QVERIFY(waitForPanelStarted());
    // The panel process has reported that it runs, yet the model stays at starting, because only a
    // visible window counts as running.
    QCOMPARE(model.activity(), LauncherActivity::starting);
    QCOMPARE(model.activityDetail(), QStringLiteral("Den.exe is starting."));
    QVERIFY(model.activePanel().has_value());

    model.closeActivePanel();
    QCoro::waitFor(session);
    QCOMPARE(model.activity(), LauncherActivity::idle);
    // Checks the whole record and not just the end state, so a brief change to running would be
    // caught as well.
    QVERIFY(!activities_.contains(LauncherActivity::running));
}

void LauncherModelTest::busyFlowQueuesNewFiles() {
    LauncherModel& model = *model_;
    const QString panel = writePanel(QStringLiteral("first.exe"));
    const QString other = writePanel(QStringLiteral("second.exe"));
    setPanelMode("exit 0");

    // Each time the flow enters a busy step, another file arrives: it is
    // neither refused nor dropped, and the step goes on undisturbed.
    QList<LauncherActivity> queuedDuring;
    // Context for the connection below. The lambda captures locals by reference, and this object
    // is destroyed before the list it fills, so the slot cannot run on a list that is gone.
    QObject scope;
    connect(&model, &LauncherModel::activityChanged, &scope, [&] {
        const LauncherActivity during = model.activity();
        // Each busy step is tried once. Without the second test the slot would queue the file
        // again whenever a later flow enters the same step.
        if (!isBusy(during) || queuedDuring.contains(during)) return;
        model.open(QUrl::fromLocalFile(other));
        // Queueing has to be complete when open() returns, so the result is checked inside the
        // signal itself. A step is noted only if the activity is unchanged, no notice appeared and
        // the file is last in the queue; a missing entry in queuedDuring therefore means one of
        // these failed.
        if (model.activity() == during && !model.notice() && !model.waitingUrls().isEmpty() &&
            model.waitingUrls().last() == QUrl::fromLocalFile(other)) {
            queuedDuring.append(during);
        }
    });

    QCoro::waitFor(model.open(QUrl::fromLocalFile(panel)));
    QVERIFY(model.trustPrompt().has_value());
    // The sheet being decided is not replaced by the file that waits.
    QCOMPARE(model.trustPrompt()->inspection.displayName, QStringLiteral("first.exe"));
    // The file arrived once so far, during inspecting. Awaiting a decision is not a busy step, so
    // the slot added nothing there.
    QCOMPARE(model.waitingUrls().size(), 1);
    QCoro::waitFor(model.confirmTrustAndOpen(*model.trustPrompt()));
    QCOMPARE(queuedDuring, (QList<LauncherActivity>{LauncherActivity::inspecting, LauncherActivity::recordingTrust,
                                                    LauncherActivity::starting}));
    QCOMPARE(model.recentPanels().size(), 1);
    scope.disconnect();

    // Then the waiting files take their turn: the second panel reaches its
    // own trust sheet (or, while the first still runs, the question what to do).
    QVERIFY(waitUntil([&] {
        // The queue is worked off after the first flow's task has ended, so the test waits for a
        // settled state. An empty queue alone would not do: the second file may have left it and
        // still be under inspection.
        return model.waitingUrls().isEmpty() && !isBusy(model.activity()) &&
               ((model.trustPrompt() && model.trustPrompt()->inspection.displayName == QStringLiteral("second.exe")) ||
                model.pendingPanelUrl() == QUrl::fromLocalFile(other));
    }));
    QVERIFY(!model.notice());
}

void LauncherModelTest::newerInspectionReplacesThePromptAndStaleConfirmationIsIgnored() {
    LauncherModel& model = *model_;
    const QString first = writePanel(QStringLiteral("first.exe"));
    const QString second = writePanel(QStringLiteral("second.exe"), 70000);

    QCoro::waitFor(model.open(QUrl::fromLocalFile(first)));
    const PanelCandidate older = *model.trustPrompt();
    // An open trust sheet does not count as busy, so a new file is inspected right away and its
    // sheet takes the place of the first one, where a file arriving in a busy step would wait.
    QCoro::waitFor(model.open(QUrl::fromLocalFile(second)));
    QCOMPARE(model.activity(), LauncherActivity::awaitingTrust);
    const PanelCandidate newer = *model.trustPrompt();
    QCOMPARE(newer.inspection.displayName, QStringLiteral("second.exe"));
    // Confirmation depends on this difference: the model can tell that the older candidate no
    // longer belongs to the sheet on screen.
    QVERIFY(newer.id != older.id);

    QSignalSpy changes(&model, &LauncherModel::activityChanged);
    QCoro::waitFor(model.confirmTrustAndOpen(older));
    QCOMPARE(changes.count(), 0);
    QCOMPARE(model.trustPrompt(), std::optional<PanelCandidate>(newer));
    // No store file exists, so the stale confirmation recorded trust for neither panel. Looking at
    // the disk catches a write that the model's state would not show.
    QVERIFY(!QFile::exists(model.core().trustStorePath()));

    model.cancelTrust();
    QCOMPARE(model.activity(), LauncherActivity::idle);
    QCOMPARE(model.activityDetail(), QStringLiteral("The panel was not trusted or opened."));
    QVERIFY(!model.trustPrompt());
    // Confirming after the dialog is gone changes nothing either.
    QCoro::waitFor(model.confirmTrustAndOpen(newer));
    QCOMPARE(model.activity(), LauncherActivity::idle);
    QVERIFY(!QFile::exists(model.core().trustStorePath()));
}

void LauncherModelTest::fileArrivingDuringARunWaitsAndOpensAfterClose() {
    LauncherModel& model = *model_;
    const QString panel = writePanel(QStringLiteral("running.exe"));
    const QString next = writePanel(QStringLiteral("next.exe"), 70000);
    setPanelMode("window");
    std::optional<QCoro::Task<>> session;
    const PanelCandidate running = runTrustedPanel(model, panel, session);
    QCOMPARE(model.activity(), LauncherActivity::running);
    // Connected only after the panel runs, so the list compared below begins with closing.
    recordActivities(model);

    // While running: no inspection, only the conflict dialog.
    QCoro::waitFor(model.open(QUrl::fromLocalFile(next)));
    QCOMPARE(model.pendingPanelUrl(), std::optional<QUrl>(QUrl::fromLocalFile(next)));
    QVERIFY(model.showActiveConflict());
    QCOMPARE(model.activity(), LauncherActivity::running);
    QCOMPARE(model.activePanel(), std::optional<PanelCandidate>(running));

    // Cancelling the dialog only hides it; the file stays pending.
    model.setShowActiveConflict(false);
    QVERIFY(model.pendingPanelUrl().has_value());

    // Closes the running panel and keeps the pending file for afterwards. The call returns while
    // the first panel is still closing.
    model.closeAndOpenPendingPanel();
    QVERIFY(!model.showActiveConflict());
    QCOMPARE(model.activity(), LauncherActivity::closing);
    // Even while closing a new arrival only becomes the pending file.
    QCoro::waitFor(model.open(QUrl::fromLocalFile(next)));
    QVERIFY(model.showActiveConflict());
    QCOMPARE(model.activity(), LauncherActivity::closing);

    // The first panel's session also carries the follow-up: when it ends, the pending file has
    // been inspected and its trust sheet is up. The list passes through idle in between, so the
    // second opening starts only after the first panel is gone.
    QCoro::waitFor(*session);
    QCOMPARE(activities_, (QList<LauncherActivity>{LauncherActivity::closing, LauncherActivity::idle,
                                                   LauncherActivity::inspecting, LauncherActivity::awaitingTrust}));
    QVERIFY(!model.pendingPanelUrl());
    QVERIFY(model.trustPrompt().has_value());
    QCOMPARE(model.trustPrompt()->inspection.displayName, QStringLiteral("next.exe"));
    model.cancelTrust();
}

void LauncherModelTest::returnToActivePanelForgetsThePendingFile() {
    LauncherModel& model = *model_;
    const QString panel = writePanel(QStringLiteral("running.exe"));
    const QString next = writePanel(QStringLiteral("next.exe"), 70000);
    setPanelMode("window");
    std::optional<QCoro::Task<>> session;
    runTrustedPanel(model, panel, session);
    QCOMPARE(model.activity(), LauncherActivity::running);

    QCoro::waitFor(model.open(QUrl::fromLocalFile(next)));
    model.returnToActivePanel();
    QVERIFY(!model.pendingPanelUrl());
    QVERIFY(!model.showActiveConflict());
    // Returning works by hiding the launcher exactly once, which leaves the panel's own window in
    // front of the user.
    QCOMPARE(platform_.hidden, 1);

    // Without a pending file, "Close It & Open New Panel" only hides the dialog.
    model.closeAndOpenPendingPanel();
    QCOMPARE(model.activity(), LauncherActivity::running);

    model.closeActivePanel();
    QCoro::waitFor(*session);
    QCOMPARE(model.activity(), LauncherActivity::idle);
    // The forgotten file must not come back when the panel closes; with it still pending, a trust
    // sheet would be open here.
    QVERIFY(!model.trustPrompt());
}

void LauncherModelTest::choosePanelOpensTheChosenFile() {
    const QString panel = writePanel(QStringLiteral("chosen.exe"));
    // No choice is preset yet, so this acts as a cancelled dialog: the question was asked, and the
    // model stays idle.
    QCoro::waitFor(model_->choosePanel());
    QCOMPARE(platform_.requests,
             QStringList{QStringLiteral("Open an RTI Virtual Panel|Choose the .exe file exported for RTI Virtual "
                                        "Panel.|Inspect Panel|exe")});
    QCOMPARE(model_->activity(), LauncherActivity::idle);

    // A path with "." and ".." parts is standardized before anything else.
    platform_.nextChoice = QUrl::fromLocalFile(home_ + QStringLiteral("/Panels/../Panels/./chosen.exe"));
    QCoro::waitFor(model_->choosePanel());
    QVERIFY(model_->trustPrompt().has_value());
    QCOMPARE(model_->trustPrompt()->fileUrl, QUrl::fromLocalFile(panel));
    model_->cancelTrust();

    // The dialog opened in the home folder, then in the folder last chosen from,
    // also for a model over the same settings (the next start).
    QCOMPARE(platform_.directories, (QStringList{QDir::homePath(), QDir::homePath()}));
    // The temporary model lives until the end of this statement, so it outlasts the flow that
    // waitFor() completes. The preset choice is still there and is opened again.
    QCoro::waitFor(makeModel()->choosePanel());
    QCOMPARE(platform_.directories.last(), home_ + QStringLiteral("/Panels"));
}

// What the real service writes under doctor's data is what the application
// reads: every finding it writes is one the contract names, and the words
// the window branches on are the contract's.
void LauncherModelTest::doctorFindingsReadBackAsWritten() {
    namespace found = kst::contract::doctor_data;
    // A string_view need not end in a zero byte, so its length is passed along.
    const auto text = [](std::string_view name) { return QString::fromUtf8(name.data(), qsizetype(name.size())); };
    // Part and key are compared together, since a key such as "status" occurs in several parts and
    // would prove nothing alone.
    const auto known = [&text](const QString& part, const QString& key) {
        return std::any_of(found::findings.begin(), found::findings.end(), [&](const found::Finding& finding) {
            return text(finding.part) == part && text(finding.key) == key;
        });
    };
    const LauncherCommandResponse doctor = QCoro::waitFor(model_->commands().doctor());
    QVERIFY2(doctor.ok, qPrintable(doctor.code + QLatin1Char(' ') + doctor.message));
    QCOMPARE(doctor.serviceCode, kst::contract::ServiceCode::doctor_complete);

    const QStringList parts = doctor.data.keys();
    // QJsonObject gives its keys in sorted order, so the expected list is alphabetical, whatever
    // order the service wrote them in.
    QCOMPARE(parts, (QStringList{text(found::part::prefix), text(found::part::runtime), text(found::part::sandbox)}));
    for (const QString& part : parts) {
        const QJsonObject findings = doctor.data.value(part).toObject();
        // A part that is no JSON object turns into an empty one in toObject(), so this check
        // catches a wrong type as well as a part without findings.
        QVERIFY2(!findings.isEmpty(), qPrintable(part));
        for (const QString& key : findings.keys()) {
            QVERIFY2(known(part, key), qPrintable(part + QLatin1Char('.') + key));
        }
    }
    // Each runtime finding is a text, read back through the decoder.
    for (const found::Finding& finding : found::findings) {
        if (finding.part != found::part::runtime) continue;
        // Goes the other way from the loop above: there nothing unnamed may appear, here no named
        // runtime finding may be missing.
        QVERIFY2(!doctor.finding(finding.part, finding.key).isEmpty(), qPrintable(text(finding.key)));
    }
    const auto oneOf = [&text](const QString& word, std::initializer_list<std::string_view> words) {
        return std::any_of(words.begin(), words.end(),
                           [&](std::string_view candidate) { return text(candidate) == word; });
    };
    const QString windows32Bit = doctor.finding(found::part::runtime, found::key::windows_32bit);
    // The answer depends on the machine that runs the test, so each word the contract allows is
    // accepted. The same holds for the sandbox status below.
    QVERIFY2(oneOf(windows32Bit,
                   {found::value::supported, found::value::unsupported, found::value::unsupported_test_twins_run}),
             qPrintable(windows32Bit));
    QCOMPARE(doctor.finding(found::part::runtime, found::key::status), text(found::value::verified));
    // No panel was opened in this fresh home, so no prefix exists yet. Opening one before asking
    // would change the expected word.
    QCOMPARE(doctor.finding(found::part::prefix, found::key::status), text(found::value::not_prepared));
    const QString sandbox = doctor.finding(found::part::sandbox, found::key::status);
    QVERIFY2(oneOf(sandbox, {found::value::available, found::value::unavailable}), qPrintable(sandbox));
    // An available sandbox reports every one of its findings.
    if (sandbox == text(found::value::available)) {
        for (const found::Finding& finding : found::findings) {
            if (finding.part != found::part::sandbox) continue;
            // Only presence is checked here, unlike the runtime findings, which must also be
            // non-empty text.
            QVERIFY2(doctor.data.value(text(finding.part)).toObject().contains(text(finding.key)),
                     qPrintable(text(finding.key)));
        }
    }
}

void LauncherModelTest::diagnosticsSummaryLines() {
    // The service is asked directly to get the expected values for the summary. This bypasses the
    // model's own text, which still says that nothing was refreshed.
    const LauncherCommandResponse doctor = QCoro::waitFor(model_->commands().doctor());
    QVERIFY2(doctor.ok, qPrintable(doctor.code + QLatin1Char(' ') + doctor.message));

    QCOMPARE(model_->diagnosticText(), QStringLiteral("Diagnostics have not been refreshed."));
    QCoro::waitFor(model_->start());
    QCOMPARE(model_->runtimeReadiness(), RuntimeReadiness::ready);
    QStringList lines = model_->diagnosticText().split(QLatin1Char('\n'));
    QCOMPARE(lines.size(), 11);
    QCOMPARE(lines[0], QStringLiteral("Kestrune 1.0.1"));
    QCOMPARE(lines[1], QStringLiteral("Runtime status: ") + doctor.code);
    QCOMPARE(lines[2], QStringLiteral("Runtime detail: ") + doctor.message);
    const QJsonObject runtime = doctor.data.value(QStringLiteral("runtime")).toObject();
    QCOMPARE(lines[3], QStringLiteral("Wine version: ") + runtime.value(QStringLiteral("provider_version")).toString());
    QCOMPARE(lines[4],
             QStringLiteral("32-bit Windows programs: ") + runtime.value(QStringLiteral("windows_32bit")).toString());
    QCOMPARE(lines[5],
             QStringLiteral("Sandbox: ") +
                 doctor.data.value(QStringLiteral("sandbox")).toObject().value(QStringLiteral("status")).toString());
    // The comparisons above would also hold if the service itself had answered "unknown", so that
    // word is ruled out separately.
    QVERIFY(!lines[3].endsWith(QStringLiteral("unknown")) && !lines[5].endsWith(QStringLiteral("unknown")));
#if defined(__x86_64__)
    QCOMPARE(lines[6], QStringLiteral("Host architecture: x86_64"));
#endif
    // Only the label is fixed; the rest describes the system the test runs on.
    QVERIFY(lines[7].startsWith(QStringLiteral("Linux: ")));
    QCOMPARE(lines[8], QStringLiteral("Last failure: none"));
    QCOMPARE(lines[9], QStringLiteral("Active panel: none"));
    QCOMPARE(lines[10], QStringLiteral("Identity policy: rti-virtual-panel-v1"));

    // A refusal is kept, without the home folder, also once its notice is dismissed.
    const QString notes = home_ + QStringLiteral("/Panels/notes.exe");
    kst::test::write_file(fsPath(notes), "not a program");
    QCoro::waitFor(model_->open(QUrl::fromLocalFile(notes)));
    QVERIFY(model_->notice().has_value());
    // Copied before the notice is dismissed, because the summary must still report its title and
    // code afterwards.
    const LauncherNotice refused = *model_->notice();
    model_->setNotice(std::nullopt);
    QCoro::waitFor(model_->refreshDiagnostics());
    lines = model_->diagnosticText().split(QLatin1Char('\n'));
    // Start and end are checked apart: with the title "Panel Refused", the line begins "Last
    // failure: Panel Refused: " and ends with the code in brackets. The message in between is left
    // open.
    QVERIFY2(lines[8].startsWith(QStringLiteral("Last failure: ") + refused.title + QStringLiteral(": ")),
             qPrintable(lines[8]));
    QVERIFY2(lines[8].endsWith(QStringLiteral(" (") + refused.code + QLatin1Char(')')), qPrintable(lines[8]));
    QVERIFY2(!model_->diagnosticText().contains(home_), qPrintable(model_->diagnosticText()));
}

void LauncherModelTest::diagnosticsAreRedactedAndCopied() {
    // A service whose answer names a path inside the home folder.
    const QString stand_in = root_->filePath(QStringLiteral("talkative-kstctl"));
    // The script waits 0.2 seconds before it answers, which leaves time to see the checking state
    // below. It prints one line of JSON with ok set to false, and %1 is filled with the temporary
    // home so that there is a path to redact.
    kst::test::write_file(fsPath(stand_in),
                          QStringLiteral("#!/bin/sh\nsleep 0.2\nprintf '%s\\n' '{\"schema\":\"harlune.kestrune.v1\","
                                         "\"command\":\"doctor\",\"ok\":false,\"code\":\"unsafe_prefix\","
                                         "\"message\":\"Prefix %1/.local/share/Kestrune/prefix is damaged.\"}'\n")
                              .arg(home_)
                              .toStdString());
    QVERIFY(QFile::setPermissions(stand_in, QFile::ReadOwner | QFile::ExeOwner));
    // A model of its own, separate from model_, which keeps the real service.
    auto model = makeModel(stand_in);

    model->presentDiagnostics();
    QVERIFY(model->showDiagnostics());
    // Presenting the diagnostics starts the check and returns before the answer, so the window can
    // open at once with the old text in it.
    QCOMPARE(model->runtimeReadiness(), RuntimeReadiness::checking);
    QVERIFY(
        waitUntil([&] { return model->diagnosticText() != QStringLiteral("Diagnostics have not been refreshed."); }));
    QCOMPARE(model->runtimeReadiness(), RuntimeReadiness::unavailable);
    const QString text = model->diagnosticText();
    QVERIFY(text.contains(QStringLiteral("Runtime status: unsafe_prefix")));
    QVERIFY2(!text.contains(home_), qPrintable(text));
    QVERIFY(text.endsWith(QStringLiteral("\nIdentity policy: rti-virtual-panel-v1")));

    model->copyDiagnostics();
    // The clipboard gets exactly the text on screen, so what is copied is redacted in the same way
    // as what is shown.
    QCOMPARE(platform_.copied, QStringList{text});

    // Saved as shown, to the file chosen; nothing when the user cancels; a
    // file that cannot be written is said so.
    const QString saved = root_->filePath(QStringLiteral("summary.txt"));
    platform_.nextSavePath = saved;
    QCoro::waitFor(model->saveDiagnostics());
    QCOMPARE(platform_.saveRequests.size(), 1);
    QVERIFY(platform_.saveRequests.front().endsWith(QStringLiteral("/kestrune-diagnostics.txt")));
    QFile file(saved);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The file holds the shown text plus one closing line break, which the copied text does not
    // have.
    QCOMPARE(QString::fromUtf8(file.readAll()), text + QLatin1Char('\n'));
    QVERIFY(!model->notice());

    platform_.nextSavePath = std::nullopt;
    QCoro::waitFor(model->saveDiagnostics());
    QVERIFY(!model->notice());

    // The parent folder does not exist, so the write fails for certain, whatever rights the user
    // running the test has.
    platform_.nextSavePath = root_->filePath(QStringLiteral("missing-folder/summary.txt"));
    QCoro::waitFor(model->saveDiagnostics());
    QVERIFY(model->notice().has_value());
    QCOMPARE(model->notice()->title, QStringLiteral("Diagnostics Not Saved"));
    QVERIFY(!QFile::exists(*platform_.nextSavePath));
}

void LauncherModelTest::brokenTrustStoreEmptiesRecentPanelsAndBlocksOpening() {
    LauncherModel& model = *model_;
    const QString panel = writePanel(QStringLiteral("known.exe"));
    const BridgeResponse inspected = bridge::inspectPanel(panel);
    QVERIFY(inspected.inspection.has_value());
    // Trust is written through the core, behind the model's back, so the recent list shows it only
    // after the refresh on the next line.
    QVERIFY(model.core().trust(panel, *inspected.inspection, 1700000000).result().ok);
    QCoro::waitFor(model.refreshRecentPanels());
    QCOMPARE(model.recentPanels().size(), 1);

    kst::test::write_file(fsPath(model.core().trustStorePath()), "{ not a trust store");
    QCoro::waitFor(model.refreshRecentPanels());
    QVERIFY(model.recentPanels().isEmpty());
    // A refresh that cannot read the store only empties the list. The error is reported when the
    // user tries to open a panel, where it matters.
    QVERIFY(!model.notice());

    const BridgeResponse status = bridge::isPanelTrusted(model.core().trustStorePath(), inspected.inspection->sha256,
                                                         inspected.inspection->policyVersion);
    QVERIFY(!status.ok);
    // An unreadable store makes the opening fail; the panel is not treated as merely untrusted.
    // Otherwise the user would be asked to trust a panel again while the real trouble stayed
    // hidden.
    QCoro::waitFor(model.open(QUrl::fromLocalFile(panel)));
    QCOMPARE(model.activity(), LauncherActivity::failed);
    QCOMPARE(model.activityDetail(), status.message);
    QCOMPARE(model.notice()->title, QStringLiteral("Trust Store Unavailable"));
    QCOMPARE(model.notice()->message, status.message);
    QCOMPARE(model.notice()->code, status.code);
}

void LauncherModelTest::firstUseAcceptancePersists() {
    settings_->remove(LauncherModel::firstUseAcceptedKey);
    model_ = makeModel();
    QVERIFY(model_->showFirstUse());
    QVERIFY(makeModel()->showFirstUse());  // shown at every start until accepted

    QSignalSpy changed(model_.get(), &LauncherModel::showFirstUseChanged);
    model_->acceptFirstUse();
    QVERIFY(!model_->showFirstUse());
    QCOMPARE(changed.count(), 1);

    QSettings reread(settings_->fileName(), QSettings::IniFormat);
    QCOMPARE(reread.value(LauncherModel::firstUseAcceptedKey).toBool(), true);
    // A model made later no longer asks, so the answer is taken from the settings and not just
    // remembered by the model that got it.
    QVERIFY(!makeModel()->showFirstUse());
}

void LauncherModelTest::fileBeforeFirstUseWaitsForContinue() {
    settings_->remove(LauncherModel::firstUseAcceptedKey);
    model_ = makeModel();
    const QString first = writePanel(QStringLiteral("first.exe"));
    const QString latest = writePanel(QStringLiteral("latest.exe"));
    QSignalSpy activity(model_.get(), &LauncherModel::activityChanged);
    // Each open() finishes at once, as the file is only noted. The second replaces the first,
    // unlike files arriving during a busy step, which line up in a queue.
    for (const QString& panel : {first, latest}) QCoro::waitFor(model_->open(QUrl::fromLocalFile(panel)));
    // Nothing inspected, nothing to trust: only the latest file waits.
    QCOMPARE(activity.count(), 0);
    QVERIFY(!model_->trustPrompt());
    QCOMPARE(model_->firstUseWaitingUrl(), QUrl::fromLocalFile(latest));

    model_->acceptFirstUse();
    QVERIFY(!model_->firstUseWaitingUrl());
    // Accepting starts the opening by itself and returns no task to wait on, so the test watches
    // for its result.
    QVERIFY(waitUntil([&] { return model_->trustPrompt().has_value(); }));
    QCOMPARE(model_->trustPrompt()->fileUrl, QUrl::fromLocalFile(latest));
    model_->cancelTrust();
}

void LauncherModelTest::startRunsOnceAndNotifiesOnlyOnChange() {
    QSignalSpy readiness(model_.get(), &LauncherModel::runtimeReadinessChanged);
    QSignalSpy help(model_.get(), &LauncherModel::showHelpChanged);
    QCoro::waitFor(model_->start());
    QCOMPARE(model_->runtimeReadiness(), RuntimeReadiness::ready);
    // The first start may pass through several states, so the count is taken as it is and only
    // compared with the count after the second call.
    const auto afterFirst = readiness.count();
    QCoro::waitFor(model_->start());
    QCOMPARE(readiness.count(), afterFirst);

    model_->setShowHelp(true);
    model_->setShowHelp(true);
    model_->setShowHelp(false);
    // Three calls, two signals: true changes the value, the second true does not, and false
    // changes it back.
    QCOMPARE(help.count(), 2);
}

void LauncherModelTest::mainThreadStaysResponsiveWhileHashingALargePanel() {
    LauncherModel& model = *model_;
    const QString panel = writePanel(QStringLiteral("large.exe"), kst::largest_panel_size);
    setPanelMode("exit 0");

    // Hashing the largest panel takes far longer than a few ticks, once to
    // inspect it and once more to record its trust.
    ActivityTicks ticks(model);
    ticks.start();
    auto opening = model.open(QUrl::fromLocalFile(panel));
    // This works because open() enters inspecting before it returns. If the activity changed only
    // later, the wait would end at once and almost no ticks would be counted.
    QVERIFY(waitUntil([&] { return model.activity() != LauncherActivity::inspecting; }));
    QVERIFY2(model.trustPrompt().has_value(), qPrintable(model.activityDetail()));
    auto confirming = model.confirmTrustAndOpen(*model.trustPrompt());
    QVERIFY(waitUntil([&] { return model.activity() != LauncherActivity::recordingTrust; }));
    ticks.stop();
    QCOMPARE(model.recentPanels().size(), 1);
    // Three ticks need some 10 to 15 ms of free event loop within the step. The bound is low on
    // purpose, so a slow machine passes while a blocked main thread does not.
    QVERIFY2(ticks.during(LauncherActivity::inspecting) >= 3,
             qPrintable(QStringLiteral("%1 ticks while inspecting").arg(ticks.during(LauncherActivity::inspecting))));
    QVERIFY2(ticks.during(LauncherActivity::recordingTrust) >= 3,
             qPrintable(
                 QStringLiteral("%1 ticks while recording trust").arg(ticks.during(LauncherActivity::recordingTrust))));

    // Lets the panel's run finish before the local objects are destroyed and cleanup() begins.
    QCoro::waitFor(confirming);
}

// Through the real service and the panel's real nested display: the
// desktop's text reaches the panel's clipboard only by "Paste Text into
// Panel", and comes back only by "Copy Text from Panel".
void LauncherModelTest::textMovesBetweenDesktopAndPanelOnlyWhenAsked() {
    LauncherModel& model = *model_;
    setPanelMode("window");
    std::optional<QCoro::Task<>> session;
    runTrustedPanel(model, writePanel(QStringLiteral("Living Room.exe")), session);
    QCOMPARE(model.activity(), LauncherActivity::running);

    // Nothing to move yet, on either side.
    QCoro::waitFor(model.pasteTextIntoPanel());
    // Having nothing to move is an ordinary outcome, so it appears as a status note and not as a
    // notice.
    QCOMPARE(model.statusNote(), note_text::desktopClipboardEmpty);
    QCoro::waitFor(model.copyTextFromPanel());
    QCOMPARE(model.statusNote(), note_text::panelClipboardEmpty);
    QVERIFY(platform_.copied.isEmpty());

    // The long dash lies outside ASCII, so the comparison below also shows that the text survives
    // encoding on the way in and out.
    const QString address = QStringLiteral("10.0.0.7 \u2014 Living Room");
    platform_.copyPlainText(address);
    QCoro::waitFor(model.pasteTextIntoPanel());
    QCOMPARE(model.statusNote(), note_text::pastedIntoPanel);
    QVERIFY(!model.notice());
    // Empties the desktop side, so the text found there afterwards can only have come back from
    // the panel.
    platform_.copied.clear();
    QCoro::waitFor(model.copyTextFromPanel());
    QCOMPARE(model.statusNote(), note_text::copiedFromPanel);
    QCOMPARE(platform_.copied, QStringList{address});

    model.closeActivePanel();
    QCoro::waitFor(*session);
    QCoro::waitFor(model.copyTextFromPanel());
    QVERIFY(model.notice().has_value());
    // With the panel gone its clipboard cannot be reached, which is an error with a code, unlike
    // the empty clipboard above.
    QCOMPARE(model.notice()->code, QStringLiteral("panel_clipboard_unreachable"));
}

void LauncherModelTest::internetAccessIsAPanelsOwnSettingUntilForgotten() {
    LauncherModel& model = *model_;
    setPanelMode("exit 0");
    std::optional<QCoro::Task<>> session;
    // In this mode the panel can end without ever counting as running. The helper then prints its
    // warning but still returns the candidate, which is what this test needs.
    const PanelCandidate candidate = runTrustedPanel(model, writePanel(QStringLiteral("Living Room.exe")), session);
    QCoro::waitFor(*session);
    const QString sha256 = candidate.inspection.sha256;
    QVERIFY(!model.internetAllowed(sha256));

    model.setInternetAllowed(sha256, true);
    QVERIFY(model.internetAllowed(sha256));
    // The setting is kept by fingerprint, so allowing one panel says nothing about another.
    QVERIFY(!model.internetAllowed(QString(64, QLatin1Char('0'))));
    // A panel allowed the internet still opens and ends as before.
    QCoro::waitFor(model.open(QUrl::fromLocalFile(candidate.fileUrl.toLocalFile())));
    QCOMPARE(model.activity(), LauncherActivity::exited);
    // The conditional keeps the message argument from reading an empty optional in the passing
    // case.
    QVERIFY2(!model.notice(), qPrintable(model.notice() ? model.notice()->message : QString()));

    // Forgetting drops the internet setting along with the panel, so the same file trusted again
    // later starts without access.
    QCoro::waitFor(model.forgetPanel(sha256));
    QVERIFY(!model.internetAllowed(sha256));
}

// Provides main() with a QCoreApplication: there is an event loop for timers, coroutines and child
// processes, but no connection to a window system from the test process itself.
QTEST_GUILESS_MAIN(LauncherModelTest)
// While the trust sheet is read, Wine gets ready in the panel's own prefix
// (made for it, with nothing of the panel in it); cancelling ends that and
// the prefix goes, and the panel stays untrusted.
void LauncherModelTest::wineGetsReadyAtTheSheetAndACancelLeavesNothing() {
    LauncherModel& model = *model_;
    const QString panel = writePanel(QStringLiteral("Kitchen.exe"));
    QCoro::waitFor(model.open(QUrl::fromLocalFile(panel)));
    QVERIFY(model.trustPrompt());
    const QString root = home_ + QStringLiteral("/.local/share/Kestrune");
    // The prefix folder carries the panel's fingerprint as its name, so the test can work out the
    // path from the prompt alone.
    const QString prefix = root + QStringLiteral("/prefixes/") + model.trustPrompt()->inspection.sha256;
    const QString warmStarted = root + QStringLiteral("/state/sandbox-home/fake-wine/warm.started");
    // The preparation runs on in the background after open() has finished, so its marker has to be
    // waited for. Cancelling sooner would not test the stopping of a Wine that already started.
    QVERIFY(waitUntil([&] { return QFileInfo::exists(warmStarted); }));
    QVERIFY(QFileInfo(prefix + QStringLiteral("/drive_c")).isDir());
    QVERIFY(!QFileInfo::exists(prefix + QStringLiteral("/drive_c/HarlunePanels")));

    model.cancelTrust();
    // cancelTrust() returns before the prefix is gone, since the preparation has to end first, so
    // the removal is polled for.
    QVERIFY(waitUntil([&] { return !QFileInfo::exists(prefix); }));
    // Reads the recent list afresh, so an empty result reflects what is on record and not merely a
    // list that was never loaded.
    QCoro::waitFor(model.refreshRecentPanels());
    QVERIFY(model.recentPanels().isEmpty());
    QCOMPARE(model.activity(), LauncherActivity::idle);
}

#include "launcher_model_test.moc"
