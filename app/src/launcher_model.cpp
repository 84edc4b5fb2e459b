#include "launcher_model.hpp"

#include "kst/contract/doctor_data.hpp"
#include "kst/contract/identity_policy.hpp"
#include "kst/platform/system.hpp"

#include "host_texts.hpp"
#include "launcher_texts.hpp"
#include "panel_shortcut.hpp"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QJsonObject>
#include <QSaveFile>
#include <QStringList>
#include <QSysInfo>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorosignal.h>

#include <utility>

namespace {

namespace text = activity_text;

// How many trusted panels, newest first, a new file is compared with by name
// (as many as the trust store hands out).
constexpr quint32 trustedNamesakeSearch = 100;

// Whole seconds since 1970 (a clock set before then gives 0).
quint64 currentUnixSeconds() {
    const qint64 seconds = QDateTime::currentSecsSinceEpoch();
    return seconds > 0 ? static_cast<quint64>(seconds) : 0;
}

// Every setter notifies only on a real change.
template <class T>
bool assign(T& field, T value) {
    if (field == value) return false;
    field = std::move(value);
    return true;
}

}  // namespace

LauncherModel::LauncherModel(LauncherCore core, std::unique_ptr<LauncherCommandClient> commands, QSettings& defaults,
                             PlatformServices& platform, QObject* parent)
    : QObject(parent),
      core_(std::move(core)),
      commands_(std::move(commands)),
      defaults_(defaults),
      platform_(platform),
      activityDetail_(text::initialDetail),
      showFirstUse_(!defaults_.value(firstUseAcceptedKey, false).toBool()),
      diagnosticText_(text::initialDiagnostics),
      earlierPanelCheck_(new QTimer(this)),
      programPath_(QCoreApplication::applicationFilePath()),
      applicationsMenu_(QCoreApplication::applicationDirPath()) {
    if (!applicationsMenu_.available()) applicationsMenuState_ = ApplicationsMenuState::unavailable;
    // The user may end the earlier panel through its own window; while it
    // runs the service is asked now and then whether it still does.
    earlierPanelCheck_->setInterval(2000);
    connect(earlierPanelCheck_, &QTimer::timeout, this, [this] { checkEarlierPanel(); });
    connect(commands_.get(), &LauncherCommandClient::activePanelWindowShown, this, [this] {
        // A close asked for meanwhile stands.
        if (activity_ != LauncherActivity::starting || !activePanel_) return;
        setActivity(LauncherActivity::running, activePanel_->inspection.displayName + text::runningSuffix);
    });
    connect(commands_.get(), &LauncherCommandClient::stepBegan, this, &LauncherModel::noteStep);
}

LauncherModel::~LauncherModel() = default;

QString LauncherModel::hostArchitecture() { return QSysInfo::buildCpuArchitecture(); }

bool LauncherModel::runningAsRoot() { return kst::platform::running_as_root(); }

QCoro::Task<> LauncherModel::start() {
    if (didStart_) co_return;
    didStart_ = true;
    co_await refreshRecentPanels();
    co_await refreshApplicationsMenu();
    co_await checkEarlierPanel();
    co_await refreshDiagnostics();
    if (openLastPanelAtStart()) co_await openLastPanel();
}

bool LauncherModel::openLastPanelAtStart() const { return defaults_.value(openLastPanelAtStartKey, false).toBool(); }

void LauncherModel::setOpenLastPanelAtStart(bool value) {
    if (value == openLastPanelAtStart()) return;
    defaults_.setValue(openLastPanelAtStartKey, value);
    defaults_.sync();
    emit openLastPanelAtStartChanged();
}

QCoro::Task<> LauncherModel::openLastPanel() {
    const QString sha256 = defaults_.value(lastPanelKey).toString();
    const QString path = sha256.isEmpty() ? QString() : lastPathOf(sha256);
    // Only into a quiet window: a file asked for meanwhile, the first-use
    // sheet or a computer that cannot run panels go first.
    if (path.isEmpty() || fileArrived_ || showFirstUse_ || activity_ != LauncherActivity::idle || activePanel_ ||
        earlierPanelRunning_ || blocksPanels(runtimeReadiness_)) {
        co_return;
    }
    const QString name = QFileInfo(path).fileName();
    const auto refuse = [this, &name](const AppNotice& notice) {
        failWithNotice(notice.title, notice.message.text().arg(name), notice.code);
    };
    if (!QFileInfo(path).isFile()) {
        refuse(notice_text::lastPanelMissing);
        co_return;
    }
    setActivity(LauncherActivity::inspecting, text::inspecting);
    QFuture<BridgeResponse> inspecting = core_.inspect(path);
    QFuture<PanelSourceInfo> readingSource = PanelSourceInfo::inspect(path);
    const BridgeResponse inspected = co_await inspecting;
    const PanelSourceInfo source = co_await readingSource;
    // Another file may have been asked for meanwhile; it waits its turn as usual.
    if (!inspected.ok || !inspected.inspection || inspected.inspection->sha256 != sha256) {
        refuse(notice_text::lastPanelChanged);
        co_return;
    }
    const PanelCandidate candidate{QUuid::createUuid(), QUrl::fromLocalFile(path), *inspected.inspection, source, {}};
    const BridgeResponse status = co_await core_.trustStatus(candidate.inspection);
    if (!status.ok || !status.trusted.value_or(false)) {
        refuse(notice_text::lastPanelUntrusted);
        co_return;
    }
    co_await prepareAndLaunch(candidate);
}

QCoro::Task<> LauncherModel::checkEarlierPanel() {
    if (activePanel_) co_return;  // our own session holds the lock
    const LauncherCommandResponse session = co_await commands_->session(false);
    if (activePanel_) co_return;
    const bool running = session.ok && session.serviceCode == kst::contract::ServiceCode::session_active;
    const bool wasRunning = earlierPanelRunning_;
    setEarlierPanelRunning(running);
    if (running && !wasRunning && !isBusy(activity_)) setActivity(LauncherActivity::failed, text::earlierPanel);
    if (wasRunning && !running) {
        setActivity(LauncherActivity::idle, text::earlierClosed);
        co_await refreshDiagnostics();
    }
}

QCoro::Task<> LauncherModel::closeEarlierPanel() {
    if (!earlierPanelRunning_ || isBusy(activity_)) co_return;
    earlierPanelCheck_->stop();
    setActivity(LauncherActivity::closing, text::closingEarlier);
    const LauncherCommandResponse closed = co_await commands_->session(true);
    if (!closed.ok) {
        failWithNotice(text::earlierNotClosedTitle, closed.message, closed.code);
        earlierPanelCheck_->start();
        co_return;
    }
    setEarlierPanelRunning(false);
    setActivity(LauncherActivity::idle, text::earlierClosed);
    co_await refreshDiagnostics();
}

QCoro::Task<> LauncherModel::choosePanel() {
    const QString lastFolder = defaults_.value(lastPanelFolderKey).toString();
    const FileOpenRequest request{dialog_text::openTitle, dialog_text::openPrompt, dialog_text::openButton,
                                  QStringLiteral("exe"),
                                  !lastFolder.isEmpty() && QDir(lastFolder).exists() ? lastFolder : QDir::homePath()};
    const std::optional<QUrl> chosen = co_await platform_.chooseFile(request);
    if (!chosen) co_return;
    if (chosen->isLocalFile()) {
        defaults_.setValue(lastPanelFolderKey, QDir::cleanPath(QFileInfo(chosen->toLocalFile()).absolutePath()));
        defaults_.sync();
    }
    co_await open(*chosen);
}

QCoro::Task<> LauncherModel::open(QUrl fileUrl) {
    // 1. Only local files; the path is standardized so every later step sees the same one.
    if (!fileUrl.isLocalFile()) {
        const AppNotice& notice = notice_text::localFileRequired;
        presentNotice(notice.title, notice.message.text(), notice.code);
        co_return;
    }
    const QUrl url = QUrl::fromLocalFile(QDir::cleanPath(fileUrl.toLocalFile()));
    fileArrived_ = true;

    // Nothing is inspected before the first-use sheet is answered; the
    // latest file waits for "Continue".
    if (showFirstUse_) {
        firstUseWaitingUrl_ = url;
        co_return;
    }
    // A file given at start-up waits for the readiness check, so a computer
    // that cannot run panels says so before anything is inspected or trusted.
    co_await readinessKnown();
    if (blocksPanels(runtimeReadiness_)) {
        setActivity(LauncherActivity::failed, not_opened_text::blocked.text().arg(
                                                  QFileInfo(url.toLocalFile()).fileName(), title(runtimeReadiness_)));
        co_return;
    }
    if (earlierPanelRunning_) {
        presentNotice(not_opened_text::earlierPanelTitle,
                      not_opened_text::earlierPanel.text().arg(QFileInfo(url.toLocalFile()).fileName()) +
                          QLatin1Char(' ') + text::earlierPanel,
                      serviceCodeText(kst::contract::ServiceCode::panel_already_running));
        co_return;
    }

    // 2. A panel is active: the file waits for the user's decision in the conflict dialog.
    if (activePanel_) {
        setPendingPanelUrl(url);
        setShowActiveConflict(true);
        co_return;
    }
    // 3. One flow at a time: a file arriving meanwhile waits its turn.
    if (isBusy(activity_)) {
        waitingUrls_.append(url);
        co_return;
    }

    // The two commonest mistakes are said in plain words before any inspection.
    const QFileInfo file(url.toLocalFile());
    if (!file.exists()) {
        const AppNotice& notice = notice_text::fileNotFound;
        failWithNotice(notice.title, notice.message.text().arg(file.fileName()), notice.code);
        co_return;
    }
    if (file.isFile() && file.size() == 0) {
        const AppNotice& notice = notice_text::fileEmpty;
        failWithNotice(notice.title, notice.message.text().arg(file.fileName()), notice.code);
        co_return;
    }

    // 4-5. Inspect the file and read where it came from, side by side.
    setActivity(LauncherActivity::inspecting, text::inspecting);
    const QString path = url.toLocalFile();
    QFuture<BridgeResponse> inspecting = core_.inspect(path);
    QFuture<PanelSourceInfo> readingSource = PanelSourceInfo::inspect(path);
    const BridgeResponse inspected = co_await inspecting;
    const PanelSourceInfo source = co_await readingSource;

    // 6. Refused.
    if (!inspected.ok || !inspected.inspection) {
        // Which file, why, and what to do instead.
        failWithNotice(not_opened_text::refusedTitle,
                       not_opened_text::refused.text().arg(QFileInfo(path).fileName(), inspected.message),
                       inspected.code);
        co_return;
    }

    // 7-8. A fresh candidate; ask for trust only when the digest is not yet trusted.
    const PanelCandidate candidate{QUuid::createUuid(), url, *inspected.inspection, source, {}};
    const BridgeResponse status = co_await core_.trustStatus(candidate.inspection);
    if (!status.ok) {
        failWithNotice(text::trustStoreUnavailableTitle, status.message, status.code);
        co_return;
    }
    if (status.trusted.value_or(false)) {
        co_await prepareAndLaunch(candidate);
        co_return;
    }
    // A file that claims to be a trusted panel but is not its bytes is said
    // to be one, as a changed server key is.
    PanelCandidate asked = candidate;
    const BridgeResponse trusted = co_await core_.recentPanels(trustedNamesakeSearch);
    if (trusted.ok) {
        asked.changedFrom = trustedNamesake(candidate.inspection, trusted.recent,
                                            [this](const QString& sha256) { return lastPathOf(sha256); });
    }
    setActivity(LauncherActivity::awaitingTrust, text::awaitingTrust);
    setTrustPrompt(asked);
    // Wine gets ready while the user reads the sheet; nothing of the panel
    // runs before "Trust & Open".
    co_await warmUp(candidate);
}

QCoro::Task<> LauncherModel::prepareToOpen(QString path) {
    if (isBusy(activity_) || activePanel_ || trustPrompt_ || showFirstUse_ ||
        (warmPanel_ && warmPanel_->filePath == path)) {
        co_return;
    }
    const BridgeResponse inspected = co_await core_.inspect(path);
    if (!inspected.ok || !inspected.inspection) co_return;
    const BridgeResponse status = co_await core_.trustStatus(*inspected.inspection);
    if (!status.ok || !status.trusted.value_or(false)) co_return;
    // The window may have moved on meanwhile.
    if (isBusy(activity_) || activePanel_ || trustPrompt_) co_return;
    // Named, not a temporary in the co_await: GCC 12 destroys such a
    // temporary while the coroutine it was passed to still holds its data.
    PanelCandidate candidate{QUuid::createUuid(), QUrl::fromLocalFile(path), *inspected.inspection, {}, {}};
    co_await warmUp(std::move(candidate));
}

QCoro::Task<> LauncherModel::confirmTrustAndOpen(PanelCandidate candidate) {
    // 1. A stale or repeated confirmation changes nothing.
    if (!trustPrompt_ || trustPrompt_->id != candidate.id) co_return;

    // 2-4. Wine is set up first, so that a set-up the user cancels leaves the
    // panel untrusted. The bridge re-inspects the file and records only the
    // digest the user saw.
    setTrustPrompt(std::nullopt);
    if (!co_await setUpForFirstUse()) co_return;
    // The first-use step goes on through the panel's preparation.
    if (activity_ != LauncherActivity::settingUp) setActivity(LauncherActivity::recordingTrust, text::recordingTrust);
    const BridgeResponse recorded =
        co_await core_.trust(candidate.filePath(), candidate.inspection, currentUnixSeconds());

    // 5-6.
    if (!recorded.ok) {
        failWithNotice(text::trustNotRecordedTitle, recorded.message, recorded.code);
        co_return;
    }
    co_await refreshRecentPanels();
    co_await prepareAndLaunch(candidate);
}

void LauncherModel::cancelTrust() {
    setTrustPrompt(std::nullopt);
    setActivity(LauncherActivity::idle, text::trustCancelled);
    endWarmSession();  // runs on; the service removes what it made for the panel
}

void LauncherModel::cancelSetup() {
    if (!canCancelSetup()) return;
    setupCancelRequested_ = true;
    emit firstUseStepChanged();
    commands_->cancelSetup();
}

QCoro::Task<bool> LauncherModel::setUpForFirstUse() {
    if (!firstUseSetupNeeded_) co_return true;
    setupCancelRequested_ = false;
    setupRunning_ = true;
    firstUseStartedAt_ = QDateTime::currentMSecsSinceEpoch();
    setFirstUseStep(FirstUseStep::checkingWine);
    setActivity(LauncherActivity::settingUp, text::settingUp);
    const LauncherCommandResponse done = co_await commands_->setup();
    setupRunning_ = false;
    // A set-up that finished before the request reached it is kept: it is complete.
    if (done.ok) firstUseSetupNeeded_ = false;
    if (std::exchange(setupCancelRequested_, false)) {
        setFirstUseStep(std::nullopt);
        setActivity(LauncherActivity::idle, text::setupCancelled);
        co_return false;
    }
    if (!done.ok) {
        setFirstUseStep(std::nullopt);
        failWithNotice(text::setupFailedTitle, done.message, done.code);
        co_return false;
    }
    // What follows (the trust decision, then the panel's own prefix) takes
    // moments; the list moves on to it at once.
    setFirstUseStep(FirstUseStep::makingPanelSpace);
    co_return true;
}

void LauncherModel::noteStep(const QString& serviceStep) {
    const std::optional<FirstUseStep> step = firstUseStepFromService(serviceStep);
    if (!step) return;
    if (activity_ == LauncherActivity::settingUp) {
        // The preparation after the set-up checks Wine again; the list never goes back.
        if (firstUseStep_ && *step > *firstUseStep_) setFirstUseStep(step);
    } else if (activity_ == LauncherActivity::preparing) {
        setActivity(LauncherActivity::preparing, title(*step) + QStringLiteral("\u2026"));
    }
}

QCoro::Task<> LauncherModel::prepareAndLaunch(PanelCandidate candidate) {
    rememberPath(candidate);
    const QString name = candidate.inspection.displayName;
    // 0. A session made ready for this panel only starts it.
    std::optional<LauncherCommandResponse> ran = co_await openInWarmSession(candidate);
    if (!ran) {
        if (!co_await setUpForFirstUse()) co_return;
        // 1-3. Prepare the runtime, the prefix and the staged copy.
        if (activity_ != LauncherActivity::settingUp) setActivity(LauncherActivity::preparing, text::preparing);
        const LauncherCommandResponse prepared = co_await commands_->prepare(candidate.filePath());
        setFirstUseStep(std::nullopt);
        if (!prepared.ok) {
            failWithNotice(text::notPreparedTitle, prepared.message, prepared.code);
            emit panelEnded(name, true, prepared.message);
            co_return;
        }

        // 4-5. Run it; the launch returns once the panel has ended and the service
        // has cleaned up. "Running" only once the user can see the panel's window.
        setActivePanel(candidate);
        setActivity(LauncherActivity::starting, candidate.inspection.displayName + text::startingSuffix);
        const QString path = candidate.filePath();
        ran = co_await commands_->launch(path, internetAllowed(candidate.inspection.sha256));
    }
    const LauncherCommandResponse& launched = *ran;

    // 6. Report how it ended.
    setActivePanel(std::nullopt);
    if (launched.serviceCode == kst::contract::ServiceCode::panel_already_running) {
        // Another session, not ours, holds the lock: say which and offer to end it.
        setEarlierPanelRunning(true);
        setActivity(LauncherActivity::failed, text::earlierPanel);
    } else if (launched.ok && launched.serviceCode == kst::contract::ServiceCode::panel_closed) {
        setActivity(LauncherActivity::idle, text::closed);
        emit panelEnded(name, false, text::closed);
    } else if (launched.ok) {
        setActivity(LauncherActivity::exited, text::exited);
        emit panelEnded(name, false, text::exited);
    } else {
        failWithNotice(text::launchFailedTitle, launched.message, launched.code);
        emit panelEnded(name, true, launched.message);
    }

    // 7. "Close It & Open New Panel": the waiting file goes next.
    if (openPendingAfterClose_ && pendingPanelUrl_) {
        const QUrl next = *pendingPanelUrl_;
        setPendingPanelUrl(std::nullopt);
        openPendingAfterClose_ = false;
        co_await open(next);
        co_return;
    }
    // 8. Otherwise the panel that just ended is the likeliest next one:
    // reopening it starts at once.
    if (launched.ok && waitingUrls_.isEmpty()) co_await warmUp(candidate);
}

QCoro::Task<> LauncherModel::warmUp(PanelCandidate candidate) {
    const auto mayWarm = [this] {
        return !firstUseSetupNeeded_ && !earlierPanelRunning_ && !activePanel_ && !isBusy(activity_) &&
               !blocksPanels(runtimeReadiness_);
    };
    if (!mayWarm()) co_return;
    if (warmPanel_ && warmPanel_->serves(candidate, internetAllowed(candidate.inspection.sha256))) co_return;
    co_await endWarmSession();
    // Something else may have begun meanwhile.
    if (warmPanel_ || !mayWarm()) co_return;
    runWarmSession(std::move(candidate));  // runs on until the service answers
}

QCoro::Task<> LauncherModel::runWarmSession(PanelCandidate candidate) {
    const bool allowInternet = internetAllowed(candidate.inspection.sha256);
    warmPanel_ = WarmPanel{candidate.inspection.sha256, candidate.filePath(), allowInternet};
    ++warmSessionsStarted_;
    warmAnswer_.reset();
    const QString path = candidate.filePath();
    const LauncherCommandResponse answer = co_await commands_->launch(path, allowInternet, /*warm=*/true);
    warmPanel_.reset();
    warmAnswer_ = answer;
    emit warmSessionEnded();
}

QCoro::Task<> LauncherModel::endWarmSession() {
    // Once opened, the session is the running panel's, which ends as a panel does.
    if (!warmPanel_ || activePanel_) co_return;
    commands_->endWarmSession();
    const quint64 session = warmSessionsStarted_;
    while (warmPanel_ && warmSessionsStarted_ == session) co_await qCoro(this, &LauncherModel::warmSessionEnded);
}

QCoro::Task<std::optional<LauncherCommandResponse>> LauncherModel::openInWarmSession(PanelCandidate candidate) {
    // A session whose network no longer matches the panel's setting is not used.
    if (!warmPanel_ || !warmPanel_->serves(candidate, internetAllowed(candidate.inspection.sha256))) {
        co_await endWarmSession();
        co_return std::nullopt;
    }
    setActivePanel(candidate);
    setActivity(LauncherActivity::starting, candidate.inspection.displayName + text::startingSuffix);
    commands_->openWarmPanel();
    const quint64 session = warmSessionsStarted_;
    while (warmPanel_ && warmSessionsStarted_ == session) co_await qCoro(this, &LauncherModel::warmSessionEnded);
    // The session ended (its quiet minute ran out) before the request reached it.
    if (warmAnswer_ && warmAnswer_->serviceCode == kst::contract::ServiceCode::warm_session_ended) {
        setActivePanel(std::nullopt);
        co_return std::nullopt;
    }
    co_return warmAnswer_;
}

QCoro::Task<> LauncherModel::readinessKnown() {
    while (didStart_ && runtimeReadiness_ == RuntimeReadiness::checking) {
        co_await qCoro(this, &LauncherModel::runtimeReadinessChanged);
    }
}

void LauncherModel::openNextWaiting() {
    if (waitingUrls_.isEmpty() || isBusy(activity_) || activity_ == LauncherActivity::awaitingTrust) return;
    open(waitingUrls_.takeFirst());  // runs on; nothing waits for it
}

QString LauncherModel::lastPathOf(const QString& sha256) const {
    return defaults_.value(panelPathsGroup + QLatin1Char('/') + sha256).toString();
}

void LauncherModel::rememberPath(const PanelCandidate& candidate) {
    const QString key = panelPathsGroup + QLatin1Char('/') + candidate.inspection.sha256;
    const bool moved = defaults_.value(key).toString() != candidate.filePath();
    if (!moved && defaults_.value(lastPanelKey).toString() == candidate.inspection.sha256) return;
    defaults_.setValue(key, candidate.filePath());
    defaults_.setValue(lastPanelKey, candidate.inspection.sha256);
    defaults_.sync();
    if (moved) emit recentPanelsChanged();  // the list shows the latest file name
}

void LauncherModel::closeActivePanel() {
    setActivity(LauncherActivity::closing, text::closing);
    commands_->terminateActivePanel();
}

void LauncherModel::returnToActivePanel() {
    setPendingPanelUrl(std::nullopt);
    setShowActiveConflict(false);
    platform_.hideApplication();
}

void LauncherModel::closeAndOpenPendingPanel() {
    setShowActiveConflict(false);
    if (!activePanel_ || !pendingPanelUrl_) return;
    openPendingAfterClose_ = true;
    closeActivePanel();
}

QCoro::Task<> LauncherModel::forgetPanel(QString sha256) {
    // The service forgets nothing while a Wine session holds the lock.
    co_await endWarmSession();
    const LauncherCommandResponse response = co_await commands_->forget(sha256);
    if (response.ok) {
        defaults_.remove(panelPathsGroup + QLatin1Char('/') + sha256);
        defaults_.remove(internetAllowedGroup + QLatin1Char('/') + sha256);
        if (defaults_.value(lastPanelKey).toString() == sha256) defaults_.remove(lastPanelKey);
        defaults_.sync();
        // A shortcut would only lead to the trust sheet again.
        panel_shortcut::remove(sha256);
    } else {
        presentNotice(text::forgetFailedTitle, response.message, response.code);
    }
    co_await refreshRecentPanels();
}

bool LauncherModel::internetAllowed(const QString& sha256) const {
    return defaults_.value(internetAllowedGroup + QLatin1Char('/') + sha256, false).toBool();
}

void LauncherModel::setInternetAllowed(const QString& sha256, bool allowed) {
    const QString key = internetAllowedGroup + QLatin1Char('/') + sha256;
    if (allowed) {
        defaults_.setValue(key, true);
    } else {
        defaults_.remove(key);
    }
    defaults_.sync();
    emit recentPanelsChanged();
}

QCoro::Task<> LauncherModel::pasteTextIntoPanel() {
    const QString text = platform_.plainText();
    if (text.isEmpty()) {
        setStatusNote(note_text::desktopClipboardEmpty);
        co_return;
    }
    const LauncherCommandResponse response = co_await commands_->pasteText(text);
    if (!response.ok) {
        setStatusNote(QString());
        presentNotice(text::clipboardTitle, response.message, response.code);
        co_return;
    }
    setStatusNote(note_text::pastedIntoPanel);
}

QCoro::Task<> LauncherModel::copyTextFromPanel() {
    const LauncherCommandResponse response = co_await commands_->copyText();
    if (!response.ok) {
        setStatusNote(QString());
        presentNotice(text::clipboardTitle, response.message, response.code);
        co_return;
    }
    const QString text = response.data.value(QStringLiteral("text")).toString();
    if (response.serviceCode != kst::contract::ServiceCode::panel_text_copied || text.isEmpty()) {
        setStatusNote(note_text::panelClipboardEmpty);
        co_return;
    }
    platform_.copyPlainText(text);
    setStatusNote(note_text::copiedFromPanel);
}

void LauncherModel::createShortcut(const QString& sha256) {
    const QString path = lastPathOf(sha256);
    if (path.isEmpty()) return;
    const QString name = QFileInfo(path).completeBaseName();
    const tl::expected<QString, QString> written = panel_shortcut::write(sha256, name, programPath_, path);
    if (!written) {
        setStatusNote(QString());
        const AppNotice& notice = notice_text::shortcutNotCreated;
        presentNotice(notice.title, notice.message.text().arg(name, written.error()), notice.code);
        return;
    }
    setStatusNote(note_text::shortcutCreated.text().arg(name));
}

void LauncherModel::setProgramPath(const QString& path) {
    programPath_ = path;
    applicationsMenu_ = ApplicationsMenu(QFileInfo(path).absolutePath());
    setApplicationsMenuState(applicationsMenu_.available() ? ApplicationsMenuState::unknown
                                                           : ApplicationsMenuState::unavailable);
    if (didStart_) refreshApplicationsMenu();  // runs on; nothing waits for it
}

QCoro::Task<> LauncherModel::refreshApplicationsMenu() {
    if (!applicationsMenu_.available() || applicationsMenuState_ == ApplicationsMenuState::changing) co_return;
    const std::optional<bool> added = co_await applicationsMenu_.isAdded();
    if (applicationsMenuState_ == ApplicationsMenuState::changing) co_return;
    setApplicationsMenuState(!added ? ApplicationsMenuState::unknown
                                    : (*added ? ApplicationsMenuState::added : ApplicationsMenuState::notAdded));
}

QCoro::Task<> LauncherModel::toggleApplicationsMenu() {
    const ApplicationsMenuState before = applicationsMenuState_;
    if (before == ApplicationsMenuState::unavailable || before == ApplicationsMenuState::changing) co_return;
    const bool add = before != ApplicationsMenuState::added;
    setStatusNote(QString());  // an earlier confirmation no longer holds
    setApplicationsMenuState(ApplicationsMenuState::changing);
    const ApplicationsMenu::Outcome outcome = co_await applicationsMenu_.change(add);
    setApplicationsMenuState(ApplicationsMenuState::unknown);
    co_await refreshApplicationsMenu();
    if (!outcome.ok) {
        const AppNotice& notice = notice_text::applicationsMenuNotChanged;
        presentNotice(notice.title, notice.message.text().arg(outcome.error), notice.code);
        co_return;
    }
    setStatusNote(add ? note_text::addedToApplicationsMenu : note_text::removedFromApplicationsMenu);
}

void LauncherModel::setApplicationsMenuState(ApplicationsMenuState value) {
    if (assign(applicationsMenuState_, value)) emit applicationsMenuStateChanged();
}

void LauncherModel::setStatusNote(QString value) {
    if (assign(statusNote_, std::move(value))) emit statusNoteChanged();
}

QCoro::Task<> LauncherModel::refreshRecentPanels() {
    const BridgeResponse response = co_await core_.recentPanels(20);
    setRecentPanels(response.ok ? response.recent : QList<BridgeTrustRecord>{});
}

QCoro::Task<> LauncherModel::refreshDiagnostics() {
    setRuntimeReadiness(RuntimeReadiness::checking);
    const LauncherCommandResponse doctor = co_await commands_->doctor();
    // While a panel from an earlier start runs, its prefix has the drives
    // Wine maps for a running program; the runtime itself was verified before
    // the audit refused that, and the session hardens the prefix again when
    // it ends. That is not something for the user to attend to.
    setRuntimeReadiness(readinessFromDoctor(doctor, earlierPanelRunning_));
    // A set-up under way answers for itself; an answer that says nothing keeps what is known.
    if (!setupRunning_ && doctor.ok) firstUseSetupNeeded_ = ::firstUseSetupNeeded(doctor);
    const QString redacted = co_await core_.redactDiagnostic(diagnosticSummary(doctor));
    setDiagnosticText(redacted);
}

QString LauncherModel::diagnosticSummary(const LauncherCommandResponse& doctor) const {
    // What doctor found, in the words it reports them; "unknown" where it could not tell.
    const auto finding = [&doctor](std::string_view part, std::string_view key) {
        const QString value = doctor.finding(part, key);
        return value.isEmpty() ? QStringLiteral("unknown") : value;
    };
    namespace found = kst::contract::doctor_data;
    const QString lastFailure = lastFailure_ ? lastFailure_->title + QStringLiteral(": ") + lastFailure_->message +
                                                   QStringLiteral(" (") + lastFailure_->code + QLatin1Char(')')
                                             : QStringLiteral("none");
    return QStringList{
        productName() + QLatin1Char(' ') + productVersion(),
        QStringLiteral("Runtime status: ") + doctor.code,
        QStringLiteral("Runtime detail: ") + doctor.message,
        QStringLiteral("Wine version: ") + finding(found::part::runtime, found::key::provider_version),
        QStringLiteral("32-bit Windows programs: ") + finding(found::part::runtime, found::key::windows_32bit),
        QStringLiteral("Sandbox: ") + finding(found::part::sandbox, found::key::status),
        QStringLiteral("Host architecture: ") + hostArchitecture(),
        host_text::systemName + QStringLiteral(": ") + QSysInfo::prettyProductName(),
        QStringLiteral("Last failure: ") + lastFailure,
        activePanel_ ? QStringLiteral("Active panel digest: ") + activePanel_->inspection.sha256
                     : QStringLiteral("Active panel: none"),
        QStringLiteral("Identity policy: ") + QString::fromUtf8(kst::contract::identity_policy_name()),
    }
        .join(QLatin1Char('\n'));
}

void LauncherModel::presentDiagnostics() {
    setShowDiagnostics(true);
    refreshDiagnostics();  // runs on; the caller does not wait for it
}

void LauncherModel::copyDiagnostics() { platform_.copyPlainText(diagnosticText_); }

void LauncherModel::copyText(const QString& text) { platform_.copyPlainText(text); }

QCoro::Task<> LauncherModel::saveDiagnostics() {
    const QString text = diagnosticText_;  // what the user saw when choosing Save
    // A named request: g++ 12 destroys an aggregate built inside a co_await expression twice.
    const FileSaveRequest request{dialog_text::saveTitle, dialog_text::saveButton,
                                  QDir::home().filePath(QStringLiteral("kestrune-diagnostics.txt"))};
    const std::optional<QString> path = co_await platform_.chooseSaveFile(request);
    if (!path) co_return;
    QSaveFile file(*path);
    const QByteArray bytes = text.toUtf8() + '\n';
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        const AppNotice& notice = notice_text::diagnosticsNotSaved;
        presentNotice(notice.title, notice.message.text().arg(QFileInfo(*path).fileName(), file.errorString()),
                      notice.code);
    }
}

void LauncherModel::acceptFirstUse() {
    defaults_.setValue(firstUseAcceptedKey, true);
    defaults_.sync();
    setShowFirstUse(false);
    if (const std::optional<QUrl> waiting = std::exchange(firstUseWaitingUrl_, std::nullopt)) {
        open(*waiting);  // runs on; the sheet's button does not wait for it
    }
}

void LauncherModel::presentNotice(const QString& title, const QString& message, const QString& code) {
    lastFailure_ = LauncherNotice{QUuid::createUuid(), title, message, code};
    setNotice(lastFailure_);
}

void LauncherModel::failWithNotice(const QString& title, const QString& message, const QString& code) {
    setActivity(LauncherActivity::failed, message);
    presentNotice(title, message, code);
}

void LauncherModel::setActivity(LauncherActivity activity, const QString& detail) {
    const bool changed = assign(activity_, activity);
    if (changed) {
        setStatusNote(QString());
        emit activityChanged();
        noteCanOpenPanel();
    }
    if (assign(activityDetail_, detail)) emit activityDetailChanged();
    // The flow has settled: the next waiting file takes its turn, after the
    // caller has finished with this step.
    // A trust sheet being decided is not interrupted either.
    if (changed && !isBusy(activity) && activity != LauncherActivity::awaitingTrust && !waitingUrls_.isEmpty()) {
        QMetaObject::invokeMethod(this, &LauncherModel::openNextWaiting, Qt::QueuedConnection);
    }
}

void LauncherModel::setActivePanel(std::optional<PanelCandidate> value) {
    if (!assign(activePanel_, std::move(value))) return;
    emit activePanelChanged();
    noteCanOpenPanel();
}

void LauncherModel::noteCanOpenPanel() {
    if (assign(couldOpenPanel_, canOpenPanel())) emit canOpenPanelChanged();
}

void LauncherModel::setTrustPrompt(std::optional<PanelCandidate> value) {
    if (assign(trustPrompt_, std::move(value))) emit trustPromptChanged();
}

void LauncherModel::setNotice(std::optional<LauncherNotice> value) {
    if (assign(notice_, std::move(value))) emit noticeChanged();
}

void LauncherModel::setShowFirstUse(bool value) {
    if (assign(showFirstUse_, value)) emit showFirstUseChanged();
}

void LauncherModel::setShowHelp(bool value) {
    if (assign(showHelp_, value)) emit showHelpChanged();
}

void LauncherModel::setShowDiagnostics(bool value) {
    if (assign(showDiagnostics_, value)) emit showDiagnosticsChanged();
}

void LauncherModel::setShowActiveConflict(bool value) {
    if (assign(showActiveConflict_, value)) emit showActiveConflictChanged();
}

void LauncherModel::setRuntimeReadiness(RuntimeReadiness value) {
    if (!assign(runtimeReadiness_, value)) return;
    emit runtimeReadinessChanged();
    noteCanOpenPanel();
}

void LauncherModel::setRecentPanels(QList<BridgeTrustRecord> value) {
    if (assign(recentPanels_, std::move(value))) emit recentPanelsChanged();
}

void LauncherModel::setDiagnosticText(QString value) {
    if (assign(diagnosticText_, std::move(value))) emit diagnosticTextChanged();
}

void LauncherModel::setEarlierPanelRunning(bool value) {
    if (!assign(earlierPanelRunning_, value)) return;
    if (value) {
        earlierPanelCheck_->start();
    } else {
        earlierPanelCheck_->stop();
    }
    emit earlierPanelRunningChanged();
    noteCanOpenPanel();
}

void LauncherModel::setFirstUseStep(std::optional<FirstUseStep> step) {
    if (assign(firstUseStep_, step)) emit firstUseStepChanged();
}

void LauncherModel::setPendingPanelUrl(std::optional<QUrl> value) {
    if (assign(pendingPanelUrl_, std::move(value))) emit pendingPanelUrlChanged();
}
