// Reopening in one step: "Open the Last Panel at Start" in the File menu is
// kept in the settings file and opens the last panel at the next start while
// it is still trusted and its file unchanged; otherwise the window says why
// and nothing else happens (no trust sheet, no run).

#include <QtTest>

#include <QMenu>

#include "content_view.hpp"
#include "detached_task.hpp"
#include "harlune_kestrune_app.hpp"
#include "supporting_views.hpp"
#include "ui_fixture.hpp"

namespace {

const QString validDigest = QStringLiteral("5ec8a7481345bf1d697058955d147d9cc0d9aecb80583a21ffdb799cec782a81");

QAction* openLastPanelAction(const MainWindow& window) {
    return window.fileMenu()->findChild<QAction*>(QStringLiteral("openLastPanelAtStart"));
}

}  // namespace

class ReopeningTest : public QObject {
    Q_OBJECT

private slots:
    void lastPanelOpensAtStartOnlyWhileTrustedAndUnchanged_data() {
        QTest::addColumn<QString>("change");      // what happens to the panel between the two starts
        QTest::addColumn<QString>("noticeCode");  // empty: the panel runs
        QTest::newRow("nothing") << ""
                                 << "";
        QTest::newRow("the file changed") << "append"
                                          << "last_panel_changed";
        QTest::newRow("the file is gone") << "remove"
                                          << "last_panel_missing";
        QTest::newRow("trust taken back by the service") << "forget"
                                                         << "last_panel_untrusted";
        QTest::newRow("the setting is off") << "switch off"
                                            << "";
    }

    void lastPanelOpensAtStartOnlyWhileTrustedAndUnchanged() {
        QFETCH(QString, change);
        QFETCH(QString, noticeCode);
        ModelFixture fixture;
        const QString panel = fixture.panel(QStringLiteral("valid.exe")).toLocalFile();
        {
            // The first start: the panel is trusted and run, and the user
            // turns the setting on in the File menu.
            HarluneKestruneApp app(fixture.makeCore(), fixture.makeClient(), fixture.makeSettings());
            LauncherModel& model = app.model();
            app.show();
            QVERIFY(QTest::qWaitForWindowExposed(&app.window()));
            QAction* openLast = openLastPanelAction(app.window());
            QVERIFY(openLast && openLast->isCheckable() && !openLast->isChecked());
            app.openFiles({QUrl::fromLocalFile(panel)});
            QTRY_VERIFY_WITH_TIMEOUT(model.trustPrompt(), 20000);
            detach(model.confirmTrustAndOpen(*model.trustPrompt()));
            QTRY_VERIFY(fixture.launchStarted());
            fixture.endLaunch();
            QTRY_COMPARE(model.activity(), LauncherActivity::exited);
            openLast->trigger();
            QVERIFY(model.openLastPanelAtStart());
            if (change == QStringLiteral("switch off")) openLast->trigger();
            if (change == QStringLiteral("forget")) {
                // As `kstctl forget` on the command line: the window's settings do not hear of it.
                auto forgetting = model.commands().forget(validDigest);
                QTRY_VERIFY_WITH_TIMEOUT(forgetting.isReady(), 20000);
            }
            waitUntilQuiet(model);
        }
        QCOMPARE(fixture.makeSettings()->value(LauncherModel::openLastPanelAtStartKey).toBool(),
                 change != QStringLiteral("switch off"));
        if (change == QStringLiteral("append")) {
            QFile file(panel);
            QVERIFY(file.open(QIODevice::Append) && file.write("\0", 1) == 1);
        }
        if (change == QStringLiteral("remove")) QVERIFY(QFile::remove(panel));

        // The next start.
        HarluneKestruneApp app(fixture.makeCore(), fixture.makeClient(), fixture.makeSettings());
        LauncherModel& model = app.model();
        QVERIFY(openLastPanelAction(app.window())->isChecked() == (change != QStringLiteral("switch off")));
        app.show();
        QVERIFY(QTest::qWaitForWindowExposed(&app.window()));
        if (change.isEmpty()) {
            QTRY_VERIFY_WITH_TIMEOUT(fixture.launchStarted(), 20000);
            QCOMPARE(model.activePanel()->filePath(), panel);
            fixture.endLaunch();
            QTRY_COMPARE(model.activity(), LauncherActivity::exited);
        } else if (!noticeCode.isEmpty()) {
            QTRY_VERIFY_WITH_TIMEOUT(model.notice(), 20000);
            QCOMPARE(model.notice()->code, noticeCode);
            QVERIFY2(model.notice()->message.startsWith(
                         QStringLiteral("The file \u201cvalid.exe\u201d was not opened at start")),
                     qPrintable(model.notice()->message));
            QTRY_VERIFY(app.window().content()->noticeCard());
            app.window().grab().save(QStringLiteral(KST_SCREENSHOT_DIR "/reopen-refused-") + noticeCode +
                                     QStringLiteral(".png"));
        }
        waitUntilQuiet(model);
        // Nothing else happened: no trust sheet, no run.
        QVERIFY(!model.trustPrompt());
        QVERIFY(!app.window().content()->trustPanelView());
        QVERIFY(!fixture.launchStarted());
        if (change == QStringLiteral("switch off")) QVERIFY(!model.notice());
    }

    // Wine gets ready while the trust sheet is read, and again once the panel
    // has ended: "Trust & Open" and a double click on the recent row then
    // only start the panel in that session.
    void trustAndReopenStartThePanelInTheReadiedSession() {
        ModelFixture fixture;
        fixture.acceptWarmSessions();
        LauncherModel& model = fixture.model();
        ContentView view(model);
        view.resize(700, 620);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        view.openUrls({fixture.panel(QStringLiteral("valid.exe"))});
        QTRY_VERIFY_WITH_TIMEOUT(view.trustPanelView(), 20000);
        QTRY_VERIFY(fixture.warmArguments().contains(QStringLiteral("--warm")));
        QVERIFY(!fixture.launchStarted());

        buttonNamed(*view.trustPanelView(), QStringLiteral("Trust this exact fingerprint and open the panel"))->click();
        QTRY_VERIFY(fixture.launchStarted());
        QVERIFY(fixture.launchArguments().contains(QStringLiteral("--warm")));
        QTRY_COMPARE(model.activity(), LauncherActivity::running);
        fixture.endLaunch();
        QTRY_COMPARE(model.activity(), LauncherActivity::exited);

        QTRY_VERIFY(!fixture.warmArguments().isEmpty());
        QTRY_COMPARE(view.findChildren<RecentPanelRow*>().size(), 1);
        QTest::mouseDClick(view.findChildren<RecentPanelRow*>().first(), Qt::LeftButton);
        QTRY_VERIFY(fixture.launchStarted());
        QVERIFY(fixture.launchArguments().contains(QStringLiteral("--warm")));
        fixture.endLaunch();
        QTRY_COMPARE(model.activity(), LauncherActivity::exited);
        waitUntilQuiet(model);
    }

    // A recent row that gets the focus (a click, or Tab) makes Wine ready for
    // its panel, in place of the session of the panel that ended last.
    void aFocusedRecentRowGetsWineReadyForItsPanel() {
        ModelFixture fixture;
        fixture.acceptWarmSessions();
        LauncherModel& model = fixture.model();
        ContentView view(model);
        view.resize(700, 620);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        const QString living = fixture.panel(QStringLiteral("valid.exe")).toLocalFile();
        // The dealer's other panel: the same program with one more byte.
        const QString kitchen = fixture.panelsDirectory() + QStringLiteral("/Kitchen.exe");
        QVERIFY(QFile::copy(living, kitchen));
        QFile grown(kitchen);
        QVERIFY(grown.open(QIODevice::Append) && grown.write("\0", 1) == 1);
        grown.close();
        for (const QString& panel : {living, kitchen}) {
            view.openUrls({QUrl::fromLocalFile(panel)});
            QTRY_VERIFY_WITH_TIMEOUT(view.trustPanelView(), 20000);
            buttonNamed(*view.trustPanelView(), QStringLiteral("Trust this exact fingerprint and open the panel"))
                ->click();
            QTRY_VERIFY(fixture.launchStarted());
            fixture.endLaunch();
            QTRY_COMPARE(model.activity(), LauncherActivity::exited);
        }
        QTRY_VERIFY(fixture.warmArguments().contains(kitchen));

        QTRY_COMPARE(view.findChildren<RecentPanelRow*>().size(), 2);
        RecentPanelRow* row = nullptr;
        for (RecentPanelRow* each : view.findChildren<RecentPanelRow*>()) {
            if (each->lastPath() == living) row = each;
        }
        QVERIFY(row);
        view.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&view));
        row->setFocus(Qt::TabFocusReason);
        QVERIFY(row->hasFocus());
        QTRY_VERIFY(fixture.warmArguments().contains(living));
        QTest::keyClick(row, Qt::Key_Return);
        QTRY_VERIFY(fixture.launchStarted());
        QVERIFY(fixture.launchArguments().contains(living));
        QVERIFY(fixture.launchArguments().contains(QStringLiteral("--warm")));
        fixture.endLaunch();
        QTRY_COMPARE(model.activity(), LauncherActivity::exited);
        waitUntilQuiet(model);
    }

    // A file asked for at start goes first: the last panel does not open over it.
    void aFileGivenAtStartWins() {
        ModelFixture fixture;
        {
            auto settings = fixture.makeSettings();
            settings->setValue(LauncherModel::openLastPanelAtStartKey, true);
            settings->setValue(LauncherModel::lastPanelKey, validDigest);
            settings->setValue(LauncherModel::panelPathsGroup + QLatin1Char('/') + validDigest,
                               fixture.panel(QStringLiteral("valid.exe")).toLocalFile());
        }
        HarluneKestruneApp app(fixture.makeCore(), fixture.makeClient(), fixture.makeSettings());
        app.show();
        app.openFiles({fixture.panel(QStringLiteral("console.exe"))});
        QTRY_VERIFY_WITH_TIMEOUT(app.model().notice(), 20000);
        QCOMPARE(app.model().notice()->title, QStringLiteral("Panel Refused"));
        waitUntilQuiet(app.model());
        QVERIFY(!fixture.launchStarted());
        QCOMPARE(app.model().notice()->title, QStringLiteral("Panel Refused"));
    }
};

QTEST_MAIN(ReopeningTest)
#include "reopening_test.moc"
