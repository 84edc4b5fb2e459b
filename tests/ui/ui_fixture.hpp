#pragma once

// A launcher model for window tests: the real core facade over a temporary
// home directory, and a stand-in for the launcher service whose "prepare" and
// "launch" runs a test can hold open, so that every activity can be looked at.

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QKeySequence>
#include <QMap>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QtTest>

#include <memory>

#include "launcher_model.hpp"
#include "widget_platform_services.hpp"

// The push button below `root` with this accessible name, as a screen reader finds it.
inline QPushButton* buttonNamed(const QWidget& root, const QString& accessibleName) {
    for (QPushButton* button : root.findChildren<QPushButton*>()) {
        if (button->accessibleName() == accessibleName) return button;
    }
    return nullptr;
}

// The buttons shown in `window` (not in windows above it) that share an Alt
// key with another: Qt then only moves the focus between them, and the key
// no longer presses anything.
inline QStringList mnemonicClashes(const QWidget& window) {
    QMap<QKeySequence, QStringList> byKey;
    for (const QAbstractButton* button : window.findChildren<QAbstractButton*>()) {
        if (!button->isVisibleTo(&window) || button->window() != &window) continue;
        const QKeySequence key = QKeySequence::mnemonic(button->text());
        if (!key.isEmpty()) byKey[key].append(button->text());
    }
    QStringList clashes;
    for (const QStringList& texts : byKey) {
        if (texts.size() > 1) clashes.append(texts.join(QStringLiteral(" / ")));
    }
    return clashes;
}

// Lets a started model's background work finish before the model goes away:
// a coroutine still waiting on that work would otherwise resume into it.
inline void waitUntilQuiet(const LauncherModel& model) {
    QTRY_VERIFY_WITH_TIMEOUT(model.runtimeReadiness() != RuntimeReadiness::checking &&
                                 model.diagnosticText() != QStringLiteral("Diagnostics have not been refreshed.") &&
                                 !isBusy(model.activity()),
                             20000);
    // Bridge calls need nothing from this thread; their completions arrive as
    // posted events, and a completion may start one more call.
    for (int round = 0; round < 3; ++round) {
        QThreadPool::globalInstance()->waitForDone(20000);
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

class ModelFixture {
public:
    explicit ModelFixture(bool firstUseAccepted = true) {
        QVERIFY2(home_.isValid(), "no temporary home");
        QDir(home_.path()).mkpath(QStringLiteral("service"));
        QDir(home_.path()).mkpath(QStringLiteral("Panels"));
        service_ = home_.filePath(QStringLiteral("service/kstctl"));
        QFile script(service_);
        if (script.open(QIODevice::WriteOnly)) {
            script.write(serviceScript);
            script.close();
        }
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // "forget" is the real service's, on the application's state root.
        QFile::link(QStringLiteral(KSTCTL_EXECUTABLE), home_.filePath(QStringLiteral("service/kstctl-real")));
        QFile stateRoot(home_.filePath(QStringLiteral("service/state-root")));
        if (stateRoot.open(QIODevice::WriteOnly)) stateRoot.write(makeCore().stateRootPath().toUtf8());
        settingsPath_ = home_.filePath(QStringLiteral("settings.ini"));
        if (firstUseAccepted) {
            QSettings settings(settingsPath_, QSettings::IniFormat);
            settings.setValue(QStringLiteral("HarluneKestrune.FirstUseAccepted.v1"), true);
        }
        settings_ = makeSettings();
        model_ = std::make_unique<LauncherModel>(makeCore(), makeClient(), *settings_, platform_);
    }

    ~ModelFixture() {
        // A launch run still waiting ends now, so no child outlives the test.
        touch(QStringLiteral("end-launch"));
        model_.reset();
    }

    LauncherModel& model() { return *model_; }
    // The parts of another model over the same home, service and settings.
    LauncherCore makeCore() const { return LauncherCore(home_.path()); }
    std::unique_ptr<LauncherCommandClient> makeClient() const {
        return std::make_unique<LauncherCommandClient>(service_);
    }
    std::unique_ptr<QSettings> makeSettings() const {
        return std::make_unique<QSettings>(settingsPath_, QSettings::IniFormat);
    }
    QString homePath() const { return home_.path(); }
    QString settingsPath() const { return settingsPath_; }

    // A copy of a panel from the test data in the temporary home (a copy
    // carries no download-origin attribute).
    QUrl panel(const QString& name) const {
        const QString source = QStringLiteral(KST_TEST_DATA_DIR "/panels/") + name;
        const QString target = home_.filePath(QStringLiteral("Panels/") + name);
        if (!QFile::exists(target)) QFile::copy(source, target);
        return QUrl::fromLocalFile(target);
    }
    QString panelsDirectory() const { return home_.filePath(QStringLiteral("Panels")); }

    // What "doctor" prints from now on, in place of its usual answer ("runtime
    // verified" without findings); `holdDoctor` keeps it from answering.
    void setDoctorAnswer(const QByteArray& line) {
        QFile file(controlFile(QStringLiteral("doctor-answer")));
        if (file.open(QIODevice::WriteOnly)) file.write(line + '\n');
    }
    void holdDoctor() { touch(QStringLiteral("hold-doctor")); }
    void releaseDoctor() { QFile::remove(controlFile(QStringLiteral("hold-doctor"))); }

    void holdPrepare() { touch(QStringLiteral("hold-prepare")); }
    // From now on "prepare" refuses, as for a prefix that is not safe to use.
    void failPrepare() { touch(QStringLiteral("fail-prepare")); }
    void releasePrepare() { QFile::remove(controlFile(QStringLiteral("hold-prepare"))); }
    bool launchStarted() const { return QFile::exists(controlFile(QStringLiteral("launch-started"))); }
    // The arguments the running launch was given, one per line.
    QStringList launchArguments() const {
        QFile file(controlFile(QStringLiteral("launch-started")));
        if (!file.open(QIODevice::ReadOnly)) return {};
        return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    void holdWindow() { touch(QStringLiteral("hold-window")); }
    void showWindow() { QFile::remove(controlFile(QStringLiteral("hold-window"))); }
    void endLaunch() { touch(QStringLiteral("end-launch")); }
    // From now on a warm launch waits for its panel to be opened.
    void acceptWarmSessions() { touch(QStringLiteral("accept-warm")); }
    // The arguments of the warm launch waiting for "open", one per line.
    QStringList warmArguments() const {
        QFile file(controlFile(QStringLiteral("warm-started")));
        if (!file.open(QIODevice::ReadOnly)) return {};
        return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

private:
    QString controlFile(const QString& name) const { return home_.filePath(QStringLiteral("service/") + name); }
    void touch(const QString& name) {
        QFile file(controlFile(name));
        if (file.open(QIODevice::WriteOnly)) file.close();
    }

    // Answers like the service. "doctor" waits while hold-doctor exists;
    // "prepare" waits while hold-prepare exists and refuses while fail-prepare does;
    // "launch" runs until end-launch appears and then reports "panel_closed"
    // when it was asked to terminate, "panel_exited" otherwise (with --warm
    // see above); "forget" is
    // the real service's (it needs no runtime).
    static constexpr const char* serviceScript = R"sh(#!/bin/sh
here=${0%/*}
answer() {
    printf '{"schema":"harlune.kestrune.v1","command":"%s","ok":%s,"code":"%s","message":"%s"}\n' "$1" "$2" "$3" "$4"
}
case $1 in
doctor)
    while [ -e "$here/hold-doctor" ]; do sleep 0.02; done
    if [ -e "$here/doctor-answer" ]; then cat "$here/doctor-answer"; else
        answer doctor true runtime_verified "The managed Wine runtime matches its release manifest."
    fi ;;
prepare)
    while [ -e "$here/hold-prepare" ]; do sleep 0.02; done
    if [ -e "$here/fail-prepare" ]; then
        answer prepare false unsafe_prefix "The private prefix is not safe to use."
        exit 1
    fi
    answer prepare true panel_prepared "The panel is staged in the private prefix." ;;
launch)
    # A warm launch ends at once unless accept-warm exists; then it waits
    # for "open" on its input and goes on as a launch, or ends without it.
    case " $* " in *" --warm "*)
        if [ -e "$here/accept-warm" ]; then
            printf '%s\n' "$@" >"$here/warm-started"
            IFS= read -r request || request=
            rm -f "$here/warm-started"
        fi
        if [ "$request" != open ]; then
            answer launch true warm_session_ended "The session ended."
            exit 0
        fi ;;
    esac
    terminated=0
    trap 'terminated=1' TERM
    printf '%s\n' "$@" >"$here/launch-started"
    # The panel's window shows unless held back, as the service reports it.
    if [ "$4" = --ready-fd ]; then
        while [ -e "$here/hold-window" ] && [ ! -e "$here/end-launch" ]; do sleep 0.02; done
        [ -e "$here/end-launch" ] || echo panel_window_shown >&"$5"
    fi
    while [ ! -e "$here/end-launch" ]; do sleep 0.02; done
    rm -f "$here/end-launch" "$here/launch-started"
    if [ "$terminated" = 1 ]; then
        answer launch true panel_closed "The panel was closed."
    else
        answer launch true panel_exited "The panel exited."
    fi ;;
forget)
    exec "$here/kstctl-real" --state-root "$(cat "$here/state-root")" --runtime-root "$here" \
        --runtime-manifest "$here/none" forget "$2" ;;
*) exit 2 ;;
esac
)sh";

    QTemporaryDir home_;
    QString service_;
    QString settingsPath_;
    std::unique_ptr<QSettings> settings_;
    WidgetPlatformServices platform_;
    std::unique_ptr<LauncherModel> model_;
};
