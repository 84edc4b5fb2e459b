// The window's words: the texts it derives from records (digests, product
// line and dates), and its catalogue held to the rules for what people read.

#include <QtTest>

#include <cstdint>
#include <limits>
#include <optional>

#include "plain_sentence.hpp"
#include "view_texts.hpp"

namespace {

// The numbers the window may say besides the shared ones: the kind of
// fingerprint it shows.
const std::vector<std::string_view> viewTerms{"Version 1.0", "32-bit", "SHA-256"};

// Every text of `texts` that breaks `rule`, with its first fault.
template <typename Rule>
QStringList faultsOf(const QStringList& texts, Rule rule) {
    // Stays empty when every text keeps the rule, so callers can test for emptiness and otherwise
    // print the entries as they are.
    QStringList faulty;
    for (const QString& text : texts) {
        // The rule gets only a view of these bytes, so the array needs a name to stay alive until
        // the rule has returned.
        const QByteArray bytes = text.toUtf8();
        const std::vector<std::string> faults = rule(std::string_view(bytes.constData(), std::size_t(bytes.size())));
        if (!faults.empty()) faulty.append(text + QStringLiteral(" -- ") + QString::fromStdString(faults.front()));
    }
    return faulty;
}

// 64 hexadecimal characters, the length of a SHA-256 digest; the digest tests rely on it cutting
// evenly into eight groups of eight.
const QString fullDigest = QStringLiteral("5ec8a7481345bf1d697058955d147d9cc0d9aecb80583a21ffdb799cec782a81");
}  // namespace

class ViewTextsTest : public QObject {
    Q_OBJECT

private slots:
    // The ellipsis is expected even where nothing was cut: twelve characters come back whole with
    // the mark added, and so do three.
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

    // Spaces stand only between groups, with none at the end. 19 characters give 8, 8 and 3 with
    // two spaces; exactly eight give one group and no space; an empty digest stays empty.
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

    // Rows separate a missing value from an empty one. Qt Test checks that each streamed value has
    // its column's exact type, so the optional columns need std::optional<QString> spelled out; a
    // bare QString would not match.
    void productDescriptionPrefersTheProductName_data() {
        QTest::addColumn<std::optional<QString>>("productName");
        QTest::addColumn<QString>("fileDescription");
        QTest::addColumn<std::optional<QString>>("productVersion");
        QTest::addColumn<QString>("expected");
        const std::optional<QString> none;
        // The file description differs from the product name here, so a mix-up of the two would
        // show in the result.
        QTest::newRow("name and version")
            << std::optional<QString>(QStringLiteral("RTI Virtual Panel")) << QStringLiteral("RTI Remote Emulator")
            << std::optional<QString>(QStringLiteral("1.2.3")) << QStringLiteral("RTI Virtual Panel 1.2.3");
        QTest::newRow("no product name: file description")
            << none << QStringLiteral("RTI Remote Emulator") << std::optional<QString>(QStringLiteral("1.2.3"))
            << QStringLiteral("RTI Remote Emulator 1.2.3");
        QTest::newRow("no version: no trailing space")
            << std::optional<QString>(QStringLiteral("RTI Virtual Panel")) << QStringLiteral("ignored") << none
            << QStringLiteral("RTI Virtual Panel");
        // A name that is present but empty still rules out the description. Joined to the version
        // it would be " 2.0", and the leading space must not remain.
        QTest::newRow("empty product name is still preferred")
            << std::optional<QString>(QString()) << QStringLiteral("ignored")
            << std::optional<QString>(QStringLiteral("2.0")) << QStringLiteral("2.0");
        // Only the outer ends lose their blanks: the tab and space before the name and those after
        // the version go, while the double space inside the name stays.
        QTest::newRow("spaces and tabs trimmed, inner text kept")
            << std::optional<QString>(QStringLiteral("\t RTI  Panel")) << QString()
            << std::optional<QString>(QStringLiteral("1.0 \t")) << QStringLiteral("RTI  Panel 1.0");
        // QString::trimmed() would strip this newline too, so the row fails if the function is
        // simplified to use it.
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
        // Second 0 is midnight, which the twelve-hour clock writes as 12:00 AM and not 0:00. The
        // braces give the value the column's exact type, quint64.
        QTest::newRow("epoch, English") << quint64{0} << english << QStringLiteral("Jan 1, 1970, 12:00 AM");
        // 1781620380 is 14:33:00 UTC on 16 June 2026. The rows below use the same moment, so they
        // differ only by locale.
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

    void everySentenceIsPlain() {
        const QStringList sentences = viewSentenceCatalogue();
        // An empty catalogue would have no faults and pass, so a minimum size is asked for first.
        QVERIFY(sentences.size() > 10);
        // The view's own terms go in with each text, so a sentence may say "SHA-256" although it
        // holds a number.
        const QStringList faulty = faultsOf(
            sentences, [](std::string_view text) { return kst::test::plain_sentence_faults(text, viewTerms); });
        // The message lists every faulty text on its own line, so one run shows all that needs
        // rewording.
        QVERIFY2(faulty.isEmpty(), qPrintable(faulty.join(QLatin1Char('\n'))));
    }

    void everyLabelIsPlain() {
        const QStringList labels = viewLabelCatalogue();
        QVERIFY(labels.size() > 10);
        // Labels go through a rule of their own, since they must not end like sentences.
        const QStringList faulty =
            faultsOf(labels, [](std::string_view text) { return kst::test::plain_label_faults(text, viewTerms); });
        QVERIFY2(faulty.isEmpty(), qPrintable(faulty.join(QLatin1Char('\n'))));
    }

    // The label rule itself: what it lets through and what it stops.
    void labelRuleReadsMnemonicsAndEndings_data() {
        QTest::addColumn<QString>("label");
        QTest::addColumn<bool>("plain");
        QTest::newRow("mnemonic") << QStringLiteral("&Open Panel\u2026") << true;
        // In Qt button texts a doubled ampersand shows as one literal "&", while a single one
        // marks the Alt key.
        QTest::newRow("doubled ampersand") << QStringLiteral("&Trust && Open") << true;
        QTest::newRow("question") << QStringLiteral("Trust This RTI Virtual Panel?") << true;
        // The mark must not hide the letter behind it: "&quit" is stopped, while "&Open Panel"
        // with its ellipsis passes.
        QTest::newRow("mnemonic before the first letter") << QStringLiteral("&quit") << false;
        QTest::newRow("ends like a sentence") << QStringLiteral("Open Panel.") << false;
        QTest::newRow("colon") << QStringLiteral("Match: yes") << false;
        QTest::newRow("number") << QStringLiteral("Panel 2") << false;
        QTest::newRow("only a mnemonic mark") << QStringLiteral("&") << false;
    }
    void labelRuleReadsMnemonicsAndEndings() {
        QFETCH(QString, label);
        QFETCH(bool, plain);
        const QByteArray bytes = label.toUtf8();
        // No extra terms are passed, so the rows do not depend on the window's own list. Only
        // whether there is a fault is compared, not which one.
        QCOMPARE(kst::test::plain_label_faults(std::string_view(bytes.constData(), std::size_t(bytes.size()))).empty(),
                 plain);
    }

    // The largest unsigned 64-bit value lies beyond the signed 64-bit seconds that QDateTime
    // takes. The test fixes no wording for it, only that some text comes back.
    void dateTextSurvivesTheLargestStoredValue() {
        const QString text = dateText(std::numeric_limits<std::uint64_t>::max(), QLocale(QLocale::English));
        QVERIFY(!text.isEmpty());
    }
};

// These tests build no widgets, so a main with just a QCoreApplication is enough and no display is
// needed.
QTEST_GUILESS_MAIN(ViewTextsTest)
#include "view_texts_test.moc"
