#include "launcher_texts.hpp"

QStringList launcherSentenceCatalogue() {
    // A name as the activity line puts one before a suffix.
    const QString panelName = QStringLiteral("Living Room Panel");
    return {
        launcher_text::notInstalled,
        launcher_text::notStarted,
        launcher_text::unreadableResponse,
        launcher_text::noDiagnosticResponse,
        launcher_text::diagnosticUnavailable,
        activity_text::initialDetail,
        activity_text::initialDiagnostics,
        activity_text::inspecting,
        activity_text::awaitingTrust,
        activity_text::recordingTrust,
        activity_text::trustCancelled,
        activity_text::preparing,
        activity_text::settingUp,
        activity_text::setupCancelled,
        panelName + activity_text::startingSuffix,
        panelName + activity_text::runningSuffix,
        activity_text::closed,
        activity_text::exited,
        activity_text::closing,
        activity_text::earlierPanel,
        activity_text::closingEarlier,
        activity_text::earlierClosed,
        notice_text::localFileRequired.message,
    };
}
