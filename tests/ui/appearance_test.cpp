// The window follows the desktop's light or dark preference as the desktop
// portal publishes it (org.freedesktop.appearance color-scheme), also when
// it changes while the window is open, and every text stays readable. A
// stand-in portal on a private session bus answers; without one the window
// keeps its own palette.

#include <QtTest>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>

#include "content_view.hpp"
#include "harlune_kestrune_app.hpp"
#include "private_session_bus.hpp"
#include "ui_fixture.hpp"
#include "view_style.hpp"

namespace {

// Stands in for the desktop portal's settings.
class FakePortalSettings : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")

public:
    uint colorScheme = 1;

public slots:
    // As xdg-desktop-portal answers "Read": the value in a variant in a variant.
    QDBusVariant Read(const QString& group, const QString& key) {
        if (group != QStringLiteral("org.freedesktop.appearance") || key != QStringLiteral("color-scheme")) return {};
        return QDBusVariant(QVariant::fromValue(QDBusVariant(colorScheme)));
    }
};

// The secondary texts of the window that cannot be read at 4.5:1 on its background.
QStringList unreadableSecondaryTexts(const QWidget& window) {
    QStringList unreadable;
    for (const QLabel* label : window.findChildren<QLabel*>()) {
        if (label->foregroundRole() != QPalette::PlaceholderText || label->text().isEmpty()) continue;
        const double ratio =
            contrastRatio(label->palette().color(QPalette::PlaceholderText), label->palette().color(QPalette::Window));
        if (ratio < 4.5) unreadable.append(QStringLiteral("%1 (%2:1)").arg(label->text()).arg(ratio, 0, 'f', 1));
    }
    return unreadable;
}

bool isDark(const QWidget& window) { return window.palette().color(QPalette::Window).lightnessF() < 0.5; }

}  // namespace

class AppearanceTest : public QObject {
    Q_OBJECT

private slots:
    void followsTheDesktopsPreference() {
        PrivateSessionBus bus;
        QVERIFY2(!bus.address().isEmpty(), "dbus-daemon did not start (scripts/setup installs it)");
        QDBusConnection portal = bus.connect(QStringLiteral("fake-portal"));
        FakePortalSettings settings;
        QVERIFY(portal.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), &settings,
                                      QDBusConnection::ExportAllSlots));
        QVERIFY(bus.connect(QStringLiteral("kestrune")).isConnected());

        ModelFixture fixture;
        HarluneKestruneApp app(fixture.makeCore(), fixture.makeClient(), fixture.makeSettings());
        MainWindow& window = app.window();
        app.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(!isDark(window));
        QSignalSpy read(&app.appearance(), &DesktopAppearance::preferenceRead);

        // No portal on the bus: the window keeps its palette.
        app.appearance().follow(QStringLiteral("kestrune"));
        QTRY_COMPARE(read.size(), 1);
        QCOMPARE(read.takeFirst(), (QVariantList{false, false}));
        QVERIFY(!isDark(window));

        // The desktop prefers dark.
        QVERIFY(portal.registerService(QStringLiteral("org.freedesktop.portal.Desktop")));
        app.appearance().follow(QStringLiteral("kestrune"));
        QTRY_COMPARE(read.size(), 1);
        QCOMPARE(read.takeFirst(), (QVariantList{true, true}));
        QTRY_VERIFY(isDark(window));
        QVERIFY2(unreadableSecondaryTexts(window).isEmpty(), qPrintable(unreadableSecondaryTexts(window).join('|')));
        QVERIFY(contrastRatio(window.palette().color(QPalette::WindowText), window.palette().color(QPalette::Window)) >=
                7);
        window.grab().save(QStringLiteral(KST_SCREENSHOT_DIR "/window-dark.png"));

        // The user switches the desktop back while the window is open.
        QDBusMessage changed = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/portal/desktop"),
                                                          QStringLiteral("org.freedesktop.portal.Settings"),
                                                          QStringLiteral("SettingChanged"));
        changed << QStringLiteral("org.freedesktop.appearance") << QStringLiteral("color-scheme")
                << QVariant::fromValue(QDBusVariant(uint(0)));
        QVERIFY(portal.send(changed));
        QTRY_COMPARE(read.size(), 1);
        QCOMPARE(read.takeFirst(), (QVariantList{true, false}));
        // The palette follows the reading, not within it.
        QTRY_VERIFY(!isDark(window));
        QVERIFY2(unreadableSecondaryTexts(window).isEmpty(), qPrintable(unreadableSecondaryTexts(window).join('|')));
        waitUntilQuiet(app.model());
    }
};

QTEST_MAIN(AppearanceTest)
#include "appearance_test.moc"
