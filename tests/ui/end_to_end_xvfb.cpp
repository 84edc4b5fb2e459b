// The whole flow on a real X display (Xvfb), with the real launcher service
// and a runtime laid out as in the bundle: accept first use, drop a panel,
// confirm trust, see it running, close it, see "Ready". Screenshots of each
// stage are saved for review under the build folder. With KST_E2E_RUNTIME=real
// the runtime is Debian's real Wine (the tree the tests share), the panel's
// own window must appear on the display, and the screenshots are named
// "real-wine-…"; otherwise it is the development simulator.

#include <QtTest>

#include <QDir>
#include <QGuiApplication>
#include <QMimeData>
#include <QPushButton>
#include <QScreen>

#include <filesystem>

#include "content_view.hpp"
#include "fake_runtime.hpp"
#include "harlune_kestrune_app.hpp"
#include "supporting_views.hpp"
#include "test_support.hpp"
#include "ui_fixture.hpp"
#include "virtual_display.hpp"

namespace {

QPushButton* buttonNamed(const QWidget& root, const QString& accessibleName) {
    for (QPushButton* button : root.findChildren<QPushButton*>()) {
        if (button->accessibleName() == accessibleName && button->isVisible()) return button;
    }
    return nullptr;
}

bool realWine() { return qgetenv("KST_E2E_RUNTIME") == "real"; }

QString screenshotPath(const QString& name) {
    const QDir directory(QStringLiteral(KST_SCREENSHOT_DIR));
    QDir().mkpath(directory.path());
    return directory.filePath(realWine() ? QStringLiteral("real-wine-") + name : name);
}

void save(QWidget& widget, const QString& name) {
    QCoreApplication::processEvents();
    widget.grab().save(screenshotPath(name));
}

// Below the folder the stray-process check watches, so no Wine process of
// this run can outlive it unnoticed.
QString sessionTemplate() {
    QDir().mkpath(QStringLiteral(KST_FAKE_WINE_SESSIONS_DIR));
    return QStringLiteral(KST_FAKE_WINE_SESSIONS_DIR "/end-to-end-XXXXXX");
}

}  // namespace

class EndToEndTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
        QVERIFY(root_.isValid());
    }

    void openTrustRunAndClose() {
        // The bundle layout the service resolves from its own location.
        if (realWine() && !kst::test::host_runs_32bit(kst::test::real_wine_runtime())) {
            QSKIP("this host cannot run 32-bit programs, so no panel can run here");
        }
        const std::filesystem::path bundle = root_.filePath(QStringLiteral("Kestrune")).toStdString();
        std::filesystem::create_directories(bundle / "bin");
        std::filesystem::copy_file(KSTCTL_EXECUTABLE, bundle / "bin/kstctl");
        if (realWine()) {
            // The shared tree itself (a 1.2 GB copy would only cost time).
            std::filesystem::create_directories(bundle / "share");
            std::filesystem::create_directory_symlink(kst::test::real_wine_runtime().root.parent_path(),
                                                      bundle / "share/kestrune");
        } else {
            kst::test::make_fake_runtime(bundle / "share/kestrune");
        }

        // The service inherits the application's environment, HOME included.
        const QString home = root_.filePath(QStringLiteral("home"));
        QVERIFY(QDir().mkpath(home));
        qputenv("HOME", home.toUtf8());
        const QString panel = home + QStringLiteral("/valid.exe");
        QVERIFY(QFile::copy(QStringLiteral(KST_TEST_DATA_DIR "/panels/valid.exe"), panel));

        HarluneKestruneApp app(
            LauncherCore(home),
            std::make_unique<LauncherCommandClient>(QString::fromStdString((bundle / "bin/kstctl").string())),
            std::make_unique<QSettings>(home + QStringLiteral("/settings.ini"), QSettings::IniFormat));
        app.show();
        MainWindow& window = app.window();
        ContentView& view = *window.content();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        // First use.
        QTRY_VERIFY(view.firstUseView());
        QTRY_COMPARE_WITH_TIMEOUT(app.model().runtimeReadiness(), RuntimeReadiness::ready, 20000);
        save(*view.firstUseView(), QStringLiteral("01-first-use.png"));
        buttonNamed(*view.firstUseView(), QStringLiteral("Accept the launcher boundaries and continue"))->click();
        QTRY_VERIFY(!view.firstUseView());
        save(window, QStringLiteral("02-main-window-ready.png"));

        // Drop the panel on the window.
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(panel)});
        const QPoint centre = view.rect().center();
        QDragEnterEvent enter(centre, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&view, &enter);
        QVERIFY(enter.isAccepted());
        QDropEvent dropped(QPointF(centre), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&view, &dropped);
        QVERIFY(dropped.isAccepted());

        // Trust.
        QTRY_VERIFY_WITH_TIMEOUT(view.trustPanelView(), 20000);
        QVERIFY(QTest::qWaitForWindowExposed(view.trustPanelView()));
        save(*view.trustPanelView(), QStringLiteral("03-trust-sheet.png"));
        buttonNamed(*view.trustPanelView(), QStringLiteral("Trust this exact fingerprint and open the panel"))->click();

        // Running, with the real service supervising the fake panel process.
        // Real Wine first makes its prefix, which takes a while on a busy machine.
        const int patience = realWine() ? 180000 : 30000;
        QTRY_COMPARE_WITH_TIMEOUT(app.model().activity(), LauncherActivity::running, patience);
        QVERIFY(!app.model().notice());
        QTest::qWait(500);
        save(window, QStringLiteral("04-panel-running.png"));
        QCOMPARE(app.model().activity(), LauncherActivity::running);
        if (realWine()) {
            const std::string display = qgetenv("DISPLAY").toStdString();
            const auto panelWindow = kst::test::wait_for_window(display, "Test panel", std::chrono::seconds(120));
            QVERIFY2(panelWindow, "the panel's window did not appear");
            QVERIFY(kst::test::save_window_screenshot(display, *panelWindow,
                                                      screenshotPath(QStringLiteral("04-panel-window.png")).toStdString()));
            QCOMPARE(app.model().activity(), LauncherActivity::running);
        }

        // Close.
        QPushButton* close = buttonNamed(view, QStringLiteral("Close the running panel safely"));
        QVERIFY(close);
        close->click();
        QTRY_COMPARE_WITH_TIMEOUT(app.model().activity(), LauncherActivity::idle, patience);
        QVERIFY2(!app.model().notice(), app.model().notice() ? qPrintable(app.model().notice()->message) : "");
        QCOMPARE(app.model().activityDetail(), QStringLiteral("The panel and its private Wine server were closed."));
        save(window, QStringLiteral("05-closed-ready.png"));
        waitUntilQuiet(app.model());
    }

private:
    QTemporaryDir root_{sessionTemplate()};
};

QTEST_MAIN(EndToEndTest)
#include "end_to_end_xvfb.moc"
