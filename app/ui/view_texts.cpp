/*
 * Turns digests, file metadata and trust times into the text people read, and compares a pasted
 * fingerprint with a digest. The formatting functions keep no results between calls; dates go
 * through two helpers that first cut the locale's own patterns down to a shorter form. The two
 * catalogues at the end collect wording from the header, with placeholders filled by samples.
 * Sentences and labels are kept in separate lists because different punctuation rules apply to
 * them.
 */
#include "view_texts.hpp"

#include <QDateTime>
#include <QRegularExpression>
#include <QStringList>

#include <limits>

// A digest shorter than 12 characters is kept whole but still gets the ellipsis, so "abc" becomes
// "abc" with an ellipsis after it.
QString shortDigest(const QString& digest) { return digest.left(12) + QChar(0x2026); }

QString groupedDigest(const QString& digest) {
    constexpr qsizetype groupLength = 8;
    QStringList groups;
    // mid stops at the end of the text, so the last group needs no special case: 20 characters
    // give groups of 8, 8 and 4. A 64-character digest becomes 71 characters with its seven
    // spaces, and an empty one stays empty.
    for (qsizetype start = 0; start < digest.size(); start += groupLength) {
        groups.append(digest.mid(start, groupLength));
    }
    return groups.join(QLatin1Char(' '));
}

namespace {

// Only spaces and tabs are trimmed; QString::trimmed would also eat line breaks
// and other white space the metadata may legitimately carry.
QString trimSpacesAndTabs(const QString& text) {
    const auto isBlank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    // The text to keep is the half-open range from begin to end. For a space, "a b" and a tab,
    // begin becomes 1 and end 4, and the inner space survives. When everything is blank, begin
    // meets end, the second loop does not run and the result is empty.
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isBlank(text.at(begin))) ++begin;
    while (end > begin && isBlank(text.at(end - 1))) --end;
    return text.mid(begin, end - begin);
}

// The locale's long date pattern without the weekday and with abbreviated month
// names: Qt offers long and short date formats but no abbreviated one.
QString abbreviatedDatePattern(const QLocale& locale) {
    QString pattern = locale.dateFormat(QLocale::LongFormat);
    // Takes the weekday together with its comma or full stop and the white space around it. A
    // single space goes in its place so that the parts on either side do not run together; at
    // either end of the pattern the final trim removes it. "dddd, MMMM d, yyyy" ends up as "MMM d,
    // yyyy".
    static const QRegularExpression weekday(QStringLiteral("\\s*dddd[,.]?\\s*"));
    pattern.replace(weekday, QStringLiteral(" "));
    pattern.replace(QStringLiteral("MMMM"), QStringLiteral("MMM"));
    return trimSpacesAndTabs(pattern);
}

// The locale's short time without seconds: some locales (the C locale among
// them) put seconds into their short format, which a trust time never needs.
QString minutesTimePattern(const QLocale& locale) {
    QString pattern = locale.timeFormat(QLocale::ShortFormat);
    // The separator before the seconds goes with them, so "HH:mm:ss" becomes "HH:mm" with no colon
    // left over. An AM/PM marker after the seconds stays in place.
    static const QRegularExpression seconds(QStringLiteral("[.:]ss?"));
    return pattern.remove(seconds);
}

}  // namespace

QString productDescription(const std::optional<QString>& productName, const QString& fileDescription,
                           const std::optional<QString>& productVersion) {
    // The description steps in only when there is no product name at all; a name that is present
    // but empty stays empty.
    const QString name = productName.value_or(fileDescription);
    // The joining space is added unconditionally and the trim removes it when one side is empty:
    // "Panel" without a version gives "Panel", and an empty name with version "1.2" gives "1.2".
    return trimSpacesAndTabs(name + QLatin1Char(' ') + productVersion.value_or(QString()));
}

QString dateText(std::uint64_t unixSeconds, const QLocale& locale) {
    // The record comes from a file; an absurd value must not overflow the conversion.
    constexpr auto latest = static_cast<std::uint64_t>(std::numeric_limits<qint64>::max() / 1000);
    // QDateTime counts milliseconds in a signed 64-bit number, so the limit is the largest such
    // number divided by 1000. Larger inputs are clamped to it before the cast, which therefore
    // cannot turn them negative.
    const auto seconds = static_cast<qint64>(unixSeconds < latest ? unixSeconds : latest);
    const QDateTime moment = QDateTime::fromSecsSinceEpoch(seconds).toLocalTime();
    // Date and time are formatted separately because each has its own shortened pattern; the comma
    // between them is fixed and does not come from the locale.
    return locale.toString(moment.date(), abbreviatedDatePattern(locale)) + QStringLiteral(", ") +
           locale.toString(moment.time(), minutesTimePattern(locale));
}

// Three outcomes: no value when nothing is left to compare, true for the whole digest, false for
// anything else, including a correct but incomplete fingerprint. Only the pasted text is stripped
// of separators, so the digest has to be passed without any.
std::optional<bool> fingerprintMatches(const QString& pasted, const QString& digest) {
    QString hex;
    // Trimmed first, because the label is recognised only at the very start of the text.
    QString text = pasted.trimmed();
    // A leading label is the dealer's wording, not part of the fingerprint.
    for (const QString& label : {QStringLiteral("SHA-256"), QStringLiteral("SHA256")}) {
        if (text.startsWith(label, Qt::CaseInsensitive)) {
            text = text.mid(label.size());
            // One label at most is removed. Neither spelling is a prefix of the other, so the
            // order in which they are tried makes no difference.
            break;
        }
    }
    for (const QChar character : text) {
        // Separators are skipped wherever they stand, including the colon after a label: "SHA-256:
        // AB-cd" is reduced to "abcd", and the output of groupedDigest loses its spaces again.
        // Other characters are kept even when they are not hexadecimal, so stray words cause a
        // mismatch instead of being ignored.
        if (character.isSpace() || character == QLatin1Char(':') || character == QLatin1Char('-')) continue;
        hex.append(character.toLower());
    }
    // An empty field, or a label with nothing after it, is not reported as a mismatch.
    if (hex.isEmpty()) return std::nullopt;
    return hex == digest.toLower();
}

QString fieldText(const QString& name, const QString& value) { return name + QStringLiteral(": ") + value; }

// Holds texts that end with a period. Where a text has several placeholders, they are filled by
// one arg call, which replaces them together, so a percent sign inside a sample could not be taken
// for a placeholder.
QStringList viewSentenceCatalogue() {
    const QString fileName = QStringLiteral("Living Room.exe");
    QStringList sentences{
        window_text::runningAsRoot,
        window_text::aboutSummary,
        window_text::aboutPrivacy,
        window_text::openText,
        window_text::earlierHint,
        window_text::recentEmpty,
        window_text::forgetConsequence,
        first_use_text::intro,
        trust_text::warning,
        diagnostics_text::explanation,
        conflict_text::reason,
        conflict_text::waiting.arg(fileName),
        trust_text::changedExplanation.arg(fileName, recent_text::fallbackProduct, QStringLiteral("yesterday")),
        setup_text::estimate,
        window_text::applicationsMenuUnavailable,
    };
    // The points and help sections are read from their arrays, so a new entry is included without
    // a change here. The strings listed by name above have to be added by hand.
    for (const TitledText& point : first_use_text::points) sentences.append(point.text);
    for (const TitledText& section : help_text::sections) sentences.append(section.text);
    return sentences;
}

// Holds texts without a closing period. Mnemonic marks are left in, so a button and a menu entry
// with the same words but a different & are separate entries.
QStringList viewLabelCatalogue() {
    const QString fileName = QStringLiteral("Living Room.exe");
    // Has the shape that shortDigest produces, 12 characters and an ellipsis, so the labels read
    // as they would with a real digest.
    const QString digest = QStringLiteral("abcdefabcdef\u2026");
    QStringList labels{
        window_text::openPanel,
        window_text::openPanelButton,
        window_text::openPanelSpoken,
        window_text::openPanelDescription,
        window_text::openRecent,
        window_text::closeActivePanel,
        window_text::pasteIntoPanel,
        setup_text::cancel,
        setup_text::cancelSpoken,
        window_text::copyFromPanel,
        window_text::openLastAtStart,
        window_text::addToApplicationsMenu,
        window_text::removeFromApplicationsMenu,
        window_text::titleStarting.arg(QStringLiteral("Kestrune"), fileName),
        window_text::titleRunning.arg(QStringLiteral("Kestrune"), fileName),
        window_text::titleClosing.arg(QStringLiteral("Kestrune"), fileName),
        window_text::notifyFailed.arg(fileName),
        window_text::notifyEnded.arg(fileName),
        window_text::fileMenu,
        window_text::panelMenu,
        window_text::helpMenu,
        window_text::quit,
        window_text::about,
        window_text::aboutTitle,
        window_text::help,
        window_text::diagnostics,
        window_text::runtimeField,
        window_text::statusField,
        window_text::attentionHint,
        window_text::attentionHintSpoken,
        window_text::busy,
        window_text::dropArea,
        window_text::dropAreaDescription,
        window_text::openTitle,
        window_text::activeTitle,
        window_text::activeSpoken.arg(fileName, digest),
        window_text::activeDigest.arg(digest),
        window_text::returnToPanel,
        window_text::returnToPanelSpoken,
        window_text::closePanel,
        window_text::closePanelSpoken,
        window_text::closeEarlierPanel,
        window_text::closeEarlierPanelSpoken,
        window_text::earlierTitle,
        window_text::recentTitle,
        window_text::recentCountSpoken.arg(QStringLiteral("Two")),
        window_text::forgetTitle,
        window_text::forgetQuestion.arg(fileName),
        window_text::forgetButton,
        recent_text::fallbackProduct,
        recent_text::rowSpoken.arg(fileName, QStringLiteral("abcdefabcd"), QStringLiteral("yesterday")),
        recent_text::rowDescription.arg(fileName),
        recent_text::open,
        recent_text::showInFiles,
        recent_text::copyFingerprint,
        recent_text::createShortcut,
        recent_text::allowInternet,
        recent_text::forget,
        trust_text::changedFingerprintTitle,
        trust_text::changedHeading,
        trust_text::trustedFingerprintTitle.arg(QStringLiteral("yesterday")),
        trust_text::trustedFingerprintSpoken.arg(digest),
        first_use_text::title,
        first_use_text::quit,
        first_use_text::quitSpoken,
        first_use_text::accept,
        first_use_text::acceptSpoken,
        trust_text::title,
        trust_text::fileField,
        trust_text::publisherField,
        trust_text::productField,
        trust_text::sourceField,
        trust_text::fingerprintTitle,
        trust_text::fingerprintSpoken.arg(QStringLiteral("abcdef")),
        trust_text::comparePlaceholder,
        trust_text::compareSpoken,
        trust_text::copyFingerprint,
        trust_text::copyFingerprintSpoken,
        trust_text::copied,
        trust_text::match,
        trust_text::noMatch,
        trust_text::cancel,
        trust_text::cancelSpoken,
        trust_text::confirm,
        trust_text::confirmSpoken,
        help_text::title,
        help_text::version.arg(QStringLiteral("current")),
        diagnostics_text::title,
        diagnostics_text::summarySpoken,
        diagnostics_text::refresh,
        diagnostics_text::refreshSpoken,
        diagnostics_text::copy,
        diagnostics_text::copySpoken,
        diagnostics_text::save,
        diagnostics_text::saveSpoken,
        diagnostics_text::refreshing,
        diagnostics_text::refreshingSummary,
        diagnostics_text::copied,
        notice_card_text::copied,
        notice_card_text::details,
        notice_card_text::detailsSpoken,
        notice_card_text::copy,
        notice_card_text::copySpoken,
        notice_card_text::dismiss,
        notice_card_text::dismissSpoken,
        notice_card_text::codeField,
        conflict_text::title,
        conflict_text::returnToCurrent,
        conflict_text::closeAndOpen,
        conflict_text::cancel,
    };
    // Only the titles go in here; the text under each title belongs to viewSentenceCatalogue.
    for (const TitledText& point : first_use_text::points) labels.append(point.title);
    for (const TitledText& section : help_text::sections) labels.append(section.title);
    return labels;
}
