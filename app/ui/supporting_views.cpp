/*
 * Builds the launcher's dialogs, its recent-panel row and its inline failure card as Qt widgets,
 * and turns clicks and keys into signals or LauncherModel calls. Constructors lay out the widgets
 * once; later changes arrive through small setters such as setLastPath, setNotice and refresh.
 * SheetDialog carries the behaviour the sheets share: it centres them over the parent window and
 * sends Escape and close requests through one dismissible flag. Views that take the model keep a
 * reference to it, so it must outlive them. The fixed-size sheets call fixWidth last, once their
 * layout holds everything it has to measure.
 */
#include "supporting_views.hpp"

#include <QApplication>
#include <QCloseEvent>
#include <QFileInfo>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QShowEvent>
#include <QVBoxLayout>

#include <algorithm>

#include "detached_task.hpp"
#include "host_texts.hpp"
#include "symbols.hpp"
#include "view_style.hpp"
#include "view_texts.hpp"

namespace {

// The two labels get the parent passed in, but the returned layout has none, so the caller has to
// install it on that same widget.
QVBoxLayout* titledColumn(QWidget* parent, const QString& title, const QString& text, int spacing, TextStyle textStyle,
                          bool secondaryText) {
    auto* column = new QVBoxLayout;
    column->setSpacing(spacing);
    auto* titleLabel = wrappingLabel(title, parent);
    applyTextStyle(titleLabel, TextStyle::headline);
    auto* textLabel = wrappingLabel(text, parent);
    applyTextStyle(textLabel, textStyle);
    if (secondaryText) makeSecondary(textLabel);
    column->addWidget(titleLabel);
    column->addWidget(textLabel);
    return column;
}

// A title with its text, read by assistive technology as one element.
QWidget* titledBlock(const QString& title, const QString& text, int spacing, TextStyle textStyle, bool secondaryText) {
    // Starts without a parent: the widget is adopted when the layout it is added to belongs to a
    // window, so a caller must always place the returned block in a layout.
    auto* block = new QWidget;
    auto* column = titledColumn(block, title, text, spacing, textStyle, secondaryText);
    // A layout set directly on a widget brings the style's default margins. Clearing them leaves
    // the outer column's spacing as the only gap between blocks.
    column->setContentsMargins(0, 0, 0, 0);
    block->setLayout(column);
    block->setAccessibleName(title + QStringLiteral(". ") + text);
    return block;
}

// The spoken label serves twice, as accessible name and as tooltip, so a short visible text can be
// explained to both kinds of user from one string.
QPushButton* button(const QString& text, const QString& accessibilityLabel, QWidget* parent) {
    auto* result = new QPushButton(text, parent);
    result->setAccessibleName(accessibilityLabel);
    result->setToolTip(accessibilityLabel);
    return result;
}

// Makes this the button Enter presses in its dialog. In Qt an auto-default button takes that role
// over when it gains focus, which is why the sheets switch auto-default off on buttons that must
// not do so.
void makeProminent(QPushButton* button) {
    button->setDefault(true);
    button->setAutoDefault(true);
}

}  // namespace

// RecentPanelRow -------------------------------------------------------------

RecentPanelRow::RecentPanelRow(const BridgeTrustRecord& panel, QWidget* parent) : QWidget(parent), panel_(panel) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 4, 0, 4);
    auto* icon = new QLabel(this);
    // The icon follows the font instead of a fixed size: a font height of 16 gives a 20 by 20
    // pixmap, so it stays in proportion with larger text.
    const int size = QFontMetrics(font()).height() + 4;
    icon->setPixmap(symbolIcon(u"checkmark.shield").pixmap(size, size));
    row->addWidget(icon, 0, Qt::AlignTop);

    auto* column = new QVBoxLayout;
    column->setSpacing(3);
    auto* name = new QLabel(panel.displayName, this);
    // The name comes from the panel's record. A QLabel left to detect the format would render a
    // name that looks like markup, so it is shown literally.
    name->setTextFormat(Qt::PlainText);
    applyTextStyle(name, TextStyle::subheadline, QFont::Medium);
    // Kept as a member because setLastPath later replaces the text, and the Forget action reads it
    // back.
    name_ = name;
    auto* detail = new QLabel(detailLine(panel), this);
    detail->setTextFormat(Qt::PlainText);
    applyTextStyle(detail, TextStyle::caption);
    makeSecondary(detail);
    column->addWidget(name);
    column->addWidget(detail);
    row->addLayout(column, 1);

    setAccessibleName(accessibilityLabel(panel));
    // Focus by Tab and by click. Without it the row would get no key presses, and neither the
    // focused signal nor the focus frame would appear.
    setFocusPolicy(Qt::StrongFocus);
    setContextMenuPolicy(Qt::DefaultContextMenu);
}

// With a path such as "/srv/panels/hall.bin" the row shows "hall.bin" and gives the whole path in
// the tooltip and spoken description. An empty path is stored, which turns opening off, but
// returns before the label would become blank.
void RecentPanelRow::setLastPath(const QString& path) {
    lastPath_ = path;
    if (path.isEmpty()) return;
    name_->setText(QFileInfo(path).fileName());
    setToolTip(path);
    setAccessibleDescription(recent_text::rowDescription.arg(path));
}

// The menu is a child of the row, and the caller decides when it is deleted. Enabled and checked
// states are fixed when the menu is built, while the actions read lastPath_ and panel_ only when
// triggered.
QMenu* RecentPanelRow::makeContextMenu() {
    auto* menu = new QMenu(this);
    QAction* open = menu->addAction(recent_text::open, this, [this] { emit openRequested(lastPath_); });
    QAction* show = menu->addAction(recent_text::showInFiles, this, [this] { emit showInFilesRequested(lastPath_); });
    menu->addAction(recent_text::copyFingerprint, this, [this] { emit copyFingerprintRequested(panel_.sha256); });
    QAction* shortcut =
        menu->addAction(recent_text::createShortcut, this, [this] { emit createShortcutRequested(panel_.sha256); });
    shortcut->setEnabled(!lastPath_.isEmpty());
    QAction* internet = menu->addAction(recent_text::allowInternet);
    internet->setObjectName(QStringLiteral("allowInternet"));
    internet->setCheckable(true);
    // Set before toggled is connected, so restoring the stored state does not emit
    // internetAccessChanged as if the user had clicked.
    internet->setChecked(internetAllowed_);
    // Only reports the choice. internetAllowed_ is not touched here, so the next menu shows the
    // new state only after setInternetAllowed has been called.
    connect(internet, &QAction::toggled, this,
            [this](bool allowed) { emit internetAccessChanged(panel_.sha256, allowed); });
    menu->addSeparator();
    // Sends the name the row shows at that moment, which is the file name once a path is known,
    // rather than the record's displayName.
    QAction* forget =
        menu->addAction(recent_text::forget, this, [this] { emit forgetRequested(panel_.sha256, name_->text()); });
    // A disabled row blocks Open and Forget, while Show in Files and the shortcut depend on the
    // path alone. With a path and the row disabled, the latter two therefore stay available.
    forget->setEnabled(isEnabled());
    open->setEnabled(!lastPath_.isEmpty() && isEnabled());
    show->setEnabled(!lastPath_.isEmpty());
    return menu;
}

void RecentPanelRow::focusInEvent(QFocusEvent* event) {
    // The base handler asks for the repaint in which paintEvent draws the focus frame.
    QWidget::focusInEvent(event);
    // Qt also delivers this event when the window becomes active again, so a receiver can see the
    // same path several times in a row.
    if (!lastPath_.isEmpty() && isEnabled()) emit focused(lastPath_);
}

void RecentPanelRow::keyPressEvent(QKeyEvent* event) {
    // Qt reports the main Enter key as Key_Return and the keypad one as Key_Enter. A row without a
    // path passes both on to the base class, which leaves them for the parent widget.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && !lastPath_.isEmpty()) {
        emit openRequested(lastPath_);
        return;
    }
    QWidget::keyPressEvent(event);
}

void RecentPanelRow::mouseDoubleClickEvent(QMouseEvent* event) {
    if (!lastPath_.isEmpty()) emit openRequested(lastPath_);
    QWidget::mouseDoubleClickEvent(event);
}

void RecentPanelRow::contextMenuEvent(QContextMenuEvent* event) {
    QMenu* menu = makeContextMenu();
    // popup returns at once, so nothing here can delete the menu afterwards. Without this
    // attribute, each opened menu would stay a child of the row until the row itself goes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

void RecentPanelRow::paintEvent(QPaintEvent* event) {
    QWidget::paintEvent(event);
    if (!hasFocus()) return;
    // Where the keyboard is: a rounded frame in the highlight colour.
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
    // The pen is 2 wide and centred on its path, so the frame is drawn 1 pixel inside the edge.
    // For a 100 by 40 row the path runs from (1, 1) to (99, 39) and the stroke just reaches the
    // border without being clipped.
    painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 6, 6);
}

QString RecentPanelRow::detailLine(const BridgeTrustRecord& panel) {
    return panel.version.productName.value_or(recent_text::fallbackProduct) + QStringLiteral(" \u00b7 ") +
           dateText(panel.trustedAtUnixSeconds);
}

// Speaks only the first 10 characters of the fingerprint: enough to help tell apart rows with
// equal names, without a screen reader spelling out the whole digest.
QString RecentPanelRow::accessibilityLabel(const BridgeTrustRecord& panel) {
    return recent_text::rowSpoken.arg(panel.displayName, panel.sha256.left(10), dateText(panel.trustedAtUnixSeconds));
}

// SheetDialog ----------------------------------------------------------------

SheetDialog::SheetDialog(QWidget* parent, bool dismissible) : QDialog(parent), dismissible_(dismissible) {
    setWindowModality(Qt::WindowModal);
    if (!dismissible) {
        // CustomizeWindowHint makes Qt follow the listed hints instead of its defaults, so the
        // title bar has to be asked for again while the close button is taken out. Close requests
        // can still arrive by other routes, and closeEvent handles those.
        setWindowFlags((windowFlags() | Qt::CustomizeWindowHint | Qt::WindowTitleHint) & ~Qt::WindowCloseButtonHint);
    }
    // Watches the top-level window, not the direct parent, because a child widget gets no move
    // event when its window is dragged. Qt drops the filter when the sheet is destroyed.
    if (parent) parent->window()->installEventFilter(this);
}

// Needs an installed layout that is already filled. Wrapped labels get taller as they get
// narrower, so the height is asked for at the final width: if the texts need 420 at width 540, the
// sheet becomes 540 by 420. Anything that grows afterwards gets no extra room.
void SheetDialog::fixWidth(int width) {
    layout()->activate();
    setFixedSize(width, layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(width) : sizeHint().height());
}

void SheetDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    centreOverWindow();
}

bool SheetDialog::eventFilter(QObject* watched, QEvent* event) {
    // A hidden sheet is left alone, since showEvent centres it anyway. The event is only observed:
    // the base result is returned, so the window still handles its own move.
    if (event->type() == QEvent::Move && isVisible()) centreOverWindow();
    return QDialog::eventFilter(watched, event);
}

void SheetDialog::centreOverWindow() {
    if (!parentWidget()) return;
    const QRect owner = parentWidget()->window()->geometry();
    // For a 1000 by 800 window at (100, 100) the centre is (599, 499) in QRect's integer
    // arithmetic, so a 540 by 400 sheet is moved to (329, 299).
    move(owner.center() - QPoint(width() / 2, height() / 2));
}

// QDialog routes Escape and the window's close button through reject().
void SheetDialog::reject() {
    // A sheet that is not dismissible stays open here, so code that wants it gone cannot use
    // reject() or close(). Hiding it, or ending it with accept() or done(), is not blocked.
    if (dismissible_) {
        QDialog::reject();
    } else {
        escapePressed();
    }
}

void SheetDialog::closeEvent(QCloseEvent* event) {
    if (dismissible_) {
        QDialog::closeEvent(event);
    } else {
        event->ignore();
    }
}

// FirstUseView ---------------------------------------------------------------

FirstUseView::FirstUseView(LauncherModel& model, QWidget* parent) : SheetDialog(parent, false) {
    setWindowTitle(first_use_text::title);
    setAccessibleName(first_use_text::title);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(28, 28, 28, 28);
    column->setSpacing(18);

    column->addWidget(new SymbolLabel(QStringLiteral("hand.raised.fill"), first_use_text::title, TextStyle::title2,
                                      this, QFont::DemiBold));
    column->addWidget(wrappingLabel(first_use_text::intro, this));

    auto* boundaries = new QVBoxLayout;
    boundaries->setSpacing(12);
    for (const TitledText& point : first_use_text::points) {
        // The blocks have no parent yet. They become children of the sheet when this inner layout
        // is added to the main column below.
        boundaries->addWidget(titledBlock(point.title, point.text, 3, TextStyle::subheadline, true));
    }
    column->addLayout(boundaries);

    auto* buttons = new QHBoxLayout;
    auto* quit = button(first_use_text::quit, first_use_text::quitSpoken, this);
    quit->setAutoDefault(false);
    auto* accept = button(first_use_text::accept, first_use_text::acceptSpoken, this);
    makeProminent(accept);
    buttons->addWidget(quit);
    buttons->addStretch(1);
    buttons->addWidget(accept);
    column->addLayout(buttons);

    connect(quit, &QPushButton::clicked, this, &FirstUseView::quitRequested);
    // The handler only informs the model and does not close the sheet itself. It captures the
    // model by reference, so the model has to exist as long as the button does.
    connect(accept, &QPushButton::clicked, this, [&model] { model.acceptFirstUse(); });
    fixWidth(540);
}

// Replaces the base rule, under which closing would merely be ignored. The window stays open and
// the request goes out as a signal; Escape does not come this way and has no effect on this sheet.
void FirstUseView::closeEvent(QCloseEvent* event) {
    event->ignore();
    emit quitRequested();
}

// TrustPanelView -------------------------------------------------------------

TrustPanelView::TrustPanelView(PanelCandidate candidate, LauncherModel& model, QWidget* parent)
    : SheetDialog(parent, false), candidate_(std::move(candidate)), model_(model) {
    setWindowTitle(trust_text::title);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(26, 26, 26, 26);
    column->setSpacing(18);

    column->addWidget(new SymbolLabel(QStringLiteral("questionmark.shield"), trust_text::title, TextStyle::title2, this,
                                      QFont::DemiBold));
    // Uses candidate_ and not the parameter, which was moved from in the initialiser list. The
    // same optional also picks the fingerprint title further down.
    if (candidate_.changedFrom) column->addWidget(makeChangedWarning(*candidate_.changedFrom));

    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(18);
    grid->setVerticalSpacing(9);
    int row = 0;
    for (const auto& [label, value] : detailRows(candidate_)) {
        auto* labelText = new QLabel(label, this);
        applyTextStyle(labelText, TextStyle::subheadline, QFont::Medium);
        makeSecondary(labelText);
        auto* valueText = selectableLabel(value, this);
        applyTextStyle(valueText, TextStyle::subheadline);
        // Label and value share one spoken text, so landing on either of them gives the field
        // together with its value.
        const QString spoken = fieldText(label, value);
        labelText->setAccessibleName(spoken);
        valueText->setAccessibleName(spoken);
        // The download origin shows its host; the whole address is one hover away.
        if (label == host_text::sourceAttributeLabel && !candidate_.source.originUrl.isEmpty()) {
            valueText->setObjectName(QStringLiteral("downloadOrigin"));
            valueText->setToolTip(candidate_.source.originUrl);
        }
        grid->addWidget(labelText, row, 0, Qt::AlignLeft | Qt::AlignTop);
        grid->addWidget(valueText, row, 1);
        ++row;
    }
    grid->setColumnStretch(1, 1);
    column->addLayout(grid);

    auto* fingerprint = new QVBoxLayout;
    fingerprint->setSpacing(6);
    auto* fingerprintTitle =
        new QLabel(candidate_.changedFrom ? trust_text::changedFingerprintTitle : trust_text::fingerprintTitle, this);
    applyTextStyle(fingerprintTitle, TextStyle::headline);
    auto* digestCard = new Card(QPalette::Base, 8, this);
    auto* digestLayout = new QVBoxLayout(digestCard);
    digestLayout->setContentsMargins(10, 10, 10, 10);
    // The grouped form is for the eye only. The spoken name and the comparison below take the
    // ungrouped digest.
    auto* digest = selectableLabel(groupedDigest(candidate_.inspection.sha256), digestCard);
    digest->setObjectName(QStringLiteral("fingerprint"));
    applyMonospace(digest, TextStyle::body);
    // Reachable with Tab, so it can be selected and read without a mouse.
    digest->setFocusPolicy(Qt::StrongFocus);
    digestLayout->addWidget(digest);
    digestCard->setAccessibleName(trust_text::fingerprintSpoken.arg(candidate_.inspection.sha256));
    digest->setAccessibleName(digestCard->accessibleName());
    fingerprint->addWidget(fingerprintTitle);
    fingerprint->addWidget(digestCard);

    // The dealer's fingerprint, pasted here, is compared for the user; the
    // copy goes out as plain hex, the form other tools compare.
    auto* compareRow = new QHBoxLayout;
    auto* compare = new QLineEdit(this);
    compare->setObjectName(QStringLiteral("compareFingerprint"));
    compare->setPlaceholderText(trust_text::comparePlaceholder);
    compare->setAccessibleName(trust_text::compareSpoken);
    compare->setClearButtonEnabled(true);
    auto* verdict = new SymbolLabel(QString(), QString(), TextStyle::subheadline, this, QFont::DemiBold);
    verdict->setObjectName(QStringLiteral("compareVerdict"));
    // The sheet's height is fixed when it opens: the verdict and the copy
    // confirmation keep their room while hidden, so nothing is squeezed later.
    QSizePolicy keepRoom = verdict->sizePolicy();
    keepRoom.setRetainSizeWhenHidden(true);
    verdict->setSizePolicy(keepRoom);
    verdict->hide();
    auto* copyFingerprint = button(trust_text::copyFingerprint, trust_text::copyFingerprintSpoken, this);
    copyFingerprint->setAutoDefault(false);
    auto* copied = new QLabel(trust_text::copied, this);
    copied->setObjectName(QStringLiteral("fingerprintCopied"));
    applyTextStyle(copied, TextStyle::caption);
    makeSecondary(copied);
    // Takes over the policy prepared for the verdict, including the flag that keeps the space of a
    // hidden widget.
    copied->setSizePolicy(keepRoom);
    copied->hide();
    compareRow->addWidget(compare, 1);
    compareRow->addWidget(copyFingerprint);
    fingerprint->addLayout(compareRow);
    auto* verdictRow = new QHBoxLayout;
    verdictRow->addWidget(verdict, 1);
    verdictRow->addWidget(copied);
    fingerprint->addLayout(verdictRow);
    column->addLayout(fingerprint);

    // The handlers capture their own copy of the digest, so what they copy and compare is the
    // value this sheet was built with.
    const QString sha256 = candidate_.inspection.sha256;
    connect(copyFingerprint, &QPushButton::clicked, this, [this, sha256, copied] {
        model_.copyText(sha256);
        copied->show();
    });
    // Runs on each edit, including a paste or the clear button. There are three outcomes: no value
    // hides the verdict, true shows the shield with the match text, and false shows the triangle
    // with the mismatch text.
    connect(compare, &QLineEdit::textChanged, this, [sha256, verdict](const QString& pasted) {
        const std::optional<bool> matches = fingerprintMatches(pasted, sha256);
        verdict->setVisible(matches.has_value());
        if (!matches) return;
        verdict->setSymbol(*matches ? QStringLiteral("checkmark.shield.fill")
                                    : QStringLiteral("exclamationmark.triangle.fill"));
        verdict->setText(*matches ? trust_text::match : trust_text::noMatch);
        // The label was created with an empty text, so its spoken name has to follow each new
        // verdict.
        verdict->setAccessibleName(verdict->text());
    });

    auto* warning =
        new SymbolLabel(QStringLiteral("exclamationmark.triangle"), trust_text::warning, TextStyle::subheadline, this);
    column->addWidget(warning);

    auto* buttons = new QHBoxLayout;
    auto* cancel = button(trust_text::cancel, trust_text::cancelSpoken, this);
    // Keeps the auto-default that Qt gives push buttons in a dialog. This is what lets Enter press
    // it once it has the focus.
    auto* confirm = button(trust_text::confirm, trust_text::confirmSpoken, this);
    // Trusting is a decision the user makes on purpose: Enter cancels unless
    // the user has moved the focus to this button itself.
    makeProminent(cancel);
    buttons->addStretch(1);
    buttons->addWidget(cancel);
    buttons->addWidget(confirm);
    column->addLayout(buttons);

    connect(cancel, &QPushButton::clicked, this, [this] { model_.cancelTrust(); });
    // The result of the operation is not used here: detach takes the task, and the click handler
    // neither waits for it nor closes the sheet.
    connect(confirm, &QPushButton::clicked, this, [this] { detach(model_.confirmTrustAndOpen(candidate_)); });
    // Measured after the optional warning card was added, and with the hidden verdict and copy
    // labels still counted, so the height covers each state of the sheet.
    fixWidth(640);
}

QWidget* TrustPanelView::makeChangedWarning(const BridgeTrustRecord& trusted) {
    auto* card = new Card(QPalette::Base, 10, this);
    card->setObjectName(QStringLiteral("changedFingerprint"));
    card->setBorderOpacity(0.9);
    // Tinted towards the warning amber, light or dark palette alike, so it is
    // seen before the details below it.
    QPalette tinted = card->palette();
    const QColor base = tinted.color(QPalette::Base);
    const QColor amber(0xf2, 0xa3, 0x1b);
    constexpr double share = 0.2;
    // Each channel is 80 percent of the base colour and 20 percent amber. White becomes about
    // (252, 237, 209), and a dark grey of 30 per channel about (72, 57, 29), so the card keeps the
    // palette's overall lightness.
    tinted.setColor(QPalette::Base,
                    QColor::fromRgbF(static_cast<float>(base.redF() * (1 - share) + amber.redF() * share),
                                     static_cast<float>(base.greenF() * (1 - share) + amber.greenF() * share),
                                     static_cast<float>(base.blueF() * (1 - share) + amber.blueF() * share)));
    card->setPalette(tinted);
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(16, 14, 16, 14);
    column->setSpacing(8);
    const QString heading = changedHeading();
    column->addWidget(new SymbolLabel(QStringLiteral("exclamationmark.triangle.fill"), heading, TextStyle::headline,
                                      card, QFont::DemiBold));
    const QString explanation = changedExplanation(trusted);
    auto* text = wrappingLabel(explanation, card);
    text->setObjectName(QStringLiteral("changedExplanation"));
    // The explanation contains names taken from the stored record, so it must not be read as
    // markup.
    text->setTextFormat(Qt::PlainText);
    applyTextStyle(text, TextStyle::subheadline);
    column->addWidget(text);
    auto* earlierTitle =
        new QLabel(trust_text::trustedFingerprintTitle.arg(dateText(trusted.trustedAtUnixSeconds)), card);
    applyTextStyle(earlierTitle, TextStyle::subheadline, QFont::Medium);
    auto* earlier = selectableLabel(groupedDigest(trusted.sha256), card);
    earlier->setObjectName(QStringLiteral("trustedFingerprint"));
    applyMonospace(earlier, TextStyle::body);
    earlier->setFocusPolicy(Qt::StrongFocus);
    earlier->setAccessibleName(trust_text::trustedFingerprintSpoken.arg(trusted.sha256));
    column->addWidget(earlierTitle);
    column->addWidget(earlier);
    card->setAccessibleName(heading + QStringLiteral(". ") + explanation);
    return card;
}

QString TrustPanelView::changedHeading() { return trust_text::changedHeading; }

// All three values go in with a single arg call, which replaces the markers in one pass. A display
// name that happens to contain "%2" is therefore kept as text and not filled in again.
QString TrustPanelView::changedExplanation(const BridgeTrustRecord& trusted) {
    return trust_text::changedExplanation.arg(trusted.displayName,
                                              trusted.version.productName.value_or(recent_text::fallbackProduct),
                                              dateText(trusted.trustedAtUnixSeconds));
}

// The constructor finds the origin row by comparing its label with sourceAttributeLabel, so a
// changed label here must be changed there too, or the row loses its tooltip.
QList<std::pair<QString, QString>> TrustPanelView::detailRows(const PanelCandidate& candidate) {
    const BridgePanelVersion& version = candidate.inspection.version;
    return {
        {trust_text::fileField, candidate.inspection.displayName},
        {trust_text::publisherField, version.companyName},
        {trust_text::productField,
         productDescription(version.productName, version.fileDescription, version.productVersion)},
        {trust_text::sourceField, candidate.source.directory},
        {host_text::sourceAttributeLabel,
         PanelSourceInfo::originText(candidate.source.downloadOriginStatus, candidate.source.originUrl)},
    };
}

// Escape ends in the same model call as the Cancel button, so both ways out leave the model in the
// same state.
void TrustPanelView::escapePressed() { model_.cancelTrust(); }

// HelpView -------------------------------------------------------------------

HelpView::HelpView(const QString& productVersion, QWidget* parent) : SheetDialog(parent, true) {
    setWindowTitle(help_text::title);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    outer->addWidget(scroll);

    // Created without a parent, because setWidget below hands it to the scroll area. Its layout is
    // in place before that call, as QScrollArea requires for the content to show.
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(26, 26, 26, 26);
    column->setSpacing(18);
    column->addWidget(new SymbolLabel(QStringLiteral("questionmark.circle.fill"), help_text::title, TextStyle::title2,
                                      content, QFont::DemiBold));
    for (const TitledText& section : help_text::sections) {
        column->addWidget(titledBlock(section.title, section.text, 5, TextStyle::body, false));
    }
    auto* version = new QLabel(help_text::version.arg(productVersion), content);
    version->setObjectName(QStringLiteral("version"));
    applyTextStyle(version, TextStyle::caption);
    makeSecondary(version);
    column->addWidget(version);
    column->addStretch(1);
    scroll->setWidget(content);
    // As tall as its text where the screen allows, so it reads without scrolling.
    constexpr int width = 680;
    const int wanted = column->totalHeightForWidth(width) + 8;
    // Measures the screen the parent is on, which may not be the primary one. If no screen is
    // found, the wanted height is used unchanged.
    const QScreen* screen = parent ? parent->screen() : QGuiApplication::primaryScreen();
    const int room = screen ? screen->availableGeometry().height() - 96 : wanted;
    // With 900 wanted, an available height of 1080 leaves room for 984 and gives 900, while 768
    // leaves 672 and gives 672 with scrolling. The lower limit of 360 wins even if the room is
    // smaller.
    resize(width, std::max(360, std::min(wanted, room)));
}

// DiagnosticsView ------------------------------------------------------------

DiagnosticsView::DiagnosticsView(LauncherModel& model, QWidget* parent)
    : SheetDialog(parent, true), model_(model), summary_(new QPlainTextEdit(this)) {
    setWindowTitle(diagnostics_text::title);
    resize(620, 430);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(16);
    column->addWidget(new SymbolLabel(QStringLiteral("stethoscope"), diagnostics_text::title, TextStyle::title2, this,
                                      QFont::DemiBold));
    auto* explanation = wrappingLabel(diagnostics_text::explanation, this);
    applyTextStyle(explanation, TextStyle::subheadline);
    makeSecondary(explanation);
    column->addWidget(explanation);

    summary_->setReadOnly(true);
    // setReadOnly rewrites the interaction flags, so this has to come after it. The keyboard flag
    // lets the summary be selected without a mouse.
    summary_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    summary_->setMinimumHeight(220);
    summary_->setAccessibleName(diagnostics_text::summarySpoken);
    applyMonospace(summary_, TextStyle::body);
    summary_->document()->setDocumentMargin(14);
    column->addWidget(summary_, 1);

    auto* buttons = new QHBoxLayout;
    auto* refreshButton = button(diagnostics_text::refresh, diagnostics_text::refreshSpoken, this);
    refreshButton->setIcon(symbolIcon(u"arrow.clockwise"));
    refreshButton->setAutoDefault(false);
    auto* copy = button(diagnostics_text::copy, diagnostics_text::copySpoken, this);
    copy->setIcon(symbolIcon(u"doc.on.doc"));
    makeProminent(copy);
    auto* save = button(diagnostics_text::save, diagnostics_text::saveSpoken, this);
    save->setAutoDefault(false);
    refreshing_ = busyIndicator(diagnostics_text::refreshing, this);
    copied_ = new QLabel(diagnostics_text::copied, this);
    copied_->setObjectName(QStringLiteral("copied"));
    applyTextStyle(copied_, TextStyle::caption);
    makeSecondary(copied_);
    copied_->hide();
    buttons->addWidget(refreshButton);
    buttons->addWidget(refreshing_);
    buttons->addStretch(1);
    buttons->addWidget(copied_);
    buttons->addWidget(save);
    buttons->addWidget(copy);
    column->addLayout(buttons);
    copy_ = copy;
    save_ = save;

    connect(refreshButton, &QPushButton::clicked, this, [this] { detach(model_.refreshDiagnostics()); });
    connect(save, &QPushButton::clicked, this, [this] { detach(model_.saveDiagnostics()); });
    connect(copy, &QPushButton::clicked, this, [this] {
        model_.copyDiagnostics();
        copied_->show();  // until the summary changes
    });
    // Has to be the last step: refresh uses the busy indicator, the copied label and both buttons,
    // which are null until they are created above.
    refresh();
}

void DiagnosticsView::refresh() {
    // While the service is asked again, the old summary is not offered for copying.
    const bool refreshing = model_.runtimeReadiness() == RuntimeReadiness::checking;
    const QString text = refreshing ? diagnostics_text::refreshingSummary : model_.diagnosticText();
    // Setting the text again would lose the reader's selection and scroll position, so an
    // unchanged summary is left alone, and the copy confirmation with it. During a check the
    // placeholder differs from the old summary, which hides the confirmation.
    if (summary_->toPlainText() != text) {
        summary_->setPlainText(text);
        copied_->hide();
    }
    refreshing_->setVisible(refreshing);
    copy_->setEnabled(!refreshing);
    save_->setEnabled(!refreshing);
}

// Alerts ---------------------------------------------------------------------

namespace {

// Alerts on Linux carry a title bar: it names the application, so the alert's
// own title appears once, in bold, in the body. The box is made wide enough
// for that title and for its text to wrap in readable lines.
void fitAlert(QMessageBox* alert) {
    alert->setWindowTitle(QApplication::applicationDisplayName());
    // This is the object name Qt gives the message box's text label. If it is not found, the title
    // just keeps its normal style.
    if (auto* title = alert->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) {
        applyTextStyle(title, TextStyle::headline);
    }
    if (auto* grid = qobject_cast<QGridLayout*>(alert->layout())) {
        // A title 260 pixels wide gives 260 * 3 / 2 + 120 = 510, while one of 150 would give 345
        // and is raised to 420.
        const int width = std::max(420, QFontMetrics(alert->font()).horizontalAdvance(alert->text()) * 3 / 2 + 120);
        // A message box takes its size from its layout, so the width is forced with an empty item
        // in an extra row that spans all the columns.
        grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Expanding), grid->rowCount(), 0, 1,
                      grid->columnCount());
    }
}

}  // namespace

// notice_ starts with its default value and the labels start empty, so the card has nothing to say
// until the first setNotice.
NoticeCard::NoticeCard(LauncherModel& model, QWidget* parent)
    : Card(QPalette::Base, 12, parent),
      model_(model),
      title_(new SymbolLabel(QStringLiteral("exclamationmark.triangle.fill"), QString(), TextStyle::headline, this,
                             QFont::DemiBold)),
      message_(selectableLabel(QString(), this)),
      code_(selectableLabel(QString(), this)),
      copied_(new QLabel(notice_card_text::copied, this)),
      details_(new QPushButton(notice_card_text::details, this)),
      copy_(new QPushButton(notice_card_text::copy, this)),
      dismiss_(new QPushButton(notice_card_text::dismiss, this)) {
    setObjectName(QStringLiteral("notice"));
    setBorderOpacity(0.6);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(18, 14, 18, 14);
    column->setSpacing(8);
    applyTextStyle(message_, TextStyle::subheadline);
    message_->setTextFormat(Qt::PlainText);
    applyMonospace(code_, TextStyle::caption);
    makeSecondary(code_);
    code_->setObjectName(QStringLiteral("noticeCode"));
    // Matches the unchecked Details button. From here on the toggled connection keeps the button
    // and the code line in step.
    code_->hide();
    applyTextStyle(copied_, TextStyle::caption);
    makeSecondary(copied_);
    copied_->hide();
    details_->setCheckable(true);
    details_->setAccessibleName(notice_card_text::detailsSpoken);
    copy_->setAccessibleName(notice_card_text::copySpoken);
    dismiss_->setAccessibleName(notice_card_text::dismissSpoken);
    for (QPushButton* button : {details_, copy_, dismiss_}) button->setAutoDefault(false);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(details_);
    buttons->addWidget(copy_);
    buttons->addWidget(copied_);
    buttons->addStretch(1);
    buttons->addWidget(dismiss_);
    column->addWidget(title_);
    column->addWidget(message_);
    column->addWidget(code_);
    column->addLayout(buttons);

    connect(details_, &QPushButton::toggled, code_, &QWidget::setVisible);
    // Reads notice_ at the time of the click, so the copied details are those of the notice last
    // set on the card.
    connect(copy_, &QPushButton::clicked, this, [this] {
        model_.copyText(detailsText(notice_));
        copied_->show();
    });
    connect(dismiss_, &QPushButton::clicked, this, [this] {
        // Clears the model only if it still holds the notice shown here. If the model has already
        // moved on to one with another id, the click leaves that newer failure in place.
        if (const auto current = model_.notice(); current && current->id == notice_.id) model_.setNotice(std::nullopt);
    });
}

void NoticeCard::setNotice(const LauncherNotice& notice) {
    // Setting the same notice again changes nothing, so opened details and the copy confirmation
    // survive repeated updates.
    if (notice == notice_) return;
    notice_ = notice;
    title_->setText(notice.title);
    message_->setText(notice.message);
    code_->setText(fieldText(notice_card_text::codeField, notice.code));
    // A new notice starts folded: if the details were open, unchecking the button also hides the
    // code line through its toggled signal.
    details_->setChecked(false);
    copied_->hide();
    setAccessibleName(notice.title + QStringLiteral(". ") + notice.message);
}

QString NoticeCard::title() const { return title_->text(); }
QString NoticeCard::message() const { return message_->text(); }

QString NoticeCard::detailsText(const LauncherNotice& notice) {
    return notice.title + QLatin1Char('\n') + notice.message + QLatin1Char('\n') +
           fieldText(notice_card_text::codeField, notice.code);
}

ActiveConflictAlert::ActiveConflictAlert(QWidget* parent) : QMessageBox(parent) {
    setWindowModality(Qt::WindowModal);
    setIcon(QMessageBox::Warning);
    setText(conflict_text::title);
    setInformativeText(conflict_text::reason);
    setTextFormat(Qt::PlainText);
    returnButton_ = addButton(conflict_text::returnToCurrent, QMessageBox::AcceptRole);
    closeAndOpenButton_ = addButton(conflict_text::closeAndOpen, QMessageBox::DestructiveRole);
    cancelButton_ = addButton(conflict_text::cancel, QMessageBox::RejectRole);
    // Enter takes the choice that keeps the running panel, and Escape takes Cancel, so closing a
    // panel always needs a deliberate press.
    setDefaultButton(returnButton_);
    setEscapeButton(cancelButton_);
    // Destructive: drawn in the warning colour, as the window's "Close Panel".
    QPalette destructive = closeAndOpenButton_->palette();
    // Works on a copy of the button's own palette, so only the text colour differs from its
    // neighbours.
    destructive.setColor(QPalette::ButtonText, QColor(0xd0, 0x2b, 0x2b));
    closeAndOpenButton_->setPalette(destructive);
    // Comes last because it measures the title set above and adds its spacer below the rows that
    // exist by then.
    fitAlert(this);
}

void ActiveConflictAlert::setWaitingFile(const QString& fileName) {
    // Builds the text from the fixed reason each time, so a second call replaces the earlier file
    // name and does not append to it.
    setInformativeText(conflict_text::reason + QLatin1Char(' ') + conflict_text::waiting.arg(fileName));
}
