/*
 * Gathers the application's fixed texts into three lists by how they can be checked: plain
 * sentences, short labels, and sentences with commands or placeholders among their words. Each
 * list is written out by hand from the constants in the header, so a new text is missed until it
 * is added here too. The marked sentences are handed out whole, and a caller then picks a view of
 * one: as shown, as words alone, or its commands. Those views walk the same ordered parts, build a
 * new value on each call and change nothing.
 */
#include "launcher_texts.hpp"

QStringList launcherSentenceCatalogue() {
    // A name as the activity line puts one before a suffix.
    const QString panelName = QStringLiteral("Living Room Panel");
    // The suffixes begin with a space and are only fragments alone; behind the name they read
    // "Living Room Panel is starting." and can be judged as whole sentences.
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
        dialog_text::openPrompt,
        note_text::addedToApplicationsMenu,
        note_text::removedFromApplicationsMenu,
        note_text::pastedIntoPanel,
        note_text::copiedFromPanel,
        note_text::desktopClipboardEmpty,
        note_text::panelClipboardEmpty,
    };
}

QStringList launcherLabelCatalogue() {
    // The three notices about the last panel share the title "Last Panel Not Opened", so one entry
    // stands for them all. If one gets a title of its own, that title needs an entry here.
    return {
        launcher_text::downloadOriginPresent,
        launcher_text::downloadOriginAbsent,
        launcher_text::downloadOriginUnreadable,
        activity_text::forgetFailedTitle,
        activity_text::earlierNotClosedTitle,
        activity_text::trustStoreUnavailableTitle,
        activity_text::trustNotRecordedTitle,
        activity_text::notPreparedTitle,
        activity_text::launchFailedTitle,
        activity_text::idle,
        activity_text::inspectingTitle,
        activity_text::awaitingTrustTitle,
        activity_text::recordingTrustTitle,
        activity_text::settingUpTitle,
        activity_text::clipboardTitle,
        setup_step_text::checkingWine,
        setup_step_text::settingUpWine,
        setup_step_text::makingPanelSpace,
        setup_step_text::copyingPanel,
        activity_text::setupFailedTitle,
        activity_text::preparingTitle,
        activity_text::startingTitle,
        activity_text::runningTitle,
        activity_text::closingTitle,
        activity_text::exitedTitle,
        activity_text::failedTitle,
        dialog_text::openTitle,
        dialog_text::openButton,
        dialog_text::saveTitle,
        dialog_text::saveButton,
        readiness_text::checking,
        readiness_text::ready,
        readiness_text::unavailable,
        readiness_text::damaged,
        readiness_text::no32Bit,
        readiness_text::noSandbox,
        notice_text::localFileRequired.title,
        notice_text::fileNotFound.title,
        notice_text::fileEmpty.title,
        notice_text::diagnosticsNotSaved.title,
        notice_text::lastPanelMissing.title,
        notice_text::shortcutNotCreated.title,
        notice_text::applicationsMenuNotChanged.title,
        not_opened_text::earlierPanelTitle,
        not_opened_text::refusedTitle,
    };
}

// The type decides what belongs here, not the presence of a mark: damagedRemedy and
// localFileRequired hold words alone, yet are listed because they are MarkedSentence objects.
std::vector<MarkedSentence> launcherMarkedSentenceCatalogue() {
    return {
        readiness_text::damagedRemedy,
        readiness_text::no32BitRemedy,
        readiness_text::noSandboxRemedy,
        notice_text::localFileRequired.message,
        notice_text::fileNotFound.message,
        notice_text::fileEmpty.message,
        notice_text::diagnosticsNotSaved.message,
        notice_text::lastPanelMissing.message,
        notice_text::lastPanelChanged.message,
        notice_text::lastPanelUntrusted.message,
        notice_text::shortcutNotCreated.message,
        notice_text::applicationsMenuNotChanged.message,
        note_text::shortcutCreated,
        not_opened_text::blocked,
        not_opened_text::earlierPanel,
        not_opened_text::refused,
    };
}

QString MarkedSentence::text() const {
    QString shown;
    // Parts are joined with nothing between them, so the spaces and quotation marks around a
    // command or a file name must be in the neighbouring words.
    for (const Part& part : parts_) shown += part.text;
    return shown;
}

QString MarkedSentence::plainWords() const {
    QString plain;
    for (const Part& part : parts_) {
        // There is no default branch, so a new Kind needs a case here or its text drops out of the
        // result without a sign.
        switch (part.kind) {
            case Kind::words:
                plain += part.text;
                break;
            case Kind::command:
                plain += QStringLiteral("the command");
                break;
            case Kind::placeholder:
                plain += QStringLiteral("the name");
                break;
        }
    }
    return plain;
}

QStringList MarkedSentence::commands() const {
    QStringList typed;
    for (const Part& part : parts_) {
        // Order and repeats are kept: no32BitRemedy gives three entries, starting with
        // "ia32_emulation=1", and a sentence without commands gives an empty list.
        if (part.kind == Kind::command) typed.append(part.text);
    }
    return typed;
}
