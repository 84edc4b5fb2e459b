#include "applications_menu.hpp"

#include <QDir>
#include <QFileInfo>
#include <QProcess>

#include <qcoro/qcoroprocess.h>

#include <memory>

namespace {

struct ScriptRun {
    bool finished = false;
    int exitCode = -1;
    QString errors;
};

// The script never asks anything and finishes in a moment; one that hangs
// is ended rather than waited for.
constexpr int scriptTimeoutMs = 30000;

QCoro::Task<ScriptRun> runScript(QString script, QString command) {
    // Named values throughout: g++ 12 mishandles aggregates built inside a
    // co_await or co_return expression.
    auto process = std::make_unique<QProcess>();
    process->setProcessChannelMode(QProcess::SeparateChannels);
    process->setStandardInputFile(QProcess::nullDevice());
    const QStringList arguments{command};
    ScriptRun run;
    const bool started = co_await qCoro(*process).start(script, arguments);
    if (!started) {
        run.errors = process->errorString();
        co_return run;
    }
    const bool finished = co_await qCoro(*process).waitForFinished(scriptTimeoutMs);
    if (!finished) {
        process->kill();
        process->waitForFinished(1000);
        run.errors = QStringLiteral("The script did not finish.");
        co_return run;
    }
    run.finished = process->exitStatus() == QProcess::NormalExit;
    run.exitCode = run.finished ? process->exitCode() : -1;
    run.errors = QString::fromLocal8Bit(process->readAllStandardError()).trimmed();
    co_return run;
}

}  // namespace

ApplicationsMenu::ApplicationsMenu(const QString& programFolder) {
    // A bundle: bin/ holds the program and the script, share/ the entry it installs.
    const QDir bin(programFolder);
    const QFileInfo script(bin.filePath(scriptName));
    const QFileInfo entry(bin.filePath(QStringLiteral("../share/applications/com.harlune.kestrune.desktop")));
    if (!programFolder.isEmpty() && script.isFile() && script.isExecutable() && entry.isFile()) {
        script_ = script.absoluteFilePath();
    }
}

QCoro::Task<std::optional<bool>> ApplicationsMenu::isAdded() const {
    if (!available()) co_return std::nullopt;
    const QString command = QStringLiteral("status");
    const ScriptRun run = co_await runScript(script_, command);
    // "status" ends 0 when the entry is there and 1 when it is not.
    if (!run.finished || (run.exitCode != 0 && run.exitCode != 1)) co_return std::nullopt;
    co_return run.exitCode == 0;
}

QCoro::Task<ApplicationsMenu::Outcome> ApplicationsMenu::change(bool add) const {
    Outcome outcome;
    if (!available()) {
        outcome.error = QStringLiteral("Kestrune does not run from its bundle.");
        co_return outcome;
    }
    const QString command = add ? QStringLiteral("install") : QStringLiteral("remove");
    const ScriptRun run = co_await runScript(script_, command);
    outcome.ok = run.finished && run.exitCode == 0;
    if (!outcome.ok)
        outcome.error = run.errors.isEmpty() ? QStringLiteral("The script ended with an error.") : run.errors;
    co_return outcome;
}
