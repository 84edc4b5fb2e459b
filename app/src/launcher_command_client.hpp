#pragma once

// Runs the launcher service `kstctl` as a child process, one command per run,
// and keeps track of the one child that is running the active panel so that
// the panel can be closed by terminating it.

#include <QObject>
#include <QString>
#include <QStringList>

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
    QCoro::Task<LauncherCommandResponse> prepare(QString filePath);
    // Returns only when the panel has ended and the service has cleaned up;
    // activePanelWindowShown() tells when the panel's window is on the screen.
    QCoro::Task<LauncherCommandResponse> launch(QString filePath);
    // Whether a panel session, possibly one started before this application
    // did, holds the service's session lock; `close` ends that session.
    QCoro::Task<LauncherCommandResponse> session(bool close);
    // Takes back the trust in a digest and removes that panel's own prefix.
    QCoro::Task<LauncherCommandResponse> forget(QString sha256);

    // Asks the running panel child to stop; a request made before that child
    // has started is kept and honoured as soon as it starts.
    void terminateActivePanel();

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

private:
    // `passedDescriptor`, when not negative, becomes the child's descriptor 3.
    QCoro::Task<LauncherCommandResponse> run(std::vector<std::string> arguments, bool tracksActivePanel,
                                             int passedDescriptor = -1);
    friend class CommandCapture;
    void finishRun(const std::shared_ptr<CommandCapture>& capture);

    std::optional<QString> explicitExecutablePath_;
    std::shared_ptr<CommandCapture> activeProcess_;
    bool terminateWhenStarted_ = false;
};
