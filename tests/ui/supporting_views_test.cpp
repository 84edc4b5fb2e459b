// The sheets and the recent-panel row: their texts, accessibility labels and
// how each one may be left.

#include <QtTest>

#include <QFileDialog>

#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>

#include "content_view.hpp"
#include "supporting_views.hpp"
#include "ui_fixture.hpp"
#include "view_texts.hpp"

namespace {

// Checks the recent-panel row on its own and the first-use, help and diagnostics sheets through a
// ContentView over the fixture's model. A sheet appears because of the model's state or a
// triggered action; leaving it changes the model's flag, and the view then lets the sheet go. Both
// happen through the event loop, so the tests poll for them. What a screen reader would hear is
// collected from the accessible names of a sheet's child widgets, leaving out empty ones and the
// sheet itself.
QStringList accessibleNames(const QWidget& root) {
    QStringList names;
    for (const QWidget* widget : root.findChildren<QWidget*>()) {
        if (!widget->accessibleName().isEmpty()) names.append(widget->accessibleName());
    }
    return names;
}

// Only the product name varies. The file description is always filled in, so a row that wrongly
// fell back to it would show "RTI Remote Emulator" and fail.
BridgeTrustRecord record(std::optional<QString> productName) {
    BridgeTrustRecord panel;
    panel.sha256 = QStringLiteral("41c8fac1b8f2ef33087f8603eed830edc8881b5ce35738aba18d9804967a32f6");
    panel.displayName = QStringLiteral("Living Room.exe");
    panel.policyVersion = QStringLiteral("rti-virtual-panel-v1");
    panel.trustedAtUnixSeconds = 1781620380;  // 16 June 2026, 14:33 UTC
    panel.version.productName = std::move(productName);
    panel.version.fileDescription = QStringLiteral("RTI Remote Emulator");
    return panel;
}

}  // namespace

// The sheets belong to the view, and the tests hold plain references to them. Once a sheet has
// been dismissed, only the view and the model may be asked about it.
class SupportingViewsTest : public QObject {
    Q_OBJECT

private slots:
    void recentRowNamesTheProductOrFallsBack_data() {
        QTest::addColumn<std::optional<QString>>("productName");
        QTest::addColumn<QString>("productShown");
        QTest::newRow("with product name")
            << std::optional<QString>(QStringLiteral("Theater Panel")) << QStringLiteral("Theater Panel");
        // The file description is not used here, unlike the trust sheet.
        QTest::newRow("without product name") << std::optional<QString>() << QStringLiteral("RTI Virtual Panel");
    }
    void recentRowNamesTheProductOrFallsBack() {
        QFETCH(std::optional<QString>, productName);
        QFETCH(QString, productShown);
        const BridgeTrustRecord panel = record(productName);
        const RecentPanelRow row(panel);
        // Formatted by the function the expected texts rely on, so the comparison holds in any
        // locale. The year is checked separately; a moment in mid-June falls in 2026 in every time
        // zone.
        const QString date = dateText(panel.trustedAtUnixSeconds);
        QVERIFY(date.contains(QStringLiteral("2026")));

        QStringList texts;
        for (const QLabel* label : row.findChildren<QLabel*>()) texts.append(label->text());
        QVERIFY(texts.contains(QStringLiteral("Living Room.exe")));
        // Product and date share one label, such as "Theater Panel · " followed by the date, so
        // the whole text is compared.
        QVERIFY2(texts.contains(productShown + QStringLiteral(" \u00b7 ") + date), qPrintable(texts.join('|')));
        // The spoken fingerprint is cut to the first ten of the record's 64 digits.
        QCOMPARE(row.accessibleName(), QStringLiteral("Trusted panel Living Room.exe, fingerprint begins 41c8fac1b8, "
                                                      "trusted ") +
                                           date);
    }

    void firstUseSheetStaysUntilContinue() {
        // With false the fixture starts with first use not yet accepted, so the sheet comes up
        // without any action.
        ModelFixture fixture(false);
        ContentView view(fixture.model());
        view.show();
        QTRY_VERIFY(view.firstUseView());
        FirstUseView& sheet = *view.firstUseView();
        QCOMPARE(sheet.width(), 540);
        const QStringList names = accessibleNames(sheet);
        // Heading and explanation form one accessible name, so that they are read out together.
        // The match is exact: a changed word in the sheet must be changed here too.
        for (const QString& expected :
             {QStringLiteral("How Kestrune Runs Panels"),
              QStringLiteral("You approve each panel file. The first time you open a panel file, Kestrune shows its "
                             "fingerprint and waits for your approval. If the file changes, it asks again."),
              QStringLiteral("Kept away from your files. Each panel runs in a sandbox with its own settings folder, so "
                             "it cannot see or change your files."),
              QStringLiteral("Its own window and clipboard. A panel runs in a window of its own and cannot see your "
                             "other windows or what you type. It does not share your clipboard. To move a piece of "
                             "text, use Paste Text into Panel or Copy Text from Panel in the Panel menu."),
              QStringLiteral("Local network only. A panel reaches the RTI processor on your local network and nothing "
                             "on the internet, unless you allow it for that panel. Kestrune itself sends nothing "
                             "about you anywhere."),
              QStringLiteral("Not an RTI product. Kestrune runs these Windows programs on ") + host_text::systemName +
                  QStringLiteral(" with Wine, which comes with it. It is not made or supported by RTI.")}) {
            QVERIFY2(names.contains(expected), qPrintable(expected));
        }
        QVERIFY(accessibleNames(sheet).contains(QStringLiteral("How Kestrune Runs Panels")));

        // Neither Escape nor the close button dismisses it; closing it is
        // declining, which quits like "Quit".
        QSignalSpy closeQuits(&view, &ContentView::quitRequested);
        // A QDialog normally closes on Escape, so the sheet has to hold that key back.
        QTest::keyClick(&sheet, Qt::Key_Escape);
        QCOMPARE(closeQuits.count(), 0);
        // close() returns false when the widget refuses to close. The quit request is only counted
        // here, with nothing acting on it, so the sheet must still be there.
        QVERIFY(!sheet.close());
        QCOMPARE(closeQuits.count(), 1);
        QVERIFY(sheet.isVisible());
        QVERIFY(fixture.model().showFirstUse());

        // A new spy starts from zero, so this count holds the button's request alone and not the
        // one from closing.
        QSignalSpy quit(&view, &ContentView::quitRequested);
        buttonNamed(sheet, QStringLiteral("Quit Kestrune without opening a panel"))->click();
        QCOMPARE(quit.count(), 1);

        QPushButton* accept = buttonNamed(sheet, QStringLiteral("Continue to Kestrune"));
        QCOMPARE(accept->text(), QStringLiteral("&Continue"));
        // As the default button it is also what Enter presses, unlike trusting in the trust sheet.
        QVERIFY(accept->isDefault());
        accept->click();
        QTRY_VERIFY(!view.firstUseView());
        QVERIFY(!fixture.model().showFirstUse());
        // Remembered for the next start.
        WidgetPlatformServices platform;
        // A second model with a settings object of its own plays the next start: the answer has to
        // come from what was stored, not from the first model's memory.
        const std::unique_ptr<QSettings> settings = fixture.makeSettings();
        QVERIFY(!LauncherModel(fixture.makeCore(), fixture.makeClient(), *settings, platform).showFirstUse());
        waitUntilQuiet(fixture.model());
    }

    void helpSheetShowsItsSectionsAndVersion() {
        ModelFixture fixture;
        ContentView view(fixture.model());
        view.show();
        // Triggering the action, rather than setting the model's flag, also covers the way from
        // the menu to the sheet.
        view.helpAction()->trigger();
        QTRY_VERIFY(view.helpView());
        HelpView& sheet = *view.helpView();
        const QStringList names = accessibleNames(sheet);
        // These are only the beginnings of the names, some no more than a heading, so the rest of
        // a section can be reworded without touching this test.
        for (const QString& title :
             {QStringLiteral("Opening a panel. Choose Open Panel, drop one .exe file onto the "
                             "window, or ") +
                  host_text::fileManagerOpenWith + QLatin1Char('.'),
              QStringLiteral("First-time trust. "), QStringLiteral("Licensing and processor access. "),
              QStringLiteral("The panel's window. A panel runs in a window of its own, titled with its product name, "
                             "and cannot see your other windows."),
              QStringLiteral("Clipboard. A panel does not share the clipboard with your desktop"),
              QStringLiteral("Network. A panel reaches your local network, where its RTI processor is, and nothing on "
                             "the internet."),
              QStringLiteral("Opening a panel again. "), QStringLiteral("If a panel is refused. "),
              QStringLiteral("Not an RTI product. ")}) {
            QVERIFY2(
                std::any_of(names.begin(), names.end(), [&](const QString& name) { return name.startsWith(title); }),
                qPrintable(title));
        }
        QCOMPARE(sheet.findChild<QLabel*>(QStringLiteral("version"))->text(),
                 QStringLiteral("Version ") + fixture.model().productVersion());

        // The standard dismissal clears the model's flag.
        QTest::keyClick(&sheet, Qt::Key_Escape);
        // The flag and the sheet are waited for separately: a flag left set would mean that the
        // model still counts the help as open.
        QTRY_VERIFY(!fixture.model().showHelp());
        QTRY_VERIFY(!view.helpView());
        waitUntilQuiet(fixture.model());
    }

    void diagnosticsSheetShowsTheRedactedSummary() {
        ModelFixture fixture;
        ContentView view(fixture.model());
        view.show();
        view.diagnosticsAction()->trigger();
        QTRY_VERIFY(view.diagnosticsView());
        DiagnosticsView& sheet = *view.diagnosticsView();
        auto* summary = sheet.findChild<QPlainTextEdit*>();
        QCOMPARE(summary->accessibleName(), QStringLiteral("Redacted diagnostic summary"));
        QVERIFY(summary->isReadOnly());
        // The summary is filled in after the sheet appears. This is its last line, so once it is
        // there the text is complete and the checks below can read it directly.
        QTRY_VERIFY(summary->toPlainText().endsWith(QStringLiteral("Identity policy: rti-virtual-panel-v1")));
        QVERIFY(summary->toPlainText().contains(QStringLiteral("Active panel: none")));
        // The home directory's path is among the things that must be left out of the summary.
        QVERIFY(!summary->toPlainText().contains(fixture.homePath()));
        QVERIFY(buttonNamed(sheet, QStringLiteral("Refresh the diagnostics")));
        QVERIFY2(mnemonicClashes(sheet).isEmpty(), qPrintable(mnemonicClashes(sheet).join(QLatin1Char('|'))));

        buttonNamed(sheet, QStringLiteral("Copy the redacted diagnostic summary"))->click();
        // Compared with the text on screen, so what is copied is exactly what the user could read
        // beforehand.
        QCOMPARE(QApplication::clipboard()->text(), summary->toPlainText());

        // "Save…" asks where, in the file dialog, and writes the summary there.
        buttonNamed(sheet, QStringLiteral("Save the redacted diagnostic summary to a file"))->click();
        // The dialog is not handed to the test, so it is looked for among the visible top-level
        // windows. Null means that it has not opened yet, which lets the caller poll.
        const auto openDialog = [] {
            for (QWidget* window : QApplication::topLevelWidgets()) {
                if (auto* dialog = qobject_cast<QFileDialog*>(window); dialog && dialog->isVisible()) return dialog;
            }
            return static_cast<QFileDialog*>(nullptr);
        };
        QTRY_VERIFY(openDialog());
        QFileDialog* dialog = openDialog();
        QCOMPARE(dialog->acceptMode(), QFileDialog::AcceptSave);
        const QString target = fixture.homePath() + QStringLiteral("/saved-diagnostics.txt");
        // Typed into the name field, as the user does: selecting a file
        // leaves the field alone once it has the keyboard.
        auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        // The field is found by the object name it has in Qt's own dialog; a native dialog would
        // have no such child.
        QVERIFY(name);
        name->setText(target);
        // accept() is protected in QFileDialog, so it is called by name through the meta-object.
        QVERIFY(QMetaObject::invokeMethod(dialog, "accept"));
        QTRY_VERIFY(QFile::exists(target));
        QFile saved(target);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        // The file ends with a line break that the text box does not show.
        QCOMPARE(QString::fromUtf8(saved.readAll()), summary->toPlainText() + QLatin1Char('\n'));

        // Rejecting is what Escape does in a dialog by default, and it must clear the model's flag
        // as it does for the help sheet.
        sheet.reject();
        QTRY_VERIFY(!fixture.model().showDiagnostics());
        waitUntilQuiet(fixture.model());
    }
};

// Supplies main() with a QApplication, which widgets need. The moc output is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(SupportingViewsTest)
#include "supporting_views_test.moc"
