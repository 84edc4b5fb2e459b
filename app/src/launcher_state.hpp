#pragma once

// The launcher model's own records: what the launcher is doing, how the
// managed runtime stands, the panel on its way to running and the alert the
// window shows.

#include <QString>
#include <QUrl>
#include <QUuid>

#include "bridge_records.hpp"
#include "panel_source_info.hpp"

enum class LauncherActivity {
    idle,
    inspecting,
    awaitingTrust,
    recordingTrust,
    preparing,
    running,
    closing,
    exited,
    failed
};

QString title(LauncherActivity activity);
QString symbol(LauncherActivity activity);
// While busy, no new file is accepted.
bool isBusy(LauncherActivity activity);

enum class RuntimeReadiness { checking, ready, unavailable };

QString title(RuntimeReadiness readiness);
QString symbol(RuntimeReadiness readiness);

// An inspected file on its way to being trusted and run; `id` is fresh for
// every inspection, so a confirmation of an older one can be told apart.
struct PanelCandidate {
    QUuid id;
    QUrl fileUrl;
    BridgeInspection inspection;
    PanelSourceInfo source;

    QString filePath() const { return fileUrl.toLocalFile(); }
    friend bool operator==(const PanelCandidate&, const PanelCandidate&) = default;
};

struct LauncherNotice {
    QUuid id;
    QString title;
    QString message;
    QString code;

    friend bool operator==(const LauncherNotice&, const LauncherNotice&) = default;
};
