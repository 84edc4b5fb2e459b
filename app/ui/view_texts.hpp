#pragma once

// The window's words: the texts it derives from model records (pure functions
// of their inputs, dateText also of the time zone) and, below them, every
// title, label and sentence of the window and its sheets, so the views stay
// free of wording and formatting rules.

#include <QLocale>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

#include "host_texts.hpp"

// The first 12 characters of a digest followed by an ellipsis.
QString shortDigest(const QString& digest);

// The digest cut into 8-character groups joined by single spaces; a full
// SHA-256 text gives eight groups, a shorter text a shorter last group.
QString groupedDigest(const QString& digest);

// Whether a fingerprint the user pasted (as a dealer may send it: in groups,
// with colons, in capitals, with the "SHA-256" label in front) is `digest`;
// none while nothing but separators was given.
std::optional<bool> fingerprintMatches(const QString& pasted, const QString& digest);

// The product name (or the file description when there is none), a space and
// the product version (or nothing), without surrounding spaces and tabs.
QString productDescription(const std::optional<QString>& productName, const QString& fileDescription,
                           const std::optional<QString>& productVersion);

// A trust time as a local date and time: abbreviated date, short time, in
// the given locale's conventions.
QString dateText(std::uint64_t unixSeconds, const QLocale& locale = QLocale());

// The words of the window and its sheets, in one catalogue. Sentences end with
// a period; labels (titles, buttons, menu entries, spoken names) do not. A %1
// (or %2) stands where the view puts a name, a date or a digest. An & marks a
// mnemonic.

// A title with the text below it.
struct TitledText {
    QString title;
    QString text;
};

// A field's name and its value as one line, e.g. "Code: malformed_pe".
QString fieldText(const QString& name, const QString& value);

namespace window_text {
inline const QString openPanel = QStringLiteral("Open Panel\u2026");
inline const QString openPanelButton = QStringLiteral("&Open Panel\u2026");
inline const QString openPanelSpoken = QStringLiteral("Open an RTI Virtual Panel");
inline const QString openPanelDescription = QStringLiteral("Choose an executable to inspect before opening");
inline const QString openRecent = QStringLiteral("Open &Recent");
inline const QString closeActivePanel = QStringLiteral("Close Active Panel");
inline const QString pasteIntoPanel = QStringLiteral("&Paste Text into Panel");
inline const QString copyFromPanel = QStringLiteral("Copy Text &from Panel");
inline const QString openLastAtStart = QStringLiteral("Open the &Last Panel at Start");
inline const QString addToApplicationsMenu = QStringLiteral("Add to Applications &Menu");
inline const QString removeFromApplicationsMenu = QStringLiteral("Remove from Applications &Menu");
inline const QString applicationsMenuUnavailable = QStringLiteral(
    "Only Kestrune started from its bundle can add itself to the applications menu, and this copy was not.");
// The product's name and the panel's, in the window's title.
inline const QString titleStarting = QStringLiteral("%1 \u2014 %2 starting");
inline const QString titleRunning = QStringLiteral("%1 \u2014 %2 running");
inline const QString titleClosing = QStringLiteral("%1 \u2014 %2 closing");
// The panel's name, in a desktop notification's summary.
inline const QString notifyFailed = QStringLiteral("The panel \u201c%1\u201d could not run");
inline const QString notifyEnded = QStringLiteral("The panel \u201c%1\u201d has ended");
inline const QString fileMenu = QStringLiteral("&File");
inline const QString panelMenu = QStringLiteral("&Panel");
inline const QString helpMenu = QStringLiteral("&Help");
inline const QString quit = QStringLiteral("&Quit");
inline const QString about = QStringLiteral("&About Kestrune");
inline const QString aboutTitle = QStringLiteral("About Kestrune");
inline const QString aboutSummary =
    QStringLiteral("Opens dealer-supplied RTI Virtual Panels in a private, verified Wine runtime.");
inline const QString aboutPrivacy = QStringLiteral("Kestrune sends nothing about you anywhere and needs no account.");
inline const QString help = QStringLiteral("Kestrune Help");
inline const QString diagnostics = QStringLiteral("Diagnostics");

inline const QString runtimeField = QStringLiteral("Runtime");
inline const QString statusField = QStringLiteral("Status");
inline const QString attentionHint = QStringLiteral("See Diagnostics for the details");
inline const QString attentionHintSpoken = QStringLiteral("Open diagnostics to see why managed Wine needs attention");
inline const QString runningAsRoot = QStringLiteral(
    "Kestrune is running as root, which is not recommended. Panels run without any privileges all the "
    "same, but the files Kestrune keeps will belong to root. Open Kestrune as your own user.");
inline const QString busy = QStringLiteral("Kestrune is busy");

inline const QString dropArea = QStringLiteral("Panel drop area");
inline const QString dropAreaDescription = QStringLiteral("Drop one RTI Virtual Panel executable here");
inline const QString openTitle = QStringLiteral("Open an RTI Virtual Panel");
inline const QString openText =
    QStringLiteral("Choose or drop a dealer-supplied .exe file. It will be inspected before Wine starts.");

inline const QString activeTitle = QStringLiteral("Active Panel");
// The panel's name, then the start of its digest.
inline const QString activeSpoken = QStringLiteral("Active panel %1, digest %2");
inline const QString activeDigest = QStringLiteral("SHA-256 %1");
inline const QString returnToPanel = QStringLiteral("&Return to Panel");
inline const QString returnToPanelSpoken = QStringLiteral("Return to the running panel");
inline const QString closePanel = QStringLiteral("&Close Panel");
inline const QString closePanelSpoken = QStringLiteral("Close the running panel safely");
inline const QString closeEarlierPanel = QStringLiteral("&Close Earlier Panel");
inline const QString closeEarlierPanelSpoken = QStringLiteral("Close the panel from an earlier start");
inline const QString earlierTitle = QStringLiteral("A panel from an earlier start is still running");
inline const QString earlierHint = QStringLiteral(
    "Kestrune was quit while this panel ran, and only one panel can run at a time. Close the "
    "panel\u2019s own window to end it, or choose Close Earlier Panel.");

inline const QString recentTitle = QStringLiteral("Recent Trusted Panels");
inline const QString recentEmpty = QStringLiteral("Panels appear here after you confirm their exact fingerprint.");
// How many.
inline const QString recentCountSpoken = QStringLiteral("%1 recent panels");

inline const QString forgetTitle = QStringLiteral("Forget Panel");
// The panel's name.
inline const QString forgetQuestion = QStringLiteral("Forget \u201c%1\u201d?");
inline const QString forgetConsequence = QStringLiteral(
    "You will be asked to confirm its fingerprint again the next time you open it. The settings the "
    "panel saved are removed with it.");
inline const QString forgetButton = QStringLiteral("&Forget");
}  // namespace window_text

namespace recent_text {
inline const QString fallbackProduct = QStringLiteral("RTI Virtual Panel");
// The file's name, the start of its fingerprint, the date it was trusted.
inline const QString rowSpoken = QStringLiteral("Trusted panel %1, fingerprint begins %2, trusted %3");
// The file's full path.
inline const QString rowDescription = QStringLiteral("Press Enter to open %1");
inline const QString open = QStringLiteral("&Open");
inline const QString showInFiles = QStringLiteral("Show in &Files");
inline const QString copyFingerprint = QStringLiteral("Copy finger&print");
inline const QString createShortcut = QStringLiteral("Create Desktop &Shortcut");
inline const QString allowInternet = QStringLiteral("Allow &Internet Access");
inline const QString forget = QStringLiteral("For&get\u2026");
}  // namespace recent_text

namespace first_use_text {
// The sheet's name, which the README uses too.
inline const QString title = QStringLiteral("How Kestrune Runs Panels");
inline const QString intro = QStringLiteral(
    "Kestrune opens only dealer-supplied RTI Virtual Panel executables. It does not open general Windows software.");
inline const TitledText points[] = {
    {QStringLiteral("You approve each panel file"),
     QStringLiteral("The first time you open a panel file, Kestrune shows its fingerprint and waits for your "
                    "approval. If the file changes, it asks again.")},
    {QStringLiteral("Kept away from your files"),
     QStringLiteral("Each panel runs in a sandbox with its own settings folder, so it cannot see or change your "
                    "files.")},
    {QStringLiteral("Its own window and clipboard"),
     QStringLiteral("A panel runs in a window of its own and cannot see your other windows or what you type. It "
                    "does not share your clipboard. To move a piece of text, use Paste Text into Panel or Copy "
                    "Text from Panel in the Panel menu.")},
    {QStringLiteral("Local network only"),
     QStringLiteral("A panel reaches the RTI processor on your local network and nothing on the internet, unless "
                    "you allow it for that panel. Kestrune itself sends nothing about you anywhere.")},
    {QStringLiteral("Not an RTI product"),
     QStringLiteral("Kestrune runs these Windows programs on ") + host_text::systemName +
         QStringLiteral(" with Wine, which comes with it. It is not made or supported by RTI.")},
};
inline const QString quit = QStringLiteral("&Quit");
inline const QString quitSpoken = QStringLiteral("Quit Kestrune without opening a panel");
inline const QString accept = QStringLiteral("&Continue");
inline const QString acceptSpoken = QStringLiteral("Continue to Kestrune");
}  // namespace first_use_text

namespace trust_text {
inline const QString title = QStringLiteral("Trust This RTI Virtual Panel?");
inline const QString fileField = QStringLiteral("File");
inline const QString publisherField = QStringLiteral("Publisher metadata");
inline const QString productField = QStringLiteral("Product");
inline const QString sourceField = QStringLiteral("Source");
inline const QString fingerprintTitle = QStringLiteral("SHA-256 fingerprint");
// Above this file's fingerprint when the file resembles a trusted panel.
inline const QString changedFingerprintTitle = QStringLiteral("SHA-256 fingerprint of this file");
inline const QString changedHeading = QStringLiteral("This panel has changed since you trusted it");
// The trusted panel's file name, its product, the date it was trusted.
inline const QString changedExplanation = QStringLiteral(
    "You trusted a panel with this name, \u201c%1\u201d (%2), on %3. This file has a different fingerprint, so its "
    "contents are not the ones you trusted. An update from your dealer is the usual cause, but it could also be a "
    "different or altered file. Confirm with your dealer that they sent a new version before you trust it.");
// The date it was trusted.
inline const QString trustedFingerprintTitle = QStringLiteral("Fingerprint you trusted on %1");
// The fingerprint.
inline const QString trustedFingerprintSpoken = QStringLiteral("Trusted fingerprint %1");
// The whole digest.
inline const QString fingerprintSpoken = QStringLiteral("SHA-256 fingerprint %1");
inline const QString comparePlaceholder = QStringLiteral("Paste the fingerprint your dealer sent to compare");
inline const QString compareSpoken = QStringLiteral("Fingerprint to compare");
inline const QString copyFingerprint = QStringLiteral("Cop&y fingerprint");
inline const QString copyFingerprintSpoken = QStringLiteral("Copy the fingerprint as plain text");
inline const QString copied = QStringLiteral("Copied");
inline const QString match = QStringLiteral("Match \u2014 this is the fingerprint you were sent");
inline const QString noMatch = QStringLiteral("No match \u2014 this is not the file you were sent");
inline const QString warning = QStringLiteral(
    "RTI metadata identifies the product type, but it is not a malware certificate. Trust only a panel "
    "obtained through your authorized dealer workflow. The panel may use the network to communicate "
    "with its configured RTI processor.");
inline const QString cancel = QStringLiteral("&Cancel");
inline const QString cancelSpoken = QStringLiteral("Cancel without trusting or opening the panel");
inline const QString confirm = QStringLiteral("&Trust && Open");
inline const QString confirmSpoken = QStringLiteral("Trust this exact fingerprint and open the panel");
}  // namespace trust_text

namespace help_text {
inline const QString title = QStringLiteral("Kestrune Help");
inline const TitledText sections[] = {
    {QStringLiteral("Opening a panel"),
     QStringLiteral("Choose Open Panel, drop one .exe file onto the window, or ") + host_text::fileManagerOpenWith +
         QStringLiteral(". Every route uses the same RTI inspection and trust policy.")},
    {QStringLiteral("First-time trust"),
     QStringLiteral("Compare the displayed filename, RTI metadata, source location, and SHA-256 fingerprint with what "
                    "your dealer sent. A changed panel file is asked about again, as a new file. When a file has the "
                    "name of a panel you trusted but other contents, the trust sheet says so at the top and shows "
                    "both fingerprints. Ask your dealer whether they sent an update before you trust it.")},
    {QStringLiteral("Opening a panel again"),
     QStringLiteral("File \u25b8 Open Recent lists your trusted panels, and File \u25b8 Open the Last Panel at Start "
                    "opens the last one when Kestrune starts (only while it is unchanged and still trusted). "
                    "Right-click a trusted panel and choose Create Desktop Shortcut to open it from your "
                    "applications menu; Forget removes the shortcut too.")},
    {QStringLiteral("Licensing and processor access"),
     QStringLiteral("Kestrune does not change RTI licensing. The panel still uses its configured processor and "
                    "network settings.")},
    {QStringLiteral("The panel's window"),
     QStringLiteral("A panel runs in a window of its own, titled with its product name, and cannot see your other "
                    "windows. Closing that window closes the panel.")},
    {QStringLiteral("Clipboard"),
     QStringLiteral("A panel does not share the clipboard with your desktop. To give a panel a piece of text, copy "
                    "it on your desktop and choose Panel \u25b8 Paste Text into Panel, then paste it in the panel. "
                    "To take text from a panel, copy it there and choose Panel \u25b8 Copy Text from Panel.")},
    {QStringLiteral("Network"),
     QStringLiteral("A panel reaches your local network, where its RTI processor is, and nothing on the internet. "
                    "If a panel needs the internet, right-click it in the list of trusted panels and choose Allow "
                    "Internet Access. A panel cannot find its processor by discovery, so the processor needs a fixed "
                    "address that your dealer sets in the panel.")},
    {QStringLiteral("If a panel is refused"),
     QStringLiteral("Confirm that it is an RTI Virtual Panel export rather than Integration Designer, an installer, or "
                    "another Windows application. Copy the diagnostic summary when requesting support; do not send "
                    "a customer panel unless support specifically requests it through an approved channel.")},
    {QStringLiteral("The panel does not start"),
     QStringLiteral("A banner at the top of the window names anything that stops every panel on this computer and "
                    "how to fix it. If the panel\u2019s window never appears, choose Diagnostics in the Help menu "
                    "(Ctrl+Shift+D) and send the copied summary to your dealer. A panel without controls usually "
                    "cannot reach its RTI "
                    "processor, so check that this computer is on the processor\u2019s network.")},
    {QStringLiteral("Not an RTI product"),
     QStringLiteral("Kestrune runs RTI Virtual Panels, which are Windows programs, on ") + host_text::systemName +
         QStringLiteral(" with its own copy of Wine. It is made by Harlune, not by RTI, and RTI does not support it.")},
};
// The product's version.
inline const QString version = QStringLiteral("Version %1");
}  // namespace help_text

// The first-use set-up's step list.
namespace setup_text {
// Qt fills in the steps done and their number.
inline const QString progress = QStringLiteral("%v of %m steps done");
inline const QString cancel = QStringLiteral("C&ancel");
inline const QString cancelSpoken = QStringLiteral("Cancel setting up for first use");
inline const QString done = QStringLiteral("done");
inline const QString underWay = QStringLiteral("under way");
inline const QString toDo = QStringLiteral("to do");
// A step's name and its state.
inline const QString stepSpoken = QStringLiteral("%1, %2");
// The seconds the set-up has taken.
inline const QString elapsed = QStringLiteral("Seconds so far: %1.");
inline const QString estimate =
    QStringLiteral("Wine usually needs about a quarter of a minute for this, as an estimate.");
}  // namespace setup_text

namespace diagnostics_text {
inline const QString title = QStringLiteral("Privacy-Safe Diagnostics");
inline const QString explanation = QStringLiteral(
    "This summary omits panel bytes, credentials, home-directory paths, processor addresses, and raw Wine logs.");
inline const QString summarySpoken = QStringLiteral("Redacted diagnostic summary");
inline const QString refresh = QStringLiteral("&Refresh");
inline const QString refreshSpoken = QStringLiteral("Refresh the diagnostics");
inline const QString copy = QStringLiteral("&Copy Summary");
inline const QString copySpoken = QStringLiteral("Copy the redacted diagnostic summary");
inline const QString save = QStringLiteral("&Save\u2026");
inline const QString saveSpoken = QStringLiteral("Save the redacted diagnostic summary to a file");
inline const QString refreshing = QStringLiteral("Refreshing diagnostics");
inline const QString refreshingSummary = QStringLiteral("Refreshing diagnostics\u2026");
inline const QString copied = QStringLiteral("Copied to the clipboard");
}  // namespace diagnostics_text

namespace notice_card_text {
inline const QString copied = QStringLiteral("Copied");
inline const QString details = QStringLiteral("&Details");
inline const QString detailsSpoken = QStringLiteral("Show the technical details");
inline const QString copy = QStringLiteral("Cop&y details");
inline const QString copySpoken = QStringLiteral("Copy the details of this message");
inline const QString dismiss = QStringLiteral("Dis&miss");
inline const QString dismissSpoken = QStringLiteral("Dismiss this message");
inline const QString codeField = QStringLiteral("Code");
}  // namespace notice_card_text

namespace conflict_text {
inline const QString title = QStringLiteral("Another Panel Is Running");
inline const QString reason = QStringLiteral("Only one panel can run at a time.");
// The waiting file's name.
inline const QString waiting = QStringLiteral("The file \u201c%1\u201d is waiting to open.");
inline const QString returnToCurrent = QStringLiteral("Return to Current Panel");
inline const QString closeAndOpen = QStringLiteral("Close It && Open New Panel");
inline const QString cancel = QStringLiteral("Cancel");
}  // namespace conflict_text

// Every sentence above and every label, each %1 and %2 filled in with a
// sample, for tests to hold to the rules for what people read.
QStringList viewSentenceCatalogue();
QStringList viewLabelCatalogue();
