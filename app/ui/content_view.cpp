#include "content_view.hpp"

#include <QDateTime>
#include <QDesktopServices>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

#include "detached_task.hpp"
#include "supporting_views.hpp"
#include "symbols.hpp"
#include "view_style.hpp"
#include "view_texts.hpp"

namespace {

QPushButton* labelledButton(const QString& text, QStringView symbol, const QString& accessibilityLabel,
                            QWidget* parent) {
    auto* button = new QPushButton(symbolIcon(symbol), text, parent);
    button->setAccessibleName(accessibilityLabel);
    button->setAutoDefault(false);
    return button;
}

// A button that performs a shared command and shows its shortcut as a tip.
void bindToAction(QPushButton* button, QAction* action, const QString& accessibilityLabel) {
    QObject::connect(button, &QPushButton::clicked, action, &QAction::trigger);
    button->setToolTip(accessibilityLabel + QStringLiteral(" (") +
                       action->shortcut().toString(QKeySequence::NativeText) + QLatin1Char(')'));
}

}  // namespace

ContentView::ContentView(LauncherModel& model, QWidget* parent)
    : QWidget(parent),
      model_(model),
      openPanelAction_(new QAction(symbolIcon(u"folder"), window_text::openPanel, this)),
      closeActivePanelAction_(new QAction(window_text::closeActivePanel, this)),
      helpAction_(new QAction(symbolIcon(u"questionmark.circle"), window_text::help, this)),
      diagnosticsAction_(new QAction(symbolIcon(u"stethoscope"), window_text::diagnostics, this)) {
    // The sections scroll, so the window may be lower than its content: at
    // 150 % on a 900-pixel-high screen it must still fit. At this height the
    // status card and "Open Panel…" still show without scrolling.
    setMinimumSize(640, 400);
    setAcceptDrops(true);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Window);

    openPanelAction_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
    // F1 is where Linux users look for help; Ctrl+/ stays for those used to it.
    helpAction_->setShortcuts({QKeySequence(Qt::CTRL | Qt::Key_Slash), QKeySequence(Qt::Key_F1)});
    help_.setModeless(true);
    diagnosticsAction_->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_D));
    for (QAction* action : {openPanelAction_, closeActivePanelAction_, helpAction_, diagnosticsAction_}) {
        action->setShortcutContext(Qt::WindowShortcut);
        addAction(action);
    }
    connect(openPanelAction_, &QAction::triggered, this, [this] { detach(model_.choosePanel()); });
    connect(closeActivePanelAction_, &QAction::triggered, this, [this] { model_.closeActivePanel(); });
    connect(helpAction_, &QAction::triggered, this, [this] { model_.setShowHelp(true); });
    connect(diagnosticsAction_, &QAction::triggered, this, [this] { model_.presentDiagnostics(); });

    openRecentMenu_ = new QMenu(window_text::openRecent, this);

    // No header or footer: the title bar names the application, About gives
    // its version and the Help menu holds Help and Diagnostics, so the cards
    // have the whole window.
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    scroll_ = new QScrollArea(this);
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setFocusPolicy(Qt::NoFocus);  // no tab stop that shows nothing
    sections_ = new QWidget;
    sections_->setBackgroundRole(QPalette::Window);
    auto* column = new QVBoxLayout(sections_);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(16);
    column->addWidget(makeReadinessBanner());
    noticeCard_ = new NoticeCard(model_, this);
    noticeCard_->hide();
    column->addWidget(noticeCard_);
    column->addWidget(makeStatusCard());
    column->addWidget(makeActiveCard());
    column->addWidget(makeOpenCard());
    column->addWidget(makeRecentSection());
    column->addStretch(1);
    // On a wide window the cards keep a readable line length, centred.
    sections_->setMaximumWidth(820);
    scroll_->setWidget(sections_);
    scroll_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    layout->addWidget(scroll_, 1);

    // Every published property of the model has its own change signal; any
    // of them redraws the whole view, which reads everything afresh.
    for (const auto signal :
         {&LauncherModel::activityChanged, &LauncherModel::runtimeReadinessChanged,
          &LauncherModel::activityDetailChanged, &LauncherModel::trustPromptChanged, &LauncherModel::noticeChanged,
          &LauncherModel::activePanelChanged, &LauncherModel::recentPanelsChanged, &LauncherModel::showFirstUseChanged,
          &LauncherModel::showHelpChanged, &LauncherModel::showDiagnosticsChanged,
          &LauncherModel::showActiveConflictChanged, &LauncherModel::diagnosticTextChanged,
          &LauncherModel::canOpenPanelChanged, &LauncherModel::earlierPanelRunningChanged,
          &LauncherModel::statusNoteChanged, &LauncherModel::firstUseStepChanged}) {
        connect(&model_, signal, this, &ContentView::refresh);
    }
    refresh();
}

ContentView::~ContentView() = default;

QWidget* ContentView::makeReadinessBanner() {
    auto* card = new Card(QPalette::Base, 14, this);
    card->setObjectName(QStringLiteral("readinessBanner"));
    card->setBorderOpacity(0.6);
    readinessBanner_ = card;
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(18, 18, 18, 18);
    column->setSpacing(8);
    bannerTitle_ = new SymbolLabel(QString(), QString(), TextStyle::headline, card, QFont::DemiBold);
    // The fix names commands; the user may want to copy them.
    bannerRemedy_ = selectableLabel(QString(), card);
    bannerRemedy_->setObjectName(QStringLiteral("readinessRemedy"));
    applyTextStyle(bannerRemedy_, TextStyle::subheadline);
    column->addWidget(bannerTitle_);
    column->addWidget(bannerRemedy_);
    card->hide();
    return card;
}

QWidget* ContentView::makeStatusCard() {
    auto* card = new Card(QPalette::AlternateBase, 14, this);
    statusCard_ = card;
    auto* row = new QHBoxLayout(card);
    row->setContentsMargins(18, 18, 18, 18);
    row->setSpacing(18);
    auto* column = new QVBoxLayout;
    column->setSpacing(8);
    readiness_ = new SymbolLabel(QString(), QString(), TextStyle::headline, card);
    activity_ = new SymbolLabel(QString(), QString(), TextStyle::subheadline, card, QFont::Medium);
    activityDetail_ = wrappingLabel(QString(), card);
    applyTextStyle(activityDetail_, TextStyle::subheadline);
    makeSecondary(activityDetail_);
    // "Needs attention" says where to look.
    attentionHint_ = new QPushButton(symbolIcon(u"stethoscope"), window_text::attentionHint, card);
    attentionHint_->setFlat(true);
    attentionHint_->setAutoDefault(false);
    attentionHint_->setAccessibleName(window_text::attentionHintSpoken);
    connect(attentionHint_, &QPushButton::clicked, diagnosticsAction_, &QAction::trigger);
    column->addWidget(readiness_);
    column->addWidget(attentionHint_, 0, Qt::AlignLeft);
    column->addWidget(activity_);
    column->addWidget(activityDetail_);
    statusNote_ = wrappingLabel(QString(), card);
    statusNote_->setObjectName(QStringLiteral("statusNote"));
    statusNote_->setTextFormat(Qt::PlainText);
    applyTextStyle(statusNote_, TextStyle::subheadline);
    statusNote_->hide();
    column->addWidget(statusNote_);
    column->addWidget(makeSetupSteps(card));
    // Said once, here, rather than in a dialog at every start: the sandbox
    // takes every privilege from the panel either way, but everything else
    // Kestrune writes then belongs to root.
    if (model_.runningAsRoot()) {
        auto* rootNote = wrappingLabel(window_text::runningAsRoot, card);
        rootNote->setObjectName(QStringLiteral("runningAsRoot"));
        applyTextStyle(rootNote, TextStyle::subheadline);
        column->addWidget(rootNote);
    }
    row->addLayout(column, 1);
    row->addSpacing(12);
    progress_ = busyIndicator(window_text::busy, card);
    row->addWidget(progress_, 0, Qt::AlignTop);
    return card;
}

QWidget* ContentView::makeSetupSteps(QWidget* parent) {
    setupSteps_ = new QWidget(parent);
    setupSteps_->setObjectName(QStringLiteral("firstUseSetup"));
    auto* column = new QVBoxLayout(setupSteps_);
    column->setContentsMargins(0, 4, 0, 0);
    column->setSpacing(6);
    for (int index = 0; index < firstUseStepCount; ++index) {
        auto* step =
            new SymbolLabel(QString(), title(static_cast<FirstUseStep>(index)), TextStyle::subheadline, setupSteps_);
        setupStepLabels_.append(step);
        column->addWidget(step);
    }
    // Determinate across the steps; Wine's own set-up inside its step has no
    // measure of its own, so the time it has taken is shown beside it.
    setupProgress_ = new QProgressBar(setupSteps_);
    setupProgress_->setRange(0, firstUseStepCount);
    setupProgress_->setFormat(setup_text::progress);
    setupProgress_->setAccessibleName(activity_text::settingUpTitle);
    column->addWidget(setupProgress_);
    setupElapsed_ = wrappingLabel(QString(), setupSteps_);
    setupElapsed_->setObjectName(QStringLiteral("firstUseElapsed"));
    applyTextStyle(setupElapsed_, TextStyle::caption);
    makeSecondary(setupElapsed_);
    column->addWidget(setupElapsed_);
    cancelSetupButton_ = labelledButton(setup_text::cancel, u"", setup_text::cancelSpoken, setupSteps_);
    connect(cancelSetupButton_, &QPushButton::clicked, this, [this] { model_.cancelSetup(); });
    column->addWidget(cancelSetupButton_, 0, Qt::AlignLeft);
    setupClock_ = new QTimer(this);
    setupClock_->setInterval(1000);
    connect(setupClock_, &QTimer::timeout, this, &ContentView::refreshSetupSteps);
    setupSteps_->hide();
    return setupSteps_;
}

void ContentView::refreshSetupSteps() {
    const std::optional<FirstUseStep> current = model_.firstUseStep();
    const bool shown = current && model_.activity() == LauncherActivity::settingUp;
    setupSteps_->setVisible(shown);
    if (!shown) {
        setupClock_->stop();
        return;
    }
    if (!setupClock_->isActive()) setupClock_->start();
    const int at = static_cast<int>(*current);
    for (int index = 0; index < setupStepLabels_.size(); ++index) {
        SymbolLabel* step = setupStepLabels_[index];
        step->setSymbol(index < at    ? QStringLiteral("checkmark.circle.fill")
                        : index == at ? QStringLiteral("hourglass")
                                      : QStringLiteral("ellipsis.circle"));
        const QString& state = index < at ? setup_text::done : index == at ? setup_text::underWay : setup_text::toDo;
        step->setAccessibleName(setup_text::stepSpoken.arg(title(static_cast<FirstUseStep>(index)), state));
        step->setEnabled(index <= at);
    }
    setupProgress_->setValue(at);
    const qint64 seconds = (QDateTime::currentMSecsSinceEpoch() - model_.firstUseStartedAt()) / 1000;
    QString elapsed = setup_text::elapsed.arg(seconds);
    if (*current == FirstUseStep::settingUpWine) elapsed += QLatin1Char(' ') + setup_text::estimate;
    setupElapsed_->setText(elapsed);
    // Once Wine is set up the rest takes moments and is not stopped half-way.
    cancelSetupButton_->setVisible(*current <= FirstUseStep::settingUpWine);
    cancelSetupButton_->setEnabled(model_.canCancelSetup());
}

QWidget* ContentView::makeOpenCard() {
    auto* card = new Card(QPalette::Base, 12, this);
    card->setBorderOpacity(0.35);
    openCard_ = card;
    card->setAccessibleName(window_text::dropArea);
    card->setAccessibleDescription(window_text::dropAreaDescription);
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(10);
    column->setAlignment(Qt::AlignHCenter);

    auto* icon = new QLabel(card);
    icon->setPixmap(symbolIcon(u"rectangle.and.hand.point.up.left.filled").pixmap(32, 32));
    icon->setAlignment(Qt::AlignCenter);
    auto* title = new QLabel(window_text::openTitle, card);
    applyTextStyle(title, TextStyle::headline);
    title->setAlignment(Qt::AlignCenter);
    auto* text = wrappingLabel(window_text::openText, card);
    applyTextStyle(text, TextStyle::subheadline);
    makeSecondary(text);
    text->setAlignment(Qt::AlignCenter);
    // A wrapping label centred in its column is given the height of its text
    // at the column's full width, which is one line short here. Its width is
    // fixed (the window's minimum size leaves room) and its height reserved
    // for that width.
    text->setFixedWidth(430);
    text->setMinimumHeight(text->heightForWidth(430));

    openButton_ = labelledButton(window_text::openPanelButton, u"folder", window_text::openPanelSpoken, card);
    openButton_->setAccessibleDescription(window_text::openPanelDescription);
    openButton_->setDefault(true);
    bindToAction(openButton_, openPanelAction_, window_text::openPanelSpoken);

    column->addWidget(icon, 0, Qt::AlignHCenter);
    column->addWidget(title, 0, Qt::AlignHCenter);
    column->addWidget(text, 0, Qt::AlignHCenter);
    column->addWidget(openButton_, 0, Qt::AlignHCenter);
    return card;
}

QWidget* ContentView::makeActiveCard() {
    auto* card = new Card(QPalette::AlternateBase, 14, this);
    activeCard_ = card;
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(18, 18, 18, 18);
    column->setSpacing(8);
    column->addWidget(
        new SymbolLabel(QStringLiteral("play.rectangle.fill"), window_text::activeTitle, TextStyle::headline, card));
    activeName_ = new QLabel(card);
    activeName_->setTextFormat(Qt::PlainText);
    applyTextStyle(activeName_, TextStyle::title3, QFont::DemiBold);
    activeDigest_ = new QLabel(card);
    applyMonospace(activeDigest_, TextStyle::caption);
    makeSecondary(activeDigest_);
    activeHint_ = wrappingLabel(QString(), card);
    applyTextStyle(activeHint_, TextStyle::subheadline);
    makeSecondary(activeHint_);
    column->addWidget(activeName_);
    column->addWidget(activeDigest_);
    column->addWidget(activeHint_);

    auto* buttons = new QHBoxLayout;
    returnButton_ = labelledButton(window_text::returnToPanel, u"", window_text::returnToPanelSpoken, card);
    closeButton_ = labelledButton(window_text::closePanel, u"", window_text::closePanelSpoken, card);
    // Destructive: drawn in the palette's warning colour where the style allows.
    QPalette destructive = closeButton_->palette();
    destructive.setColor(QPalette::ButtonText, QColor(0xd0, 0x2b, 0x2b));
    closeButton_->setPalette(destructive);
    buttons->addWidget(returnButton_);
    buttons->addWidget(closeButton_);
    buttons->addStretch(1);
    column->addLayout(buttons);

    connect(returnButton_, &QPushButton::clicked, this, [this] { model_.returnToActivePanel(); });
    connect(closeButton_, &QPushButton::clicked, this, [this] {
        if (model_.activePanel()) {
            model_.closeActivePanel();
        } else {
            detach(model_.closeEarlierPanel());
        }
    });
    return card;
}

QWidget* ContentView::makeRecentSection() {
    auto* card = new Card(QPalette::Base, 14, this);
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(18, 18, 18, 18);
    column->setSpacing(8);
    auto* header = new QHBoxLayout;
    auto* title = new QLabel(window_text::recentTitle, card);
    applyTextStyle(title, TextStyle::headline);
    recentCount_ = new QLabel(card);
    applyTextStyle(recentCount_, TextStyle::caption);
    makeSecondary(recentCount_);
    header->addWidget(title);
    header->addStretch(1);
    header->addWidget(recentCount_);
    column->addLayout(header);
    recentEmpty_ = wrappingLabel(window_text::recentEmpty, card);
    makeSecondary(recentEmpty_);
    column->addWidget(recentEmpty_);
    recentRows_ = new QVBoxLayout;
    recentRows_->setSpacing(0);
    column->addLayout(recentRows_);
    return card;
}

QString ContentView::statusAccessibilityLabel(RuntimeReadiness readiness, LauncherActivity activity,
                                              const QString& detail) {
    return fieldText(window_text::runtimeField, title(readiness)) + QStringLiteral(". ") +
           fieldText(window_text::statusField, title(activity)) + QStringLiteral(". ") + detail;
}

void ContentView::refresh() {
    const LauncherActivity activity = model_.activity();
    const RuntimeReadiness readiness = model_.runtimeReadiness();
    readiness_->setSymbol(symbol(readiness));
    readiness_->setText(title(readiness));
    activity_->setSymbol(symbol(activity));
    activity_->setText(title(activity));
    activityDetail_->setText(model_.activityDetail());
    statusNote_->setText(model_.statusNote());
    statusNote_->setVisible(!model_.statusNote().isEmpty());
    refreshSetupSteps();
    // The first-use list has a bar of its own.
    progress_->setVisible((isBusy(activity) || readiness == RuntimeReadiness::checking) && !firstUseSetupView());
    attentionHint_->setVisible(readiness == RuntimeReadiness::unavailable);
    statusCard_->setAccessibleName(statusAccessibilityLabel(readiness, activity, model_.activityDetail()));

    // No panel can run here: one banner says so and how to fix it, in place
    // of a "Ready" that would not be true. The status card comes back only to
    // say what happened to a file that arrived anyway.
    const bool blocked = blocksPanels(readiness);
    readinessBanner_->setVisible(blocked);
    if (blocked) {
        bannerTitle_->setSymbol(symbol(readiness));
        bannerTitle_->setText(title(readiness));
        bannerRemedy_->setText(remedy(readiness));
        readinessBanner_->setAccessibleName(title(readiness) + QStringLiteral(". ") + remedy(readiness));
    }
    statusCard_->setVisible(!blocked || activity != LauncherActivity::idle);
    // While Wine is set up the heading is that step, not a verdict on Wine.
    readiness_->setVisible(!blocked && activity != LauncherActivity::settingUp);

    // The latest failure once, inline; the status card does not repeat it.
    const std::optional<LauncherNotice> notice = model_.notice();
    if (notice) noticeCard_->setNotice(*notice);
    noticeCard_->setVisible(notice.has_value());
    activityDetail_->setVisible(!notice);

    const std::optional<PanelCandidate> active = model_.activePanel();
    const bool earlier = !active && model_.earlierPanelRunning();
    // Keyboard focus on a card that goes away moves to "Open Panel…".
    const bool focusLeaves =
        activeCard_->isVisible() && !active && !earlier && activeCard_->isAncestorOf(focusWidget());
    openCard_->setVisible(!active && !earlier);
    activeCard_->setVisible(active.has_value() || earlier);
    if (active) {
        const QString digest = shortDigest(active->inspection.sha256);
        activeName_->setText(active->inspection.displayName);
        activeDigest_->setText(window_text::activeDigest.arg(digest));
        activeCard_->setAccessibleName(window_text::activeSpoken.arg(active->inspection.displayName, digest));
        closeButton_->setText(window_text::closePanel);
    } else if (earlier) {
        activeName_->setText(window_text::earlierTitle);
        activeHint_->setText(window_text::earlierHint);
        activeCard_->setAccessibleName(window_text::earlierTitle);
        closeButton_->setText(window_text::closeEarlierPanel);
    }
    activeDigest_->setVisible(active.has_value());
    activeHint_->setVisible(earlier);
    closeButton_->setAccessibleName(earlier ? window_text::closeEarlierPanelSpoken : window_text::closePanelSpoken);
    closeButton_->setEnabled(activity != LauncherActivity::closing);
    // Until the panel's window shows there is nothing to return to.
    returnButton_->setEnabled(activity != LauncherActivity::starting);

    openPanelAction_->setEnabled(model_.canOpenPanel());
    openButton_->setEnabled(model_.canOpenPanel());
    closeActivePanelAction_->setEnabled(active.has_value());
    if (focusLeaves) openButton_->setFocus(Qt::OtherFocusReason);

    refreshRecentPanels();
    openRecentMenu_->setEnabled(model_.canOpenPanel() && !openRecentMenu_->isEmpty());
    // Sheets open only over a window that is on screen; before that a sheet
    // would have no window to attach to and land in a corner of the screen.
    if (started_) refreshSurfaces();
    // Once the layouts have taken in what changed.
    if (started_ && !fitQueued_) {
        fitQueued_ = true;
        QMetaObject::invokeMethod(this, &ContentView::fitWindowToContent, Qt::QueuedConnection);
    }
}

int ContentView::contentHeight(int width) const {
    const int sectionsWidth = std::min(width, sections_->maximumWidth());
    return sections_->hasHeightForWidth() ? sections_->heightForWidth(sectionsWidth) : sections_->sizeHint().height();
}

void ContentView::fitWindowToContent() {
    fitQueued_ = false;
    QWidget* top = window();
    if (!top->isVisible() || top->isMaximized() || top->isFullScreen() || !top->screen()) return;
    // What the layout asks for, or what the scroll area already scrolls by,
    // whichever is more: at a fractional scale the two can differ by a pixel.
    const int missing = std::max(contentHeight(scroll_->viewport()->width()) - scroll_->viewport()->height(),
                                 scroll_->verticalScrollBar()->maximum());
    if (missing <= 0) return;
    const QRect room = top->screen()->availableGeometry();
    const int frame = top->frameGeometry().height() - top->height();
    const int height = std::min(top->height() + missing, room.height() - frame);
    if (height <= top->height()) return;
    top->resize(top->width(), height);
    // Grown downwards; where that leaves the screen, moved up into it.
    const int overhang = top->frameGeometry().y() + frame + height - (room.y() + room.height());
    if (overhang > 0) top->move(top->x(), std::max(room.y(), top->y() - overhang));
    // Once more when the layouts have taken in the new height: the window
    // grows until nothing scrolls or the screen is full, where it stops.
    fitQueued_ = true;
    QMetaObject::invokeMethod(this, &ContentView::fitWindowToContent, Qt::QueuedConnection);
}

void ContentView::refreshRecentPanels() {
    const QList<BridgeTrustRecord> panels = model_.recentPanels();
    QStringList paths;
    for (const BridgeTrustRecord& panel : panels) paths.append(model_.lastPathOf(panel.sha256));
    if (panels == shownRecentPanels_ && paths == shownRecentPaths_) {
        for (RecentPanelRow* row : findChildren<RecentPanelRow*>()) {
            row->setEnabled(model_.canOpenPanel());
            row->setInternetAllowed(model_.internetAllowed(row->panel().sha256));
        }
        return;
    }
    shownRecentPanels_ = panels;
    shownRecentPaths_ = paths;
    openRecentMenu_->clear();

    while (QLayoutItem* item = recentRows_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    recentEmpty_->setVisible(panels.isEmpty());
    recentCount_->setVisible(!panels.isEmpty());
    recentCount_->setText(QString::number(panels.size()));
    recentCount_->setAccessibleName(window_text::recentCountSpoken.arg(panels.size()));
    for (const BridgeTrustRecord& panel : panels) {
        auto* row = new RecentPanelRow(panel, this);
        const QString path = model_.lastPathOf(panel.sha256);
        row->setLastPath(path);
        row->setEnabled(model_.canOpenPanel());
        connect(row, &RecentPanelRow::focused, this,
                [this](const QString& file) { detach(model_.prepareToOpen(file)); });
        connect(row, &RecentPanelRow::openRequested, this,
                [this](const QString& file) { detach(model_.open(QUrl::fromLocalFile(file))); });
        connect(row, &RecentPanelRow::showInFilesRequested, this, [](const QString& file) {
            QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(file).absolutePath()));
        });
        connect(row, &RecentPanelRow::copyFingerprintRequested, this,
                [this](const QString& sha256) { model_.copyText(sha256); });
        connect(row, &RecentPanelRow::createShortcutRequested, this,
                [this](const QString& sha256) { model_.createShortcut(sha256); });
        connect(row, &RecentPanelRow::forgetRequested, this, &ContentView::askToForget);
        row->setInternetAllowed(model_.internetAllowed(panel.sha256));
        connect(row, &RecentPanelRow::internetAccessChanged, &model_, &LauncherModel::setInternetAllowed);
        recentRows_->addWidget(row);
        if (!path.isEmpty()) {
            openRecentMenu_->addAction(QFileInfo(path).fileName(), this,
                                       [this, path] { detach(model_.open(QUrl::fromLocalFile(path))); });
        }
        // No divider after the last entry, nor after any entry sharing its digest.
        if (panel.sha256 != panels.last().sha256) recentRows_->addWidget(divider(this));
    }
}

void ContentView::refreshSurfaces() {
    firstUse_.present(model_.showFirstUse(), [this] {
        auto* view = new FirstUseView(model_, this);
        view->setAttribute(Qt::WA_DeleteOnClose);
        connect(view, &FirstUseView::quitRequested, this, &ContentView::quitRequested);
        return view;
    });

    // Trust: one sheet per candidate; a newer candidate replaces the sheet.
    const std::optional<PanelCandidate> prompt = model_.trustPrompt();
    trust_.present(prompt ? std::optional<QUuid>(prompt->id) : std::nullopt,
                   [this, &prompt] { return new TrustPanelView(*prompt, model_, this); });

    // Help and diagnostics: dismissing them clears the model's flag.
    help_.present(model_.showHelp(), [this] {
        auto* view = new HelpView(model_.productVersion(), this);
        // Beside the window, not over it: the user may follow its steps there.
        view->setWindowModality(Qt::NonModal);
        connect(view, &QDialog::finished, this, [this] { model_.setShowHelp(false); });
        return view;
    });
    diagnostics_.present(model_.showDiagnostics(), [this] {
        auto* view = new DiagnosticsView(model_, this);
        connect(view, &QDialog::finished, this, [this] { model_.setShowDiagnostics(false); });
        return view;
    });
    if (DiagnosticsView* diagnostics = diagnostics_.surface()) diagnostics->refresh();

    // Another panel is running.
    conflict_.present(model_.showActiveConflict(), [this] {
        auto* alert = new ActiveConflictAlert(this);
        if (const std::optional<QUrl> waiting = model_.pendingPanelUrl()) {
            alert->setWaitingFile(QFileInfo(waiting->toLocalFile()).fileName());
        }
        connect(alert, &QMessageBox::buttonClicked, this, [this, alert](QAbstractButton* clicked) {
            if (clicked == alert->returnButton()) {
                model_.returnToActivePanel();
            } else if (clicked == alert->closeAndOpenButton()) {
                model_.closeAndOpenPendingPanel();
            }
        });
        connect(alert, &QDialog::finished, this, [this] { model_.setShowActiveConflict(false); });
        return alert;
    });
}

void ContentView::askToForget(const QString& sha256, const QString& name) {
    if (forgetQuestion_) return;
    auto* question = new QMessageBox(QMessageBox::Question, window_text::forgetTitle,
                                     window_text::forgetQuestion.arg(name), QMessageBox::Cancel, this);
    question->setInformativeText(window_text::forgetConsequence);
    QPushButton* forget = question->addButton(window_text::forgetButton, QMessageBox::DestructiveRole);
    // Removing is never the default.
    question->setDefaultButton(QMessageBox::Cancel);
    question->setWindowModality(Qt::WindowModal);
    question->setAttribute(Qt::WA_DeleteOnClose);
    connect(question, &QMessageBox::finished, this, [this, question, forget, sha256] {
        if (question->clickedButton() == forget) detach(model_.forgetPanel(sha256));
    });
    forgetQuestion_ = question;
    question->open();
}

void ContentView::openUrls(const QList<QUrl>& urls) {
    for (const QUrl& url : urls) detach(model_.open(url));
}

void ContentView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!started_) {
        started_ = true;
        // After the window manager has placed the window.
        QMetaObject::invokeMethod(this, &ContentView::refresh, Qt::QueuedConnection);
        detach(model_.start());
    }
}

namespace {

// A drop is always taken as a copy: the file manager must never delete the
// user's file because the launcher "moved" it.
bool acceptAsCopy(QDropEvent* event) {
    if (!event->mimeData()->hasUrls() || event->mimeData()->urls().isEmpty() ||
        !(event->possibleActions() & Qt::CopyAction)) {
        event->ignore();
        return false;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
    return true;
}

}  // namespace

void ContentView::dragEnterEvent(QDragEnterEvent* event) {
    // Nothing can open here at all: the pointer says so before the drop.
    if (blocksPanels(model_.runtimeReadiness())) {
        event->ignore();
        return;
    }
    openCard_->setHighlighted(acceptAsCopy(event));
}

void ContentView::dragMoveEvent(QDragMoveEvent* event) {
    if (blocksPanels(model_.runtimeReadiness())) {
        event->ignore();
        return;
    }
    acceptAsCopy(event);
}

void ContentView::dragLeaveEvent(QDragLeaveEvent* event) {
    openCard_->setHighlighted(false);
    QWidget::dragLeaveEvent(event);
}

void ContentView::dropEvent(QDropEvent* event) {
    openCard_->setHighlighted(false);
    if (!acceptAsCopy(event)) return;
    detach(model_.open(event->mimeData()->urls().first()));
}
