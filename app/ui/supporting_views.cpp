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
    auto* block = new QWidget;
    auto* column = titledColumn(block, title, text, spacing, textStyle, secondaryText);
    column->setContentsMargins(0, 0, 0, 0);
    block->setLayout(column);
    block->setAccessibleName(title + QStringLiteral(". ") + text);
    return block;
}

QPushButton* button(const QString& text, const QString& accessibilityLabel, QWidget* parent) {
    auto* result = new QPushButton(text, parent);
    result->setAccessibleName(accessibilityLabel);
    result->setToolTip(accessibilityLabel);
    return result;
}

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
    const int size = QFontMetrics(font()).height() + 4;
    icon->setPixmap(symbolIcon(u"checkmark.shield").pixmap(size, size));
    row->addWidget(icon, 0, Qt::AlignTop);

    auto* column = new QVBoxLayout;
    column->setSpacing(3);
    auto* name = new QLabel(panel.displayName, this);
    name->setTextFormat(Qt::PlainText);
    applyTextStyle(name, TextStyle::subheadline, QFont::Medium);
    name_ = name;
    auto* detail = new QLabel(detailLine(panel), this);
    detail->setTextFormat(Qt::PlainText);
    applyTextStyle(detail, TextStyle::caption);
    makeSecondary(detail);
    column->addWidget(name);
    column->addWidget(detail);
    row->addLayout(column, 1);

    setAccessibleName(accessibilityLabel(panel));
    setFocusPolicy(Qt::StrongFocus);
    setContextMenuPolicy(Qt::DefaultContextMenu);
}

void RecentPanelRow::setLastPath(const QString& path) {
    lastPath_ = path;
    if (path.isEmpty()) return;
    name_->setText(QFileInfo(path).fileName());
    setToolTip(path);
    setAccessibleDescription(QStringLiteral("Press Enter to open ") + path);
}

QMenu* RecentPanelRow::makeContextMenu() {
    auto* menu = new QMenu(this);
    QAction* open = menu->addAction(QStringLiteral("&Open"), this, [this] { emit openRequested(lastPath_); });
    QAction* show =
        menu->addAction(QStringLiteral("Show in &Files"), this, [this] { emit showInFilesRequested(lastPath_); });
    menu->addAction(QStringLiteral("Copy finger&print"), this,
                    [this] { emit copyFingerprintRequested(panel_.sha256); });
    QAction* shortcut = menu->addAction(QStringLiteral("Create Desktop &Shortcut"), this,
                                        [this] { emit createShortcutRequested(panel_.sha256); });
    shortcut->setEnabled(!lastPath_.isEmpty());
    menu->addSeparator();
    QAction* forget = menu->addAction(QStringLiteral("For&get\u2026"), this,
                                      [this] { emit forgetRequested(panel_.sha256, name_->text()); });
    forget->setEnabled(isEnabled());
    open->setEnabled(!lastPath_.isEmpty() && isEnabled());
    show->setEnabled(!lastPath_.isEmpty());
    return menu;
}

void RecentPanelRow::keyPressEvent(QKeyEvent* event) {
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
    painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 6, 6);
}

QString RecentPanelRow::detailLine(const BridgeTrustRecord& panel) {
    return panel.version.productName.value_or(QStringLiteral("RTI Virtual Panel")) + QStringLiteral(" \u00b7 ") +
           dateText(panel.trustedAtUnixSeconds);
}

QString RecentPanelRow::accessibilityLabel(const BridgeTrustRecord& panel) {
    return QStringLiteral("Trusted panel ") + panel.displayName + QStringLiteral(", fingerprint begins ") +
           panel.sha256.left(10) + QStringLiteral(", trusted ") + dateText(panel.trustedAtUnixSeconds);
}

// SheetDialog ----------------------------------------------------------------

SheetDialog::SheetDialog(QWidget* parent, bool dismissible) : QDialog(parent), dismissible_(dismissible) {
    setWindowModality(Qt::WindowModal);
    if (!dismissible) {
        setWindowFlags((windowFlags() | Qt::CustomizeWindowHint | Qt::WindowTitleHint) & ~Qt::WindowCloseButtonHint);
    }
    if (parent) parent->window()->installEventFilter(this);
}

void SheetDialog::fixWidth(int width) {
    layout()->activate();
    setFixedSize(width, layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(width) : sizeHint().height());
}

void SheetDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    centreOverWindow();
}

bool SheetDialog::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Move && isVisible()) centreOverWindow();
    return QDialog::eventFilter(watched, event);
}

void SheetDialog::centreOverWindow() {
    if (!parentWidget()) return;
    const QRect owner = parentWidget()->window()->geometry();
    move(owner.center() - QPoint(width() / 2, height() / 2));
}

// QDialog routes Escape and the window's close button through reject().
void SheetDialog::reject() {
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
    setWindowTitle(QStringLiteral("Before You Open a Panel"));
    setAccessibleName(QStringLiteral("Before You Open a Panel"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(28, 28, 28, 28);
    column->setSpacing(18);

    column->addWidget(new SymbolLabel(QStringLiteral("hand.raised.fill"), QStringLiteral("Before You Open a Panel"),
                                      TextStyle::title2, this, QFont::DemiBold));
    column->addWidget(wrappingLabel(QStringLiteral("Kestrune opens only dealer-supplied RTI Virtual Panel "
                                                   "executables. It does not open general Windows software."),
                                    this));

    auto* boundaries = new QVBoxLayout;
    boundaries->setSpacing(12);
    const std::pair<QString, QString> entries[] = {
        {QStringLiteral("Exact-file trust"),
         QStringLiteral("Every new SHA-256 fingerprint requires your confirmation.")},
        {QStringLiteral("Private Wine prefix"),
         QStringLiteral("Panels run from a launcher-owned prefix without the normal host-root mapping.")},
        {QStringLiteral("Network boundary"),
         QStringLiteral("A panel may contact the RTI processor configured by the dealer. The launcher does not "
                        "collect telemetry or transmit diagnostics.")},
        {QStringLiteral("Display boundary"),
         QStringLiteral("A panel runs on a display of its own, shown in its own window: it cannot see your other "
                        "windows or your typing, and the clipboard is not shared with it.")},
        {QStringLiteral("Support boundary"),
         QStringLiteral("Wine compatibility is provided by this launcher and is not represented as native RTI "
                        "support for ") +
             host_text::systemName + QLatin1Char('.')},
    };
    for (const auto& [title, text] : entries) {
        boundaries->addWidget(titledBlock(title, text, 3, TextStyle::subheadline, true));
    }
    column->addLayout(boundaries);

    auto* buttons = new QHBoxLayout;
    auto* quit =
        button(QStringLiteral("&Quit"), QStringLiteral("Quit without accepting the launcher boundaries"), this);
    quit->setAutoDefault(false);
    auto* accept =
        button(QStringLiteral("&Continue"), QStringLiteral("Accept the launcher boundaries and continue"), this);
    makeProminent(accept);
    buttons->addWidget(quit);
    buttons->addStretch(1);
    buttons->addWidget(accept);
    column->addLayout(buttons);

    connect(quit, &QPushButton::clicked, this, &FirstUseView::quitRequested);
    connect(accept, &QPushButton::clicked, this, [&model] { model.acceptFirstUse(); });
    fixWidth(540);
}

void FirstUseView::closeEvent(QCloseEvent* event) {
    event->ignore();
    emit quitRequested();
}

// TrustPanelView -------------------------------------------------------------

TrustPanelView::TrustPanelView(PanelCandidate candidate, LauncherModel& model, QWidget* parent)
    : SheetDialog(parent, false), candidate_(std::move(candidate)), model_(model) {
    setWindowTitle(QStringLiteral("Trust This RTI Virtual Panel?"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(26, 26, 26, 26);
    column->setSpacing(18);

    column->addWidget(new SymbolLabel(QStringLiteral("questionmark.shield"),
                                      QStringLiteral("Trust This RTI Virtual Panel?"), TextStyle::title2, this,
                                      QFont::DemiBold));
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
        const QString spoken = label + QStringLiteral(": ") + value;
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
    auto* fingerprintTitle = new QLabel(candidate_.changedFrom ? QStringLiteral("SHA-256 fingerprint of this file")
                                                               : QStringLiteral("SHA-256 fingerprint"),
                                        this);
    applyTextStyle(fingerprintTitle, TextStyle::headline);
    auto* digestCard = new Card(QPalette::Base, 8, this);
    auto* digestLayout = new QVBoxLayout(digestCard);
    digestLayout->setContentsMargins(10, 10, 10, 10);
    auto* digest = selectableLabel(groupedDigest(candidate_.inspection.sha256), digestCard);
    digest->setObjectName(QStringLiteral("fingerprint"));
    applyMonospace(digest, TextStyle::body);
    // Reachable with Tab, so it can be selected and read without a mouse.
    digest->setFocusPolicy(Qt::StrongFocus);
    digestLayout->addWidget(digest);
    digestCard->setAccessibleName(QStringLiteral("SHA-256 fingerprint ") + candidate_.inspection.sha256);
    digest->setAccessibleName(digestCard->accessibleName());
    fingerprint->addWidget(fingerprintTitle);
    fingerprint->addWidget(digestCard);

    // The dealer's fingerprint, pasted here, is compared for the user; the
    // copy goes out as plain hex, the form other tools compare.
    auto* compareRow = new QHBoxLayout;
    auto* compare = new QLineEdit(this);
    compare->setObjectName(QStringLiteral("compareFingerprint"));
    compare->setPlaceholderText(QStringLiteral("Paste the fingerprint your dealer sent to compare"));
    compare->setAccessibleName(QStringLiteral("Fingerprint to compare"));
    compare->setClearButtonEnabled(true);
    auto* verdict = new SymbolLabel(QString(), QString(), TextStyle::subheadline, this, QFont::DemiBold);
    verdict->setObjectName(QStringLiteral("compareVerdict"));
    // The sheet's height is fixed when it opens: the verdict and the copy
    // confirmation keep their room while hidden, so nothing is squeezed later.
    QSizePolicy keepRoom = verdict->sizePolicy();
    keepRoom.setRetainSizeWhenHidden(true);
    verdict->setSizePolicy(keepRoom);
    verdict->hide();
    auto* copyFingerprint =
        button(QStringLiteral("Cop&y fingerprint"), QStringLiteral("Copy the fingerprint as plain text"), this);
    copyFingerprint->setAutoDefault(false);
    auto* copied = new QLabel(QStringLiteral("Copied"), this);
    copied->setObjectName(QStringLiteral("fingerprintCopied"));
    applyTextStyle(copied, TextStyle::caption);
    makeSecondary(copied);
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

    const QString sha256 = candidate_.inspection.sha256;
    connect(copyFingerprint, &QPushButton::clicked, this, [this, sha256, copied] {
        model_.copyText(sha256);
        copied->show();
    });
    connect(compare, &QLineEdit::textChanged, this, [sha256, verdict](const QString& pasted) {
        const std::optional<bool> matches = fingerprintMatches(pasted, sha256);
        verdict->setVisible(matches.has_value());
        if (!matches) return;
        verdict->setSymbol(*matches ? QStringLiteral("checkmark.shield.fill")
                                    : QStringLiteral("exclamationmark.triangle.fill"));
        verdict->setText(*matches ? QStringLiteral("Match: this is the fingerprint you were sent")
                                  : QStringLiteral("No match: this is not the file you were sent"));
        verdict->setAccessibleName(verdict->text());
    });

    auto* warning = new SymbolLabel(
        QStringLiteral("exclamationmark.triangle"),
        QStringLiteral("RTI metadata identifies the product type, but it is not a malware certificate. Trust only a "
                       "panel obtained through your authorized dealer workflow. The panel may use the network to "
                       "communicate with its configured RTI processor."),
        TextStyle::subheadline, this);
    column->addWidget(warning);

    auto* buttons = new QHBoxLayout;
    auto* cancel =
        button(QStringLiteral("&Cancel"), QStringLiteral("Cancel without trusting or opening the panel"), this);
    auto* confirm = button(QStringLiteral("&Trust && Open"),
                           QStringLiteral("Trust this exact fingerprint and open the panel"), this);
    // Trusting is a decision the user makes on purpose: Enter cancels unless
    // the user has moved the focus to this button itself.
    makeProminent(cancel);
    buttons->addStretch(1);
    buttons->addWidget(cancel);
    buttons->addWidget(confirm);
    column->addLayout(buttons);

    connect(cancel, &QPushButton::clicked, this, [this] { model_.cancelTrust(); });
    connect(confirm, &QPushButton::clicked, this, [this] { detach(model_.confirmTrustAndOpen(candidate_)); });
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
    text->setTextFormat(Qt::PlainText);
    applyTextStyle(text, TextStyle::subheadline);
    column->addWidget(text);
    auto* earlierTitle =
        new QLabel(QStringLiteral("Fingerprint you trusted on ") + dateText(trusted.trustedAtUnixSeconds), card);
    applyTextStyle(earlierTitle, TextStyle::subheadline, QFont::Medium);
    auto* earlier = selectableLabel(groupedDigest(trusted.sha256), card);
    earlier->setObjectName(QStringLiteral("trustedFingerprint"));
    applyMonospace(earlier, TextStyle::body);
    earlier->setFocusPolicy(Qt::StrongFocus);
    earlier->setAccessibleName(QStringLiteral("Trusted fingerprint ") + trusted.sha256);
    column->addWidget(earlierTitle);
    column->addWidget(earlier);
    card->setAccessibleName(heading + QStringLiteral(". ") + explanation);
    return card;
}

QString TrustPanelView::changedHeading() { return QStringLiteral("This panel has changed since you trusted it"); }

QString TrustPanelView::changedExplanation(const BridgeTrustRecord& trusted) {
    return QStringLiteral(
               "You trusted a panel with this name, \u201c%1\u201d (%2), on %3. This file has a different "
               "fingerprint, so its contents are not the ones you trusted. An update from your dealer is "
               "the usual cause, but it could also be a different or altered file: confirm with your "
               "dealer that they sent a new version before you trust it.")
        .arg(trusted.displayName, trusted.version.productName.value_or(QStringLiteral("RTI Virtual Panel")),
             dateText(trusted.trustedAtUnixSeconds));
}

QList<std::pair<QString, QString>> TrustPanelView::detailRows(const PanelCandidate& candidate) {
    const BridgePanelVersion& version = candidate.inspection.version;
    return {
        {QStringLiteral("File"), candidate.inspection.displayName},
        {QStringLiteral("Publisher metadata"), version.companyName},
        {QStringLiteral("Product"),
         productDescription(version.productName, version.fileDescription, version.productVersion)},
        {QStringLiteral("Source"), candidate.source.directory},
        {host_text::sourceAttributeLabel,
         PanelSourceInfo::originText(candidate.source.downloadOriginStatus, candidate.source.originUrl)},
    };
}

void TrustPanelView::escapePressed() { model_.cancelTrust(); }

// HelpView -------------------------------------------------------------------

HelpView::HelpView(const QString& productVersion, QWidget* parent) : SheetDialog(parent, true) {
    setWindowTitle(QStringLiteral("Kestrune Help"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    outer->addWidget(scroll);

    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(26, 26, 26, 26);
    column->setSpacing(18);
    column->addWidget(new SymbolLabel(QStringLiteral("questionmark.circle.fill"), QStringLiteral("Kestrune Help"),
                                      TextStyle::title2, content, QFont::DemiBold));
    const std::pair<QString, QString> sections[] = {
        {QStringLiteral("Opening a panel"),
         QStringLiteral("Choose Open Panel, drop one .exe file onto the window, or ") + host_text::fileManagerOpenWith +
             QStringLiteral(". Every route uses the same RTI inspection and trust policy.")},
        {QStringLiteral("First-time trust"),
         QStringLiteral(
             "Compare the displayed filename, RTI metadata, source location, and SHA-256 fingerprint with "
             "your dealer workflow. A changed panel is treated as a new artifact: when a file has the name of a "
             "panel you trusted but other contents, the trust sheet says so at the top and shows both "
             "fingerprints. Ask your dealer whether they sent an update before you trust it.")},
        {QStringLiteral("Opening a panel again"),
         QStringLiteral("File \u25b8 Open Recent lists your trusted panels, and File \u25b8 Open the Last Panel at "
                        "Start opens the last one when Kestrune starts (only while it is unchanged and still trusted). "
                        "Right-click a trusted panel and choose Create Desktop Shortcut to open it from your "
                        "applications menu; Forget removes the shortcut too.")},
        {QStringLiteral("Licensing and processor access"),
         QStringLiteral("The launcher does not alter RTI licensing. The panel still uses its configured processor and "
                        "network settings.")},
        {QStringLiteral("The panel's window"),
         QStringLiteral("A panel runs on a display of its own and appears in a window titled with its product name. "
                        "It cannot see your other windows, and the clipboard is not shared: copying in your "
                        "desktop does not reach the panel, and copying in the panel does not reach your desktop. "
                        "Closing that window closes the panel.")},
        {QStringLiteral("If a panel is refused"),
         QStringLiteral("Confirm that it is an RTI Virtual Panel export rather than Integration Designer, an "
                        "installer, or another Windows application. Copy the diagnostic summary when requesting "
                        "support; do not send a customer panel unless support specifically requests it through an "
                        "approved channel.")},
        {QStringLiteral("The panel does not start"),
         QStringLiteral("A banner at the top of the window names anything that stops every panel on this computer "
                        "and how to fix it. If the panel\u2019s window never appears, open Diagnostics "
                        "(Ctrl+Shift+D) and send the copied summary to your dealer. A panel without controls usually "
                        "cannot reach its RTI processor: check that this computer is on the processor\u2019s "
                        "network.")},
        {QStringLiteral("Compatibility"),
         QStringLiteral("The launcher supplies a managed Wine compatibility runtime. This is a Harlune compatibility "
                        "product, not a claim of native RTI ") +
             host_text::systemName + QStringLiteral(" support.")},
    };
    for (const auto& [title, text] : sections) {
        column->addWidget(titledBlock(title, text, 5, TextStyle::body, false));
    }
    auto* version = new QLabel(QStringLiteral("Version ") + productVersion, content);
    version->setObjectName(QStringLiteral("version"));
    applyTextStyle(version, TextStyle::caption);
    makeSecondary(version);
    column->addWidget(version);
    column->addStretch(1);
    scroll->setWidget(content);
    // As tall as its text where the screen allows, so it reads without scrolling.
    constexpr int width = 680;
    const int wanted = column->totalHeightForWidth(width) + 8;
    const QScreen* screen = parent ? parent->screen() : QGuiApplication::primaryScreen();
    const int room = screen ? screen->availableGeometry().height() - 96 : wanted;
    resize(width, std::max(360, std::min(wanted, room)));
}

// DiagnosticsView ------------------------------------------------------------

DiagnosticsView::DiagnosticsView(LauncherModel& model, QWidget* parent)
    : SheetDialog(parent, true), model_(model), summary_(new QPlainTextEdit(this)) {
    setWindowTitle(QStringLiteral("Privacy-Safe Diagnostics"));
    resize(620, 430);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(16);
    column->addWidget(new SymbolLabel(QStringLiteral("stethoscope"), QStringLiteral("Privacy-Safe Diagnostics"),
                                      TextStyle::title2, this, QFont::DemiBold));
    auto* explanation = wrappingLabel(QStringLiteral("This summary omits panel bytes, credentials, home-directory "
                                                     "paths, processor addresses, and raw Wine logs."),
                                      this);
    applyTextStyle(explanation, TextStyle::subheadline);
    makeSecondary(explanation);
    column->addWidget(explanation);

    summary_->setReadOnly(true);
    summary_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    summary_->setMinimumHeight(220);
    summary_->setAccessibleName(QStringLiteral("Redacted diagnostic summary"));
    applyMonospace(summary_, TextStyle::body);
    summary_->document()->setDocumentMargin(14);
    column->addWidget(summary_, 1);

    auto* buttons = new QHBoxLayout;
    auto* refreshButton = button(QStringLiteral("&Refresh"), QStringLiteral("Refresh launcher diagnostics"), this);
    refreshButton->setIcon(symbolIcon(u"arrow.clockwise"));
    refreshButton->setAutoDefault(false);
    auto* copy = button(QStringLiteral("&Copy Summary"), QStringLiteral("Copy the redacted diagnostic summary"), this);
    copy->setIcon(symbolIcon(u"doc.on.doc"));
    makeProminent(copy);
    auto* save =
        button(QStringLiteral("&Save\u2026"), QStringLiteral("Save the redacted diagnostic summary to a file"), this);
    save->setAutoDefault(false);
    refreshing_ = busyIndicator(QStringLiteral("Refreshing diagnostics"), this);
    copied_ = new QLabel(QStringLiteral("Copied to the clipboard"), this);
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
    refresh();
}

void DiagnosticsView::refresh() {
    // While the service is asked again, the old summary is not offered for copying.
    const bool refreshing = model_.runtimeReadiness() == RuntimeReadiness::checking;
    const QString text = refreshing ? QStringLiteral("Refreshing diagnostics\u2026") : model_.diagnosticText();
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
    if (auto* title = alert->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) {
        applyTextStyle(title, TextStyle::headline);
    }
    if (auto* grid = qobject_cast<QGridLayout*>(alert->layout())) {
        const int width = std::max(420, QFontMetrics(alert->font()).horizontalAdvance(alert->text()) * 3 / 2 + 120);
        grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Expanding), grid->rowCount(), 0, 1,
                      grid->columnCount());
    }
}

}  // namespace

NoticeCard::NoticeCard(LauncherModel& model, QWidget* parent)
    : Card(QPalette::Base, 12, parent),
      model_(model),
      title_(new SymbolLabel(QStringLiteral("exclamationmark.triangle.fill"), QString(), TextStyle::headline, this,
                             QFont::DemiBold)),
      message_(selectableLabel(QString(), this)),
      code_(selectableLabel(QString(), this)),
      copied_(new QLabel(QStringLiteral("Copied"), this)),
      details_(new QPushButton(QStringLiteral("&Details"), this)),
      copy_(new QPushButton(QStringLiteral("Cop&y details"), this)),
      dismiss_(new QPushButton(QStringLiteral("Dis&miss"), this)) {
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
    code_->hide();
    applyTextStyle(copied_, TextStyle::caption);
    makeSecondary(copied_);
    copied_->hide();
    details_->setCheckable(true);
    details_->setAccessibleName(QStringLiteral("Show the technical details"));
    copy_->setAccessibleName(QStringLiteral("Copy the details of this message"));
    dismiss_->setAccessibleName(QStringLiteral("Dismiss this message"));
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
    connect(copy_, &QPushButton::clicked, this, [this] {
        model_.copyText(detailsText(notice_));
        copied_->show();
    });
    connect(dismiss_, &QPushButton::clicked, this, [this] {
        if (const auto current = model_.notice(); current && current->id == notice_.id) model_.setNotice(std::nullopt);
    });
}

void NoticeCard::setNotice(const LauncherNotice& notice) {
    if (notice == notice_) return;
    notice_ = notice;
    title_->setText(notice.title);
    message_->setText(notice.message);
    code_->setText(QStringLiteral("Code: ") + notice.code);
    details_->setChecked(false);
    copied_->hide();
    setAccessibleName(notice.title + QStringLiteral(". ") + notice.message);
}

QString NoticeCard::title() const { return title_->text(); }
QString NoticeCard::message() const { return message_->text(); }

QString NoticeCard::detailsText(const LauncherNotice& notice) {
    return notice.title + QLatin1Char('\n') + notice.message + QStringLiteral("\nCode: ") + notice.code;
}

ActiveConflictAlert::ActiveConflictAlert(QWidget* parent) : QMessageBox(parent) {
    setWindowModality(Qt::WindowModal);
    setIcon(QMessageBox::Warning);
    setText(QStringLiteral("Another Panel Is Running"));
    setInformativeText(QStringLiteral("Only one panel can use the launcher-owned Wine prefix at a time."));
    setTextFormat(Qt::PlainText);
    returnButton_ = addButton(QStringLiteral("Return to Current Panel"), QMessageBox::AcceptRole);
    closeAndOpenButton_ = addButton(QStringLiteral("Close It && Open New Panel"), QMessageBox::DestructiveRole);
    cancelButton_ = addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    setDefaultButton(returnButton_);
    setEscapeButton(cancelButton_);
    // Destructive: drawn in the warning colour, as the window's "Close Panel".
    QPalette destructive = closeAndOpenButton_->palette();
    destructive.setColor(QPalette::ButtonText, QColor(0xd0, 0x2b, 0x2b));
    closeAndOpenButton_->setPalette(destructive);
    fitAlert(this);
}

void ActiveConflictAlert::setWaitingFile(const QString& fileName) {
    setInformativeText(QStringLiteral("Only one panel can use the launcher-owned Wine prefix at a time. ") +
                       QStringLiteral("\u201c%1\u201d is waiting to open.").arg(fileName));
}
