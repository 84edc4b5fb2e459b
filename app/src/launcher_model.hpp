#pragma once

// The application's single state object: the whole flow from a chosen file
// to a running panel and back, plus readiness, recent panels, diagnostics and
// the first-use acknowledgement. Views read its state, listen to its change
// signals and call its operations; it lives on the main thread.
//
// Asynchronous operations suspend while the core or the service works; other
// input keeps arriving meanwhile. The busy rule of `open`, the id check of
// `confirmTrustAndOpen`, the conflict dialog for files arriving during a run
// and the client's close-before-start flag keep those interleavings safe.

#include <QList>
#include <QObject>
#include <QSettings>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "applications_menu.hpp"
#include "launcher_command_client.hpp"
#include "launcher_core.hpp"
#include "launcher_state.hpp"
#include "platform_services.hpp"

class LauncherModel : public QObject {
    Q_OBJECT

public:
    static inline const QString firstUseAcceptedKey = QStringLiteral("HarluneKestrune.FirstUseAccepted.v1");
    static inline const QString lastPanelFolderKey = QStringLiteral("HarluneKestrune.LastPanelFolder");
    // Where each trusted panel (by fingerprint) was last opened from.
    static inline const QString panelPathsGroup = QStringLiteral("HarluneKestrune.PanelPaths");
    // The fingerprint of the panel opened last, and whether it opens again at start.
    static inline const QString lastPanelKey = QStringLiteral("HarluneKestrune.LastPanel");
    static inline const QString openLastPanelAtStartKey = QStringLiteral("HarluneKestrune.OpenLastPanelAtStart");
    // The trusted panels (by fingerprint) the user let reach the internet.
    static inline const QString internetAllowedGroup = QStringLiteral("HarluneKestrune.InternetAllowed");

    // `defaults` and `platform` must outlive the model.
    LauncherModel(LauncherCore core, std::unique_ptr<LauncherCommandClient> commands, QSettings& defaults,
                  PlatformServices& platform, QObject* parent = nullptr);
    ~LauncherModel() override;

    const LauncherCore& core() const { return core_; }
    LauncherCommandClient& commands() const { return *commands_; }

    LauncherActivity activity() const { return activity_; }
    RuntimeReadiness runtimeReadiness() const { return runtimeReadiness_; }
    const QString& activityDetail() const { return activityDetail_; }
    const std::optional<PanelCandidate>& trustPrompt() const { return trustPrompt_; }
    const std::optional<LauncherNotice>& notice() const { return notice_; }
    const std::optional<PanelCandidate>& activePanel() const { return activePanel_; }
    const QList<BridgeTrustRecord>& recentPanels() const { return recentPanels_; }
    // The file a trusted panel was last opened from; empty when not known.
    QString lastPathOf(const QString& sha256) const;
    // A confirmation for the status card (a shortcut was made); empty when
    // there is none. The next change of activity clears it.
    const QString& statusNote() const { return statusNote_; }
    bool openLastPanelAtStart() const;
    void setOpenLastPanelAtStart(bool value);
    // The running program: a panel's shortcut starts it, and the bundle it
    // runs from (if any) adds it to the applications menu. This one, unless
    // a test says otherwise.
    void setProgramPath(const QString& path);
    ApplicationsMenuState applicationsMenuState() const { return applicationsMenuState_; }
    bool showFirstUse() const { return showFirstUse_; }
    bool showHelp() const { return showHelp_; }
    bool showDiagnostics() const { return showDiagnostics_; }
    bool showActiveConflict() const { return showActiveConflict_; }
    const QString& diagnosticText() const { return diagnosticText_; }
    const std::optional<QUrl>& pendingPanelUrl() const { return pendingPanelUrl_; }
    // A file that arrived before the first-use sheet was answered; it
    // opens on "Continue".
    const std::optional<QUrl>& firstUseWaitingUrl() const { return firstUseWaitingUrl_; }
    // A panel session this application did not start (it was left running
    // when the application quit, or started directly through the service)
    // holds the service's session lock; no other panel can open meanwhile.
    bool earlierPanelRunning() const { return earlierPanelRunning_; }
    // Whether the last readiness check found that Wine was never set up here:
    // the next panel to open begins with the first-use set-up.
    bool firstUseSetupNeeded() const { return firstUseSetupNeeded_; }
    // While setting up for first use: the step under way, and when the set-up
    // began (milliseconds since 1970); none otherwise.
    std::optional<FirstUseStep> firstUseStep() const { return firstUseStep_; }
    qint64 firstUseStartedAt() const { return firstUseStartedAt_; }
    // The set-up's service run is under way and can still be cancelled.
    bool canCancelSetup() const { return setupRunning_ && !setupCancelRequested_; }

    QString productName() const { return core_.product().name; }
    QString productVersion() const { return core_.product().version; }
    bool canOpenPanel() const {
        return !isBusy(activity_) && !activePanel_ && !earlierPanelRunning_ && !blocksPanels(runtimeReadiness_);
    }
    // Files that arrived while the launcher was busy, oldest first; each opens
    // in its turn once the flow before it has settled.
    const QList<QUrl>& waitingUrls() const { return waitingUrls_; }

    // Written by the views when the user dismisses a sheet or an alert.
    void setTrustPrompt(std::optional<PanelCandidate> value);
    void setNotice(std::optional<LauncherNotice> value);
    void setShowFirstUse(bool value);
    void setShowHelp(bool value);
    void setShowDiagnostics(bool value);
    void setShowActiveConflict(bool value);

    QCoro::Task<> start();
    QCoro::Task<> choosePanel();
    QCoro::Task<> open(QUrl fileUrl);
    QCoro::Task<> confirmTrustAndOpen(PanelCandidate candidate);
    // The user is about to open this trusted panel (a recent row has the
    // focus): Wine gets ready for it, so that opening only starts it.
    QCoro::Task<> prepareToOpen(QString path);
    void cancelTrust();
    // Stops the first-use set-up; the service removes what it made, and the
    // panel is neither trusted nor opened.
    void cancelSetup();
    void closeActivePanel();
    void returnToActivePanel();
    void closeAndOpenPendingPanel();
    QCoro::Task<> refreshRecentPanels();
    // Takes back the trust in a recent panel and removes its own Wine prefix
    // (and with it the staged copy and the panel's own settings); the next
    // time the file is opened it is confirmed again. A notice says why when
    // the service refuses, for example while a panel runs.
    QCoro::Task<> forgetPanel(QString sha256);
    // Whether a trusted panel may reach the internet, not only the local
    // network; the setting applies from the panel's next start.
    bool internetAllowed(const QString& sha256) const;
    void setInternetAllowed(const QString& sha256, bool allowed);
    // Text crosses between the desktop's clipboard and the running panel's
    // only through these, each a step the user takes: the desktop's text
    // goes onto the panel's clipboard, or the panel's text onto the
    // desktop's. The status card says what happened, a notice why not.
    QCoro::Task<> pasteTextIntoPanel();
    QCoro::Task<> copyTextFromPanel();
    // Writes a desktop entry that opens this trusted panel from its last
    // file into the user's applications menu; a notice says why when not.
    void createShortcut(const QString& sha256);
    // Asks the bundle whether Kestrune is in the applications menu.
    QCoro::Task<> refreshApplicationsMenu();
    // Adds Kestrune to the applications menu, or removes it when it is there;
    // the status card says what became of it, a notice why it failed.
    QCoro::Task<> toggleApplicationsMenu();
    QCoro::Task<> refreshDiagnostics();
    void presentDiagnostics();
    void copyDiagnostics();
    // Puts the text on the clipboard as it is (a fingerprint as plain hex).
    void copyText(const QString& text);
    // Writes the summary to a file the user chooses; a failure becomes a notice.
    QCoro::Task<> saveDiagnostics();
    void acceptFirstUse();
    // Asks the service whether the earlier panel session still runs.
    QCoro::Task<> checkEarlierPanel();
    // Asks the service to end the earlier panel session.
    QCoro::Task<> closeEarlierPanel();

    // The processor architecture this build is for ("x86_64" on Intel).
    static QString hostArchitecture();
    // Run by the administrator, which the window advises against.
    static bool runningAsRoot();

signals:
    void activityChanged();
    void runtimeReadinessChanged();
    void activityDetailChanged();
    void trustPromptChanged();
    void noticeChanged();
    void activePanelChanged();
    void recentPanelsChanged();
    void showFirstUseChanged();
    void showHelpChanged();
    void showDiagnosticsChanged();
    void showActiveConflictChanged();
    void diagnosticTextChanged();
    void pendingPanelUrlChanged();
    void canOpenPanelChanged();
    void earlierPanelRunningChanged();
    void statusNoteChanged();
    void openLastPanelAtStartChanged();
    void applicationsMenuStateChanged();
    void firstUseStepChanged();
    // A panel's run is over: it ended (`failed` false) or could not be
    // prepared or run; `detail` says how, in the status card's words.
    void panelEnded(const QString& panelName, bool failed, const QString& detail);
    // The warm session's run has answered (warmSessionAnswer()).
    void warmSessionEnded();

private:
    QCoro::Task<> prepareAndLaunch(PanelCandidate candidate);
    // A warm session: the panel's Wine session made ready while the user
    // decides (at the trust sheet, or after the panel ended for a reopen),
    // so that opening it costs only the panel's own start. One at a time,
    // never beside another run of Wine; it ends when another panel is
    // chosen, the trust is cancelled, a panel is forgotten, or after a
    // quiet minute.
    QCoro::Task<> warmUp(PanelCandidate candidate);
    QCoro::Task<> runWarmSession(PanelCandidate candidate);
    QCoro::Task<> endWarmSession();
    // Starts the candidate in its warm session: the run's answer once the
    // panel ended, or none when no session was ready for this panel (the
    // caller then prepares and launches as usual).
    QCoro::Task<std::optional<LauncherCommandResponse>> openInWarmSession(PanelCandidate candidate);
    // Runs the first-use set-up when it is needed; false when the flow ends
    // here (cancelled, or failed with a notice).
    QCoro::Task<bool> setUpForFirstUse();
    void noteStep(const QString& serviceStep);
    void setFirstUseStep(std::optional<FirstUseStep> step);
    // At start, when the user asked for it: the last panel opens again if it
    // is still trusted and its file unchanged; otherwise a notice says why.
    QCoro::Task<> openLastPanel();
    void setStatusNote(QString value);
    void setApplicationsMenuState(ApplicationsMenuState value);
    void rememberPath(const PanelCandidate& candidate);
    // Until the first readiness check after start-up has answered.
    QCoro::Task<> readinessKnown();
    void openNextWaiting();
    void presentNotice(const QString& title, const QString& message, const QString& code);
    void setActivity(LauncherActivity activity, const QString& detail);
    void failWithNotice(const QString& title, const QString& message, const QString& code);
    void setActivePanel(std::optional<PanelCandidate> value);
    void setRuntimeReadiness(RuntimeReadiness value);
    void setRecentPanels(QList<BridgeTrustRecord> value);
    void setDiagnosticText(QString value);
    void setPendingPanelUrl(std::optional<QUrl> value);
    void setEarlierPanelRunning(bool value);
    void noteCanOpenPanel();
    QString diagnosticSummary(const LauncherCommandResponse& doctor) const;

    LauncherCore core_;
    std::unique_ptr<LauncherCommandClient> commands_;
    QSettings& defaults_;
    PlatformServices& platform_;

    LauncherActivity activity_ = LauncherActivity::idle;
    RuntimeReadiness runtimeReadiness_ = RuntimeReadiness::checking;
    QString activityDetail_;
    std::optional<PanelCandidate> trustPrompt_;
    std::optional<LauncherNotice> notice_;
    // The latest failure, kept for Diagnostics after its notice is dismissed.
    std::optional<LauncherNotice> lastFailure_;
    std::optional<PanelCandidate> activePanel_;
    QList<BridgeTrustRecord> recentPanels_;
    bool showFirstUse_ = true;
    bool showHelp_ = false;
    bool showDiagnostics_ = false;
    bool showActiveConflict_ = false;
    QString diagnosticText_;
    bool didStart_ = false;
    std::optional<QUrl> pendingPanelUrl_;
    std::optional<QUrl> firstUseWaitingUrl_;
    bool earlierPanelRunning_ = false;
    // The panel a warm session runs for, until that run answers.
    struct WarmPanel {
        QString sha256;
        QString filePath;
        bool internetAllowed = false;

        bool serves(const PanelCandidate& candidate, bool allowInternet) const {
            return sha256 == candidate.inspection.sha256 && filePath == candidate.filePath() &&
                   internetAllowed == allowInternet;
        }
    };
    std::optional<WarmPanel> warmPanel_;
    // Counts the warm sessions started, so that a wait for one to end is
    // not taken over by the next.
    quint64 warmSessionsStarted_ = 0;
    std::optional<LauncherCommandResponse> warmAnswer_;
    bool firstUseSetupNeeded_ = false;
    std::optional<FirstUseStep> firstUseStep_;
    qint64 firstUseStartedAt_ = 0;
    bool setupRunning_ = false;
    bool setupCancelRequested_ = false;
    QTimer* earlierPanelCheck_;
    bool openPendingAfterClose_ = false;
    bool couldOpenPanel_ = true;
    QList<QUrl> waitingUrls_;
    QString statusNote_;
    QString programPath_;
    ApplicationsMenu applicationsMenu_;
    ApplicationsMenuState applicationsMenuState_ = ApplicationsMenuState::unknown;
    // A file has been asked for since start: the last panel does not open over it.
    bool fileArrived_ = false;
};
