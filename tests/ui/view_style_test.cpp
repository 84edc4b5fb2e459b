// Readability of the window: secondary text reads at 4.5:1 or better on
// light and dark palettes, and on a wide window the cards keep a readable
// width instead of stretching edge to edge.

#include <QtTest>

#include <QLabel>

#include "content_view.hpp"
#include "ui_fixture.hpp"
#include "view_style.hpp"

namespace {

// The placeholder grey 0x70 reaches only about 3.4:1 on this Base and less on the two lighter
// backgrounds, so the "dark" row passes only when the view gives its labels a stronger colour than
// the palette's own.
QPalette darkPalette() {
    QPalette palette;
    palette.setColor(QPalette::Window, QColor(0x2b, 0x2b, 0x2b));
    palette.setColor(QPalette::WindowText, QColor(0xee, 0xee, 0xee));
    palette.setColor(QPalette::Base, QColor(0x1e, 0x1e, 0x1e));
    palette.setColor(QPalette::AlternateBase, QColor(0x35, 0x35, 0x35));
    palette.setColor(QPalette::Text, QColor(0xee, 0xee, 0xee));
    palette.setColor(QPalette::PlaceholderText, QColor(0x70, 0x70, 0x70));
    return palette;
}

}  // namespace

class ViewStyleTest : public QObject {
    Q_OBJECT

private slots:
    void contrastRatioFollowsTheDefinition() {
        // Black on white is 21:1; scaling by ten and rounding leaves room for floating-point
        // error, so 20.96 would also give 210.
        QCOMPARE(qRound(contrastRatio(Qt::black, Qt::white) * 10), 210);
        QCOMPARE(contrastRatio(Qt::white, Qt::white), 1.0);
        QCOMPARE(contrastRatio(Qt::white, Qt::black), contrastRatio(Qt::black, Qt::white));
        // #767676 on white is the lightest grey that reaches 4.5:1.
        QVERIFY(contrastRatio(QColor(0x76, 0x76, 0x76), Qt::white) >= 4.5);
        // One grey step lighter gives about 4.48:1, so the two checks together pin the threshold
        // to a single step.
        QVERIFY(contrastRatio(QColor(0x77, 0x77, 0x77), Qt::white) < 4.5);
    }

    void secondaryTextIsReadable_data() {
        QTest::addColumn<QPalette>("palette");
        QTest::newRow("application") << QApplication::palette();
        QTest::newRow("dark") << darkPalette();
        // A copy, so only this row gets the pale grey, which is about 1.8:1 on white.
        QPalette faint = QApplication::palette();
        faint.setColor(QPalette::PlaceholderText, QColor(0xc0, 0xc0, 0xc0));
        QTest::newRow("faint placeholder") << faint;
    }

    void secondaryTextIsReadable() {
        QFETCH(QPalette, palette);
        const QPalette saved = QApplication::palette();
        // Set before the view is built, so its labels are created under the row's colours.
        QApplication::setPalette(palette);
        // Declared before the view and so destroyed after it, because the view works on this
        // fixture's model.
        ModelFixture fixture;
        ContentView view(fixture.model());
        view.show();
        int secondary = 0;
        for (QLabel* label : view.findChildren<QLabel*>()) {
            if (label->foregroundRole() != QPalette::PlaceholderText) continue;
            ++secondary;
            const QColor text = label->palette().color(QPalette::PlaceholderText);
            // The same text colour has to hold on all three backgrounds, whichever one the label
            // is drawn on.
            for (const QPalette::ColorRole background : {QPalette::Window, QPalette::Base, QPalette::AlternateBase}) {
                const double ratio = contrastRatio(text, label->palette().color(background));
                QVERIFY2(ratio >= 4.5, qPrintable(QStringLiteral("%1: %2:1").arg(label->text()).arg(ratio)));
            }
        }
        // Without this count the loop would pass on a view in which no label uses the placeholder
        // role.
        QVERIFY(secondary >= 3);
        waitUntilQuiet(fixture.model());
        QApplication::setPalette(saved);
    }

    void cardsKeepAReadableWidthOnAWideWindow() {
        ModelFixture fixture;
        ContentView view(fixture.model());
        view.resize(1800, 700);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QWidget* drop = view.dropArea();
        QTRY_VERIFY(drop->width() > 0);
        QVERIFY2(drop->width() <= 820, qPrintable(QString::number(drop->width())));
        // Centred: as much room to its left as to its right.
        const int left = drop->mapTo(&view, QPoint(0, 0)).x();
        // Both margins are in the view's coordinates: an 820 pixel area starting at 490 in a view
        // 1800 wide leaves 490 on the right.
        const int right = view.width() - (left + drop->width());
        QVERIFY2(qAbs(left - right) <= 24, qPrintable(QStringLiteral("%1 left, %2 right").arg(left).arg(right)));
        view.grab().save(QStringLiteral(KST_SCREENSHOT_DIR "/wide-window.png"));
        waitUntilQuiet(fixture.model());
    }
};

// Widgets need a full QApplication, which this main creates.
QTEST_MAIN(ViewStyleTest)
#include "view_style_test.moc"
