#pragma once

// The application's own words, in one catalogue: what the window says while a
// panel is opened, run and closed, what the application says in the place of
// the service when a run left no answer, and the notices it raises itself.
// The service's and the core's sentences arrive in their answers.

#include <QString>
#include <QStringList>

#include "host_texts.hpp"

#include <initializer_list>
#include <vector>

// A sentence with parts that are not words: a command the user types, or a
// place (%1, %2) where a file's name or the system's reason goes. Those parts
// are kept apart and marked, so the words around them are held to the rules
// for sentences while a command keeps its slashes, digits and colons.
class MarkedSentence {
public:
    enum class Kind { words, command, placeholder };
    struct Part {
        Kind kind;
        QString text;
    };

    MarkedSentence(std::initializer_list<Part> parts) : parts_(parts) {}
    // What is shown, each placeholder still a %1 or %2 for QString::arg.
    QString text() const;
    // The words alone: each marked part replaced by a stand-in word.
    QString plainWords() const;
    // The commands, as the user types them.
    QStringList commands() const;

private:
    std::vector<Part> parts_;
};

namespace marked {
inline MarkedSentence::Part words(const QString& text) { return {MarkedSentence::Kind::words, text}; }
inline MarkedSentence::Part command(const QString& text) { return {MarkedSentence::Kind::command, text}; }
// The n-th argument given to QString::arg.
inline MarkedSentence::Part placeholder(int n) {
    return {MarkedSentence::Kind::placeholder, QLatin1Char('%') + QString::number(n)};
}
}  // namespace marked

namespace launcher_text {
inline const QString notInstalled = host_text::serviceNotInstalled;
inline const QString notStarted = QStringLiteral("The managed launcher service could not be started.");
inline const QString unreadableResponse = QStringLiteral("The managed launcher returned an unreadable response.");
inline const QString noDiagnosticResponse =
    QStringLiteral("The managed launcher stopped without a diagnostic response.");
inline const QString diagnosticUnavailable = QStringLiteral("Diagnostic text was unavailable.");
// Values in the trust sheet's table, not sentences.
inline const QString downloadOriginPresent = host_text::sourceAttributePresent;
inline const QString downloadOriginAbsent = host_text::sourceAttributeAbsent;
inline const QString downloadOriginUnreadable = host_text::sourceAttributeUnreadable;
}  // namespace launcher_text

// What the window says it is doing, and how the last step ended.
namespace activity_text {
inline const QString initialDetail = QStringLiteral("Choose a dealer-supplied RTI Virtual Panel to begin.");
inline const QString initialDiagnostics = QStringLiteral("Diagnostics have not been refreshed.");
inline const QString inspecting = QStringLiteral("Reading executable structure and RTI publisher metadata.");
inline const QString awaitingTrust = QStringLiteral("Confirm the exact panel fingerprint before its first launch.");
inline const QString recordingTrust = QStringLiteral("Rechecking the digest before recording your decision.");
inline const QString trustCancelled = QStringLiteral("The panel was not trusted or opened.");
inline const QString preparing =
    QStringLiteral("Checking Kestrune\u2019s Wine and copying the panel into its own space.");
inline const QString settingUp =
    QStringLiteral("Kestrune sets up Wine once, before the first panel opens. Nothing of the panel runs meanwhile.");
inline const QString setupCancelled =
    QStringLiteral("Setting up for first use was cancelled. Nothing of it was kept, and the panel was not opened.");
// The title over the service's reason when the first-use set-up failed.
inline const QString setupFailedTitle = QStringLiteral("Wine Could Not Be Set Up");
// After the panel's name.
inline const QString startingSuffix = QStringLiteral(" is starting.");
inline const QString runningSuffix = QStringLiteral(" is running in its own window.");
inline const QString closed = QStringLiteral("The panel was closed.");
inline const QString exited = QStringLiteral("The panel ended.");
inline const QString closing = QStringLiteral("Waiting for the panel to close.");
inline const QString earlierPanel = QStringLiteral(
    "A panel from an earlier start is still running. Close its own window, or choose Close Earlier Panel.");
inline const QString closingEarlier = QStringLiteral("Waiting for the panel from an earlier start to stop.");
inline const QString earlierClosed = QStringLiteral("The panel from an earlier start was closed.");
// The title over the service's reason when a panel could not be forgotten.
inline const QString forgetFailedTitle = QStringLiteral("Panel Not Forgotten");
// The titles over the service's or the core's reason when a step failed.
inline const QString earlierNotClosedTitle = QStringLiteral("Earlier Panel Not Closed");
inline const QString trustStoreUnavailableTitle = QStringLiteral("Trust Store Unavailable");
inline const QString trustNotRecordedTitle = QStringLiteral("Trust Not Recorded");
inline const QString notPreparedTitle = QStringLiteral("Panel Could Not Be Prepared");
inline const QString launchFailedTitle = QStringLiteral("Panel Launch Failed");

// What the window says it is doing, in a word or two.
inline const QString idle = QStringLiteral("Ready");
inline const QString inspectingTitle = QStringLiteral("Inspecting panel");
inline const QString awaitingTrustTitle = QStringLiteral("Waiting for confirmation");
inline const QString recordingTrustTitle = QStringLiteral("Recording trust");
inline const QString settingUpTitle = QStringLiteral("Setting up for first use");
inline const QString clipboardTitle = QStringLiteral("Text Not Moved");
inline const QString preparingTitle = QStringLiteral("Preparing Wine");
inline const QString startingTitle = QStringLiteral("Starting panel");
inline const QString runningTitle = QStringLiteral("Panel running");
inline const QString closingTitle = QStringLiteral("Closing panel");
inline const QString exitedTitle = QStringLiteral("Panel exited");
inline const QString failedTitle = QStringLiteral("Action needed");
}  // namespace activity_text

// The file dialogs the model asks for.
namespace dialog_text {
inline const QString openTitle = QStringLiteral("Open an RTI Virtual Panel");
inline const QString openPrompt = QStringLiteral("Choose the .exe file exported for RTI Virtual Panel.");
inline const QString openButton = QStringLiteral("Inspect Panel");
inline const QString saveTitle = QStringLiteral("Save Diagnostics");
inline const QString saveButton = QStringLiteral("Save");
}  // namespace dialog_text

// How this computer stands for running panels, and what the readiness
// banner says to do when no panel can run here.
namespace readiness_text {
inline const QString checking = QStringLiteral("Checking managed Wine");
inline const QString ready = QStringLiteral("Managed Wine verified");
inline const QString unavailable = QStringLiteral("Managed Wine needs attention");
inline const QString damaged = QStringLiteral("Kestrune is damaged \u2014 reinstall it");
inline const QString no32Bit = QStringLiteral("This computer cannot run 32-bit Windows programs");
inline const QString noSandbox = QStringLiteral("The panel sandbox cannot be created on this computer");
inline const MarkedSentence damagedRemedy{marked::words(
    QStringLiteral("Some of Kestrune\u2019s own files are missing or were changed, so it will not run panels. "
                   "Install Kestrune again, then start it again. Your trusted panels are kept."))};
inline const MarkedSentence no32BitRemedy{
    marked::words(
        QStringLiteral("Panels are 32-bit Windows programs, so no panel can run here. Turn on the Linux "
                       "kernel\u2019s 32-bit emulation (Debian\u2019s standard kernel has it; other kernels need ")),
    marked::command(QStringLiteral("ia32_emulation=1")),
    marked::words(QStringLiteral(" on the kernel command line) and install Wine\u2019s 32-bit packages (")),
    marked::command(QStringLiteral("sudo dpkg --add-architecture i386")),
    marked::words(QStringLiteral(", then ")),
    marked::command(QStringLiteral("sudo apt install wine32:i386")),
    marked::words(QStringLiteral("), then start Kestrune again."))};
inline const MarkedSentence noSandboxRemedy{
    marked::words(
        QStringLiteral("Kestrune runs panels only inside a sandbox that keeps them away from your files and gives "
                       "them a network of their own. Install bubblewrap and pasta (")),
    marked::command(QStringLiteral("sudo apt install bubblewrap passt")),
    marked::words(QStringLiteral(") and allow unprivileged user namespaces (")),
    marked::command(QStringLiteral("sudo sysctl kernel.unprivileged_userns_clone=1")),
    marked::words(QStringLiteral("), then start Kestrune again."))};
}  // namespace readiness_text

// The steps of opening a panel the first time, as the service names them.
namespace setup_step_text {
inline const QString checkingWine = QStringLiteral("Checking Kestrune\u2019s Wine");
inline const QString settingUpWine = QStringLiteral("Setting up Wine");
inline const QString makingPanelSpace = QStringLiteral("Making the panel\u2019s own space");
inline const QString copyingPanel = QStringLiteral("Copying the panel");
}  // namespace setup_step_text

// A notice the application raises itself: the code shown with it (the
// application's own, never one of the service's), its title and its sentence,
// which names the file where it has a %1.
struct AppNotice {
    QString code;
    QString title;
    MarkedSentence message;
};

namespace notice_text {
inline const AppNotice localFileRequired{
    QStringLiteral("invalid_url"),
    QStringLiteral("Local File Required"),
    {marked::words(QStringLiteral("Choose a local RTI Virtual Panel executable."))}};
inline const AppNotice fileNotFound{
    QStringLiteral("file_not_found"),
    QStringLiteral("File not found"),
    {marked::words(QStringLiteral("The file \u201c")), marked::placeholder(1),
     marked::words(
         QStringLiteral("\u201d is not there any more. It may have been moved, renamed or deleted; choose it again "
                        "where it is now."))}};
inline const AppNotice fileEmpty{
    QStringLiteral("file_empty"),
    QStringLiteral("The file is empty"),
    {marked::words(QStringLiteral("The file \u201c")), marked::placeholder(1),
     marked::words(QStringLiteral("\u201d contains nothing, so it cannot be a panel. The download or copy may not have "
                                  "finished; ask your dealer for the file again."))}};
// The system's reason is given as it stands: the user may need it to act.
inline const AppNotice diagnosticsNotSaved{
    QStringLiteral("diagnostics_not_saved"),
    QStringLiteral("Diagnostics Not Saved"),
    {marked::words(QStringLiteral("The summary could not be written to \u201c")), marked::placeholder(1),
     marked::words(QStringLiteral("\u201d (")), marked::placeholder(2), marked::words(QStringLiteral(")."))}};
// The last panel, opened at start, was not: the placeholder is its file name.
inline const AppNotice lastPanelMissing{
    QStringLiteral("last_panel_missing"),
    QStringLiteral("Last Panel Not Opened"),
    {marked::words(QStringLiteral("The file \u201c")), marked::placeholder(1),
     marked::words(QStringLiteral("\u201d was not opened at start, because it is not there any more. Open it from "
                                  "where it is now."))}};
inline const AppNotice lastPanelChanged{
    QStringLiteral("last_panel_changed"),
    QStringLiteral("Last Panel Not Opened"),
    {marked::words(QStringLiteral("The file \u201c")), marked::placeholder(1),
     marked::words(QStringLiteral("\u201d was not opened at start, because it has changed since you trusted it. "
                                  "Open it yourself to compare its new fingerprint with the one your dealer sent."))}};
inline const AppNotice lastPanelUntrusted{
    QStringLiteral("last_panel_untrusted"),
    QStringLiteral("Last Panel Not Opened"),
    {marked::words(QStringLiteral("The file \u201c")), marked::placeholder(1),
     marked::words(QStringLiteral("\u201d was not opened at start, because it is no longer trusted. Open it "
                                  "yourself to confirm its fingerprint again."))}};
// The panel's name, then the reason.
inline const AppNotice shortcutNotCreated{
    QStringLiteral("shortcut_not_created"),
    QStringLiteral("Shortcut Not Created"),
    {marked::words(QStringLiteral("No shortcut to \u201c")), marked::placeholder(1),
     marked::words(QStringLiteral("\u201d was made (")), marked::placeholder(2), marked::words(QStringLiteral(")."))}};
// The script's own reason.
inline const AppNotice applicationsMenuNotChanged{
    QStringLiteral("applications_menu_not_changed"),
    QStringLiteral("Applications Menu Not Changed"),
    {marked::words(QStringLiteral("The applications menu could not be changed (")), marked::placeholder(1),
     marked::words(QStringLiteral(")."))}};
}  // namespace notice_text

// Confirmations shown in the status card.
namespace note_text {
// The panel's name.
inline const MarkedSentence shortcutCreated{
    marked::words(QStringLiteral("The panel \u201c")), marked::placeholder(1),
    marked::words(QStringLiteral("\u201d is in your applications menu, where it opens in one step."))};
inline const QString addedToApplicationsMenu = QStringLiteral(
    "Kestrune is in your applications menu, and your file manager offers it under Open With for panels.");
inline const QString removedFromApplicationsMenu = QStringLiteral("Kestrune is no longer in your applications menu.");
inline const QString pastedIntoPanel =
    QStringLiteral("The text is on the panel\u2019s clipboard. Paste it in the panel\u2019s window.");
inline const QString copiedFromPanel = QStringLiteral("The panel\u2019s text is on your clipboard.");
inline const QString desktopClipboardEmpty =
    QStringLiteral("Your clipboard holds no text. Copy the text first, then paste it into the panel.");
inline const QString panelClipboardEmpty =
    QStringLiteral("The panel\u2019s clipboard holds no text. Copy the text in the panel first.");
}  // namespace note_text

// Why a file that arrived was not opened.
namespace not_opened_text {
// The file's name, then what stops every panel on this computer.
inline const MarkedSentence blocked{marked::words(QStringLiteral("The file \u201c")), marked::placeholder(1),
                                    marked::words(QStringLiteral("\u201d was not opened. ")), marked::placeholder(2),
                                    marked::words(QStringLiteral("."))};
inline const QString earlierPanelTitle = QStringLiteral("A Panel Is Still Running");
// The file's name; the reason follows.
inline const MarkedSentence earlierPanel{marked::words(QStringLiteral("The file \u201c")), marked::placeholder(1),
                                         marked::words(QStringLiteral("\u201d was not opened."))};
inline const QString refusedTitle = QStringLiteral("Panel Refused");
// The file's name, then the inspection's reason.
inline const MarkedSentence refused{
    marked::words(QStringLiteral("The file \u201c")), marked::placeholder(1),
    marked::words(QStringLiteral("\u201d was not opened. ")), marked::placeholder(2),
    marked::words(QStringLiteral(" Choose the .exe file your dealer exported for RTI Virtual Panel."))};
}  // namespace not_opened_text

// Every sentence above that stands as it is, and every one said after a
// panel's name with a name in front, for tests to hold to the rules for what
// people read.
QStringList launcherSentenceCatalogue();
// Every title and name above that is not a sentence.
QStringList launcherLabelCatalogue();
// Every sentence above with a command or a placeholder in it.
std::vector<MarkedSentence> launcherMarkedSentenceCatalogue();
