#pragma once

// Runs the launcher service `kstctl` as a child process, one command per run,
// and keeps track of the one child that can be stopped (the active panel's
// launch, or the first-use set-up) so that it can be stopped by terminating it.

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <qcoro/qcorotask.h>

#include "launcher_command_response.hpp"

class CommandCapture;

class LauncherCommandClient : public QObject {
    Q_OBJECT

public:
    // Without an explicit executable the service is looked up beside the application.
    explicit LauncherCommandClient(std::optional<QString> explicitExecutablePath = std::nullopt,
                                   QObject* parent = nullptr);
    ~LauncherCommandClient() override;

    QCoro::Task<LauncherCommandResponse> doctor();
    // stepBegan() names each step as the service begins it.
    QCoro::Task<LauncherCommandResponse> prepare(QString filePath);
    // The first-use set-up; stepBegan() as for prepare, cancelSetup() stops it.
    QCoro::Task<LauncherCommandResponse> setup();
    // Returns only when the panel has ended and the service has cleaned up;
    // activePanelWindowShown() tells when the panel's window is on the screen.
    // `allowInternet` lets the panel beyond the local network. `warm` makes
    // the panel's Wine session ready and waits: openWarmPanel() starts the
    // panel in it, endWarmSession() (or a quiet minute) ends it unopened
    // ("warm_session_ended").
    QCoro::Task<LauncherCommandResponse> launch(QString filePath, bool allowInternet = false, bool warm = false);
    void openWarmPanel();
    void endWarmSession();
    // Whether a panel session, possibly one started before this application
    // did, holds the service's session lock; `close` ends that session.
    QCoro::Task<LauncherCommandResponse> session(bool close);
    // Takes back the trust in a digest and removes that panel's own prefix.
    QCoro::Task<LauncherCommandResponse> forget(QString sha256);
    // Puts the text on the running panel's clipboard, and answers with the
    // text on it (in the response's "text"), each only when the user asks.
    QCoro::Task<LauncherCommandResponse> pasteText(QString text);
    QCoro::Task<LauncherCommandResponse> copyText();

    // Asks the running panel child to stop; a request made before that child
    // has started is kept and honoured as soon as it starts.
    void terminateActivePanel();
    // The same for the running set-up: the service stops Wine and removes
    // what it made before it answers.
    void cancelSetup();

    bool hasActivePanelProcess() const { return activeProcess_ != nullptr; }
    bool terminateWhenStarted() const { return terminateWhenStarted_; }

    // First match wins: the explicit executable as given; the auxiliary
    // executable location when a file is there; `kstctl` beside the
    // application's own executable when that is an executable file.
    static std::optional<QString> resolveExecutable(const std::optional<QString>& explicitExecutablePath,
                                                    const QString& applicationFilePath);
    std::optional<QString> resolvedExecutablePath() const;

signals:
    void activePanelWindowShown();
    // A step of setup or prepare has begun (kst::contract::progress_step).
    void stepBegan(const QString& step);

private:
    // `passedDescriptor`, when not negative, becomes the child's descriptor 3;
    // `input`, when not negative, its standard input.
    // `tracksActivePanel`: the run is the one that terminateActivePanel and
    // cancelSetup stop.
    QCoro::Task<LauncherCommandResponse> run(std::vector<std::string> arguments, bool tracksActivePanel,
                                             int passedDescriptor = -1, int input = -1);
    // `request` forms the arguments with the descriptor of the step pipe, if any.
    QCoro::Task<LauncherCommandResponse> runReportingSteps(
        std::function<std::vector<std::string>(std::optional<int>)> request, bool stoppable);
    void terminateStoppableRun();
    friend class CommandCapture;
    void finishRun(const std::shared_ptr<CommandCapture>& capture);

    std::optional<QString> explicitExecutablePath_;
    std::shared_ptr<CommandCapture> activeProcess_;
    // The application's end of a warm launch's standard input, or -1.
    int warmRequests_ = -1;
    bool terminateWhenStarted_ = false;
};
