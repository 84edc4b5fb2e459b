// The application's words: its sentences follow the same rules as the
// service's and the core's, and what it reads from the service it reads in
// the service's own codes.

#include <QtTest>

#include "kst/contract/service_code.hpp"
#include "launcher_command_response.hpp"
#include "launcher_texts.hpp"
#include "plain_sentence.hpp"

// Holds the application's wording to the plain-language rules and keeps its own codes apart from
// the service's. The catalogue tests first require a list that is not empty, then pass each text
// as UTF-8 to a fault finder and fail at the first text with a fault. Marked sentences are tested
// twice: once for the words around their marks, once for the text and commands they give back. The
// decoding test takes its rows from the service's own code table, so a code added there is tested
// without a change here.
class LauncherTextsTest : public QObject {
    Q_OBJECT

private slots:
    void everySentenceIsPlain();
    void everyLabelIsPlain();
    void markedSentencesArePlainAroundTheirMarks();
    void markedSentencesShowTheirPartsAsWritten();
    void noticeCodesAreNeverTheServices();
    // Qt Test calls the _data slot first and then runs the slot of the same name once for each
    // row, so the two names must stay paired.
    void decodedCodesAreTheServices_data();
    void decodedCodesAreTheServices();
};

void LauncherTextsTest::everySentenceIsPlain() {
    const QStringList sentences = launcherSentenceCatalogue();
    // Without this check an empty catalogue would pass, since the loop would have nothing to look
    // at.
    QVERIFY(!sentences.isEmpty());
    for (const QString& sentence : sentences) {
        // The bytes need a named variable: the string_view below only points into them, and a
        // temporary would be gone before the check read it.
        const QByteArray bytes = sentence.toUtf8();
        const std::vector<std::string> faults =
            kst::test::plain_sentence_faults(std::string_view(bytes.constData(), std::size_t(bytes.size())));
        // This line runs for faultless texts too, and front() on an empty vector is undefined, so
        // the empty case takes its own branch.
        const QString why = faults.empty() ? QString() : QString::fromStdString(faults.front());
        QVERIFY2(faults.empty(), qPrintable(sentence + QStringLiteral(" -- ") + why));
    }
}

void LauncherTextsTest::everyLabelIsPlain() {
    const QStringList labels = launcherLabelCatalogue();
    QVERIFY(!labels.isEmpty());
    for (const QString& label : labels) {
        const QByteArray bytes = label.toUtf8();
        // Labels go to a rule check of their own, not the one used for sentences.
        const std::vector<std::string> faults =
            kst::test::plain_label_faults(std::string_view(bytes.constData(), std::size_t(bytes.size())));
        const QString why = faults.empty() ? QString() : QString::fromStdString(faults.front());
        QVERIFY2(faults.empty(), qPrintable(label + QStringLiteral(" -- ") + why));
    }
}

void LauncherTextsTest::markedSentencesArePlainAroundTheirMarks() {
    const std::vector<MarkedSentence> sentences = launcherMarkedSentenceCatalogue();
    QVERIFY(!sentences.empty());
    for (const MarkedSentence& sentence : sentences) {
        // plainWords() leaves out commands and placeholders, so a package name or a %1 is not
        // judged as prose.
        const QByteArray bytes = sentence.plainWords().toUtf8();
        const std::vector<std::string> faults =
            kst::test::plain_sentence_faults(std::string_view(bytes.constData(), std::size_t(bytes.size())));
        const QString why = faults.empty() ? QString() : QString::fromStdString(faults.front());
        QVERIFY2(faults.empty(), qPrintable(sentence.plainWords() + QStringLiteral(" -- ") + why));
    }
}

void LauncherTextsTest::markedSentencesShowTheirPartsAsWritten() {
    // A command reaches the user character for character, between the words
    // around it, and a placeholder takes the argument QString::arg gives it.
    const MarkedSentence fix{
        marked::words(QStringLiteral("Install it (")), marked::command(QStringLiteral("sudo apt install a:i386")),
        marked::words(QStringLiteral(") for ")), marked::placeholder(1), marked::words(QStringLiteral("."))};
    // Placeholder 1 turns into the text %1, which QString::arg then fills: with x.exe the sentence
    // ends in "for x.exe.".
    QCOMPARE(fix.text(), QStringLiteral("Install it (sudo apt install a:i386) for %1."));
    QCOMPARE(fix.text().arg(QStringLiteral("x.exe")),
             QStringLiteral("Install it (sudo apt install a:i386) for x.exe."));
    QCOMPARE(fix.commands(), QStringList{QStringLiteral("sudo apt install a:i386")});
    // In this sentence "i386" occurs only inside the command, so finding it would mean the command
    // had leaked into the plain words.
    QVERIFY(!fix.plainWords().contains(QStringLiteral("i386")));
    QVERIFY(!fix.plainWords().contains(QStringLiteral("%1")));
    // The remedies name the commands that fix this computer.
    QVERIFY(readiness_text::noSandboxRemedy.commands().contains(QStringLiteral("sudo apt install bubblewrap passt")));
    QVERIFY(readiness_text::no32BitRemedy.text().contains(QStringLiteral("sudo apt install wine32:i386")));
}

// The notices are listed by hand, so a new one is covered only once it is added to this list.
void LauncherTextsTest::noticeCodesAreNeverTheServices() {
    // A code the user reads in a notice says who raised it.
    for (const AppNotice* notice :
         {&notice_text::localFileRequired, &notice_text::fileNotFound, &notice_text::fileEmpty,
          &notice_text::diagnosticsNotSaved, &notice_text::lastPanelMissing, &notice_text::lastPanelChanged,
          &notice_text::lastPanelUntrusted, &notice_text::shortcutNotCreated,
          &notice_text::applicationsMenuNotChanged}) {
        QVERIFY2(!kst::contract::service_code_from_text(notice->code.toStdString()), qPrintable(notice->code));
    }
    QVERIFY(!kst::contract::service_code_from_text(launcher_code::unavailable.toStdString()));
    QVERIFY(LauncherCommandResponse::unavailable(launcher_text::notStarted).isUnavailable());
}

void LauncherTextsTest::decodedCodesAreTheServices_data() {
    QTest::addColumn<QByteArray>("code");
    QTest::addColumn<bool>("known");
    for (const kst::contract::ServiceCodeEntry& entry : kst::contract::service_codes) {
        // The text is copied with its length because a string_view need not end in a NUL, while
        // newRow() reads its name up to one.
        const QByteArray text(entry.text.data(), qsizetype(entry.text.size()));
        QTest::newRow(text.constData()) << text << true;
    }
    QTest::newRow("a newer service's") << QByteArray("runtime_ready") << false;
    QTest::newRow("the application's own") << launcher_code::unavailable.toUtf8() << false;
}

void LauncherTextsTest::decodedCodesAreTheServices() {
    QFETCH(QByteArray, code);
    QFETCH(bool, known);
    const QByteArray printed =
        R"({"schema":"harlune.kestrune.v1","command":"doctor","ok":false,"code":")" + code + R"(","message":"M."})";
    // Each row is decoded with the same status, 4, and with ok false. A code must therefore be
    // recognised from its text alone, even panel_closed, whose own status is 0.
    const LauncherCommandResponse response = LauncherCommandResponse::decode(printed, 4);
    // The text is kept even when the code is unknown: runtime_ready stays readable while
    // serviceCode is empty.
    QCOMPARE(response.code, QString::fromUtf8(code));
    QCOMPARE(response.serviceCode.has_value(), known);
    // A failed QCOMPARE leaves the function, so the optional is read here only when it holds a
    // value.
    if (known) QCOMPARE(serviceCodeText(*response.serviceCode), QString::fromUtf8(code));
}

QTEST_GUILESS_MAIN(LauncherTextsTest)
#include "launcher_texts_test.moc"
