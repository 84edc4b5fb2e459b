// "Open Panel…" and the diagnostics' "Save…" show the desktop's own file
// chooser where the desktop portal offers one, and our own dialog where it
// does not or its chooser fails. Run on a virtual X display with a window
// manager against a stand-in portal on a private session bus this test
// starts; the stand-in records what it was asked and answers as the test says.

#include <QtTest>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QFileDialog>
#include <QPlainTextEdit>
#include <QScopeGuard>
#include <QSemaphore>
#include <QThread>

#include <memory>
#include <optional>

#include "content_view.hpp"
#include "harlune_kestrune_app.hpp"
#include "portal_file_chooser.hpp"
#include "private_session_bus.hpp"
#include "supporting_views.hpp"
#include "ui_fixture.hpp"

namespace {

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString portalConnection = QStringLiteral("fake-portal");
// The application's connection to the bus; whether a portal answers is
// decided once per connection, so a case without one asks on another.
const QString appConnection = QStringLiteral("kestrune");
const QString appConnectionWithoutPortal = QStringLiteral("kestrune-without-portal");
const QString appConnectionWithSilentPortal = QStringLiteral("kestrune-with-silent-portal");
const QString silentConnection = QStringLiteral("silent-portal");

// Rows of the table whose portal does something other than send an answer.
constexpr uint answeredAtOnce = 100;  // answers "cancelled" before its call returns
constexpr uint leavesTheBus = 101;    // gives up its name instead of answering

// What owns the portal's name on the bus.
enum class BusPortal { answering, none, silent };

// A thread without an event loop: calls to an object living in it are never taken.
class SilentThread : public QThread {
public:
    QSemaphore gate;

protected:
    void run() override { gate.acquire(); }
};

// The request object of one call, which the caller may close.
class FakeRequest : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Request")

public:
    bool closed = false;

public slots:
    void Close() { closed = true; }
};

struct ChooserCall {
    QString method;
    QString parentWindow;
    QString title;
    QVariantMap options;
    QString requestPath;
    std::shared_ptr<FakeRequest> request;
};

// Stands in for the desktop portal's file chooser: records each call and
// answers only when the test says.
class FakeFileChooser : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.FileChooser")
    Q_PROPERTY(uint version READ version)

public:
    QList<ChooserCall> calls;
    // When set, each call is answered with this response before the call
    // itself returns, as a quick portal may.
    std::optional<uint> answerAtOnce;

    uint version() const { return 3; }

    // The portal's Response to the latest call, from its request object.
    void answer(uint response, const QStringList& uris) {
        QDBusMessage signal = QDBusMessage::createSignal(
            calls.last().requestPath, QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Response"));
        signal << response << QVariantMap{{QStringLiteral("uris"), uris}};
        QDBusConnection(portalConnection).send(signal);
    }

public slots:
    QDBusObjectPath OpenFile(const QString& parentWindow, const QString& title, const QVariantMap& options,
                             const QDBusMessage& message) {
        return record(QStringLiteral("OpenFile"), parentWindow, title, options, message);
    }
    QDBusObjectPath SaveFile(const QString& parentWindow, const QString& title, const QVariantMap& options,
                             const QDBusMessage& message) {
        return record(QStringLiteral("SaveFile"), parentWindow, title, options, message);
    }

private:
    // The request object's path, as the portal documents it: the caller's
    // unique name without the colon, dots as underscores, then the token.
    QDBusObjectPath record(const QString& method, const QString& parentWindow, const QString& title,
                           const QVariantMap& options, const QDBusMessage& message) {
        QString sender = message.service().mid(1);
        sender.replace(QLatin1Char('.'), QLatin1Char('_'));
        const QString path = portalPath + QStringLiteral("/request/") + sender + QLatin1Char('/') +
                             options.value(QStringLiteral("handle_token")).toString();
        auto request = std::make_shared<FakeRequest>();
        QDBusConnection(portalConnection).registerObject(path, request.get(), QDBusConnection::ExportAllSlots);
        calls.append({method, parentWindow, title, options, path, request});
        if (answerAtOnce) answer(*answerAtOnce, {});
        return QDBusObjectPath(path);
    }
};

QString x11Parent(const QWidget& window) { return QStringLiteral("x11:") + QString::number(window.winId(), 16); }

QByteArray folderBytes(const QString& folder) { return QFile::encodeName(folder) + '\0'; }

QFileDialog* visibleFileDialog() {
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (auto* dialog = qobject_cast<QFileDialog*>(window); dialog && dialog->isVisible()) return dialog;
    }
    return nullptr;
}

}  // namespace

Q_DECLARE_METATYPE(BusPortal)

class FileChooserPortalTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QVERIFY2(!bus_.address().isEmpty(), "dbus-daemon did not start (scripts/setup installs it)");
        QDBusConnection portal = bus_.connect(portalConnection);
        QVERIFY(portal.isConnected());
        QVERIFY(portal.registerObject(portalPath, &fake_,
                                      QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties));
        QVERIFY(portal.registerService(portalService));
        QVERIFY(bus_.connect(appConnection).isConnected());
        QVERIFY(bus_.connect(appConnectionWithoutPortal).isConnected());
        QVERIFY(bus_.connect(appConnectionWithSilentPortal).isConnected());
        QVERIFY(bus_.connect(silentConnection).isConnected());
    }

    void init() { fake_.calls.clear(); }

    // The chooser is asked for the main window, with the button's label, a
    // filter for panels and the folder last used; its choice is inspected.
    void openPanelAsksTheDesktopsChooser() {
        ModelFixture fixture;
        rememberFolder(fixture, fixture.panelsDirectory());
        auto app = startApp(fixture, appConnection);
        QVERIFY(app);
        QTest::keyClick(&app->window(), Qt::Key_O, Qt::ControlModifier);
        QTRY_COMPARE_WITH_TIMEOUT(fake_.calls.size(), 1, 20000);

        const ChooserCall& call = fake_.calls.first();
        QCOMPARE(call.method, QStringLiteral("OpenFile"));
        QCOMPARE(call.parentWindow, x11Parent(app->window()));
        QCOMPARE(call.title, QStringLiteral("Open an RTI Virtual Panel"));
        QCOMPARE(call.options.value(QStringLiteral("accept_label")).toString(), QStringLiteral("Inspect Panel"));
        QCOMPARE(call.options.value(QStringLiteral("modal")).toBool(), true);
        QCOMPARE(call.options.value(QStringLiteral("current_folder")).toByteArray(),
                 folderBytes(fixture.panelsDirectory()));
        const auto filters = qdbus_cast<QList<PortalFilter>>(call.options.value(QStringLiteral("filters")));
        QCOMPARE(filters.size(), 1);
        QCOMPARE(filters.first().name, QStringLiteral("RTI Virtual Panel"));
        QStringList globs;
        for (const PortalFilterRule& rule : filters.first().rules) {
            QCOMPARE(rule.type, 0u);
            globs.append(rule.pattern);
        }
        QCOMPARE(globs, (QStringList{QStringLiteral("*.exe"), QStringLiteral("*.EXE")}));
        // While the desktop's chooser is open the window takes no input, and
        // our own dialog is not shown beside it.
        QVERIFY(QApplication::activeModalWidget());
        QVERIFY(!visibleFileDialog());

        const QUrl panel = fixture.panel(QStringLiteral("valid.exe"));
        fake_.answer(0, {panel.toString()});
        ContentView& view = *app->window().content();
        QTRY_VERIFY_WITH_TIMEOUT(view.trustPanelView(), 20000);
        QCOMPARE(view.trustPanelView()->candidate().filePath(), panel.toLocalFile());
        QCOMPARE(fake_.calls.size(), 1);
        visibleButtonNamed(*view.trustPanelView(), QStringLiteral("Cancel without trusting or opening the panel"))
            ->click();
        QTRY_VERIFY(!view.trustPanelView());
        waitUntilQuiet(app->model());
    }

    void answersThatOpenNothing_data() {
        QTest::addColumn<BusPortal>("portal");
        QTest::addColumn<uint>("response");
        QTest::addColumn<QStringList>("uris");
        QTest::addColumn<bool>("ownDialog");
        QTest::newRow("cancelled") << BusPortal::answering << 1u << QStringList() << false;
        QTest::newRow("not a local file")
            << BusPortal::answering << 0u << QStringList{QStringLiteral("https://example.com/panel.exe")} << false;
        // The portal could not show its chooser: our own dialog asks instead.
        QTest::newRow("chooser failed") << BusPortal::answering << 2u << QStringList() << true;
        // The answer is listened for before the call, so one sent before the
        // call returns is not missed.
        QTest::newRow("cancelled before the call returns")
            << BusPortal::answering << answeredAtOnce << QStringList() << false;
        QTest::newRow("portal leaves the bus") << BusPortal::answering << leavesTheBus << QStringList() << true;
        QTest::newRow("no portal on the bus") << BusPortal::none << 0u << QStringList() << true;
        QTest::newRow("portal that never answers") << BusPortal::silent << 0u << QStringList() << true;
    }

    void answersThatOpenNothing() {
        QFETCH(BusPortal, portal);
        QFETCH(uint, response);
        QFETCH(QStringList, uris);
        QFETCH(bool, ownDialog);
        // Whether a portal answers is decided once per connection: each
        // kind of bus is asked on a connection of its own.
        QString connection = appConnection;
        QDBusConnection fakePortal(portalConnection);
        SilentThread silentThread;
        FakeFileChooser silentPortal;
        const auto restore = qScopeGuard([&] {
            fake_.answerAtOnce.reset();
            if (portal == BusPortal::answering && response != leavesTheBus) return;
            if (portal == BusPortal::silent) {
                QDBusConnection(silentConnection).unregisterService(portalService);
                QDBusConnection(silentConnection).unregisterObject(portalPath);
                silentThread.gate.release();
                silentThread.wait();
            }
            fakePortal.registerService(portalService);
        });
        if (portal != BusPortal::answering) {
            QVERIFY(fakePortal.unregisterService(portalService));
            connection = portal == BusPortal::none ? appConnectionWithoutPortal : appConnectionWithSilentPortal;
        }
        if (portal == BusPortal::silent) {
            // Its object lives in a thread that never takes a call.
            silentPortal.moveToThread(&silentThread);
            silentThread.start();
            QDBusConnection silent(silentConnection);
            QVERIFY(silent.registerObject(portalPath, &silentPortal,
                                          QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties));
            QVERIFY(silent.registerService(portalService));
        }

        ModelFixture fixture;
        rememberFolder(fixture, fixture.panelsDirectory());
        auto app = startApp(fixture, connection);
        QVERIFY(app);
        if (response == answeredAtOnce) fake_.answerAtOnce = 1;
        QTest::keyClick(&app->window(), Qt::Key_O, Qt::ControlModifier);
        // While the bus is asked the window takes no input either.
        QVERIFY(QApplication::activeModalWidget());
        QVERIFY(!visibleFileDialog());
        if (portal == BusPortal::answering) {
            QTRY_COMPARE_WITH_TIMEOUT(fake_.calls.size(), 1, 20000);
            if (response == leavesTheBus) {
                QVERIFY(fakePortal.unregisterService(portalService));
            } else if (response != answeredAtOnce) {
                fake_.answer(response, uris);
            }
        }
        if (ownDialog) {
            QTRY_VERIFY_WITH_TIMEOUT(visibleFileDialog(), 20000);
            QFileDialog* dialog = visibleFileDialog();
            QCOMPARE(QApplication::activeModalWidget(), dialog);
            QCOMPARE(QDir(dialog->directory()).canonicalPath(), QDir(fixture.panelsDirectory()).canonicalPath());
            dialog->reject();
        } else {
            // The request has ended once the window takes input again.
            QTRY_VERIFY_WITH_TIMEOUT(!QApplication::activeModalWidget(), 20000);
            QCoreApplication::processEvents();
            QVERIFY(!visibleFileDialog());
        }
        QVERIFY(!app->window().content()->trustPanelView());
        QCOMPARE(fake_.calls.size(), portal == BusPortal::answering ? 1 : 0);
        QVERIFY(silentPortal.calls.isEmpty());
        waitUntilQuiet(app->model());
    }

    // The window going away while the chooser is open closes the request.
    void closingTheWindowClosesTheChooser() {
        ModelFixture fixture;
        auto app = startApp(fixture, appConnection);
        QVERIFY(app);
        QTest::keyClick(&app->window(), Qt::Key_O, Qt::ControlModifier);
        QTRY_COMPARE_WITH_TIMEOUT(fake_.calls.size(), 1, 20000);
        waitUntilQuiet(app->model());
        app.reset();
        QTRY_VERIFY_WITH_TIMEOUT(fake_.calls.first().request->closed, 20000);
    }

    // "Save…" asks the chooser with the suggested name and folder and writes
    // the summary where it answers.
    void diagnosticsSaveThroughTheDesktopsChooser() {
        ModelFixture fixture;
        auto app = startApp(fixture, appConnection);
        QVERIFY(app);
        ContentView& view = *app->window().content();
        view.diagnosticsAction()->trigger();
        QTRY_VERIFY(view.diagnosticsView());
        DiagnosticsView& sheet = *view.diagnosticsView();
        auto* summary = sheet.findChild<QPlainTextEdit*>();
        QTRY_VERIFY_WITH_TIMEOUT(summary->toPlainText().contains(QStringLiteral("Active panel: none")), 20000);
        QPushButton* save = visibleButtonNamed(sheet, QStringLiteral("Save the redacted diagnostic summary to a file"));
        QVERIFY(save);
        QTest::mouseClick(save, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(fake_.calls.size(), 1, 20000);

        const ChooserCall& call = fake_.calls.first();
        QCOMPARE(call.method, QStringLiteral("SaveFile"));
        QCOMPARE(call.parentWindow, x11Parent(app->window()));
        QCOMPARE(call.title, QStringLiteral("Save Diagnostics"));
        QCOMPARE(call.options.value(QStringLiteral("accept_label")).toString(), QStringLiteral("Save"));
        QCOMPARE(call.options.value(QStringLiteral("current_name")).toString(),
                 QStringLiteral("kestrune-diagnostics.txt"));
        QCOMPARE(call.options.value(QStringLiteral("current_folder")).toByteArray(),
                 folderBytes(QDir::cleanPath(QDir::homePath())));
        QVERIFY(!visibleFileDialog());

        const QString target = fixture.homePath() + QStringLiteral("/saved-diagnostics.txt");
        fake_.answer(0, {QUrl::fromLocalFile(target).toString()});
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(target), 20000);
        QFile saved(target);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(saved.readAll()), summary->toPlainText() + QLatin1Char('\n'));
        sheet.reject();
        QTRY_VERIFY(!view.diagnosticsView());
        waitUntilQuiet(app->model());
    }

private:
    static void rememberFolder(const ModelFixture& fixture, const QString& folder) {
        QSettings settings(fixture.settingsPath(), QSettings::IniFormat);
        settings.setValue(LauncherModel::lastPanelFolderKey, folder);
    }

    // The application on the given connection, shown, active and ready to open.
    static std::unique_ptr<HarluneKestruneApp> startApp(ModelFixture& fixture, const QString& connection) {
        auto app =
            std::make_unique<HarluneKestruneApp>(fixture.makeCore(), fixture.makeClient(), fixture.makeSettings());
        app->platformServices().setBusConnectionName(connection);
        app->show();
        if (!QTest::qWaitForWindowActive(&app->window())) return nullptr;
        if (!QTest::qWaitFor([&] { return app->model().runtimeReadiness() == RuntimeReadiness::ready; }, 20000)) {
            return nullptr;
        }
        return app;
    }

    static QPushButton* visibleButtonNamed(const QWidget& root, const QString& accessibleName) {
        QPushButton* button = buttonNamed(root, accessibleName);
        return button && button->isVisible() ? button : nullptr;
    }

    PrivateSessionBus bus_;
    FakeFileChooser fake_;
};

QTEST_MAIN(FileChooserPortalTest)
#include "file_chooser_portal_xvfb.moc"
