#include "view_texts.hpp"

#include <QDateTime>
#include <QRegularExpression>
#include <QStringList>

#include <limits>

QString shortDigest(const QString& digest) { return digest.left(12) + QChar(0x2026); }

QString groupedDigest(const QString& digest) {
    constexpr qsizetype groupLength = 8;
    QStringList groups;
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
    static const QRegularExpression weekday(QStringLiteral("\\s*dddd[,.]?\\s*"));
    pattern.replace(weekday, QStringLiteral(" "));
    pattern.replace(QStringLiteral("MMMM"), QStringLiteral("MMM"));
    return trimSpacesAndTabs(pattern);
}

// The locale's short time without seconds: some locales (the C locale among
// them) put seconds into their short format, which a trust time never needs.
QString minutesTimePattern(const QLocale& locale) {
    QString pattern = locale.timeFormat(QLocale::ShortFormat);
    static const QRegularExpression seconds(QStringLiteral("[.:]ss?"));
    return pattern.remove(seconds);
}

}  // namespace

QString productDescription(const std::optional<QString>& productName, const QString& fileDescription,
                           const std::optional<QString>& productVersion) {
    const QString name = productName.value_or(fileDescription);
    return trimSpacesAndTabs(name + QLatin1Char(' ') + productVersion.value_or(QString()));
}

QString dateText(std::uint64_t unixSeconds, const QLocale& locale) {
    // The record comes from a file; an absurd value must not overflow the conversion.
    constexpr auto latest = static_cast<std::uint64_t>(std::numeric_limits<qint64>::max() / 1000);
    const auto seconds = static_cast<qint64>(unixSeconds < latest ? unixSeconds : latest);
    const QDateTime moment = QDateTime::fromSecsSinceEpoch(seconds).toLocalTime();
    return locale.toString(moment.date(), abbreviatedDatePattern(locale)) + QStringLiteral(", ") +
           locale.toString(moment.time(), minutesTimePattern(locale));
}

std::optional<bool> fingerprintMatches(const QString& pasted, const QString& digest) {
    QString hex;
    QString text = pasted.trimmed();
    // A leading label is the dealer's wording, not part of the fingerprint.
    for (const QString& label : {QStringLiteral("SHA-256"), QStringLiteral("SHA256")}) {
        if (text.startsWith(label, Qt::CaseInsensitive)) {
            text = text.mid(label.size());
            break;
        }
    }
    for (const QChar character : text) {
        if (character.isSpace() || character == QLatin1Char(':') || character == QLatin1Char('-')) continue;
        hex.append(character.toLower());
    }
    if (hex.isEmpty()) return std::nullopt;
    return hex == digest.toLower();
}
