/*
 * Gives the interface its fonts, its secondary text colour and its small ready-made widgets. Font
 * calls meet in applyStep, which sizes text from the application font, so steps stay in proportion
 * to it. The secondary colour is blended from the palette until it passes a contrast test, stored
 * in the widget's own palette, and worked out again by a shared event filter when that palette
 * changes. Card reads its colours from the palette on each paint, while SymbolLabel sizes its icon
 * from its text, so the text font has to be set before the symbol.
 */
#include "view_style.hpp"

#include <QApplication>
#include <QEvent>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

#include "symbols.hpp"

namespace {

struct Step {
    qreal scale;
    QFont::Weight weight;
};

// No default case, so a compiler can warn when a new TextStyle has no step here. The return after
// the switch only serves a value outside the enumerators.
Step stepOf(TextStyle style) {
    switch (style) {
        case TextStyle::title2:
            return {1.45, QFont::Normal};
        case TextStyle::title3:
            return {1.25, QFont::Normal};
        case TextStyle::headline:
            return {1.0, QFont::Bold};
        case TextStyle::body:
            return {1.0, QFont::Normal};
        case TextStyle::subheadline:
            return {0.93, QFont::Normal};
        case TextStyle::caption:
            return {0.85, QFont::Normal};
    }
    return {1.0, QFont::Normal};
}

void applyStep(QWidget* widget, QFont font, TextStyle style, std::optional<QFont::Weight> weight) {
    const Step step = stepOf(style);
    // pointSizeF is -1 when the application font is set in pixels, hence the fallback of 10
    // points. The base is never the widget's own size, so styling a widget twice does not scale it
    // twice: with a base of 10, title2 is 14.5 points each time.
    const qreal base = QFont().pointSizeF() > 0 ? QFont().pointSizeF() : 10.0;
    font.setPointSizeF(base * step.scale);
    font.setWeight(weight.value_or(step.weight));
    widget->setFont(font);
}

}  // namespace

// Passes on the widget's current font, so its family and slant are kept and only size and weight
// change.
void applyTextStyle(QWidget* widget, TextStyle style, std::optional<QFont::Weight> weight) {
    applyStep(widget, widget->font(), style, weight);
}

void applyMonospace(QWidget* widget, TextStyle style) {
    // Some themes name a proportional font as the fixed one; asking for the
    // "monospace" family with a typewriter hint gets a fixed-pitch font anyway.
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // QFontInfo describes the font that was actually matched, whereas QFont would only repeat what
    // was requested.
    if (!QFontInfo(font).fixedPitch()) {
        font.setFamilies({QStringLiteral("monospace")});
        font.setStyleHint(QFont::TypeWriter);
        font.setFixedPitch(true);
    }
    applyStep(widget, font, style, std::nullopt);
}

namespace {

// Undoes the sRGB transfer curve for each channel, then weights the channels by how bright the eye
// finds them. The result runs from 0 for black to 1 for white; alpha plays no part.
double relativeLuminance(const QColor& colour) {
    const auto channel = [](double value) {
        return value <= 0.04045 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) + 0.0722 * channel(colour.blueF());
}

}  // namespace

// The lighter colour always goes on top, so the order of the arguments does not matter. White and
// black give 1.05 / 0.05 = 21, and two equal colours give 1.
double contrastRatio(const QColor& first, const QColor& second) {
    const double a = relativeLuminance(first);
    const double b = relativeLuminance(second);
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

QColor secondaryTextColour(const QPalette& palette) {
    // The palette's placeholder grey, moved towards the text colour just as
    // far as it takes to read at 4.5:1 on every background it is drawn on.
    const QColor text = palette.color(QPalette::WindowText);
    QColor colour = palette.color(QPalette::PlaceholderText);
    // One background that falls short is enough to reject the candidate, since the same colour is
    // used on all three.
    const auto readable = [&palette](const QColor& candidate) {
        for (const QPalette::ColorRole background : {QPalette::Window, QPalette::Base, QPalette::AlternateBase}) {
            if (contrastRatio(candidate, palette.color(background)) < 4.5) return false;
        }
        return true;
    };
    const QColor start = colour;
    // The test runs before each move, so a colour that already reads well is returned unchanged.
    // Grey 160 with black text on white backgrounds stops at step 6, share 0.30, which gives grey
    // 112. At step 20 the colour equals the text colour, and that is returned even if it misses
    // 4.5:1.
    for (int step = 1; step <= 20 && !readable(colour); ++step) {
        const double share = step / 20.0;
        // Blends from the fixed start rather than from the last colour, so the shares do not
        // compound and each step is an even twentieth of the way.
        colour.setRgbF(static_cast<float>(start.redF() + (text.redF() - start.redF()) * share),
                       static_cast<float>(start.greenF() + (text.greenF() - start.greenF()) * share),
                       static_cast<float>(start.blueF() + (text.blueF() - start.blueF()) * share));
    }
    return colour;
}

namespace {

// Only the placeholder role is replaced. The base palette may differ from the widget's own, which
// lets the caller choose the grey the blend starts from.
void applySecondary(QWidget* widget, const QPalette& base) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::PlaceholderText, secondaryTextColour(base));
    widget->setPalette(palette);
}

// The secondary colour is worked out for one palette; when the desktop
// switches between light and dark it is worked out again for the new one,
// from the colours the widget now inherits.
class SecondaryTextFollower : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::PaletteChange || !watched->isWidgetType()) return false;
        auto* widget = static_cast<QWidget*>(watched);
        // The widget's own placeholder colour is the one set earlier by applySecondary and no
        // longer follows the desktop. The parent's colour, or the application's for a top-level
        // widget, replaces it as the starting point; the other roles come from the widget.
        QPalette base = widget->palette();
        const QWidget* parent = widget->parentWidget();
        base.setColor(QPalette::PlaceholderText,
                      (parent ? parent->palette() : QApplication::palette()).color(QPalette::PlaceholderText));
        // Setting it changes the palette once more; then there is nothing left to do.
        if (secondaryTextColour(base) != widget->palette().color(QPalette::PlaceholderText)) {
            applySecondary(widget, base);
        }
        // False lets the event carry on to the widget, which still has to handle the palette
        // change itself.
        return false;
    }
};

}  // namespace

// One follower without state of its own serves every widget passed in. It is static because
// installEventFilter does not take ownership and the filter has to outlive this call.
void makeSecondary(QWidget* widget) {
    static SecondaryTextFollower follower;
    applySecondary(widget, widget->palette());
    widget->setForegroundRole(QPalette::PlaceholderText);
    widget->installEventFilter(&follower);
}

QProgressBar* busyIndicator(const QString& accessibleName, QWidget* parent) {
    auto* bar = new QProgressBar(parent);
    // Equal limits of 0 make Qt show a busy animation instead of a percentage.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedWidth(64);
    bar->setMaximumHeight(8);
    bar->setAccessibleName(accessibleName);
    return bar;
}

QLabel* wrappingLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    // QLabel otherwise guesses whether a text is rich text; plain text shows any markup in a file
    // name or message literally.
    label->setTextFormat(Qt::PlainText);
    return label;
}

QLabel* selectableLabel(const QString& text, QWidget* parent) {
    QLabel* label = wrappingLabel(text, parent);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    return label;
}

QFrame* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setForegroundRole(QPalette::Mid);
    return line;
}

Card::Card(QPalette::ColorRole fill, int radius, QWidget* parent) : QFrame(parent), fill_(fill), radius_(radius) {}

void Card::setHighlighted(bool highlighted) {
    // An unchanged state returns early, so repeated calls do not schedule needless repaints.
    if (highlighted_ == highlighted) return;
    highlighted_ = highlighted;
    update();
}

void Card::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A stroke is centred on its path, so the half-pixel inset puts a one-pixel border exactly on
    // the outer row of pixels. A card 100 wide gets a path from 0.5 to 99.5.
    const QRectF area = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(area, radius_, radius_);
    painter.fillPath(shape, palette().color(fill_));
    // The highlight replaces the hairline border rather than adding to it. Its tint is laid over
    // the fill at a tenth of full opacity, so the card's own colour still shows through.
    if (highlighted_) {
        QColor tint = palette().color(QPalette::Highlight);
        tint.setAlphaF(0.10f);
        painter.fillPath(shape, tint);
        painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
        painter.drawPath(shape);
    } else if (borderOpacity_ > 0) {
        QColor border = palette().color(QPalette::PlaceholderText);
        border.setAlphaF(static_cast<float>(borderOpacity_));
        painter.setPen(QPen(border, 1));
        painter.drawPath(shape);
    }
}

SymbolLabel::SymbolLabel(const QString& symbol, const QString& text, TextStyle style, QWidget* parent,
                         std::optional<QFont::Weight> weight)
    : QWidget(parent), icon_(new QLabel(this)), text_(new QLabel(text, this)) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    layout->addWidget(icon_, 0, Qt::AlignVCenter);
    layout->addWidget(text_, 1, Qt::AlignVCenter);
    text_->setTextFormat(Qt::PlainText);
    text_->setWordWrap(true);
    applyTextStyle(text_, style, weight);
    // Comes after applyTextStyle because setSymbol measures the text's font; the other way round
    // the icon would be sized for the unstyled font.
    setSymbol(symbol);
    setAccessibleName(text);
}

void SymbolLabel::setSymbol(const QString& symbol) {
    symbol_ = symbol;
    // Measured at the time of the call, so a later font change needs another setSymbol to resize
    // the icon. An unknown symbol yields a null icon and so an empty pixmap, though symbol_ still
    // records the name.
    const int size = QFontMetrics(text_->font()).height();
    icon_->setPixmap(symbolIcon(symbol).pixmap(size, size));
}

void SymbolLabel::setText(const QString& text) {
    text_->setText(text);
    // The accessible name is a separate property and has to be updated along with the visible
    // text, or a screen reader would keep reading the old one.
    setAccessibleName(text);
}

QString SymbolLabel::text() const { return text_->text(); }
