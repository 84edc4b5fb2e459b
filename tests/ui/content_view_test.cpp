// The main window's content over a live model: what each card says and
// offers in each activity, drops, the trust sheet and the notice alert.

#include <unistd.h>

#include <QtTest>

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>

#include "content_view.hpp"
#include "supporting_views.hpp"
#include "symbols.hpp"
#include "ui_fixture.hpp"
#include "view_style.hpp"

namespace {

// Drives a ContentView over the model that a ModelFixture supplies and checks what its widgets
// show after each step. The fixture is declared before the view in these tests, so the view is
// destroyed first and does not outlive its model. Input goes in as synthetic drop events, openUrls
// calls, key presses or button clicks, and results are read back from accessible names, label
// texts and the model's activity. Opening and launching finish later, so QTRY macros run the event
// loop until a state arrives, while a plain QCOMPARE after a click demands that the change is
// already made.
const QString validDigest = QStringLiteral("5ec8a7481345bf1d697058955d147d9cc0d9aecb80583a21ffdb799cec782a81");

// Matches the whole accessible name, case included, and returns the first hit among all
// descendants, or null when there is none. Hidden widgets are found too, so a test that cares
// about visibility has to ask for it separately.
QWidget* widgetNamed(const QWidget& root, const QString& accessibleName) {
    for (QWidget* widget : root.findChildren<QWidget*>()) {
        if (widget->accessibleName() == accessibleName) return widget;
    }
    return nullptr;
}

// Compares the full text, so "1" does not match a label reading "1.2.3". isVisibleTo asks whether
// the label would show if the root did, which leaves out labels on hidden cards without depending
// on the root's own state.
bool showsText(const QWidget& root, const QString& text) {
    for (QLabel* label : root.findChildren<QLabel*>()) {
        if (label->text() == text && label->isVisibleTo(&root)) return true;
    }
    return false;
}

// Drops the given URLs onto the view as a file manager would.
bool drop(ContentView& view, const QList<QUrl>& urls) {
    // Both events keep only a pointer to this object, so it has to live until the drop has been
    // delivered.
    QMimeData data;
    data.setUrls(urls);
    const QPointF where(view.width() / 2.0, view.height() / 2.0);
    QDragEnterEvent enter(where.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&view, &enter);
    // Qt sends no drop to a widget that refused the drag, so the helper stops here as well.
    // sendEvent delivers at once, which is why the answer can be read on the next line.
    if (!enter.isAccepted()) return false;
    QDropEvent dropped(where, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&view, &dropped);
    return dropped.isAccepted();
}

// A button's text as shown: "&" marks the Alt key, "&&" is one "&".
QString plain(const QString& buttonText) {
    // Traced: in "&Cancel" the "&" is skipped and "C" copied, giving "Cancel". In "Trust && Open"
    // the first "&" is skipped and the second copied as an ordinary character, giving "Trust &
    // Open".
    QString shown;
    for (qsizetype at = 0; at < buttonText.size(); ++at) {
        if (buttonText[at] == QLatin1Char('&')) ++at;
        // A lone "&" at the very end has moved the index past the text; this check drops it
        // instead of reading out of range.
        if (at < buttonText.size()) shown += buttonText[at];
    }
    return shown;
}

}  // namespace

// Qt Test runs each private slot as a test of its own, except that a slot ending in _data supplies
// the rows for the test of the same name.
class ContentViewTest : public QObject {
    Q_OBJECT

private slots:
    // The window draws only its own icons: every symbol it names has one in
    // the application's resources, drawn at the drop card's 32 pixels.
    void everySymbolHasItsOwnIcon() {
        const QStringList symbols = knownSymbols();
        // With an empty list the loop below would pass without having looked at a single icon.
        QVERIFY(symbols.size() >= 20);
        for (const QString& symbol : symbols) {
            const QImage image = symbolIcon(symbol).pixmap(32, 32).toImage();
            // A name without an icon gives a null image of size 0 by 0, so it is caught here and
            // the message names the symbol.
            QVERIFY2(image.size() == QSize(32, 32), qPrintable(symbol));
            int drawn = 0;
            for (int y = 0; y < image.height(); ++y) {
                // Counts the pixels that are not fully transparent.
                for (int x = 0; x < image.width(); ++x) drawn += qAlpha(image.pixel(x, y)) > 0 ? 1 : 0;
            }
            // An icon can load and still draw nothing. More than 32 of the 1024 pixels, about 3
            // percent, must carry some colour.
            QVERIFY2(drawn > 32, qPrintable(symbol));
        }
        // The opposite case: an unknown name has to give a null icon, not some general
        // replacement, or the loop above would prove little.
        QVERIFY(symbolIcon(u"no.such.symbol").isNull());
    }

    void restingWindowShowsItsTextsAndLabels() {
        ModelFixture fixture;
        ContentView view(fixture.model());
        view.show();
        // The texts below describe a finished runtime check, so nothing is compared until the
        // model reports it as ready.
        QTRY_COMPARE(fixture.model().runtimeReadiness(), RuntimeReadiness::ready);

        // No header or footer: the title bar names the application and About
        // gives its version.
        const QString version = fixture.model().productVersion();
        QVERIFY(!showsText(view, QStringLiteral("v") + version));
        QVERIFY(!showsText(view, fixture.model().productName()));

        // The accessible name joins the runtime, the status and the detail into one sentence for
        // screen readers, while the visible labels checked after it carry the parts separately.
        const QString status = QStringLiteral(
            "Runtime: Managed Wine verified. Status: Ready. "
            "Choose a dealer-supplied RTI Virtual Panel to begin.");
        QVERIFY2(widgetNamed(view, status), qPrintable(status));
        QVERIFY(showsText(view, QStringLiteral("Managed Wine verified")));
        QVERIFY(showsText(view, QStringLiteral("Ready")));

        QWidget* dropArea = widgetNamed(view, QStringLiteral("Panel drop area"));
        QVERIFY(dropArea && dropArea->isVisible());
        QCOMPARE(dropArea->accessibleDescription(), QStringLiteral("Drop one RTI Virtual Panel executable here"));
        QVERIFY(showsText(view, QStringLiteral("Open an RTI Virtual Panel")));
        QVERIFY(showsText(view, QStringLiteral("Choose or drop a dealer-supplied .exe file. It will be inspected "
                                               "before Wine starts.")));
        // Buttons are looked up by accessible name because their visible text also holds the "&"
        // marker and the ellipsis.
        QPushButton* open = buttonNamed(view, QStringLiteral("Open an RTI Virtual Panel"));
        QVERIFY(open);
        QCOMPARE(open->text(), QStringLiteral("&Open Panel\u2026"));
        // Run as root, the window says once that this is not recommended.
        const auto* rootNote = view.findChild<QLabel*>(QStringLiteral("runningAsRoot"));
        // Comparing the two conditions tests both directions: root must see the note, and any
        // other user must not, whether the label is absent or merely hidden.
        QCOMPARE(rootNote != nullptr && rootNote->isVisible(), ::geteuid() == 0);
        // Two controls with the same Alt letter would make that key ambiguous. The list of clashes
        // doubles as the failure message.
        QVERIFY2(mnemonicClashes(view).isEmpty(), qPrintable(mnemonicClashes(view).join(QLatin1Char('|'))));
        QCOMPARE(open->accessibleDescription(), QStringLiteral("Choose an executable to inspect before opening"));
        QVERIFY(open->isEnabled());

        QVERIFY(showsText(view, QStringLiteral("Recent Trusted Panels")));
        QVERIFY(showsText(view, QStringLiteral("Panels appear here after you confirm their exact fingerprint.")));
        QVERIFY(!showsText(view, QStringLiteral("No telemetry \u00b7 No account required")));

        // Shortcuts live on the shared commands the buttons and menus trigger.
        QCOMPARE(view.openPanelAction()->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_O));
        QCOMPARE(view.helpAction()->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Slash));
        QCOMPARE(view.diagnosticsAction()->shortcut(), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_D));
        // With the runtime ready and no activity under way, the bar must be hidden again.
        QVERIFY(!view.findChild<QProgressBar*>()->isVisible());
        waitUntilQuiet(fixture.model());
    }

    void progressShowsWhileTheRuntimeIsChecked() {
        ModelFixture fixture;
        ContentView view(fixture.model());
        view.show();
        // Right after start-up the doctor run is still going and nothing else is busy.
        QCOMPARE(fixture.model().runtimeReadiness(), RuntimeReadiness::checking);
        QCOMPARE(fixture.model().activity(), LauncherActivity::idle);
        auto* progress = view.findChild<QProgressBar*>();
        QVERIFY(progress->isVisible());
        QCOMPARE(progress->accessibleName(), QStringLiteral("Kestrune is busy"));
        // The same pointer serves before and after, since the bar is hidden when the work ends and
        // not replaced.
        QTRY_VERIFY(!progress->isVisible());
        waitUntilQuiet(fixture.model());
    }

    void dropOpensOnlyTheFirstFileAndShowsTheTrustSheet() {
        ModelFixture fixture;
        ContentView view(fixture.model());
        view.show();
        // Only the first file may count. The third, console.exe, is refused with a notice when
        // opened alone, so it would betray itself if it were inspected.
        QVERIFY(drop(view, {fixture.panel(QStringLiteral("valid.exe")),
                            fixture.panel(QStringLiteral("two_tables_higher_matches.exe")),
                            fixture.panel(QStringLiteral("console.exe"))}));
        QTRY_VERIFY(view.trustPanelView());
        QCOMPARE(fixture.model().activity(), LauncherActivity::awaitingTrust);
        QCOMPARE(view.trustPanelView()->candidate().inspection.displayName, QStringLiteral("valid.exe"));
        // Neither the model nor the view may report anything about the two files that were passed
        // over.
        QVERIFY(!fixture.model().notice());
        QVERIFY(!view.noticeCard());

        TrustPanelView& sheet = *view.trustPanelView();
        // Window modality blocks the window the sheet belongs to, not every window of the
        // application.
        QCOMPARE(sheet.windowModality(), Qt::WindowModal);
        const QLabel* fingerprint = sheet.findChild<QLabel*>(QStringLiteral("fingerprint"));
        QVERIFY(fingerprint);
        // A SHA-256 digest is 64 hex digits. Seven groups of eight each followed by a space, then
        // a last group without one, make 71 characters in all.
        static const QRegularExpression eightGroups(QStringLiteral("^([0-9a-f]{8} ){7}[0-9a-f]{8}$"));
        QVERIFY2(eightGroups.match(fingerprint->text()).hasMatch(), qPrintable(fingerprint->text()));
        // text() returns a copy, so taking the spaces out leaves the label itself as it was.
        QCOMPARE(fingerprint->text().remove(QLatin1Char(' ')), validDigest);
        QVERIFY(widgetNamed(sheet, QStringLiteral("SHA-256 fingerprint ") + validDigest));

        // Each row is found by an accessible name of the form "label: value", so this checks the
        // pairing and not just that both texts appear somewhere. The source attribute's wording
        // comes from the shared constants and follows them if they change.
        for (const QString& row :
             {QStringLiteral("File: valid.exe"), QStringLiteral("Publisher metadata: Remote Technologies Inc."),
              QStringLiteral("Product: RTI Virtual Panel 1.2.3"),
              QStringLiteral("Source: ") + fixture.panelsDirectory(),
              host_text::sourceAttributeLabel + QStringLiteral(": ") + host_text::sourceAttributeAbsent}) {
            QVERIFY2(widgetNamed(sheet, row), qPrintable(row));
        }
        QVERIFY(showsText(sheet, QStringLiteral("SHA-256 fingerprint")));
        // The text on the button is compared after plain() has turned its markers into what the
        // user sees.
        QCOMPARE(plain(buttonNamed(sheet, QStringLiteral("Trust this exact fingerprint and open the panel"))->text()),
                 QStringLiteral("Trust & Open"));
        QCOMPARE(plain(buttonNamed(sheet, QStringLiteral("Cancel without trusting or opening the panel"))->text()),
                 QStringLiteral("Cancel"));
        waitUntilQuiet(fixture.model());
    }

    void emptyDropIsRefused() {
        ModelFixture fixture;
        ContentView view(fixture.model());
        view.show();
        // Without URLs there is nothing to open; the helper returns false whether the view turns
        // down the drag or the drop.
        QVERIFY(!drop(view, {}));
        QCOMPARE(fixture.model().activity(), LauncherActivity::idle);
        waitUntilQuiet(fixture.model());
    }

    void trustSheetLeavesOnlyThroughItsButtons() {
        ModelFixture fixture;
        ContentView view(fixture.model());
        view.show();
        view.openUrls({fixture.panel(QStringLiteral("valid.exe"))});
        QTRY_VERIFY(view.trustPanelView());
        // A QPointer becomes null when its object is destroyed, so the test can later ask whether
        // the sheet is gone without touching freed memory.
        QPointer<TrustPanelView> sheet = view.trustPanelView();

        // The window's close button does nothing; Escape is the Cancel button.
        QVERIFY(!sheet->close());
        QVERIFY(sheet->isVisible());
        QCOMPARE(fixture.model().activity(), LauncherActivity::awaitingTrust);
        // The key press is handled within this call, so the model has to be idle on the next line
        // without any waiting.
        QTest::keyClick(sheet, Qt::Key_Escape);
        QCOMPARE(fixture.model().activity(), LauncherActivity::idle);
        QCOMPARE(fixture.model().activityDetail(), QStringLiteral("The panel was not trusted or opened."));
        // The sheet may be deleted later, from the event loop, which is why this one needs a QTRY.
        QTRY_VERIFY(!sheet);
        QVERIFY(!fixture.model().trustPrompt());
        waitUntilQuiet(fixture.model());
    }

    // A refusal is one message in the window, not a dialog over it: the cause
    // in plain words, the code only under "Details", copyable, dismissible.
    void aRefusedPanelShowsOneInlineNotice() {
        ModelFixture fixture;
        ContentView view(fixture.model());
        view.resize(700, 620);
        view.show();
        view.openUrls({fixture.panel(QStringLiteral("console.exe"))});
        QTRY_VERIFY(view.noticeCard());
        NoticeCard& notice = *view.noticeCard();
        // A modal dialog would block the window; the refusal must leave it usable.
        QVERIFY(!QApplication::activeModalWidget());
        QCOMPARE(notice.title(), QStringLiteral("Panel Refused"));
        const QString message = QStringLiteral(
            "The file \u201cconsole.exe\u201d was not opened. The selected executable is not a Windows GUI "
            "application. Choose the .exe file your dealer exported for RTI Virtual Panel.");
        QCOMPARE(notice.message(), message);
        // The code label exists from the start and is only hidden, so its text is checked once the
        // details are open.
        QVERIFY(!notice.codeLabel()->isVisible());
        QCOMPARE(fixture.model().activity(), LauncherActivity::failed);
        // Said once: the status card does not repeat the message.
        int shown = 0;
        // Each comparison adds 1 or 0. A hidden label with the same text does not count, but a
        // second visible one would bring the sum to 2.
        for (QLabel* label : view.findChildren<QLabel*>()) shown += label->isVisible() && label->text() == message;
        QCOMPARE(shown, 1);

        notice.detailsButton()->click();
        QVERIFY(notice.codeLabel()->isVisible());
        QCOMPARE(notice.codeLabel()->text(), QStringLiteral("Code: unsupported_subsystem"));
        // KST_SCREENSHOT_DIR has to be a string literal, because it is joined to the file name at
        // compile time.
        view.grab().save(QStringLiteral(KST_SCREENSHOT_DIR "/notice-inline-details.png"));
        // Emptied first, so that the text compared below can only have come from the button.
        QGuiApplication::clipboard()->clear();
        notice.copyDetailsButton()->click();
        // The copied text is three lines: title, message and code.
        QCOMPARE(QGuiApplication::clipboard()->text(),
                 QStringLiteral("Panel Refused\n") + message + QStringLiteral("\nCode: unsupported_subsystem"));

        // Dismissing clears the model's notice and the view's card at once. The reference taken
        // above is not used after this.
        notice.dismissButton()->click();
        QVERIFY(!fixture.model().notice());
        QVERIFY(!view.noticeCard());
        waitUntilQuiet(fixture.model());
    }

    // The two commonest mistakes in plain words, before any inspection.
    void missingAndEmptyFilesAreSaidPlainly_data() {
        // The columns must be declared in the order the rows fill them, and their names must match
        // those given to QFETCH.
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("code");
        QTest::newRow("missing") << QStringLiteral("gone.exe") << QStringLiteral("File not found")
                                 << QStringLiteral("file_not_found");
        QTest::newRow("empty") << QStringLiteral("empty.exe") << QStringLiteral("The file is empty")
                               << QStringLiteral("file_empty");
    }

    void missingAndEmptyFilesAreSaidPlainly() {
        QFETCH(QString, name);
        QFETCH(QString, title);
        QFETCH(QString, code);
        ModelFixture fixture;
        ContentView view(fixture.model());
        view.show();
        const QString path = fixture.panelsDirectory() + QLatin1Char('/') + name;
        // Only the second row creates its file; "gone.exe" stays absent on purpose.
        if (name == QStringLiteral("empty.exe")) {
            // Opening for writing creates a file of zero bytes, and leaving the block closes it
            // before the view is asked to open it.
            QFile empty(path);
            QVERIFY(empty.open(QIODevice::WriteOnly));
        }
        view.openUrls({QUrl::fromLocalFile(path)});
        QTRY_VERIFY(view.noticeCard());
        QCOMPARE(view.noticeCard()->title(), title);
        // Only the start of the message is fixed here: it must name the file. The rest of the
        // wording is left open.
        QVERIFY2(view.noticeCard()->message().startsWith(QStringLiteral("The file \u201c") + name +
                                                         QStringLiteral("\u201d")),
                 qPrintable(view.noticeCard()->message()));
        QCOMPARE(view.noticeCard()->codeLabel()->text(), QStringLiteral("Code: ") + code);
        waitUntilQuiet(fixture.model());
    }

    // Takes one panel through awaiting trust, preparing, starting, running, closing and back to
    // idle. The fixture's hold calls stop the model in states that would otherwise pass too
    // quickly to look at.
    void cardsFollowTheActivity() {
        ModelFixture fixture;
        ContentView view(fixture.model());
        view.show();
        // Both pointers are kept for the whole run, because the view shows, hides, enables and
        // disables these widgets as the activity changes.
        QPushButton* open = buttonNamed(view, QStringLiteral("Open an RTI Virtual Panel"));
        QWidget* dropArea = widgetNamed(view, QStringLiteral("Panel drop area"));

        view.openUrls({fixture.panel(QStringLiteral("valid.exe"))});
        QTRY_VERIFY(view.trustPanelView());
        QVERIFY(open->isEnabled());  // awaiting trust is not busy

        // The hold has to be in place before the click, or preparing could be over before it is
        // seen.
        fixture.holdPrepare();
        buttonNamed(*view.trustPanelView(), QStringLiteral("Trust this exact fingerprint and open the panel"))->click();
        QTRY_COMPARE(fixture.model().activity(), LauncherActivity::preparing);
        QVERIFY(!open->isEnabled());
        // The button and the shared action are checked separately: with only the button disabled,
        // the shortcut would still open a file.
        QVERIFY(!view.openPanelAction()->isEnabled());
        QVERIFY(view.findChild<QProgressBar*>()->isVisible());
        QVERIFY(!view.trustPanelView());

        // Until the panel's window shows, it is starting: it can be closed,
        // but there is nothing to return to yet.
        fixture.holdWindow();
        fixture.releasePrepare();
        // QTRY waits five seconds by default; a launch is given up to thirty.
        QTRY_VERIFY_WITH_TIMEOUT(fixture.launchStarted(), 30000);
        QCOMPARE(fixture.model().activity(), LauncherActivity::starting);
        QVERIFY(showsText(view, QStringLiteral("Starting panel")));
        QVERIFY(showsText(view, QStringLiteral("valid.exe is starting.")));
        QVERIFY(!showsText(view, QStringLiteral("Panel running")));
        QVERIFY(view.findChild<QProgressBar*>()->isVisible());
        QVERIFY(buttonNamed(view, QStringLiteral("Close the running panel safely"))->isEnabled());
        QVERIFY(!buttonNamed(view, QStringLiteral("Return to the running panel"))->isEnabled());

        fixture.showWindow();
        QTRY_COMPARE_WITH_TIMEOUT(fixture.model().activity(), LauncherActivity::running, 30000);
        QVERIFY(!dropArea->isVisible());
        // The digest is shortened to its first 12 digits and an ellipsis, both here and in the
        // visible label below.
        const QString activeLabel = QStringLiteral("Active panel valid.exe, digest 5ec8a7481345\u2026");
        QWidget* activeCard = widgetNamed(view, activeLabel);
        QVERIFY2(activeCard && activeCard->isVisible(), qPrintable(activeLabel));
        QVERIFY(showsText(view, QStringLiteral("SHA-256 5ec8a7481345\u2026")));
        QVERIFY(showsText(view, QStringLiteral("Active Panel")));
        QVERIFY(showsText(view, QStringLiteral("Panel running")));
        QVERIFY(showsText(view, QStringLiteral("valid.exe is running in its own window.")));
        QPushButton* close = buttonNamed(view, QStringLiteral("Close the running panel safely"));
        QPushButton* back = buttonNamed(view, QStringLiteral("Return to the running panel"));
        QCOMPARE(close->text(), QStringLiteral("&Close Panel"));
        QCOMPARE(back->text(), QStringLiteral("&Return to Panel"));
        QVERIFY2(mnemonicClashes(view).isEmpty(), qPrintable(mnemonicClashes(view).join(QLatin1Char('|'))));
        QVERIFY(close->isEnabled());
        QVERIFY(back->isEnabled());
        QVERIFY(!view.findChild<QProgressBar*>()->isVisible());
        QVERIFY(!view.openPanelAction()->isEnabled());
        // While a panel runs, opening is off and closing is on; after the run the two change
        // places.
        QVERIFY(view.closeActivePanelAction()->isEnabled());
        // The trusted panel is listed now: one row, no divider.
        QVERIFY(showsText(view, QStringLiteral("1")));
        QVERIFY(widgetNamed(view, QStringLiteral("1 recent panels")));
        QCOMPARE(view.findChildren<RecentPanelRow*>().size(), 1);

        close->click();
        // The model enters closing within the click, but stays there until the launch itself has
        // ended.
        QCOMPARE(fixture.model().activity(), LauncherActivity::closing);
        QVERIFY(!close->isEnabled());
        QVERIFY(back->isEnabled());
        // The close button goes off after one click, while the shared close action stays enabled
        // until the run is over.
        QVERIFY(view.closeActivePanelAction()->isEnabled());
        QVERIFY(view.findChild<QProgressBar*>()->isVisible());

        // Ending the launch after a close request leads to idle and the drop area returns.
        fixture.endLaunch();
        QTRY_COMPARE(fixture.model().activity(), LauncherActivity::idle);
        QVERIFY(dropArea->isVisible());
        QVERIFY(!activeCard->isVisible());
        QVERIFY(open->isEnabled());
        QVERIFY(!view.closeActivePanelAction()->isEnabled());
        QVERIFY(showsText(view, QStringLiteral("The panel was closed.")));
        waitUntilQuiet(fixture.model());
    }

    void aFileArrivingDuringARunAsksWhatToDo() {
        ModelFixture fixture;
        ContentView view(fixture.model());
        view.show();
        view.openUrls({fixture.panel(QStringLiteral("valid.exe"))});
        QTRY_VERIFY(view.trustPanelView());
        buttonNamed(*view.trustPanelView(), QStringLiteral("Trust this exact fingerprint and open the panel"))->click();
        QTRY_COMPARE_WITH_TIMEOUT(fixture.model().activity(), LauncherActivity::running, 30000);
        // "Close It & Open New Panel" below signals the stand-in, which hears
        // it only once its handler is in place.
        QTRY_VERIFY_WITH_TIMEOUT(fixture.launchStarted(), 30000);

        // A file opened during a run does not replace the panel: the model stays in running and
        // the view puts up the alert.
        view.openUrls({fixture.panel(QStringLiteral("two_tables_higher_matches.exe"))});
        QTRY_VERIFY(view.activeConflictAlert());
        // This reference is good only until the alert is dismissed; the second round below fetches
        // the alert afresh.
        ActiveConflictAlert& alert = *view.activeConflictAlert();
        QCOMPARE(alert.text(), QStringLiteral("Another Panel Is Running"));
        // It names the file that waits.
        QCOMPARE(alert.informativeText(),
                 QStringLiteral("Only one panel can run at a time. "
                                "The file \u201ctwo_tables_higher_matches.exe\u201d is waiting to open."));
        QCOMPARE(alert.returnButton()->text(), QStringLiteral("Return to Current Panel"));
        QCOMPARE(plain(alert.closeAndOpenButton()->text()), QStringLiteral("Close It & Open New Panel"));
        QCOMPARE(alert.cancelButton()->text(), QStringLiteral("Cancel"));
        QCOMPARE(fixture.model().activity(), LauncherActivity::running);

        alert.cancelButton()->click();
        // The model's flag and the view's alert are waited for separately, as both must be cleared
        // before the next file can raise a new alert.
        QTRY_VERIFY(!fixture.model().showActiveConflict());
        QTRY_VERIFY(!view.activeConflictAlert());
        QCOMPARE(fixture.model().activity(), LauncherActivity::running);

        // "Close It & Open New Panel": the waiting file is inspected once the run has ended.
        view.openUrls({fixture.panel(QStringLiteral("two_tables_higher_matches.exe"))});
        QTRY_VERIFY(view.activeConflictAlert());
        view.activeConflictAlert()->closeAndOpenButton()->click();
        // The waiting file may not be inspected yet: the old run must first end, which the test
        // brings about on the next line.
        QTRY_COMPARE(fixture.model().activity(), LauncherActivity::closing);
        fixture.endLaunch();
        // Choosing to close and open does not stand in for trust; the second file still gets its
        // own sheet.
        QTRY_VERIFY(view.trustPanelView());
        QCOMPARE(view.trustPanelView()->candidate().inspection.displayName,
                 QStringLiteral("two_tables_higher_matches.exe"));
        waitUntilQuiet(fixture.model());
    }
};

// Supplies main() with the application object and runs the class. The moc file is included below
// because a Q_OBJECT class declared in a source file needs its generated code in the same unit.
QTEST_MAIN(ContentViewTest)
#include "content_view_test.moc"
