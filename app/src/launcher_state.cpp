/*
 * Turns the launcher's states into the words and symbols a view can show, and the service's
 * answers into those states. Nothing is stored between calls: each result follows from the
 * arguments and the fixed text and contract constants. A doctor response becomes a readiness in
 * `readinessFromDoctor`; `remedy` gives that readiness its advice, and `blocksPanels` derives from
 * the advice whether panels are held back, which the model's `canOpenPanel` asks. Progress words
 * from the service become set-up steps in the same way, and `trustedNamesake` compares a file with
 * the panels already trusted.
 */
#include "launcher_state.hpp"

#include <QFileInfo>
#include <QJsonObject>
#include <QStringList>

#include "kst/contract/doctor_data.hpp"
#include "kst/contract/service_request.hpp"
#include "launcher_texts.hpp"

namespace {

// `title` is borrowed, not copied, so it must be bound to a string that outlives the call, as the
// text constants do; a temporary would leave it dangling.
struct ActivityText {
    const QString& title;
    const char* symbol;
    bool busy;
};

// One table for all three properties, so a new activity gets its title, symbol and busy flag
// together.
ActivityText describe(LauncherActivity activity) {
    namespace text = activity_text;
    switch (activity) {
        case LauncherActivity::idle:
            return {text::idle, "checkmark.circle", false};
        case LauncherActivity::inspecting:
            return {text::inspectingTitle, "hourglass", true};
        case LauncherActivity::awaitingTrust:
            // Waiting for the user's answer is not busy, so this activity alone does not make the
            // model's `canOpenPanel` false.
            return {text::awaitingTrustTitle, "hand.raised.circle", false};
        case LauncherActivity::recordingTrust:
            return {text::recordingTrustTitle, "hourglass", true};
        case LauncherActivity::settingUp:
            return {text::settingUpTitle, "hourglass", true};
        case LauncherActivity::preparing:
            return {text::preparingTitle, "hourglass", true};
        case LauncherActivity::starting:
            return {text::startingTitle, "hourglass", true};
        case LauncherActivity::running:
            // Not busy either: while a panel is active, `canOpenPanel` is held false by its
            // separate test of `activePanel_`.
            return {text::runningTitle, "play.circle.fill", false};
        case LauncherActivity::closing:
            return {text::closingTitle, "stop.circle", true};
        case LauncherActivity::exited:
            return {text::exitedTitle, "checkmark.circle.fill", false};
        case LauncherActivity::failed:
            return {text::failedTitle, "exclamationmark.triangle.fill", false};
    }
    // Reached just for a value outside the cases above. Without a `default`, the compiler can warn
    // when a new activity is not handled.
    return {text::failedTitle, "exclamationmark.triangle.fill", false};
}

}  // namespace

QString title(LauncherActivity activity) { return describe(activity).title; }
QString symbol(LauncherActivity activity) { return QString::fromLatin1(describe(activity).symbol); }
bool isBusy(LauncherActivity activity) { return describe(activity).busy; }

QString title(FirstUseStep step) {
    switch (step) {
        case FirstUseStep::checkingWine:
            return setup_step_text::checkingWine;
        case FirstUseStep::settingUpWine:
            return setup_step_text::settingUpWine;
        case FirstUseStep::makingPanelSpace:
            return setup_step_text::makingPanelSpace;
        case FirstUseStep::copyingPanel:
            return setup_step_text::copyingPanel;
    }
    return {};
}

// The match is exact and case-sensitive. A word not listed here gives no step, so the caller has
// to decide what to show then.
std::optional<FirstUseStep> firstUseStepFromService(QStringView step) {
    namespace progress_step = kst::contract::progress_step;
    // The length is passed along because a `string_view` need not end in a null character.
    const auto is = [step](std::string_view name) {
        return step == QLatin1String(name.data(), qsizetype(name.size()));
    };
    if (is(progress_step::checking_runtime)) return FirstUseStep::checkingWine;
    if (is(progress_step::setting_up_wine)) return FirstUseStep::settingUpWine;
    if (is(progress_step::making_panel_prefix)) return FirstUseStep::makingPanelSpace;
    if (is(progress_step::copying_panel)) return FirstUseStep::copyingPanel;
    return std::nullopt;
}

// False also when the doctor run failed: it then means that the need is not established, not that
// the prefix is ready.
bool firstUseSetupNeeded(const LauncherCommandResponse& doctor) {
    // Wine's pristine prefix, which only appears once complete, is not there.
    namespace found = kst::contract::doctor_data;
    const std::string_view not_prepared = found::value::not_prepared;
    return doctor.ok && doctor.finding(found::part::prefix, found::key::status) ==
                            QString::fromUtf8(not_prepared.data(), static_cast<qsizetype>(not_prepared.size()));
}

QString title(RuntimeReadiness readiness) {
    switch (readiness) {
        case RuntimeReadiness::checking:
            return readiness_text::checking;
        case RuntimeReadiness::ready:
            return readiness_text::ready;
        case RuntimeReadiness::unavailable:
            return readiness_text::unavailable;
        case RuntimeReadiness::damaged:
            return readiness_text::damaged;
        case RuntimeReadiness::no32BitSupport:
            return readiness_text::no32Bit;
        case RuntimeReadiness::noSandbox:
            return readiness_text::noSandbox;
    }
    return readiness_text::unavailable;
}

QString symbol(RuntimeReadiness readiness) {
    switch (readiness) {
        case RuntimeReadiness::checking:
            return QStringLiteral("ellipsis.circle");
        case RuntimeReadiness::ready:
            return QStringLiteral("checkmark.shield.fill");
        case RuntimeReadiness::unavailable:
            // Leaves the switch for the shared symbol below, which also serves a value outside the
            // enumeration.
            break;
        case RuntimeReadiness::damaged:
        case RuntimeReadiness::no32BitSupport:
        case RuntimeReadiness::noSandbox:
            return QStringLiteral("exclamationmark.triangle.fill");
    }
    return QStringLiteral("exclamationmark.shield.fill");
}

// An empty result carries meaning: `blocksPanels` reads it as permission to go on.
QString remedy(RuntimeReadiness readiness) {
    switch (readiness) {
        case RuntimeReadiness::damaged:
            return readiness_text::damagedRemedy.text();
        case RuntimeReadiness::no32BitSupport:
            return readiness_text::no32BitRemedy.text();
        case RuntimeReadiness::noSandbox:
            return readiness_text::noSandboxRemedy.text();
        case RuntimeReadiness::checking:
        case RuntimeReadiness::ready:
        case RuntimeReadiness::unavailable:
            break;
    }
    return {};
}

// Giving a state a remedy therefore also stops panels from opening. `noSandbox` has one and
// blocks; `checking` and `unavailable` have none, so a check still under way or an inconclusive
// failure does not block.
bool blocksPanels(RuntimeReadiness readiness) { return !remedy(readiness).isEmpty(); }

// The order decides the answer: a failed response is sorted by its code, and the findings are read
// after success alone.
RuntimeReadiness readinessFromDoctor(const LauncherCommandResponse& doctor, bool prefixInUse) {
    if (!doctor.ok) {
        // The runtime or the service itself is not what was shipped: only a new copy helps.
        using kst::contract::ServiceCode;
        if (doctor.isUnavailable() || doctor.serviceCode == ServiceCode::runtime_integrity_failed ||
            doctor.serviceCode == ServiceCode::invalid_runtime_manifest) {
            return RuntimeReadiness::damaged;
        }
        // With `unsafe_prefix`, the result is `ready` if `prefixInUse` is true and `unavailable`
        // if not; other codes that get this far give `unavailable` regardless.
        if (prefixInUse && doctor.serviceCode == ServiceCode::unsafe_prefix) return RuntimeReadiness::ready;
        return RuntimeReadiness::unavailable;
    }
    namespace found = kst::contract::doctor_data;
    const auto is = [](const QString& finding, std::string_view word) {
        return finding == QLatin1String(word.data(), qsizetype(word.size()));
    };
    // Tested before the sandbox, so a machine lacking both is reported as `no32BitSupport`, and
    // the sandbox shows up once that is solved.
    if (is(doctor.finding(found::part::runtime, found::key::windows_32bit), found::value::unsupported)) {
        return RuntimeReadiness::no32BitSupport;
    }
    if (is(doctor.finding(found::part::sandbox, found::key::status), found::value::unavailable)) {
        return RuntimeReadiness::noSandbox;
    }
    return RuntimeReadiness::ready;
}

// Finds a trusted panel that looks like another build of this file: a different fingerprint, the
// same product name and a matching file name. The first match in list order wins.
std::optional<BridgeTrustRecord> trustedNamesake(const BridgeInspection& file, const QList<BridgeTrustRecord>& trusted,
                                                 const std::function<QString(const QString&)>& lastPathOf) {
    for (const BridgeTrustRecord& record : trusted) {
        if (record.sha256 == file.sha256 || record.version.productName != file.version.productName) continue;
        const QString lastPath = lastPathOf(record.sha256);
        // Either name will do: a record displayed as "Mixer" but last opened from
        // "/panels/mix.exe" matches a file displayed as "mix.exe". The empty check keeps an
        // unknown path from matching an empty display name.
        if (record.displayName == file.displayName ||
            (!lastPath.isEmpty() && QFileInfo(lastPath).fileName() == file.displayName)) {
            return record;
        }
    }
    return std::nullopt;
}
