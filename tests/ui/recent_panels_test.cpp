// The recent trusted panels do something: a row takes the keyboard focus and
// opens its panel on Enter or a double click, its context menu offers Open,
// Show in Files, Copy fingerprint, Create Desktop Shortcut and Forget, File ▸
// Open Recent lists the same panels, and a row shows the name the panel was
// last opened under.

#include <QtTest>

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>

#include "content_view.hpp"
#include "detached_task.hpp"
#include "supporting_views.hpp"
#include "ui_fixture.hpp"

namespace {

const QString validDigest = QStringLiteral("5ec8a7481345bf1d697058955d147d9cc0d9aecb80583a21ffdb799cec782a81");

// Stands in for the file manager: records what "Show in Files" asked to show.
class FileManager : public QObject {
    Q_OBJECT

public:
    QList<QUrl> shown;

public slots:
    void show(const QUrl& url) { shown.append(url); }
};

QStringList rowTexts(const RecentPanelRow& row) {
    QStringList texts;
    for (const QLabel* label : row.findChildren<QLabel*>()) texts.append(label->text());
    return texts;
}

}  // namespace

class RecentPanelsTest : public QObject {
    Q_OBJECT

private slots:
    void rowsOpenFromKeyboardMouseMenuAndFileMenu() {
        ModelFixture fixture;
        LauncherModel& model = fixture.model();
        ContentView view(model);
        view.resize(700, 620);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));

        // Trust and run the panel once; then the same bytes arrive under a new name.
        view.openUrls({fixture.panel(QStringLiteral("valid.exe"))});
        QTRY_VERIFY_WITH_TIMEOUT(view.trustPanelView(), 20000);
        detach(model.confirmTrustAndOpen(*model.trustPrompt()));
        QTRY_VERIFY(fixture.launchStarted());
        fixture.endLaunch();
        QTRY_COMPARE(model.activity(), LauncherActivity::exited);
        const QString renamed = fixture.panelsDirectory() + QStringLiteral("/Living Room.exe");
        QVERIFY(QFile::copy(fixture.panel(QStringLiteral("valid.exe")).toLocalFile(), renamed));
        view.openUrls({QUrl::fromLocalFile(renamed)});
        QTRY_VERIFY(fixture.launchStarted());
        fixture.endLaunch();
        QTRY_COMPARE(model.activity(), LauncherActivity::exited);

        QTRY_COMPARE(view.findChildren<RecentPanelRow*>().size(), 1);
        RecentPanelRow* row = view.findChildren<RecentPanelRow*>().first();
        QVERIFY2(rowTexts(*row).contains(QStringLiteral("Living Room.exe")), qPrintable(rowTexts(*row).join('|')));
        QCOMPARE(row->toolTip(), renamed);
        view.grab().save(QStringLiteral(KST_SCREENSHOT_DIR "/recent-panel-row.png"));

        // Reached with Tab; Enter opens the panel again (it is trusted, so it runs).
        bool reached = false;
        for (int step = 0; step < 20 && !reached; ++step) {
            reached = view.focusWidget() == row;
            if (!reached) QTest::keyClick(&view, Qt::Key_Tab);
        }
        QVERIFY2(reached, "Tab never reached the recent panel");
        view.grab().save(QStringLiteral(KST_SCREENSHOT_DIR "/recent-panel-row-focused.png"));
        fixture.holdPrepare();
        QTest::keyClick(row, Qt::Key_Return);
        QTRY_COMPARE(model.activity(), LauncherActivity::preparing);
        QVERIFY(!row->isEnabled());  // one panel at a time
        fixture.releasePrepare();
        QTRY_VERIFY(fixture.launchStarted());
        fixture.endLaunch();
        QTRY_COMPARE(model.activity(), LauncherActivity::exited);
        QTRY_VERIFY(row->isEnabled());

        // A double click does the same.
        QTest::mouseDClick(row, Qt::LeftButton);
        QTRY_VERIFY(fixture.launchStarted());
        fixture.endLaunch();
        QTRY_COMPARE(model.activity(), LauncherActivity::exited);

        // The context menu.
        QMenu* menu = row->makeContextMenu();
        QStringList entries;
        for (QAction* action : menu->actions()) entries.append(action->text().remove(QLatin1Char('&')));
        QCOMPARE(entries,
                 (QStringList{QStringLiteral("Open"), QStringLiteral("Show in Files"),
                              QStringLiteral("Copy fingerprint"), QStringLiteral("Create Desktop Shortcut"),
                              QStringLiteral("Allow Internet Access"), QString(), QStringLiteral("Forget\u2026")}));
        QAction* internet = menu->findChild<QAction*>(QStringLiteral("allowInternet"));
        QVERIFY(internet && internet->isCheckable() && !internet->isChecked());
        FileManager files;
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &files, "show");
        menu->actions().at(1)->trigger();
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
        QCOMPARE(files.shown, QList<QUrl>{QUrl::fromLocalFile(fixture.panelsDirectory())});
        QGuiApplication::clipboard()->clear();
        menu->actions().at(2)->trigger();
        QCOMPARE(QGuiApplication::clipboard()->text(), validDigest);
        delete menu;

        // Allowed the internet from its menu, the panel's next launch asks for it.
        QVERIFY(!fixture.launchArguments().contains(QStringLiteral("--allow-internet")));
        // Rows that a new list replaced go later.
        const auto currentRow = [&view] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return view.findChildren<RecentPanelRow*>().last();
        };
        menu = currentRow()->makeContextMenu();
        menu->findChild<QAction*>(QStringLiteral("allowInternet"))->trigger();
        delete menu;
        QVERIFY(model.internetAllowed(validDigest));
        QTest::keyClick(currentRow(), Qt::Key_Return);
        QTRY_VERIFY(fixture.launchStarted());
        QVERIFY2(fixture.launchArguments().contains(QStringLiteral("--allow-internet")),
                 qPrintable(fixture.launchArguments().join(QLatin1Char(' '))));
        fixture.endLaunch();
        QTRY_COMPARE(model.activity(), LauncherActivity::exited);
        menu = currentRow()->makeContextMenu();
        QVERIFY(menu->findChild<QAction*>(QStringLiteral("allowInternet"))->isChecked());
        delete menu;

        // File ▸ Open Recent names the panel by its latest name and opens it.
        QMenu* recent = view.openRecentMenu();
        QVERIFY(recent->isEnabled());
        QCOMPARE(recent->actions().size(), 1);
        QCOMPARE(recent->actions().first()->text(), QStringLiteral("Living Room.exe"));
        recent->actions().first()->trigger();
        QTRY_VERIFY(fixture.launchStarted());
        fixture.endLaunch();
        QTRY_COMPARE(model.activity(), LauncherActivity::exited);
        waitUntilQuiet(model);

        // "Forget…" asks first, with Cancel as the default: Escape keeps the panel.
        row = view.findChildren<RecentPanelRow*>().first();
        menu = row->makeContextMenu();
        menu->actions().at(6)->trigger();
        delete menu;
        QTRY_VERIFY(view.forgetQuestion() && view.forgetQuestion()->isVisible());
        QCOMPARE(view.forgetQuestion()->defaultButton(), view.forgetQuestion()->button(QMessageBox::Cancel));
        QTest::keyClick(view.forgetQuestion(), Qt::Key_Escape);
        QTRY_VERIFY(!view.forgetQuestion());
        QCOMPARE(model.core().recentPanels(20).result().recent.size(), 1);

        // Forgetting takes back the trust: the list is empty, and the next
        // open asks for the fingerprint again.
        row = view.findChildren<RecentPanelRow*>().first();
        menu = row->makeContextMenu();
        menu->actions().at(6)->trigger();
        delete menu;
        QTRY_VERIFY(view.forgetQuestion() && view.forgetQuestion()->isVisible());
        view.forgetQuestion()->grab().save(QStringLiteral(KST_SCREENSHOT_DIR "/recent-panel-forget.png"));
        QAbstractButton* forget = nullptr;
        for (QAbstractButton* button : view.forgetQuestion()->buttons()) {
            if (button->text() == QStringLiteral("&Forget")) forget = button;
        }
        QVERIFY(forget);
        QTest::mouseClick(forget, Qt::LeftButton);
        QTRY_COMPARE(view.findChildren<RecentPanelRow*>().size(), 0);
        QVERIFY(model.core().recentPanels(20).result().recent.isEmpty());
        QVERIFY(!model.notice());
        QVERIFY(view.openRecentMenu()->actions().isEmpty());
        view.openUrls({QUrl::fromLocalFile(renamed)});
        QTRY_VERIFY_WITH_TIMEOUT(view.trustPanelView(), 20000);
        model.cancelTrust();
        waitUntilQuiet(model);
    }
};

QTEST_MAIN(RecentPanelsTest)
#include "recent_panels_test.moc"
