// The application on a real X display (Xvfb) with a window manager (openbox),
// with the real launcher service and the fake Wine runtime laid out as in the
// bundle. Every way a panel reaches the model goes through the real widgets:
// the file dialog (a path typed and accepted), a drop, a command-line file on
// a fresh profile, the first-use sheet's "Quit" (the program ends) and
// "Continue", and a panel left running by an earlier start. Screenshots of
// each state are saved for review under the build folder; every state, and
// what both programs print for --help, is also checked for words that do not
// belong on Linux. With KST_E2E_RUNTIME=real the runtime is Debian's real
// Wine (the tree the tests share): the main flow runs with the panel's own
// window appearing and coming forward on "Return to Panel", screenshots are
// named "real-wine-…", and the cases that only differ in the window are left
// to the simulator run.

#include <QtTest>

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QClipboard>
#include <QDeadlineTimer>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTimer>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include <xcb/xcb.h>

#include "content_view.hpp"
#include "fake_runtime.hpp"
#include "harlune_kestrune_app.hpp"
#include "kst/contract/state_layout.hpp"
#include "kst/identity_policy.hpp"
#include "kst/prefix_copy.hpp"
#include "real_wine_panel.hpp"
#include "supporting_views.hpp"
#include "test_support.hpp"
#include "ui_fixture.hpp"
#include "view_style.hpp"
#include "virtual_display.hpp"

namespace {

// Only a shown button: a sheet may hold hidden ones of the same name.
QPushButton* visibleButtonNamed(const QWidget& root, const QString& accessibleName) {
    for (QPushButton* button : root.findChildren<QPushButton*>()) {
        if (button->accessibleName() == accessibleName && button->isVisible()) return button;
    }
    return nullptr;
}

// Everything a user can read in a window: its title, labels, buttons, tips,
// text fields, menus and what assistive technology speaks.
QStringList readableTexts(const QWidget& window) {
    QStringList texts{window.windowTitle(), window.toolTip(), window.accessibleName()};
    for (const QWidget* widget : window.findChildren<QWidget*>()) {
        texts << widget->toolTip() << widget->accessibleName() << widget->accessibleDescription()
              << widget->windowTitle();
        if (const auto* label = qobject_cast<const QLabel*>(widget)) texts << label->text();
        if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) texts << button->text();
        if (const auto* edit = qobject_cast<const QPlainTextEdit*>(widget)) texts << edit->toPlainText();
        for (const QAction* action : widget->actions()) texts << action->text() << action->toolTip();
    }
    return texts;
}

// The Linux build names Linux, the file manager, the download origin and the
// state folder, never another system's. `where` names the texts' source.
void checkLinuxWords(const QString& where, const QStringList& texts) {
    static const QRegularExpression foreign(
        QStringLiteral("\\b(Mac|macOS|Finder|Application Support|[Qq]uarantine)\\b"));
    for (const QString& text : texts) {
        QVERIFY2(!foreign.match(text).hasMatch(), qPrintable(where + QStringLiteral(": ") + text));
    }
}

// Every window on the screen.
void checkLinuxWords() {
    for (const QWidget* window : QApplication::topLevelWidgets()) {
        if (window->isVisible()) checkLinuxWords(window->windowTitle(), readableTexts(*window));
    }
}

bool realWine() { return qgetenv("KST_E2E_RUNTIME") == "real"; }

QString screenshotPath(const QString& name) {
    const QDir directory(QStringLiteral(KST_SCREENSHOT_DIR));
    QDir().mkpath(directory.path());
    return directory.filePath(realWine() ? QStringLiteral("real-wine-") + name : name);
}

// Below the folder the stray-process check watches, so no Wine process of
// this run can outlive it unnoticed.
QString sessionTemplate() {
    QDir().mkpath(QStringLiteral(KST_FAKE_WINE_SESSIONS_DIR));
    return QStringLiteral(KST_FAKE_WINE_SESSIONS_DIR "/end-to-end-XXXXXX");
}

// Cases whose runtime makes no difference run with the simulator only.
#define SIMULATOR_ONLY() \
    if (realWine()) QSKIP("the same with the simulator; the real-Wine run covers the main flow")

void save(QWidget& widget, const QString& name) {
    QCoreApplication::processEvents();
    widget.grab().save(screenshotPath(name));
    checkLinuxWords();
}

// Whether the window manager has framed a window and Qt knows the frame
// (openbox decorates every window these tests show).
// Whether the window manager has framed the window: it has said how wide the
// frame is (_NET_FRAME_EXTENTS) and put the window into it. Qt learns the
// same from that property, but now and then keeps the margins it read before.
bool frameExtentsSet(const QWidget& window) {
    xcb_connection_t* connection = qApp->nativeInterface<QNativeInterface::QX11Application>()->connection();
    static const xcb_atom_t extents = [connection] {
        const QByteArray name("_NET_FRAME_EXTENTS");
        std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
            xcb_intern_atom_reply(connection,
                                  xcb_intern_atom(connection, 0, static_cast<uint16_t>(name.size()), name.constData()),
                                  nullptr),
            &std::free);
        return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    }();
    const auto id = static_cast<xcb_window_t>(window.winId());
    std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
        xcb_get_property_reply(connection, xcb_get_property(connection, 0, id, extents, XCB_ATOM_CARDINAL, 0, 4),
                               nullptr),
        &std::free);
    if (!reply || xcb_get_property_value_length(reply.get()) != 16) return false;
    // Set on request even before the window shows; framed means reparented.
    std::unique_ptr<xcb_query_tree_reply_t, decltype(&std::free)> tree(
        xcb_query_tree_reply(connection, xcb_query_tree(connection, id), nullptr), &std::free);
    return tree && tree->parent != tree->root;
}

bool framed(const QWidget& window) { return window.frameGeometry() != window.geometry() || frameExtentsSet(window); }

// Waits until the window manager has framed and placed the window; false
// (with what was seen) when it has not done so within a generous deadline.
bool waitUntilFramed(const QWidget& window) {
    if (QTest::qWaitFor([&] { return framed(window); }, 30000)) return true;
    qWarning("%s: not framed after 30 s (geometry %dx%d%+d%+d)", qPrintable(window.windowTitle()),
             window.geometry().width(), window.geometry().height(), window.geometry().x(), window.geometry().y());
    return false;
}

// The whole screen with the window manager's frames: shows where windows sit.
void saveScreen(const QString& name) {
    for (const QWidget* window : QApplication::topLevelWidgets()) {
        if (window->isVisible()) waitUntilFramed(*window);
    }
    QGuiApplication::primaryScreen()->grabWindow(0).save(screenshotPath(name));
    checkLinuxWords();
}

// Runs an X tool (xdotool, xprop) to its end; its output without the last line feed.
QString runTool(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
    }
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// Waits for a top-level window with this exact title and returns its id.
// xdotool gives up at the first X error, and a window that closes while it
// walks the tree (a test before this one ending its own windows) raises one,
// so a search that ends without an answer is asked again until the deadline.
QString waitForWindowNamed(const QString& title) {
    const QStringList arguments{QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--onlyvisible"),
                                QStringLiteral("--name"),
                                QLatin1Char('^') + QRegularExpression::escape(title) + QLatin1Char('$')};
    QDeadlineTimer deadline(60000);
    QString lastError;
    while (!deadline.hasExpired()) {
        QProcess search;
        search.start(QStringLiteral("xdotool"), arguments);
        if (!search.waitForFinished(int(std::max<qint64>(deadline.remainingTime(), 1)))) {
            search.kill();
            search.waitForFinished();
            break;
        }
        const QString found = QString::fromUtf8(search.readAllStandardOutput()).trimmed();
        if (!found.isEmpty()) return found.section(QLatin1Char('\n'), 0, 0);
        lastError = QString::fromUtf8(search.readAllStandardError()).trimmed();
    }
    qWarning("no visible window named \"%s\" within 60 s; xdotool last said: %s", qPrintable(title),
             qPrintable(lastError));
    return {};
}

QString activeWindow() { return runTool(QStringLiteral("xdotool"), {QStringLiteral("getactivewindow")}); }

QRect frameOnScreen(const QWidget& widget) { return QRect(widget.mapToGlobal(QPoint(0, 0)), widget.size()); }

// What a user cannot read in full in `window`: a label or button narrower or
// lower than its text needs, or a part of it outside the window, or the
// window itself reaching past the screen's free area.
QStringList cutOff(const QWidget& window) {
    QStringList problems;
    const QRect room = window.screen()->availableGeometry();
    if (!room.contains(window.frameGeometry())) {
        problems << QStringLiteral("%1 (%2x%3) does not fit the screen's %4x%5")
                        .arg(window.windowTitle())
                        .arg(window.frameGeometry().width())
                        .arg(window.frameGeometry().height())
                        .arg(room.width())
                        .arg(room.height());
    }
    for (const QWidget* widget : window.findChildren<QWidget*>()) {
        if (!widget->isVisibleTo(&window) || widget->window() != &window) continue;
        const auto* label = qobject_cast<const QLabel*>(widget);
        const auto* button = qobject_cast<const QAbstractButton*>(widget);
        if (!label && !button) continue;
        const QString text = label ? label->text() : button->text();
        if (text.isEmpty()) continue;
        // Text in a scrolling area fits when it fits the area's content and
        // that content needs no sideways scrolling; the window shows the rest.
        const QWidget* frame = &window;
        for (const QWidget* parent = widget->parentWidget(); parent && parent != &window;
             parent = parent->parentWidget()) {
            if (const auto* scroll = qobject_cast<const QScrollArea*>(parent); scroll && scroll->widget()) {
                frame = scroll->widget();
                const QString sideways = window.windowTitle() + QStringLiteral(": scrolls sideways");
                if (frame->width() > scroll->viewport()->width() && !problems.contains(sideways)) problems << sideways;
                break;
            }
        }
        const QRect shown(widget->mapTo(frame, QPoint(0, 0)), widget->size());
        bool fits = frame->rect().contains(shown);
        if (label && label->wordWrap()) {
            fits = fits && widget->height() >= label->heightForWidth(widget->width());
        } else {
            fits = fits && widget->width() >= widget->minimumSizeHint().width() &&
                   widget->height() >= widget->minimumSizeHint().height();
        }
        if (!fits) problems << window.windowTitle() + QStringLiteral(": ") + text;
    }
    return problems;
}

}  // namespace

class EndToEndTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
        QVERIFY(root_.isValid());
        // A window manager places and activates windows as on a desktop.
        QVERIFY2(
            !runTool(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")})
                 .contains(QStringLiteral("not found")),
            "no window manager runs on this display");

        hostRuns32Bit_ = !realWine() || kst::test::host_runs_32bit(kst::test::real_wine_runtime());
        // Real Wine runs the sample panel, or its 64-bit twin with the test
        // build of the service where this host cannot run 32-bit programs.
        // The application inspects in its own process: there, as in the test
        // service, the twin is accepted.
        if (realWine()) {
            sampleName_ = QString::fromStdString(kst::test::real_wine_panel().panel.filename().string());
            if (kst::test::real_wine_panel().twin) kst::accept_x64_test_panels();
        }
        bundle_ = root_.filePath(QStringLiteral("Kestrune")).toStdString();
        try {
            makeBundle(bundle_, realWine(), realWine() ? kst::test::real_wine_panel().service : KSTCTL_EXECUTABLE);
        } catch (const std::exception& failure) {
            QFAIL(failure.what());
        }
    }

    // Fresh profile: the first-use sheet opens over the main window; accept
    // it, drop a panel (highlighted while over the window, taken as a copy),
    // confirm trust, see it running, return to it, close it, see "Ready".
    void openTrustRunAndClose() {
        const QString home = freshHome(QStringLiteral("drop"));
        const QString panel = copyPanel(sampleName_, home);
        QVERIFY(!panel.isEmpty());
        const QString panelStarted = simulatorControl(home, QStringLiteral("panel.started"));
        // The simulator's panel shows a window, as a real one does.
        kst::test::write_file(simulatorControl(home, QStringLiteral("panel.mode")).toStdString(), "window\n");
        auto app = makeApp(home);
        MainWindow& window = app->window();
        ContentView& view = *window.content();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        // First use, centred over the main window, not in a corner of the screen.
        QTRY_VERIFY(view.firstUseView());
        QVERIFY(QTest::qWaitForWindowExposed(view.firstUseView()));
        const int patience = EndToEndTest::patience();
        QTRY_COMPARE_WITH_TIMEOUT(app->model().runtimeReadiness(), RuntimeReadiness::ready, patience);
        QTRY_VERIFY(frameOnScreen(window).contains(frameOnScreen(*view.firstUseView()).center()));
        QVERIFY(qAbs(frameOnScreen(window).center().x() - frameOnScreen(*view.firstUseView()).center().x()) < 40);
        save(*view.firstUseView(), QStringLiteral("01-first-use.png"));
        saveScreen(QStringLiteral("01-first-use-over-window.png"));
        visibleButtonNamed(*view.firstUseView(), QStringLiteral("Continue to Kestrune"))->click();
        QTRY_VERIFY(!view.firstUseView());
        save(window, QStringLiteral("02-main-window-ready.png"));

        // Drag the panel over the window: the drop area lights up; the drop is a copy.
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(panel)});
        const QPoint centre = view.rect().center();
        QDragEnterEvent enter(centre, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&view, &enter);
        QVERIFY(enter.isAccepted());
        QCOMPARE(enter.dropAction(), Qt::CopyAction);
        QVERIFY(view.dropArea()->highlighted());
        save(window, QStringLiteral("02-drop-highlight.png"));
        QDropEvent dropped(QPointF(centre), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&view, &dropped);
        QVERIFY(dropped.isAccepted());
        QCOMPARE(dropped.dropAction(), Qt::CopyAction);
        QVERIFY(!view.dropArea()->highlighted());
        QVERIFY(QFile::exists(panel));

        // Trust.
        QTRY_VERIFY_WITH_TIMEOUT(view.trustPanelView(), patience);
        QVERIFY(QTest::qWaitForWindowExposed(view.trustPanelView()));
        save(*view.trustPanelView(), QStringLiteral("03-trust-sheet.png"));
        visibleButtonNamed(*view.trustPanelView(), QStringLiteral("Trust this exact fingerprint and open the panel"))
            ->click();

        // Running once the panel's window is on the screen, with the real
        // service supervising the panel process.
        QTRY_COMPARE_WITH_TIMEOUT(app->model().activity(), LauncherActivity::running, patience);
        QVERIFY2(!app->model().notice(), qPrintable(app->model().activityDetail()));
        if (!realWine()) QVERIFY(QFile::exists(panelStarted));
        save(window, QStringLiteral("04-panel-running.png"));
        QCOMPARE(app->model().activity(), LauncherActivity::running);

        // Another file meanwhile: the conflict alert names it; Cancel keeps the panel.
        app->openFiles({QUrl::fromLocalFile(panel)});
        QTRY_VERIFY(view.activeConflictAlert());
        QVERIFY(QTest::qWaitForWindowExposed(view.activeConflictAlert()));
        QVERIFY(
            view.activeConflictAlert()->informativeText().contains(QStringLiteral("\u201c%1\u201d").arg(sampleName_)));
        save(*view.activeConflictAlert(), QStringLiteral("04-conflict-alert.png"));
        view.activeConflictAlert()->cancelButton()->click();
        QTRY_VERIFY(!view.activeConflictAlert());
        QCOMPARE(app->model().activity(), LauncherActivity::running);

        // "Return to Panel": the panel's window comes forward, shown in the
        // window of its own display and titled with its product name.
        const std::string display = qgetenv("DISPLAY").toStdString();
        const auto shown = kst::test::wait_for_window(display, "RTI Virtual Panel", std::chrono::seconds(120));
        QVERIFY2(shown, "the panel's window did not appear");
        QVERIFY(kst::test::save_window_screenshot(display, *shown,
                                                  screenshotPath(QStringLiteral("04-panel-window.png")).toStdString()));
        const QString panelId = QString::fromStdString(*shown);
        QVERIFY(!panelId.isEmpty());
        window.activateWindow();
        QTRY_VERIFY(window.isActiveWindow());
        visibleButtonNamed(view, QStringLiteral("Return to the running panel"))->click();
        QTRY_COMPARE_WITH_TIMEOUT(activeWindow(), panelId, 30000);
        saveScreen(QStringLiteral("04-returned-to-panel.png"));
        window.showNormal();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        // Close.
        QPushButton* close = visibleButtonNamed(view, QStringLiteral("Close the running panel safely"));
        QVERIFY(close);
        close->click();
        QTRY_COMPARE_WITH_TIMEOUT(app->model().activity(), LauncherActivity::idle, patience);
        QVERIFY2(!app->model().notice(), app->model().notice() ? qPrintable(app->model().notice()->message) : "");
        QCOMPARE(app->model().activityDetail(), QStringLiteral("The panel was closed."));
        save(window, QStringLiteral("05-closed-ready.png"));
        waitUntilQuiet(app->model());
    }

    // "Open Panel…" (the button, Ctrl+O and the File menu reach the same
    // command) shows the real file dialog in the home folder; a typed path,
    // accepted, is inspected. The next time the dialog opens in that folder.
    void openThroughFileDialog() {
        SIMULATOR_ONLY();
        const QString home = freshHome(QStringLiteral("dialog"), true);
        const QString folder = home + QStringLiteral("/Panels");
        const QString panel = copyPanel(QStringLiteral("valid.exe"), folder);
        QVERIFY(!panel.isEmpty());
        auto app = makeApp(home);
        MainWindow& window = app->window();
        ContentView& view = *window.content();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTRY_COMPARE_WITH_TIMEOUT(app->model().runtimeReadiness(), RuntimeReadiness::ready, 20000);

        QFileDialog* dialog = openFileDialog(window);
        QVERIFY(dialog);
        QCOMPARE(QDir(dialog->directory()).canonicalPath(), QDir(home).canonicalPath());
        QCOMPARE(dialog->findChild<QLabel*>(QStringLiteral("message"))->text(),
                 QStringLiteral("Choose the .exe file exported for RTI Virtual Panel."));
        auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        QVERIFY(name);
        // Typed on the X server's keyboard, as a user types: the dialog's
        // completion sees every key.
        QVERIFY(QTest::qWaitForWindowActive(dialog));
        QTRY_VERIFY(name->hasFocus());
        // A folder typed first: the accept button keeps its one label.
        QPushButton* accept =
            dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"))->button(QDialogButtonBox::Open);
        QVERIFY(accept);
        QCOMPARE(accept->text(), QStringLiteral("Inspect Panel"));
        runTool(QStringLiteral("xdotool"),
                {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("15"), QStringLiteral("Panels")});
        QTRY_COMPARE_WITH_TIMEOUT(name->text(), QStringLiteral("Panels"), 30000);
        // The dialog learns in the background that the typed name is a folder;
        // the label would change once its model knows.
        auto* files = dialog->findChild<QFileSystemModel*>();
        QVERIFY(files);
        QTRY_VERIFY_WITH_TIMEOUT(files->isDir(files->index(folder)), 30000);
        QCoreApplication::processEvents();
        QCOMPARE(accept->text(), QStringLiteral("Inspect Panel"));
        save(*dialog, QStringLiteral("06-file-dialog-folder-typed.png"));
        name->clear();
        runTool(QStringLiteral("xdotool"),
                {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("15"), panel});
        QTRY_COMPARE_WITH_TIMEOUT(name->text(), panel, 30000);
        save(*dialog, QStringLiteral("06-file-dialog.png"));
        runTool(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Return")});

        QTRY_VERIFY_WITH_TIMEOUT(view.trustPanelView(), 20000);
        QCOMPARE(view.trustPanelView()->candidate().filePath(), panel);
        save(*view.trustPanelView(), QStringLiteral("06-file-dialog-trust-sheet.png"));
        visibleButtonNamed(*view.trustPanelView(), QStringLiteral("Cancel without trusting or opening the panel"))
            ->click();
        QTRY_VERIFY(!view.trustPanelView());

        // The folder is kept across starts: a new application over the same settings.
        waitUntilQuiet(app->model());
        app.reset();
        auto again = makeApp(home);
        QVERIFY(QTest::qWaitForWindowExposed(&again->window()));
        QFileDialog* reopened = openFileDialog(again->window());
        QVERIFY(reopened);
        QCOMPARE(QDir(reopened->directory()).canonicalPath(), QDir(folder).canonicalPath());
        reopened->reject();
        waitUntilQuiet(again->model());
    }

    // A file given on the command line of a fresh profile waits behind the
    // first-use sheet: nothing is inspected, no trust sheet opens, until
    // "Continue".
    void fileArgumentWaitsForFirstUse() {
        SIMULATOR_ONLY();
        const QString home = freshHome(QStringLiteral("argument"));
        const QString panel = copyPanel(QStringLiteral("valid.exe"), home);
        QVERIFY(!panel.isEmpty());
        auto app = makeApp(home, false);
        QSignalSpy activityChanges(&app->model(), &LauncherModel::activityChanged);
        app->openFiles({QUrl::fromLocalFile(panel)});  // as main() does with its arguments
        ContentView& view = *app->window().content();
        QVERIFY(QTest::qWaitForWindowExposed(&app->window()));
        QTRY_VERIFY(view.firstUseView());
        QTRY_COMPARE_WITH_TIMEOUT(app->model().runtimeReadiness(), RuntimeReadiness::ready, 20000);
        // The start's runtime check has answered and nothing was inspected meanwhile.
        QCOMPARE(activityChanges.count(), 0);
        QVERIFY(!view.trustPanelView());
        QCOMPARE(app->model().activity(), LauncherActivity::idle);
        QCOMPARE(app->model().firstUseWaitingUrl(), QUrl::fromLocalFile(panel));
        saveScreen(QStringLiteral("07-file-argument-waits-for-first-use.png"));

        visibleButtonNamed(*view.firstUseView(), QStringLiteral("Continue to Kestrune"))->click();
        QTRY_VERIFY_WITH_TIMEOUT(view.trustPanelView(), 20000);
        QVERIFY(!view.firstUseView());
        QCOMPARE(view.trustPanelView()->candidate().filePath(), panel);
        visibleButtonNamed(*view.trustPanelView(), QStringLiteral("Cancel without trusting or opening the panel"))
            ->click();
        waitUntilQuiet(app->model());
    }

    // The program itself on a fresh profile: "Quit" on the first-use sheet
    // by keyboard and by mouse, and closing the main window, each end it.
    void quitOnFirstUseEndsTheProgram_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("keyboard") << QStringLiteral("keyboard");
        QTest::newRow("mouse") << QStringLiteral("mouse");
        QTest::newRow("window close button") << QStringLiteral("close");
    }
    void quitOnFirstUseEndsTheProgram() {
        SIMULATOR_ONLY();
        QFETCH(QString, how);
        const QString home = freshHome(QStringLiteral("quit-") + how.section(QLatin1Char(' '), 0, 0));
        QProcess program;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), home);
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), home + QStringLiteral("/run"));
        program.setProcessEnvironment(environment);
        program.start(QStringLiteral(KESTRUNE_EXECUTABLE), {});
        QVERIFY(program.waitForStarted());

        const QString sheet = waitForWindowNamed(QStringLiteral("How Kestrune Runs Panels"));
        QVERIFY(!sheet.isEmpty());
        const auto xdotool = [](const QStringList& arguments) { runTool(QStringLiteral("xdotool"), arguments); };
        if (how == QStringLiteral("keyboard")) {
            xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), sheet});
            xdotool({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), QStringLiteral("alt+q")});
        } else if (how == QStringLiteral("mouse")) {
            // Active once the window manager has placed it.
            xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), sheet});
            // "Quit" is the lower left button: the sheet's margin is 28 pixels.
            const QString geometry = runTool(QStringLiteral("xdotool"),
                                             {QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), sheet});
            const int height = QRegularExpression(QStringLiteral("HEIGHT=(\\d+)")).match(geometry).captured(1).toInt();
            xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), sheet, QStringLiteral("50"),
                     QString::number(height - 28 - 10), QStringLiteral("click"), QStringLiteral("1")});
        } else {
            const QString main = waitForWindowNamed(QStringLiteral("Kestrune"));
            QVERIFY(!main.isEmpty());
            closeThroughWindowManager(main);
        }
        QVERIFY2(program.waitForFinished(10000), qPrintable(how));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
    }

    // Both programs' help is what a user reads before any window, so it is
    // held to the windows' words.
    void helpNamesOnlyLinux_data() {
        QTest::addColumn<QString>("program");
        QTest::newRow("kestrune") << QStringLiteral(KESTRUNE_EXECUTABLE);
        QTest::newRow("kstctl") << QString::fromStdString((bundle_ / "bin/kstctl").string());
    }
    void helpNamesOnlyLinux() {
        SIMULATOR_ONLY();
        QFETCH(QString, program);
        QProcess help;
        help.start(program, {QStringLiteral("--help")});
        QVERIFY(help.waitForFinished(20000));
        QCOMPARE(help.exitStatus(), QProcess::NormalExit);
        QCOMPARE(help.exitCode(), 0);
        const QString text = QString::fromLocal8Bit(help.readAllStandardOutput());
        // The help itself, with its options, rather than an error.
        QVERIFY2(text.contains(QStringLiteral("--help")), qPrintable(text));
        checkLinuxWords(QFileInfo(program).fileName() + QStringLiteral(" --help"), text.split(QLatin1Char('\n')));
    }

    // A panel from an earlier start (the application quit while it ran, so
    // its supervising service run holds the session lock): the window says
    // so and offers to close it; afterwards the launcher is ready again.
    void panelFromAnEarlierStart() {
        SIMULATOR_ONLY();
        const QString home = freshHome(QStringLiteral("earlier"), true);
        const QString panel = copyPanel(QStringLiteral("valid.exe"), home);
        QVERIFY(!panel.isEmpty());
        const QString service = QString::fromStdString((bundle_ / "bin/kstctl").string());
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), home);

        // What the earlier start left behind: a trusted panel and its launch run.
        QProcess inspect;
        inspect.setProcessEnvironment(environment);
        inspect.start(service, {QStringLiteral("inspect"), panel});
        QVERIFY(inspect.waitForFinished(20000));
        const QString sha256 = QJsonDocument::fromJson(inspect.readAllStandardOutput())
                                   .object()[QStringLiteral("data")][QStringLiteral("sha256")]
                                   .toString();
        QCOMPARE(sha256.size(), 64);
        QProcess prepare;
        prepare.setProcessEnvironment(environment);
        prepare.start(service, {QStringLiteral("prepare"), panel, QStringLiteral("--trust"), sha256});
        QVERIFY(prepare.waitForFinished(30000));
        QCOMPARE(prepare.exitCode(), 0);
        const QString panelStarted = simulatorControl(home, QStringLiteral("panel.started"));
        QProcess earlier;
        earlier.setProcessEnvironment(environment);
        earlier.start(service, {QStringLiteral("launch"), panel, QStringLiteral("--wait")});
        QVERIFY(earlier.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(statePath(stateLayout(home).session_lock())), 20000);
        // Its panel runs.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(panelStarted), 30000);

        auto app = makeApp(home);
        MainWindow& window = app->window();
        ContentView& view = *window.content();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTRY_VERIFY_WITH_TIMEOUT(app->model().earlierPanelRunning(), 20000);
        // The runtime is fine; only the prefix is in use by that panel.
        QTRY_COMPARE_WITH_TIMEOUT(app->model().runtimeReadiness(), RuntimeReadiness::ready, 20000);
        QVERIFY(!app->model().canOpenPanel());
        QPushButton* close = visibleButtonNamed(view, QStringLiteral("Close the panel from an earlier start"));
        QVERIFY(close);
        QCOMPARE(close->text(), QStringLiteral("&Close Earlier Panel"));
        save(window, QStringLiteral("08-earlier-panel-running.png"));

        close->click();
        QTRY_VERIFY_WITH_TIMEOUT(!app->model().earlierPanelRunning(), 40000);
        QVERIFY2(!app->model().notice(), app->model().notice() ? qPrintable(app->model().notice()->message) : "");
        QTRY_COMPARE_WITH_TIMEOUT(earlier.state(), QProcess::NotRunning, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(app->model().runtimeReadiness(), RuntimeReadiness::ready, 20000);
        QVERIFY(app->model().canOpenPanel());
        save(window, QStringLiteral("08-earlier-panel-closed.png"));
        waitUntilQuiet(app->model());
    }

    // At any scale (the scaled run uses 150 % on a screen 900 pixels high)
    // the window and its sheets fit the screen and no text is cut off.
    void everythingFitsTheScreen() {
        SIMULATOR_ONLY();
        const QString home = freshHome(QStringLiteral("fits"));
        const QString panel = copyPanel(QStringLiteral("valid.exe"), home);
        QVERIFY(!panel.isEmpty());
        auto app = makeApp(home);
        MainWindow& window = app->window();
        ContentView& view = *window.content();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const QString scale = QString::number(qRound(window.devicePixelRatioF() * 100));
        const auto check = [&](QWidget& shown, const QString& name) {
            QVERIFY(QTest::qWaitForWindowExposed(&shown));
            QVERIFY(waitUntilFramed(shown));
            const QStringList problems = cutOff(shown);
            QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
            save(shown, QStringLiteral("10-at-%1-percent-%2.png").arg(scale, name));
        };

        QTRY_VERIFY(view.firstUseView());
        check(*view.firstUseView(), QStringLiteral("first-use"));
        QTRY_COMPARE_WITH_TIMEOUT(app->model().runtimeReadiness(), RuntimeReadiness::ready, 20000);
        visibleButtonNamed(*view.firstUseView(), QStringLiteral("Continue to Kestrune"))->click();
        QTRY_VERIFY(!view.firstUseView());
        check(window, QStringLiteral("main-window"));

        app->openFiles({QUrl::fromLocalFile(panel)});
        QTRY_VERIFY_WITH_TIMEOUT(view.trustPanelView(), 20000);
        check(*view.trustPanelView(), QStringLiteral("trust-sheet"));
        visibleButtonNamed(*view.trustPanelView(), QStringLiteral("Cancel without trusting or opening the panel"))
            ->click();
        QTRY_VERIFY(!view.trustPanelView());

        view.helpAction()->trigger();
        QTRY_VERIFY(view.helpView());
        check(*view.helpView(), QStringLiteral("help"));
        view.helpView()->reject();
        QTRY_VERIFY(!view.helpView());

        view.diagnosticsAction()->trigger();
        QTRY_VERIFY(view.diagnosticsView());
        QTRY_COMPARE_WITH_TIMEOUT(app->model().runtimeReadiness(), RuntimeReadiness::ready, 20000);
        check(*view.diagnosticsView(), QStringLiteral("diagnostics"));
        view.diagnosticsView()->reject();
        QTRY_VERIFY(!view.diagnosticsView());
        waitUntilQuiet(app->model());
    }

    // The window is as high as its content: at rest, and with one and two
    // recent panels, it does not scroll where the screen has room (at 100 %
    // and at 150 % on a screen 900 pixels high); at its minimum size "Open
    // Panel…" still shows without scrolling; and grey text reads at 4.5:1 in
    // the palette the desktop gives it.
    void windowFitsItsContent() {
        SIMULATOR_ONLY();
        const QString home = freshHome(QStringLiteral("fit"), true);
        const QStringList panels{copyPanel(QStringLiteral("valid.exe"), home),
                                 copyPanel(QStringLiteral("two_tables_higher_matches.exe"), home)};
        QVERIFY(!panels.contains(QString()));
        const QString scale = QString::number(qRound(qApp->devicePixelRatio() * 100));
        for (qsizetype recent = 0; recent <= panels.size(); ++recent) {
            if (recent > 0) {
                // Trusted as the window trusts, before this start.
                const LauncherCore core(home);
                const QString panel = panels.at(recent - 1);
                const BridgeResponse inspected = core.inspect(panel).result();
                QVERIFY2(inspected.ok && inspected.inspection, qPrintable(inspected.message));
                QVERIFY(core.trust(panel, *inspected.inspection, 1781620380u + quint64(recent)).result().ok);
            }
            auto app = makeApp(home);
            MainWindow& window = app->window();
            ContentView& view = *window.content();
            QVERIFY(QTest::qWaitForWindowExposed(&window));
            QVERIFY(waitUntilFramed(window));
            QTRY_COMPARE_WITH_TIMEOUT(app->model().runtimeReadiness(), RuntimeReadiness::ready, 20000);
            QTRY_COMPARE(app->model().recentPanels().size(), recent);
            const QScrollBar* scrolling = view.scrollArea()->verticalScrollBar();
            QTRY_VERIFY2(scrolling->maximum() == 0,
                         qPrintable(QStringLiteral("%1 recent: scrolls by %2 in a window %3 high")
                                        .arg(recent)
                                        .arg(scrolling->maximum())
                                        .arg(window.height())));
            QVERIFY(window.screen()->availableGeometry().contains(window.frameGeometry()));
            // Once the scroll area has taken in the window's new height.
            QTRY_VERIFY2(cutOff(window).isEmpty(), qPrintable(cutOff(window).join(QLatin1Char('\n'))));
            save(window, QStringLiteral("11-at-%1-percent-%2-recent.png").arg(scale).arg(recent));

            if (recent == panels.size()) {
                for (QLabel* label : window.findChildren<QLabel*>()) {
                    if (!label->isVisible() || label->foregroundRole() != QPalette::PlaceholderText) continue;
                    const QColor text = label->palette().color(QPalette::PlaceholderText);
                    for (const auto background : {QPalette::Window, QPalette::Base, QPalette::AlternateBase}) {
                        const double ratio = contrastRatio(text, label->palette().color(background));
                        QVERIFY2(ratio >= 4.5, qPrintable(QStringLiteral("%1: %2:1").arg(label->text()).arg(ratio)));
                    }
                }
                // The smallest the window gets: the button is there, unscrolled.
                window.resize(window.minimumSizeHint());
                QTRY_COMPARE(window.size(), window.minimumSizeHint());
                QPushButton* open = visibleButtonNamed(view, QStringLiteral("Open an RTI Virtual Panel"));
                QVERIFY(open);
                QCOMPARE(scrolling->value(), 0);
                const QRect shown(open->mapTo(view.scrollArea()->viewport(), QPoint(0, 0)), open->size());
                QVERIFY2(view.scrollArea()->viewport()->rect().contains(shown),
                         qPrintable(QStringLiteral("button at %1, viewport %2 high")
                                        .arg(shown.bottom())
                                        .arg(view.scrollArea()->viewport()->height())));
                save(window, QStringLiteral("11-at-%1-percent-minimum-size.png").arg(scale));
            }
            waitUntilQuiet(app->model());
        }
    }

    // The remaining surfaces, each looked at and saved: Help, Diagnostics,
    // About, the refused-file notice.
    void otherSurfaces() {
        SIMULATOR_ONLY();
        const QString home = freshHome(QStringLiteral("surfaces"), true);
        const QString refused = copyPanel(QStringLiteral("console.exe"), home);
        QVERIFY(!refused.isEmpty());
        auto app = makeApp(home);
        MainWindow& window = app->window();
        ContentView& view = *window.content();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTRY_COMPARE_WITH_TIMEOUT(app->model().runtimeReadiness(), RuntimeReadiness::ready, 20000);

        // Every tab stop shows where it is: no scroll area or hidden widget
        // takes the focus.
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        for (int stop = 0; stop < 8; ++stop) {
            QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &window, Qt::Key_Tab);
            const QWidget* focused = QApplication::focusWidget();
            QVERIFY(focused && focused->isVisible());
            QVERIFY2(!qobject_cast<const QAbstractScrollArea*>(focused), focused->metaObject()->className());
        }

        view.helpAction()->trigger();
        QTRY_VERIFY(view.helpView());
        QVERIFY(QTest::qWaitForWindowExposed(view.helpView()));
        save(*view.helpView(), QStringLiteral("09-help.png"));
        view.helpView()->reject();
        QTRY_VERIFY(!view.helpView());

        // While it refreshes, the sheet says so and offers nothing old to copy.
        view.diagnosticsAction()->trigger();
        QTRY_VERIFY(view.diagnosticsView());
        DiagnosticsView& diagnostics = *view.diagnosticsView();
        QPushButton* copy = visibleButtonNamed(diagnostics, QStringLiteral("Copy the redacted diagnostic summary"));
        QVERIFY(copy);
        QCOMPARE(app->model().runtimeReadiness(), RuntimeReadiness::checking);
        QVERIFY(!copy->isEnabled());
        QCOMPARE(diagnostics.findChild<QPlainTextEdit*>()->toPlainText(),
                 QStringLiteral("Refreshing diagnostics\u2026"));
        QVERIFY(QTest::qWaitForWindowExposed(&diagnostics));
        QTRY_VERIFY_WITH_TIMEOUT(app->model().runtimeReadiness() == RuntimeReadiness::ready, 20000);
        QTRY_VERIFY(copy->isEnabled());
        // "Copy Summary" says that it copied.
        QTest::mouseClick(copy, Qt::LeftButton);
        QTRY_COMPARE(QGuiApplication::clipboard()->text(), app->model().diagnosticText());
        QVERIFY(diagnostics.findChild<QLabel*>(QStringLiteral("copied"))->isVisible());
        save(diagnostics, QStringLiteral("09-diagnostics.png"));
        view.diagnosticsView()->reject();
        QTRY_VERIFY(!view.diagnosticsView());

        // About: the version and the licences of what the bundle ships.
        QString aboutText;
        QTimer::singleShot(0, this, [&] {
            QTRY_VERIFY(qobject_cast<QMessageBox*>(QApplication::activeModalWidget()));
            auto* about = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            QVERIFY(QTest::qWaitForWindowExposed(about));
            aboutText = about->text();
            QVERIFY2(cutOff(*about).isEmpty(), qPrintable(cutOff(*about).join(QLatin1Char('\n'))));
            save(*about, QStringLiteral("09-about.png"));
            about->accept();
        });
        QAction* aboutAction = nullptr;
        for (QAction* action : window.menuBar()->actions().last()->menu()->actions()) {
            if (action->text() == QStringLiteral("&About Kestrune")) aboutAction = action;
        }
        QVERIFY(aboutAction);
        aboutAction->trigger();
        QVERIFY(aboutText.contains(app->model().productVersion()));
        for (const QString& shipped : {QStringLiteral("Qt"), QStringLiteral("Wine"), QStringLiteral("OpenSSL")}) {
            QVERIFY2(aboutText.contains(shipped), qPrintable(shipped));
        }

        // A file handed over (a second start, the file manager) brings the
        // window back from minimised.
        window.showMinimized();
        QTRY_VERIFY(window.isMinimized());
        app->openFiles({QUrl::fromLocalFile(refused)});
        QTRY_VERIFY(!window.isMinimized());
        QTRY_VERIFY_WITH_TIMEOUT(view.noticeCard(), 20000);
        QVERIFY(!QApplication::activeModalWidget());
        save(window, QStringLiteral("09-refused-notice.png"));
        view.noticeCard()->dismissButton()->click();
        QVERIFY(!view.noticeCard());
        waitUntilQuiet(app->model());
    }

    // A file handed over while the trust sheet asks (a second start, the file
    // manager) is refused inline, never in a dialog stacked over the sheet,
    // and the keyboard stays with the sheet: Escape, pressed on the X
    // display, still cancels it.
    void fileHandedOverWhileTheTrustSheetAsks() {
        SIMULATOR_ONLY();
        const QString home = freshHome(QStringLiteral("handed-over"), true);
        const QString panel = copyPanel(QStringLiteral("valid.exe"), home);
        const QString refused = copyPanel(QStringLiteral("console.exe"), home);
        QVERIFY(!panel.isEmpty() && !refused.isEmpty());
        auto app = makeApp(home);
        MainWindow& window = app->window();
        ContentView& view = *window.content();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTRY_COMPARE_WITH_TIMEOUT(app->model().runtimeReadiness(), RuntimeReadiness::ready, patience());

        app->openFiles({QUrl::fromLocalFile(panel)});
        QTRY_VERIFY_WITH_TIMEOUT(view.trustPanelView(), patience());
        QPointer<TrustPanelView> sheet = view.trustPanelView();
        QVERIFY(QTest::qWaitForWindowActive(sheet));

        app->openFiles({QUrl::fromLocalFile(refused)});
        QTRY_VERIFY_WITH_TIMEOUT(view.noticeCard(), patience());
        QCOMPARE(QApplication::activeModalWidget(), sheet.data());
        QTRY_COMPARE(QApplication::activeWindow(), sheet.data());
        saveScreen(QStringLiteral("11-refused-while-trust-sheet-asks.png"));

        runTool(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Escape")});
        QTRY_VERIFY_WITH_TIMEOUT(!sheet, 20000);
        QVERIFY(!app->model().trustPrompt());
        waitUntilQuiet(app->model());
    }

    // A host that cannot run 32-bit programs (a kernel without 32-bit
    // emulation) says so at start-up, in one banner with the fix: opening is
    // off by every route, and a file handed over anyway is neither inspected
    // nor trusted. The simulator run stands in for such a host with a 32-bit
    // loader the kernel refuses; the real-Wine run shows it, with the service
    // users get, where the host is one (as the test machines are).
    void refusedWithout32BitSupport() {
        std::filesystem::path bundle = bundle_;
        if (realWine()) {
            if (hostRuns32Bit_)
                QSKIP("this host runs 32-bit programs; the simulator run stands in for one that cannot");
            // The service users get, which asks the host, not the test build.
            bundle = root_.filePath(QStringLiteral("Kestrune-as-shipped")).toStdString();
            try {
                makeBundle(bundle, true);
            } catch (const std::exception& failure) {
                QFAIL(failure.what());
            }
        } else {
            bundle = root_.filePath(QStringLiteral("Kestrune-without-32-bit")).toStdString();
            try {
                const auto runtime = makeBundle(bundle, false);
                kst::test::make_32bit_loader_unrunnable(runtime.root);
                kst::test::write_runtime_manifest(runtime.root, runtime.manifest);
            } catch (const std::exception& failure) {
                QFAIL(failure.what());
            }
        }
        const QString home = freshHome(QStringLiteral("no-32-bit"), true);
        const QString panel = copyPanel(QStringLiteral("valid.exe"), home);
        QVERIFY(!panel.isEmpty());
        auto app = makeApp(home, true, bundle);
        MainWindow& window = app->window();
        ContentView& view = *window.content();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const int patience = EndToEndTest::patience();
        QTRY_COMPARE_WITH_TIMEOUT(app->model().runtimeReadiness(), RuntimeReadiness::no32BitSupport, patience);
        QVERIFY(view.readinessBanner()->isVisible());
        const QString title = QStringLiteral("This computer cannot run 32-bit Windows programs");
        QVERIFY2(readableTexts(window).contains(title), "the banner does not name the cause");
        QVERIFY(!readableTexts(window).contains(QStringLiteral("Managed Wine verified")));
        save(window, QStringLiteral("10-without-32-bit-support-banner.png"));

        // Ctrl+O opens no file dialog; the button is off.
        QVERIFY(!visibleButtonNamed(window, QStringLiteral("Open an RTI Virtual Panel"))->isEnabled());
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QTest::keyClick(&window, Qt::Key_O, Qt::ControlModifier);
        QVERIFY(!QTest::qWaitFor([] { return QApplication::activeModalWidget() != nullptr; }, 500));

        // A file handed over (a file manager, a second start) stops before the trust sheet.
        app->openFiles({QUrl::fromLocalFile(panel)});
        QTRY_COMPARE_WITH_TIMEOUT(app->model().activity(), LauncherActivity::failed, patience);
        QCOMPARE(app->model().activityDetail(),
                 QStringLiteral("The file \u201cvalid.exe\u201d was not opened. ") + title + QLatin1Char('.'));
        QVERIFY(!view.trustPanelView());
        QVERIFY(!view.noticeCard());
        const BridgeResponse trusted = app->model().core().recentPanels(20).result();
        QVERIFY(trusted.ok);
        QVERIFY(trusted.recent.isEmpty());
        QVERIFY(!QFileInfo::exists(statePath(stateLayout(home).prefixes())));
        save(window, QStringLiteral("10-without-32-bit-support-file-refused.png"));
        saveScreen(QStringLiteral("10-without-32-bit-support-screen.png"));
        waitUntilQuiet(app->model());
    }

    // On a computer where Wine was never set up, the first panel begins with
    // "Setting up for first use": its steps listed, the step under way
    // marked, a bar across the steps, the time so far and Cancel. Cancel
    // stops the service, which ends Wine and removes what it made; the panel
    // is not trusted and the window is back to idle. The next try sets up,
    // trusts and runs the panel.
    void firstUseSetUpCancelledAndDoneAgain() {
        SIMULATOR_ONLY();
        const QString home = freshHome(QStringLiteral("first-use-set-up"), true);
        const QString panel = copyPanel(QStringLiteral("valid.exe"), home);
        QVERIFY(!panel.isEmpty());
        // The simulator's Wine says when it sets up, then waits until it is ended.
        const QString running = simulatorControl(home, QStringLiteral("wineboot.running"));
        const QString hook = simulatorControl(home, QStringLiteral("wineboot.hook"));
        kst::test::write_file(hook.toStdString(), "#!/bin/sh\n: >'" + running.toStdString() + "'\nexec sleep 86400\n");
        QVERIFY(QFile::setPermissions(hook, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        kst::test::write_file(simulatorControl(home, QStringLiteral("panel.mode")).toStdString(), "exit 0\n");
        const kst::contract::StateLayout layout = stateLayout(home);
        const QString pristine = statePath(layout.pristine_prefix());

        auto app = makeApp(home);
        MainWindow& window = app->window();
        ContentView& view = *window.content();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const int patience = EndToEndTest::patience();
        QTRY_COMPARE_WITH_TIMEOUT(app->model().runtimeReadiness(), RuntimeReadiness::ready, patience);
        QVERIFY(app->model().firstUseSetupNeeded());

        app->openFiles({QUrl::fromLocalFile(panel)});
        QTRY_VERIFY_WITH_TIMEOUT(view.trustPanelView(), patience);
        visibleButtonNamed(*view.trustPanelView(), QStringLiteral("Trust this exact fingerprint and open the panel"))
            ->click();
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(running), patience);
        QTRY_COMPARE(app->model().firstUseStep(), std::optional<FirstUseStep>(FirstUseStep::settingUpWine));
        QWidget* steps = view.firstUseSetupView();
        QVERIFY(steps);
        QCOMPARE(app->model().activity(), LauncherActivity::settingUp);
        const QStringList texts = readableTexts(window);
        for (const QString& expected :
             {QStringLiteral("Setting up for first use"), QStringLiteral("Checking Kestrune\u2019s Wine, done"),
              QStringLiteral("Setting up Wine, under way"), QStringLiteral("Making the panel\u2019s own space, to do"),
              QStringLiteral("Copying the panel, to do")}) {
            QVERIFY2(texts.contains(expected), qPrintable(expected));
        }
        // Not a verdict on Wine above the step that sets it up.
        for (const QLabel* label : window.findChildren<QLabel*>()) {
            QVERIFY(!label->isVisible() || label->text() != QStringLiteral("Managed Wine verified"));
        }
        auto* bar = steps->findChild<QProgressBar*>();
        QVERIFY(bar && bar->isVisible());
        QCOMPARE(bar->value(), 1);
        QCOMPARE(bar->maximum(), 4);
        QVERIFY(
            steps->findChild<QLabel*>(QStringLiteral("firstUseElapsed"))->text().contains(QStringLiteral("so far")));
        save(window, QStringLiteral("11-first-use-set-up.png"));
        saveScreen(QStringLiteral("11-first-use-set-up-screen.png"));

        QPushButton* cancel = visibleButtonNamed(view, QStringLiteral("Cancel setting up for first use"));
        QVERIFY(cancel && cancel->isEnabled());
        cancel->click();
        QTRY_COMPARE_WITH_TIMEOUT(app->model().activity(), LauncherActivity::idle, patience);
        QCOMPARE(app->model().activityDetail(),
                 QStringLiteral("Setting up for first use was cancelled. Nothing of it was kept, and the panel was not "
                                "opened."));
        QVERIFY(!view.firstUseSetupView());
        QVERIFY(!app->model().notice());
        QVERIFY(app->model().canOpenPanel());
        const BridgeResponse untrusted = app->model().core().recentPanels(20).result();
        QVERIFY(untrusted.ok);
        QVERIFY(untrusted.recent.isEmpty());
        QVERIFY(!QFileInfo::exists(pristine));
        QVERIFY(!QFileInfo::exists(statePath(kst::PrefixUnderConstruction::folder_for(layout.pristine_prefix()))));
        save(window, QStringLiteral("11-first-use-cancelled.png"));

        // Again, with Wine left to finish: set up, trusted, run.
        QFile::remove(hook);
        app->openFiles({QUrl::fromLocalFile(panel)});
        QTRY_VERIFY_WITH_TIMEOUT(view.trustPanelView(), patience);
        visibleButtonNamed(*view.trustPanelView(), QStringLiteral("Trust this exact fingerprint and open the panel"))
            ->click();
        QTRY_COMPARE_WITH_TIMEOUT(app->model().activity(), LauncherActivity::exited, patience);
        QVERIFY2(!app->model().notice(), qPrintable(app->model().activityDetail()));
        QVERIFY(!app->model().firstUseSetupNeeded());
        QVERIFY(QFileInfo(pristine).isDir());
        const BridgeResponse trusted = app->model().core().recentPanels(20).result();
        QVERIFY(trusted.ok);
        QCOMPARE(trusted.recent.size(), 1);
        waitUntilQuiet(app->model());
    }

private:
    // The bundle layout the service resolves from its own location: the
    // service, and beside it the shared real runtime or a new simulator
    // (whose files it returns). Throws when a file cannot be made.
    static kst::test::FakeRuntime makeBundle(const std::filesystem::path& bundle, bool real,
                                             const std::filesystem::path& service = KSTCTL_EXECUTABLE) {
        std::filesystem::create_directories(bundle / "bin");
        std::filesystem::copy_file(service, bundle / "bin/kstctl");
        if (!real) return kst::test::make_fake_runtime(bundle / "share/kestrune");
        // The shared tree itself (a 1.2 GB copy would only cost time).
        std::filesystem::create_directories(bundle / "share");
        std::filesystem::create_directory_symlink(kst::test::real_wine_runtime().root.parent_path(),
                                                  bundle / "share/kestrune");
        return kst::test::real_wine_runtime();
    }

    // How long a step that runs the service may take: verifying the real
    // runtime reads 1.2 GB, and real Wine first makes its prefix.
    static int patience() { return realWine() ? 180000 : 30000; }

    // A home folder of its own for each case; `returning` has accepted first use.
    QString freshHome(const QString& name, bool returning = false) {
        const QString home = root_.filePath(QStringLiteral("home-") + name);
        if (!QDir().mkpath(home)) return {};
        // The service and the file dialog read the environment's home.
        qputenv("HOME", home.toUtf8());
        if (returning) {
            QSettings settings(home + QStringLiteral("/settings.ini"), QSettings::IniFormat);
            settings.setValue(LauncherModel::firstUseAcceptedKey, true);
        }
        return home;
    }

    // The application over `home`, with the service of `bundle` (the shared one when empty).
    std::unique_ptr<HarluneKestruneApp> makeApp(const QString& home, bool show = true,
                                                const std::filesystem::path& bundle = {}) {
        const std::filesystem::path service = (bundle.empty() ? bundle_ : bundle) / "bin/kstctl";
        auto app = std::make_unique<HarluneKestruneApp>(
            LauncherCore(home), std::make_unique<LauncherCommandClient>(QString::fromStdString(service.string())),
            std::make_unique<QSettings>(home + QStringLiteral("/settings.ini"), QSettings::IniFormat));
        if (show) app->show();
        return app;
    }

    // A copy of a test panel in `folder` (made when missing); empty on failure.
    static QString copyPanel(const QString& name, const QString& folder) {
        const QString target = folder + QLatin1Char('/') + name;
        const bool copied =
            QDir().mkpath(folder) && QFile::copy(QStringLiteral(KST_TEST_DATA_DIR "/panels/") + name, target);
        return copied ? target : QString();
    }

    // Where the application of `home` keeps its state, as the service lays it out.
    static kst::contract::StateLayout stateLayout(const QString& home) {
        return kst::contract::StateLayout(LauncherCore(home).stateRootPath().toStdString());
    }
    static QString statePath(const std::filesystem::path& path) { return QString::fromStdString(path.string()); }

    // A file in the simulator's control folder of `home` (made here; the
    // simulator records a panel's start there when the folder exists).
    static QString simulatorControl(const QString& home, const QString& name) {
        const QString folder = statePath(stateLayout(home).sandbox_home() / "fake-wine");
        QDir().mkpath(folder);
        return folder + QLatin1Char('/') + name;
    }

    // Ctrl+O on the window, as the user presses it; the dialog that opens.
    static QFileDialog* openFileDialog(MainWindow& window) {
        window.activateWindow();
        if (!QTest::qWaitForWindowActive(&window)) return nullptr;
        QTest::keyClick(&window, Qt::Key_O, Qt::ControlModifier);
        QFileDialog* dialog = nullptr;
        const bool shown = QTest::qWaitFor([&] {
            dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            return dialog && dialog->isVisible();
        });
        return shown ? dialog : nullptr;
    }

    // What the window's close button does: the window manager is asked to
    // close the window (_NET_CLOSE_WINDOW) and sends it WM_DELETE_WINDOW.
    static void closeThroughWindowManager(const QString& window) {
        xcb_connection_t* connection = qApp->nativeInterface<QNativeInterface::QX11Application>()->connection();
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
        const QByteArray name("_NET_CLOSE_WINDOW");
        xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
            connection, xcb_intern_atom(connection, 0, static_cast<uint16_t>(name.size()), name.constData()), nullptr);
        QVERIFY(atom);
        xcb_client_message_event_t request{};
        request.response_type = XCB_CLIENT_MESSAGE;
        request.format = 32;
        request.window = window.toUInt();
        request.type = atom->atom;
        request.data.data32[0] = XCB_CURRENT_TIME;
        request.data.data32[1] = 2;  // on the user's behalf
        std::free(atom);
        xcb_send_event(connection, 0, screen->root,
                       XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&request));
        xcb_flush(connection);
    }

    QTemporaryDir root_{sessionTemplate()};
    std::filesystem::path bundle_;
    bool hostRuns32Bit_ = true;                         // false: the real runtime's 32-bit loader cannot run here
    QString sampleName_ = QStringLiteral("valid.exe");  // the panel the main flow opens
};

QTEST_MAIN(EndToEndTest)
#include "end_to_end_xvfb.moc"
