#pragma once

// Small building blocks shared by the window and its dialogs: the type scale,
// the secondary text colour, rounded cards and icon-with-text labels. Colours
// always come from the current palette, so a dark palette just works.

#include <QFrame>
#include <QLabel>
#include <QPalette>
#include <QProgressBar>
#include <QString>
#include <QWidget>

#include <optional>

enum class TextStyle { title2, title3, headline, body, subheadline, caption };

// Sets the font of `widget` to a step of the type scale, relative to the
// application font; `weight` overrides the step's own weight.
void applyTextStyle(QWidget* widget, TextStyle style, std::optional<QFont::Weight> weight = std::nullopt);
// Monospaced variant (digests, the diagnostic summary).
void applyMonospace(QWidget* widget, TextStyle style);
// Text in the palette's secondary (placeholder) colour, made as dark (or, on
// a dark palette, as light) as a 4.5:1 contrast needs.
void makeSecondary(QWidget* widget);
QColor secondaryTextColour(const QPalette& palette);
// The contrast ratio of two colours as accessibility guidelines define it (1 to 21).
double contrastRatio(const QColor& first, const QColor& second);
// A label that wraps and whose text can be selected with mouse and keyboard.
QLabel* selectableLabel(const QString& text, QWidget* parent = nullptr);
QLabel* wrappingLabel(const QString& text, QWidget* parent = nullptr);
// A small indeterminate progress bar for work of unknown length.
QProgressBar* busyIndicator(const QString& accessibleName, QWidget* parent);
// A horizontal divider line.
QFrame* divider(QWidget* parent = nullptr);

// A rounded panel painted from palette roles at paint time.
class Card : public QFrame {
    Q_OBJECT

public:
    Card(QPalette::ColorRole fill, int radius, QWidget* parent = nullptr);
    // A hairline border in the secondary colour at the given opacity (0 = none).
    void setBorderOpacity(qreal opacity) { borderOpacity_ = opacity; }
    // Drawn in the highlight colour with a thicker border (a drop target
    // with a file over it).
    void setHighlighted(bool highlighted);
    bool highlighted() const { return highlighted_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPalette::ColorRole fill_;
    int radius_;
    qreal borderOpacity_ = 0;
    bool highlighted_ = false;
};

// An icon followed by a text, like a menu entry; the text is what assistive
// technology reads, the icon is decoration.
class SymbolLabel : public QWidget {
    Q_OBJECT

public:
    SymbolLabel(const QString& symbol, const QString& text, TextStyle style, QWidget* parent = nullptr,
                std::optional<QFont::Weight> weight = std::nullopt);
    void setSymbol(const QString& symbol);
    void setText(const QString& text);
    QString text() const;
    QString symbol() const { return symbol_; }

private:
    QLabel* icon_;
    QLabel* text_;
    QString symbol_;
};
