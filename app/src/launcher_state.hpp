#pragma once

// The launcher model's own records: what the launcher is doing, how the
// managed runtime stands, the panel on its way to running and the alert the
// window shows.

#include <QList>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <functional>
#include <optional>

#include "bridge_records.hpp"
#include "launcher_command_response.hpp"
#include "panel_source_info.hpp"

enum class LauncherActivity {
    idle,
    inspecting,
    awaitingTrust,
    recordingTrust,
    // The first-use set-up (Wine's own prefix, once), and the first panel's
    // preparation that follows it, shown as one step with its steps.
    settingUp,
    preparing,
    // The panel's run has begun; its window is not on the screen yet.
    starting,
    running,
    closing,
    exited,
    failed
};

QString title(LauncherActivity activity);
QString symbol(LauncherActivity activity);
// While busy, no new file is accepted.
bool isBusy(LauncherActivity activity);

// The steps of the first-use set-up as the window lists them, in order.
enum class FirstUseStep { checkingWine, settingUpWine, makingPanelSpace, copyingPanel };
inline constexpr int firstUseStepCount = 4;
QString title(FirstUseStep step);
// The step the service names on its progress pipe (kst::contract::progress_step); none for another word.
std::optional<FirstUseStep> firstUseStepFromService(QStringView step);
// Judges a doctor answer: true only when it found that Wine was never set up here.
bool firstUseSetupNeeded(const LauncherCommandResponse& doctor);

// How this computer stands for running panels, as the service's "doctor"
// found it. `damaged`, `no32BitSupport` and `noSandbox` mean no panel can run
// until the user fixes something: opening stays off and the window says how.
enum class RuntimeReadiness { checking, ready, unavailable, damaged, no32BitSupport, noSandbox };

QString title(RuntimeReadiness readiness);
QString symbol(RuntimeReadiness readiness);
// For a state in which no panel can run: why, and what the user can do.
QString remedy(RuntimeReadiness readiness);
bool blocksPanels(RuntimeReadiness readiness);
// Judges a doctor answer. `prefixInUse`: a panel from an earlier start holds
// the prefix, whose audit then fails for a reason nobody needs to act on.
RuntimeReadiness readinessFromDoctor(const LauncherCommandResponse& doctor, bool prefixInUse);

// An inspected file on its way to being trusted and run; `id` is fresh for
// every inspection, so a confirmation of an older one can be told apart.
struct PanelCandidate {
    QUuid id;
    QUrl fileUrl;
    BridgeInspection inspection;
    PanelSourceInfo source;
    // A trusted panel this file claims to be (the same product and file name)
    // although its fingerprint differs: the file changed since that one was
    // trusted, most often through a dealer's update.
    std::optional<BridgeTrustRecord> changedFrom;

    QString filePath() const { return fileUrl.toLocalFile(); }
    friend bool operator==(const PanelCandidate&, const PanelCandidate&) = default;
};

// The newest of `trusted` that is the same panel as `file` by its names
// though not by its bytes: the same product name and the same file name, as
// it was first trusted or as it was last opened (`lastPathOf` gives the path
// a trusted fingerprint was last opened from, or nothing).
std::optional<BridgeTrustRecord> trustedNamesake(const BridgeInspection& file, const QList<BridgeTrustRecord>& trusted,
                                                 const std::function<QString(const QString&)>& lastPathOf);

struct LauncherNotice {
    QUuid id;
    QString title;
    QString message;
    QString code;

    friend bool operator==(const LauncherNotice&, const LauncherNotice&) = default;
};
