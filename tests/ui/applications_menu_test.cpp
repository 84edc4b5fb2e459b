// File ▸ "Add to Applications Menu" runs the bundle's own
// kestrune-desktop-integration, found beside the running program, and the
// window says what became of it; the entry reads "Remove from Applications
// Menu" once Kestrune is there. A program that does not run from a bundle
// has the entry switched off, with the reason.

#include <QtTest>

#include <QMenu>

#include "content_view.hpp"
#include "harlune_kestrune_app.hpp"
#include "supporting_views.hpp"
#include "ui_fixture.hpp"

namespace {

// Looks the entry up by object name, since its text changes with the state; null when the menu has
// no such entry.
QAction* applicationsMenuEntry(const MainWindow& window) {
    return window.fileMenu()->findChild<QAction*>(QStringLiteral("applicationsMenu"));
}

bool copyFile(const QString& from, const QString& to) {
    // QFile::copy neither creates folders nor replaces an existing file, so the folder is made
    // first and a second copy to the same place returns false.
    return QDir().mkpath(QFileInfo(to).absolutePath()) && QFile::copy(from, to);
}

// A bundle as scripts/bundle lays it out, with what the script installs.
QString makeBundle(const QString& root) {
    const QString packaging = QStringLiteral(KST_PACKAGING_DIR "/");
    // The chain stops at the first copy that fails, and the caller then gets an empty string
    // instead of a program path.
    const bool made = copyFile(QStringLiteral(KESTRUNE_EXECUTABLE), root + QStringLiteral("/bin/kestrune")) &&
                      copyFile(packaging + QStringLiteral("kestrune-desktop-integration"),
                               root + QStringLiteral("/bin/kestrune-desktop-integration")) &&
                      copyFile(packaging + QStringLiteral("com.harlune.kestrune.desktop"),
                               root + QStringLiteral("/share/applications/com.harlune.kestrune.desktop")) &&
                      copyFile(packaging + QStringLiteral("com.harlune.kestrune.metainfo.xml"),
                               root + QStringLiteral("/share/metainfo/com.harlune.kestrune.metainfo.xml")) &&
                      copyFile(packaging + QStringLiteral("com.harlune.kestrune.svg"),
                               root + QStringLiteral("/share/icons/hicolor/scalable/apps/com.harlune.kestrune.svg"));
    if (!made) return QString();
    // Sets the mode outright, so the script can be run whatever permissions its source file has.
    QFile::setPermissions(root + QStringLiteral("/bin/kestrune-desktop-integration"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return root + QStringLiteral("/bin/kestrune");
}

}  // namespace

// Each case builds its own fixture and app, then names the program the model should take itself to
// be, because the process really running is this test.
class ApplicationsMenuTest : public QObject {
    Q_OBJECT

private slots:
    // Walks one entry through adding, removing and a failed attempt to add, checking the model's
    // state, the entry's text and the files on disk against each other.
    void addsAndRemovesKestruneThroughTheBundle() {
        ModelFixture fixture;
        const QString dataHome = fixture.homePath() + QStringLiteral("/data");
        // Points the installation into the fixture's home, so the menu of whoever runs the test is
        // left alone. It is set before the app exists so that whatever the app starts inherits it.
        qputenv("XDG_DATA_HOME", QFile::encodeName(dataHome));
        // The space in the folder name makes the run cover paths that need quoting.
        const QString program = makeBundle(fixture.homePath() + QStringLiteral("/Kestrune bundle"));
        QVERIFY(!program.isEmpty());
        HarluneKestruneApp app(fixture.makeCore(), fixture.makeClient(), fixture.makeSettings());
        LauncherModel& model = app.model();
        model.setProgramPath(program);
        app.show();
        QVERIFY(QTest::qWaitForWindowExposed(&app.window()));
        QAction* entry = applicationsMenuEntry(app.window());
        QVERIFY(entry);
        // The state is polled because it may settle only after the event loop has run.
        QTRY_COMPARE(model.applicationsMenuState(), ApplicationsMenuState::notAdded);
        // The ampersand marks the keyboard mnemonic and is part of the text that text() returns.
        QCOMPARE(entry->text(), QStringLiteral("Add to Applications &Menu"));
        QVERIFY(entry->isEnabled());
        QMenu* file = app.window().fileMenu();
        // popup returns at once, where exec would block until the menu closed and leave no chance
        // to take the picture.
        file->popup(app.window().mapToGlobal(QPoint(0, 0)));
        QTRY_VERIFY(file->isVisible());
        file->grab().save(QStringLiteral(KST_SCREENSHOT_DIR "/file-menu.png"));
        file->hide();

        const QString installed = dataHome + QStringLiteral("/applications/com.harlune.kestrune.desktop");
        auto* note = app.window().findChild<QLabel*>(QStringLiteral("statusNote"));
        // trigger does nothing on a disabled action, so this relies on the entry having been found
        // enabled.
        entry->trigger();
        QTRY_COMPARE(model.applicationsMenuState(), ApplicationsMenuState::added);
        QVERIFY(QFile::exists(installed));
        QVERIFY(QFile::exists(dataHome + QStringLiteral("/icons/hicolor/scalable/apps/com.harlune.kestrune.svg")));
        QCOMPARE(entry->text(), QStringLiteral("Remove from Applications &Menu"));
        QTRY_VERIFY(note->isVisible());
        QVERIFY2(note->text().startsWith(QStringLiteral("Kestrune is in your applications menu")),
                 qPrintable(note->text()));
        app.window().grab().save(QStringLiteral(KST_SCREENSHOT_DIR "/applications-menu-added.png"));

        entry->trigger();
        QTRY_COMPARE(model.applicationsMenuState(), ApplicationsMenuState::notAdded);
        QVERIFY(!QFile::exists(installed));
        // Compared without retrying: the new text has to be in place by the time the state reads
        // notAdded.
        QCOMPARE(note->text(), QStringLiteral("Kestrune is no longer in your applications menu."));

        // A data folder that cannot take the entry: the script's reason shows.
        QVERIFY(QDir(dataHome + QStringLiteral("/applications")).removeRecursively());
        // A plain file under the folder's name stops the folder from being created. Unlike
        // withdrawn permissions, this also holds when the tests run as root. The real folder had
        // to go first to free the name.
        QFile blocker(dataHome + QStringLiteral("/applications"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        entry->trigger();
        // Waits for the notice to exist before the lines below dereference it, with 20 s in place
        // of the default 5 s.
        QTRY_VERIFY_WITH_TIMEOUT(model.notice(), 20000);
        QCOMPARE(model.notice()->code, QStringLiteral("applications_menu_not_changed"));
        QTRY_VERIFY(!note->isVisible());  // the earlier confirmation no longer holds
        QVERIFY2(model.notice()->message.contains(QStringLiteral("applications")), qPrintable(model.notice()->message));
        QTRY_VERIFY(app.window().content()->noticeCard());
        // A failed attempt must leave the entry offering to add, not to remove.
        QTRY_COMPARE(model.applicationsMenuState(), ApplicationsMenuState::notAdded);
        app.window().grab().save(QStringLiteral(KST_SCREENSHOT_DIR "/applications-menu-failed.png"));
        qunsetenv("XDG_DATA_HOME");
        waitUntilQuiet(model);
    }

    void offWithAReasonOutsideABundle() {
        ModelFixture fixture;
        HarluneKestruneApp app(fixture.makeCore(), fixture.makeClient(), fixture.makeSettings());
        // The test program's own folder is a build folder, not a bundle.
        app.model().setProgramPath(QCoreApplication::applicationFilePath());
        // No retry here, unlike the bundle case: the state must already be unavailable when
        // setProgramPath returns.
        QCOMPARE(app.model().applicationsMenuState(), ApplicationsMenuState::unavailable);
        QAction* entry = applicationsMenuEntry(app.window());
        QVERIFY(!entry->isEnabled());
        QCOMPARE(entry->text(), QStringLiteral("Add to Applications &Menu"));
        QVERIFY(entry->toolTip().contains(QStringLiteral("bundle")));
        // A QMenu does not show its actions' tooltips by default, so without this setting the
        // reason would be there but never seen.
        QVERIFY(app.window().fileMenu()->toolTipsVisible());
    }
};

// Supplies main and runs the private slots as test cases. The moc file is included below because
// the Q_OBJECT class is defined in this source file, not in a header.
QTEST_MAIN(ApplicationsMenuTest)
#include "applications_menu_test.moc"
