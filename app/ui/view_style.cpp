#include "view_style.hpp"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>

#include "symbols.hpp"

namespace {

struct Step {
    qreal scale;
    QFont::Weight weight;
};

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
    const qreal base = QFont().pointSizeF() > 0 ? QFont().pointSizeF() : 10.0;
    font.setPointSizeF(base * step.scale);
    font.setWeight(weight.value_or(step.weight));
    widget->setFont(font);
}

}  // namespace

void applyTextStyle(QWidget* widget, TextStyle style, std::optional<QFont::Weight> weight) {
    applyStep(widget, widget->font(), style, weight);
}

void applyMonospace(QWidget* widget, TextStyle style) {
    // Some themes name a proportional font as the fixed one; asking for the
    // "monospace" family with a typewriter hint gets a fixed-pitch font anyway.
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    if (!QFontInfo(font).fixedPitch()) {
        font.setFamilies({QStringLiteral("monospace")});
        font.setStyleHint(QFont::TypeWriter);
        font.setFixedPitch(true);
    }
    applyStep(widget, font, style, std::nullopt);
}

void makeSecondary(QWidget* widget) { widget->setForegroundRole(QPalette::PlaceholderText); }

QProgressBar* busyIndicator(const QString& accessibleName, QWidget* parent) {
    auto* bar = new QProgressBar(parent);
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
    if (highlighted_ == highlighted) return;
    highlighted_ = highlighted;
    update();
}

void Card::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF area = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(area, radius_, radius_);
    painter.fillPath(shape, palette().color(fill_));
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
    setSymbol(symbol);
    setAccessibleName(text);
}

void SymbolLabel::setSymbol(const QString& symbol) {
    symbol_ = symbol;
    const int size = QFontMetrics(text_->font()).height();
    icon_->setPixmap(symbolIcon(symbol).pixmap(size, size));
}

void SymbolLabel::setText(const QString& text) {
    text_->setText(text);
    setAccessibleName(text);
}

QString SymbolLabel::text() const { return text_->text(); }
