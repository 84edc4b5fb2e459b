// The window title tells the panel's state, and a panel that ends or cannot
// run while the window is in the background is announced as a desktop
// notification. Run on
// a virtual X display with a window manager, so that which window is active
// is the window manager's real answer, against a small notification service
// on a private session bus this test starts.

#include <QtTest>

#include <QDBusConnection>
#include <QScreen>

#include "content_view.hpp"
#include "detached_task.hpp"
#include "harlune_kestrune_app.hpp"
#include "launcher_texts.hpp"
#include "private_session_bus.hpp"
#include "ui_fixture.hpp"

namespace {

const QString serviceName = QStringLiteral("org.freedesktop.Notifications");

struct Notification {
    QString appName;
    QString summary;
    QString body;
    QVariantMap hints;
};

// Stands in for the desktop's notification service and records what it is sent.
class FakeNotificationService : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    QList<Notification> received;

public slots:
    uint Notify(const QString& appName, uint replacesId, const QString& appIcon, const QString& summary,
                const QString& body, const QStringList& actions, const QVariantMap& hints, int expireTimeout) {
        Q_UNUSED(replacesId)
        Q_UNUSED(appIcon)
        Q_UNUSED(actions)
        Q_UNUSED(expireTimeout)
        received.append({appName, summary, body, hints});
        return uint(received.size());
    }
};

QString screenshot(const QString& name) {
    QDir().mkpath(QStringLiteral(KST_SCREENSHOT_DIR));
    return QStringLiteral(KST_SCREENSHOT_DIR "/") + name;
}

}  // namespace

class NotificationsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QVERIFY2(!bus_.address().isEmpty(), "dbus-daemon did not start (scripts/setup installs it)");
        QDBusConnection service = bus_.connect(QStringLiteral("fake-notifications"));
        QVERIFY(service.isConnected());
        QVERIFY(service.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &fake_,
                                       QDBusConnection::ExportAllSlots));
        QVERIFY(bus_.connect(QStringLiteral("kestrune")).isConnected());
    }

    void titleShowsThePanelAndItsEndIsAnnouncedOnlyFromTheBackground() {
        QDBusConnection service(QStringLiteral("fake-notifications"));
        ModelFixture fixture;
        HarluneKestruneApp app(fixture.makeCore(), fixture.makeClient(), fixture.makeSettings());
        LauncherModel& model = app.model();
        MainWindow& window = app.window();
        window.notifications().setConnectionName(QStringLiteral("kestrune"));
        app.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QCOMPARE(window.windowTitle(), QStringLiteral("Kestrune"));

        // In front: the title follows the panel, and its end (closed from
        // the window) is not announced.
        QVERIFY(service.registerService(serviceName));
        fixture.holdWindow();
        app.openFiles({fixture.panel(QStringLiteral("valid.exe"))});
        QTRY_VERIFY_WITH_TIMEOUT(model.trustPrompt(), 20000);
        detach(model.confirmTrustAndOpen(*model.trustPrompt()));
        QTRY_COMPARE(window.windowTitle(), QStringLiteral("Kestrune \u2014 valid.exe starting"));
        fixture.showWindow();
        QTRY_COMPARE(window.windowTitle(), QStringLiteral("Kestrune \u2014 valid.exe running"));
        // The title as the window manager draws it.
        window.screen()->grabWindow(0).save(screenshot(QStringLiteral("window-title-running.png")));
        QVERIFY(QTest::qWaitForWindowActive(&window));
        window.content()->closeActivePanelAction()->trigger();
        fixture.endLaunch();
        QTRY_COMPARE(model.activityDetail(), activity_text::closed);
        QCOMPARE(window.windowTitle(), QStringLiteral("Kestrune"));

        // No notification service on the bus: nothing is sent and nothing waits.
        QVERIFY(service.unregisterService(serviceName));
        QWidget elsewhere;
        elsewhere.setWindowTitle(QStringLiteral("Another application"));
        elsewhere.resize(400, 300);
        runInBackground(fixture, app, elsewhere);

        // With the service: the end is announced by name and how it ended.
        // Messages on one connection arrive in order, so an announcement of
        // either earlier end would have come first.
        QVERIFY(service.registerService(serviceName));
        runInBackground(fixture, app, elsewhere);
        QTRY_VERIFY_WITH_TIMEOUT(!fake_.received.isEmpty(), 20000);
        QCOMPARE(fake_.received.size(), 1);
        const Notification& announced = fake_.received.first();
        QCOMPARE(announced.appName, QStringLiteral("Kestrune"));
        QCOMPARE(announced.summary, QStringLiteral("The panel \u201cvalid.exe\u201d has ended"));
        QCOMPARE(announced.body, activity_text::exited);
        QCOMPARE(announced.hints.value(QStringLiteral("desktop-entry")).toString(),
                 QStringLiteral("com.harlune.kestrune"));
        QCOMPARE(announced.hints.value(QStringLiteral("urgency")).value<uchar>(), uchar(1));

        // A panel that cannot run is announced as urgent, with the reason.
        fixture.failPrepare();
        elsewhere.show();
        elsewhere.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&elsewhere));
        detach(model.open(fixture.panel(QStringLiteral("valid.exe"))));
        QTRY_COMPARE_WITH_TIMEOUT(fake_.received.size(), 2, 20000);
        const Notification& failed = fake_.received.last();
        QCOMPARE(failed.summary, QStringLiteral("The panel \u201cvalid.exe\u201d could not run"));
        QCOMPARE(failed.body, QStringLiteral("The private prefix is not safe to use."));
        QCOMPARE(failed.hints.value(QStringLiteral("urgency")).value<uchar>(), uchar(2));
        QCOMPARE(model.activity(), LauncherActivity::failed);
        QVERIFY(service.unregisterService(serviceName));
        waitUntilQuiet(model);
    }

private:
    // Runs the trusted sample panel to its end while another window is active.
    void runInBackground(ModelFixture& fixture, HarluneKestruneApp& app, QWidget& elsewhere) {
        app.openFiles({fixture.panel(QStringLiteral("valid.exe"))});
        QTRY_COMPARE_WITH_TIMEOUT(app.model().activity(), LauncherActivity::running, 20000);
        elsewhere.show();
        elsewhere.raise();
        elsewhere.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&elsewhere));
        QVERIFY(!app.window().isActiveWindow());
        fixture.endLaunch();
        QTRY_COMPARE(app.model().activity(), LauncherActivity::exited);
        app.window().activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&app.window()));
    }

    PrivateSessionBus bus_;
    FakeNotificationService fake_;
};

QTEST_MAIN(NotificationsTest)
#include "notifications_xvfb.moc"
