// The texts the window derives from records: digests, product line and dates.

#include <QtTest>

#include <cstdint>
#include <limits>
#include <optional>

#include "view_texts.hpp"

namespace {
const QString fullDigest = QStringLiteral("5ec8a7481345bf1d697058955d147d9cc0d9aecb80583a21ffdb799cec782a81");
}

class ViewTextsTest : public QObject {
    Q_OBJECT

private slots:
    void shortDigestKeepsTwelveCharactersAndAnEllipsis_data() {
        QTest::addColumn<QString>("digest");
        QTest::addColumn<QString>("expected");
        QTest::newRow("full digest") << fullDigest << QStringLiteral("5ec8a7481345\u2026");
        QTest::newRow("exactly twelve") << QStringLiteral("0123456789ab") << QStringLiteral("0123456789ab\u2026");
        QTest::newRow("shorter") << QStringLiteral("abc") << QStringLiteral("abc\u2026");
    }
    void shortDigestKeepsTwelveCharactersAndAnEllipsis() {
        QFETCH(QString, digest);
        QFETCH(QString, expected);
        QCOMPARE(shortDigest(digest), expected);
    }

    void groupedDigestCutsIntoGroupsOfEight_data() {
        QTest::addColumn<QString>("digest");
        QTest::addColumn<QString>("expected");
        QTest::newRow("full digest: eight groups")
            << fullDigest << QStringLiteral("5ec8a748 1345bf1d 69705895 5d147d9c c0d9aecb 80583a21 ffdb799c ec782a81");
        QTest::newRow("short last group")
            << QStringLiteral("0123456789abcdefXYZ") << QStringLiteral("01234567 89abcdef XYZ");
        QTest::newRow("one exact group") << QStringLiteral("01234567") << QStringLiteral("01234567");
        QTest::newRow("empty") << QString() << QString();
    }
    void groupedDigestCutsIntoGroupsOfEight() {
        QFETCH(QString, digest);
        QFETCH(QString, expected);
        const QString grouped = groupedDigest(digest);
        QCOMPARE(grouped, expected);
        // Removing the separators gives the digest back, character for character.
        QCOMPARE(QString(grouped).remove(QLatin1Char(' ')), digest);
    }

    void productDescriptionPrefersTheProductName_data() {
        QTest::addColumn<std::optional<QString>>("productName");
        QTest::addColumn<QString>("fileDescription");
        QTest::addColumn<std::optional<QString>>("productVersion");
        QTest::addColumn<QString>("expected");
        const std::optional<QString> none;
        QTest::newRow("name and version")
            << std::optional<QString>(QStringLiteral("RTI Virtual Panel")) << QStringLiteral("RTI Remote Emulator")
            << std::optional<QString>(QStringLiteral("1.2.3")) << QStringLiteral("RTI Virtual Panel 1.2.3");
        QTest::newRow("no product name: file description")
            << none << QStringLiteral("RTI Remote Emulator") << std::optional<QString>(QStringLiteral("1.2.3"))
            << QStringLiteral("RTI Remote Emulator 1.2.3");
        QTest::newRow("no version: no trailing space")
            << std::optional<QString>(QStringLiteral("RTI Virtual Panel")) << QStringLiteral("ignored") << none
            << QStringLiteral("RTI Virtual Panel");
        QTest::newRow("empty product name is still preferred")
            << std::optional<QString>(QString()) << QStringLiteral("ignored")
            << std::optional<QString>(QStringLiteral("2.0")) << QStringLiteral("2.0");
        QTest::newRow("spaces and tabs trimmed, inner text kept")
            << std::optional<QString>(QStringLiteral("\t RTI  Panel")) << QString()
            << std::optional<QString>(QStringLiteral("1.0 \t")) << QStringLiteral("RTI  Panel 1.0");
        QTest::newRow("line breaks are not trimmed")
            << std::optional<QString>(QStringLiteral("Panel\n")) << QString() << none << QStringLiteral("Panel\n");
    }
    void productDescriptionPrefersTheProductName() {
        QFETCH(std::optional<QString>, productName);
        QFETCH(QString, fileDescription);
        QFETCH(std::optional<QString>, productVersion);
        QFETCH(QString, expected);
        QCOMPARE(productDescription(productName, fileDescription, productVersion), expected);
    }

    // The tests run with TZ=UTC.
    void dateTextIsAbbreviatedDateAndShortTime_data() {
        QTest::addColumn<quint64>("seconds");
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<QString>("expected");
        const QLocale english(QLocale::English, QLocale::UnitedStates);
        const QLocale german(QLocale::German, QLocale::Germany);
        QTest::newRow("epoch, English") << quint64{0} << english << QStringLiteral("Jan 1, 1970, 12:00 AM");
        QTest::newRow("afternoon, English")
            << quint64{1781620380} << english << QStringLiteral("Jun 16, 2026, 2:33 PM");
        QTest::newRow("afternoon, German") << quint64{1781620380} << german << QStringLiteral("16. Juni 2026, 14:33");
        // The C locale's short time carries seconds; a trust time shows none.
        QTest::newRow("afternoon, C") << quint64{1781620380} << QLocale::c() << QStringLiteral("16 Jun 2026, 14:33");
    }
    void dateTextIsAbbreviatedDateAndShortTime() {
        QFETCH(quint64, seconds);
        QFETCH(QLocale, locale);
        QFETCH(QString, expected);
        // Newer locale data puts a narrow no-break space before AM and PM.
        QCOMPARE(dateText(seconds, locale).replace(QChar(0x202F), QLatin1Char(' ')), expected);
    }

    void dateTextSurvivesTheLargestStoredValue() {
        const QString text = dateText(std::numeric_limits<std::uint64_t>::max(), QLocale(QLocale::English));
        QVERIFY(!text.isEmpty());
    }
};

QTEST_GUILESS_MAIN(ViewTextsTest)
#include "view_texts_test.moc"
