// What the window says when the service's check finds that no panel can run
// here (no 32-bit support, no sandbox, a damaged installation): one banner
// with the fix, opening off by every route, nothing inspected or trusted.

#include <QtTest>

#include <QLabel>
#include <QMimeData>
#include <QPushButton>

#include "content_view.hpp"
#include "supporting_views.hpp"
#include "ui_fixture.hpp"
#include "view_style.hpp"

namespace {

// Builds the JSON reply that the fixture gives for the doctor command. With ok false the data
// member is JSON null and the last two arguments are dropped, so callers pass {} for them.
// Arguments go in unescaped and must be plain words without quotes or backslashes.
QByteArray doctorAnswer(bool ok, const QByteArray& code, const QByteArray& windows32Bit, const QByteArray& sandbox) {
    // The + operators bind tighter than ?:, so the whole object is one branch. For "unsupported"
    // and "available" it ends in "windows_32bit":"unsupported"},"sandbox":{"status":"available"}}.
    const QByteArray data =
        ok ? R"({"prefix":{"status":"not_prepared"},"runtime":{"status":"verified","windows_32bit":")" + windows32Bit +
                 R"("},"sandbox":{"status":")" + sandbox + R"("}})"
           : QByteArray("null");
    return R"({"schema":"harlune.kestrune.v1","command":"doctor","ok":)" + QByteArray(ok ? "true" : "false") +
           R"(,"code":")" + code + R"(","message":"Runtime integrity and launcher state were inspected.","data":)" +
           data + "}";
}

// Compares the whole label text, so a label that merely contains the words does not count.
bool showsText(const QWidget& root, const QString& text) {
    for (QLabel* label : root.findChildren<QLabel*>()) {
        // isVisibleTo() asks whether the label would show if root did: a hidden parent between the
        // two rules it out, while root itself may be hidden.
        if (label->text() == text && label->isVisibleTo(&root)) return true;
    }
    return false;
}

QString screenshot(const QString& name) {
    // mkpath() also succeeds when the directory is already there, so each data row can call this.
    QDir().mkpath(QStringLiteral(KST_SCREENSHOT_DIR));
    return QStringLiteral(KST_SCREENSHOT_DIR "/") + name;
}

}  // namespace

// Each test puts its answer into a fresh fixture before it builds the view, so the check cannot
// run with another one. The view is declared after the fixture and is therefore destroyed first,
// while the model it was given still exists.
class ReadinessTest : public QObject {
    Q_OBJECT

private slots:
    void bannerSaysWhyNoPanelCanRun_data() {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<int>("readiness");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("fixMentions");

        // Here the check itself succeeds (ok is true) and one bad status in the data decides the
        // outcome; the other status stays good, so the banner can have only one cause.
        QTest::newRow("no 32-bit support")
            << doctorAnswer(true, "doctor_complete", "unsupported", "available")
            << int(RuntimeReadiness::no32BitSupport)
            << QStringLiteral("This computer cannot run 32-bit Windows programs") << QStringLiteral("ia32_emulation=1");
        QTest::newRow("no sandbox") << doctorAnswer(true, "doctor_complete", "supported", "unavailable")
                                    << int(RuntimeReadiness::noSandbox)
                                    << QStringLiteral("The panel sandbox cannot be created on this computer")
                                    << QStringLiteral("sudo apt install bubblewrap passt");
        // A failed check carries no data, so the code alone has to lead to the damaged state. The
        // next row expects the same title and fix from a different code.
        QTest::newRow("runtime changed") << doctorAnswer(false, "runtime_integrity_failed", {}, {})
                                         << int(RuntimeReadiness::damaged)
                                         << QStringLiteral("Kestrune is damaged \u2014 reinstall it")
                                         << QStringLiteral("Install Kestrune again");
        QTest::newRow("manifest missing")
            << doctorAnswer(false, "invalid_runtime_manifest", {}, {}) << int(RuntimeReadiness::damaged)
            << QStringLiteral("Kestrune is damaged \u2014 reinstall it") << QStringLiteral("Install Kestrune again");
    }

    void bannerSaysWhyNoPanelCanRun() {
        QFETCH(QByteArray, answer);
        QFETCH(int, readiness);
        QFETCH(QString, title);
        QFETCH(QString, fixMentions);

        ModelFixture fixture;
        fixture.setDoctorAnswer(answer);
        ContentView view(fixture.model());
        view.resize(700, 620);
        view.show();
        // Waits for the check to finish; the banner checks below look only once and rely on this.
        QTRY_COMPARE_WITH_TIMEOUT(int(fixture.model().runtimeReadiness()), readiness, 20000);

        // One banner, one state: nothing else claims "verified" or "Ready".
        Card* banner = view.readinessBanner();
        QVERIFY(banner->isVisible());
        QVERIFY(showsText(view, title));
        const auto* remedy = banner->findChild<QLabel*>(QStringLiteral("readinessRemedy"));
        QVERIFY2(remedy->text().contains(fixMentions), qPrintable(remedy->text()));
        // The fix can be a command, as in the "no sandbox" row, so it must be possible to select
        // and copy it.
        QVERIFY(remedy->textInteractionFlags() & Qt::TextSelectableByMouse);
        QVERIFY(!showsText(view, QStringLiteral("Managed Wine verified")));
        QVERIFY(!showsText(view, QStringLiteral("Managed Wine needs attention")));
        QVERIFY(!showsText(view, QStringLiteral("Ready")));
        // The row name becomes part of the file name: "no 32-bit support" is saved as
        // readiness-no-32-bit-support.png.
        view.grab().save(screenshot(
            QStringLiteral("readiness-%1.png")
                .arg(QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-')))));

        // Opening is off by the button, the command and a drop.
        QPushButton* open = nullptr;
        // Searches by accessible name. If no button matches, open stays null and the check after
        // the loop fails before it is dereferenced.
        for (QPushButton* button : view.findChildren<QPushButton*>()) {
            if (button->accessibleName() == QStringLiteral("Open an RTI Virtual Panel")) open = button;
        }
        QVERIFY(open && !open->isEnabled());
        QVERIFY(!view.openPanelAction()->isEnabled());
        QMimeData data;
        // This same file reaches the trust sheet in readyComputerShowsNoBanner, so a refusal here
        // comes from the readiness and not from the file.
        data.setUrls({fixture.panel(QStringLiteral("valid.exe"))});
        QDragEnterEvent enter(QPoint(view.width() / 2, view.height() / 2), Qt::CopyAction, &data, Qt::LeftButton,
                              Qt::NoModifier);
        // sendEvent() delivers at once, so the answer can be read on the next line. A widget that
        // refuses the enter event is not sent the drop.
        QApplication::sendEvent(&view, &enter);
        QVERIFY(!enter.isAccepted());

        // A file handed over anyway (a file manager, a second start) is neither
        // inspected nor trusted; the window says what became of it.
        view.openUrls({fixture.panel(QStringLiteral("valid.exe"))});
        QTRY_COMPARE(fixture.model().activity(), LauncherActivity::failed);
        // The detail is built from the banner's title plus a full stop, so both give the same
        // reason.
        QCOMPARE(fixture.model().activityDetail(),
                 QStringLiteral("The file \u201cvalid.exe\u201d was not opened. ") + title + QLatin1Char('.'));
        QVERIFY(!view.trustPanelView());
        QVERIFY(!fixture.model().trustPrompt());
        QVERIFY(!view.noticeCard());
        QVERIFY(banner->isVisible());
        QVERIFY(showsText(view, fixture.model().activityDetail()));
        QVERIFY(fixture.model().recentPanels().isEmpty());
        // Asks the core as well as the model's own list. ok is checked first, since a failed
        // request could also come back with an empty list.
        const BridgeResponse recent = fixture.model().core().recentPanels(20).result();
        QVERIFY(recent.ok);
        QVERIFY(recent.recent.isEmpty());
        waitUntilQuiet(fixture.model());
    }

    // A file given at start-up (the command line, "Open With") waits for the
    // check: on a computer that cannot run panels no trust sheet appears first.
    void fileAtStartUpWaitsForTheCheck() {
        ModelFixture fixture;
        fixture.setDoctorAnswer(doctorAnswer(true, "doctor_complete", "unsupported", "available"));
        // Held before the view exists, so the readiness is sure to be still checking when the file
        // is handed over.
        fixture.holdDoctor();
        ContentView view(fixture.model());
        view.show();
        view.openUrls({fixture.panel(QStringLiteral("valid.exe"))});
        QCOMPARE(fixture.model().runtimeReadiness(), RuntimeReadiness::checking);
        // The inspection has not started while the check runs.
        QVERIFY(!QTest::qWaitFor([&] { return fixture.model().activity() != LauncherActivity::idle; }, 500));
        fixture.releaseDoctor();
        QTRY_COMPARE_WITH_TIMEOUT(fixture.model().runtimeReadiness(), RuntimeReadiness::no32BitSupport, 20000);
        // No second openUrls() call is made: the waiting file is turned down as a result of the
        // check's answer.
        QTRY_COMPARE(fixture.model().activity(), LauncherActivity::failed);
        QVERIFY(!fixture.model().trustPrompt());
        waitUntilQuiet(fixture.model());
    }

    // Where the check finds everything in order the banner stays away and
    // the same start-up file goes on to the trust sheet.
    void readyComputerShowsNoBanner() {
        ModelFixture fixture;
        fixture.setDoctorAnswer(doctorAnswer(true, "doctor_complete", "supported", "available"));
        fixture.holdDoctor();
        ContentView view(fixture.model());
        view.show();
        view.openUrls({fixture.panel(QStringLiteral("valid.exe"))});
        fixture.releaseDoctor();
        // The sheet appears only after the check has answered, so the readiness below can be
        // compared without waiting.
        QTRY_VERIFY_WITH_TIMEOUT(view.trustPanelView(), 20000);
        QCOMPARE(fixture.model().runtimeReadiness(), RuntimeReadiness::ready);
        QVERIFY(!view.readinessBanner()->isVisible());
        QVERIFY(showsText(view, QStringLiteral("Managed Wine verified")));
        fixture.model().cancelTrust();
        waitUntilQuiet(fixture.model());
    }
};

// Supplies main() with the application object that widgets need. The moc file is included below
// because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(ReadinessTest)
#include "readiness_test.moc"
