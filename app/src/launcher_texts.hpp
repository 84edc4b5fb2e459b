#pragma once

// The application's own words, in one catalogue: what the window says while a
// panel is opened, run and closed, what the application says in the place of
// the service when a run left no answer, and the notices it raises itself.
// The service's and the core's sentences arrive in their answers.

#include <QString>
#include <QStringList>

#include "host_texts.hpp"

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
inline const QString startingSuffix = QStringLiteral(" is starting in the private Wine prefix.");
inline const QString runningSuffix = QStringLiteral(" is running in the private Wine prefix.");
inline const QString closed = QStringLiteral("The panel and its private Wine server were closed.");
inline const QString exited = QStringLiteral("The panel exited and its private Wine server was stopped.");
inline const QString closing = QStringLiteral("Waiting for the panel and its private Wine server to stop.");
inline const QString earlierPanel = QStringLiteral(
    "A panel from an earlier start is still running. Close its own window, or choose Close Earlier Panel.");
inline const QString closingEarlier = QStringLiteral("Waiting for the panel from an earlier start to stop.");
inline const QString earlierClosed = QStringLiteral("The panel from an earlier start was closed.");
// The title over the service's reason when a panel could not be forgotten.
inline const QString forgetFailedTitle = QStringLiteral("Panel Not Forgotten");
}  // namespace activity_text

// A notice the application raises itself: the code shown with it (the
// application's own, never one of the service's), its title and its sentence,
// which names the file where it has a %1.
struct AppNotice {
    QString code;
    QString title;
    QString message;
};

namespace notice_text {
inline const AppNotice localFileRequired{QStringLiteral("invalid_url"), QStringLiteral("Local File Required"),
                                         QStringLiteral("Choose a local RTI Virtual Panel executable.")};
inline const AppNotice fileNotFound{
    QStringLiteral("file_not_found"), QStringLiteral("File not found"),
    QStringLiteral("\u201c%1\u201d is not there any more. It may have been moved, renamed or deleted; choose it again "
                   "where it is now.")};
inline const AppNotice fileEmpty{
    QStringLiteral("file_empty"), QStringLiteral("The file is empty"),
    QStringLiteral("\u201c%1\u201d contains nothing, so it cannot be a panel. The download or copy may not have "
                   "finished; ask your dealer for the file again.")};
// %2 is the system's reason, which the user may need to act.
inline const AppNotice diagnosticsNotSaved{QStringLiteral("diagnostics_not_saved"),
                                           QStringLiteral("Diagnostics Not Saved"),
                                           QStringLiteral("The summary could not be written to \u201c%1\u201d: %2.")};
}  // namespace notice_text

// Every sentence above that stands as it is, and every one said after a
// panel's name with a name in front, for tests to hold to the rules for what
// people read. Texts that quote a file name or a system reason are not among
// them: their words come partly from outside.
QStringList launcherSentenceCatalogue();
