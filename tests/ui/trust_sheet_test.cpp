// The trust sheet by keyboard and clipboard: trusting is never what Enter
// does, the fingerprint is reachable with Tab, "Copy fingerprint" copies
// plain hex and a pasted fingerprint is compared for the user.

#include <sys/xattr.h>

#include <QtTest>

#include <QClipboard>
#include <QCryptographicHash>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "content_view.hpp"
#include "supporting_views.hpp"
#include "ui_fixture.hpp"
#include "view_style.hpp"
#include "view_texts.hpp"

namespace {

const QString validDigest = QStringLiteral("5ec8a7481345bf1d697058955d147d9cc0d9aecb80583a21ffdb799cec782a81");

QString screenshot(const QString& name) {
    QDir().mkpath(QStringLiteral(KST_SCREENSHOT_DIR));
    return QStringLiteral(KST_SCREENSHOT_DIR "/") + name;
}

// Opens the sample panel and returns its trust sheet once it is on screen; none when it did not come.
TrustPanelView* openTrustSheet(ContentView& view, ModelFixture& fixture) {
    view.openUrls({fixture.panel(QStringLiteral("valid.exe"))});
    if (!QTest::qWaitFor([&] { return view.trustPanelView() != nullptr; })) return nullptr;
    TrustPanelView* sheet = view.trustPanelView();
    return QTest::qWaitForWindowExposed(sheet) ? sheet : nullptr;
}

}  // namespace

class TrustSheetTest : public QObject {
    Q_OBJECT

private slots:
    void enterCancelsAndTrustsNothing() {
        ModelFixture fixture;
        ContentView view(fixture.model());
        view.show();
        QPointer<TrustPanelView> sheet = openTrustSheet(view, fixture);
        QVERIFY(sheet);

        QPushButton* cancel = buttonNamed(*sheet, QStringLiteral("Cancel without trusting or opening the panel"));
        QPushButton* trust = buttonNamed(*sheet, QStringLiteral("Trust this exact fingerprint and open the panel"));
        QVERIFY(cancel->isDefault());
        QVERIFY(!trust->isDefault());

        QTest::keyClick(sheet, Qt::Key_Return);
        QTRY_VERIFY(!sheet);
        QCOMPARE(fixture.model().activity(), LauncherActivity::idle);
        QCOMPARE(fixture.model().activityDetail(), QStringLiteral("The panel was not trusted or opened."));
        const BridgeResponse recent = fixture.model().core().recentPanels(20).result();
        QVERIFY(recent.ok);
        QVERIFY(recent.recent.isEmpty());
        waitUntilQuiet(fixture.model());
    }

    // Each button has its own Alt key: Alt+C cancels, Alt+T trusts.
    void altKeysPressTheirButtons() {
        ModelFixture fixture;
        ContentView view(fixture.model());
        view.show();
        QPointer<TrustPanelView> sheet = openTrustSheet(view, fixture);
        QVERIFY(sheet);
        QVERIFY2(mnemonicClashes(*sheet).isEmpty(), qPrintable(mnemonicClashes(*sheet).join(QLatin1Char('|'))));
        QTest::keyClick(sheet, Qt::Key_C, Qt::AltModifier);
        QTRY_VERIFY(!sheet);
        QCOMPARE(fixture.model().activityDetail(), QStringLiteral("The panel was not trusted or opened."));

        sheet = openTrustSheet(view, fixture);
        QVERIFY(sheet);
        fixture.holdPrepare();
        QTest::keyClick(sheet, Qt::Key_T, Qt::AltModifier);
        QTRY_COMPARE(fixture.model().activity(), LauncherActivity::preparing);
        QTRY_VERIFY(!sheet);
        fixture.releasePrepare();
        QTRY_VERIFY_WITH_TIMEOUT(fixture.launchStarted(), 30000);
        fixture.endLaunch();
        // The run's flow ends with the panel; a model torn down before would leave it suspended.
        QTRY_VERIFY_WITH_TIMEOUT(!fixture.model().activePanel(), 30000);
        waitUntilQuiet(fixture.model());
    }

    void fingerprintIsReachableCopiedAsHexAndCompared() {
        ModelFixture fixture;
        ContentView view(fixture.model());
        view.show();
        view.openUrls({fixture.panel(QStringLiteral("valid.exe"))});
        QTRY_VERIFY(view.trustPanelView());
        TrustPanelView& sheet = *view.trustPanelView();
        QVERIFY(QTest::qWaitForWindowExposed(&sheet));

        // Tab from the start of the sheet reaches the fingerprint.
        auto* fingerprint = sheet.findChild<QLabel*>(QStringLiteral("fingerprint"));
        bool reached = false;
        for (int step = 0; step < 20 && !reached; ++step) {
            reached = sheet.focusWidget() == fingerprint;
            if (!reached) QTest::keyClick(&sheet, Qt::Key_Tab);
        }
        QVERIFY2(reached, "Tab never reached the fingerprint");

        QPushButton* copy = buttonNamed(sheet, QStringLiteral("Copy the fingerprint as plain text"));
        QVERIFY(copy);
        QCOMPARE(copy->text().remove(QLatin1Char('&')), QStringLiteral("Copy fingerprint"));
        QGuiApplication::clipboard()->clear();
        copy->click();
        QTRY_COMPARE(QGuiApplication::clipboard()->text(), validDigest);
        QVERIFY(sheet.findChild<QLabel*>(QStringLiteral("fingerprintCopied"))->isVisible());

        auto* compare = sheet.findChild<QLineEdit*>(QStringLiteral("compareFingerprint"));
        auto* verdict = sheet.findChild<SymbolLabel*>(QStringLiteral("compareVerdict"));
        QVERIFY(compare && verdict);
        QVERIFY(!verdict->isVisible());
        // As a dealer may send it: labelled, grouped, in capitals.
        compare->setFocus();
        QTest::keyClicks(compare, QStringLiteral("SHA-256: ") + validDigest.toUpper().insert(32, QLatin1Char(' ')));
        QVERIFY(verdict->isVisible());
        QCOMPARE(verdict->text(), QStringLiteral("Match \u2014 this is the fingerprint you were sent"));
        // Nothing was squeezed to make room for the verdict: the fingerprint reads in full.
        QVERIFY2(fingerprint->height() >= fingerprint->heightForWidth(fingerprint->width()),
                 qPrintable(QStringLiteral("%1 < %2")
                                .arg(fingerprint->height())
                                .arg(fingerprint->heightForWidth(fingerprint->width()))));
        QVERIFY(verdict->height() >= verdict->minimumSizeHint().height());
        sheet.grab().save(screenshot(QStringLiteral("trust-sheet-fingerprint-matches.png")));

        compare->setText(QString(validDigest).replace(0, 1, QLatin1Char('0')));
        QCOMPARE(verdict->text(), QStringLiteral("No match \u2014 this is not the file you were sent"));
        sheet.grab().save(screenshot(QStringLiteral("trust-sheet-fingerprint-differs.png")));
        compare->clear();
        QVERIFY(!verdict->isVisible());

        // Enter in the field compares; it does not trust.
        QTest::keyClick(compare, Qt::Key_Return);
        QTRY_VERIFY(!view.trustPanelView());
        QCOMPARE(fixture.model().activity(), LauncherActivity::idle);
        waitUntilQuiet(fixture.model());
    }

    // A file that claims to be a trusted panel (the same product and file
    // name) but has other bytes is said to have changed, as a changed server
    // key is: which panel it resembles, when that was trusted, both
    // fingerprints, and that the dealer should confirm. Cancel stays the
    // default. A file under another name is simply new.
    void changedFingerprintIsWarnedAbout() {
        ModelFixture fixture;
        LauncherModel& model = fixture.model();
        ContentView view(model);
        view.resize(700, 620);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QPointer<TrustPanelView> sheet = openTrustSheet(view, fixture);
        QVERIFY(sheet);
        QVERIFY(!sheet->findChild<QWidget*>(QStringLiteral("changedFingerprint")));
        fixture.holdPrepare();
        buttonNamed(*sheet, QStringLiteral("Trust this exact fingerprint and open the panel"))->click();
        QTRY_COMPARE(model.activity(), LauncherActivity::preparing);
        fixture.releasePrepare();
        QTRY_VERIFY(fixture.launchStarted());
        fixture.endLaunch();
        QTRY_COMPARE(model.activity(), LauncherActivity::exited);
        const BridgeTrustRecord trusted = model.recentPanels().first();

        // The dealer's "update": the same panel with one more byte at its end.
        QFile original(fixture.panel(QStringLiteral("valid.exe")).toLocalFile());
        QVERIFY(original.open(QIODevice::ReadOnly));
        const QByteArray changedBytes = original.readAll() + QByteArray(1, '\0');
        const QString changedDigest =
            QString::fromLatin1(QCryptographicHash::hash(changedBytes, QCryptographicHash::Sha256).toHex());
        QVERIFY(QDir(fixture.panelsDirectory()).mkpath(QStringLiteral("Update")));
        const struct {
            const char* path;
            bool warned;
        } arrivals[] = {{"Update/valid.exe", true}, {"Update/Kitchen.exe", false}};
        for (const auto& arrival : arrivals) {
            const QString path = fixture.panelsDirectory() + QLatin1Char('/') + QLatin1String(arrival.path);
            QFile changed(path);
            QVERIFY(changed.open(QIODevice::WriteOnly) && changed.write(changedBytes) == changedBytes.size());
            changed.close();
            view.openUrls({QUrl::fromLocalFile(path)});
            QTRY_VERIFY_WITH_TIMEOUT(view.trustPanelView(), 20000);
            sheet = view.trustPanelView();
            QVERIFY(QTest::qWaitForWindowExposed(sheet));
            auto* warning = sheet->findChild<QWidget*>(QStringLiteral("changedFingerprint"));
            QCOMPARE(warning != nullptr, arrival.warned);
            QCOMPARE(sheet->findChild<QLabel*>(QStringLiteral("fingerprint"))->text(), groupedDigest(changedDigest));
            if (arrival.warned) {
                QVERIFY(warning->isVisible());
                const QString explanation = sheet->findChild<QLabel*>(QStringLiteral("changedExplanation"))->text();
                QVERIFY2(explanation.contains(QStringLiteral("\u201cvalid.exe\u201d (RTI Virtual Panel)")) &&
                             explanation.contains(dateText(trusted.trustedAtUnixSeconds)) &&
                             explanation.contains(QStringLiteral("Confirm with your dealer")),
                         qPrintable(explanation));
                QCOMPARE(sheet->findChild<QLabel*>(QStringLiteral("trustedFingerprint"))->text(),
                         groupedDigest(validDigest));
                // Above the details, where it is read first.
                QVERIFY(warning->mapTo(sheet, QPoint()).y() <
                        sheet->findChild<QLabel*>(QStringLiteral("fingerprint"))->mapTo(sheet, QPoint()).y());
                sheet->grab().save(screenshot(QStringLiteral("trust-sheet-changed-fingerprint.png")));
            }
            QVERIFY(buttonNamed(*sheet, QStringLiteral("Cancel without trusting or opening the panel"))->isDefault());
            QTest::keyClick(sheet, Qt::Key_Return);
            QTRY_VERIFY(!sheet);
            QCOMPARE(model.activity(), LauncherActivity::idle);
        }
        QCOMPARE(model.core().recentPanels(20).result().recent, QList<BridgeTrustRecord>{trusted});
        waitUntilQuiet(model);
    }

    // A downloaded file names the host it came from; the whole address is in the tip.
    void downloadOriginNamesItsHost() {
        ModelFixture fixture;
        const QUrl panel = fixture.panel(QStringLiteral("valid.exe"));
        const QByteArray origin("https://downloads.dealer.example/panels/Living%20Room.exe?token=1");
        if (::setxattr(QFile::encodeName(panel.toLocalFile()).constData(), "user.xdg.origin.url", origin.constData(),
                       static_cast<size_t>(origin.size()), 0) != 0) {
            QSKIP("this file system keeps no user extended attributes");
        }
        ContentView view(fixture.model());
        view.show();
        view.openUrls({panel});
        QTRY_VERIFY(view.trustPanelView());
        auto* shown = view.trustPanelView()->findChild<QLabel*>(QStringLiteral("downloadOrigin"));
        QVERIFY(shown);
        QCOMPARE(shown->text(), QStringLiteral("Downloaded from downloads.dealer.example"));
        QCOMPARE(shown->toolTip(), QString::fromLatin1(origin));
        view.trustPanelView()->grab().save(screenshot(QStringLiteral("trust-sheet-download-origin.png")));
        fixture.model().cancelTrust();
        waitUntilQuiet(fixture.model());
    }
};

QTEST_MAIN(TrustSheetTest)
#include "trust_sheet_test.moc"
