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
#include <QScrollArea>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>

#include "detached_task.hpp"
#include "host_texts.hpp"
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

// The header tile: the window symbol on a faint accent background.
QLabel* symbolTile(QWidget* parent) {
    auto* tile = new QLabel(parent);
    tile->setFixedSize(42, 42);
    tile->setAlignment(Qt::AlignCenter);
    tile->setPixmap(symbolIcon(u"application").pixmap(28, 28));
    QColor accent = tile->palette().color(QPalette::Highlight);
    accent.setAlphaF(0.12f);
    tile->setStyleSheet(QStringLiteral("background-color: %1; border-radius: 10px;").arg(accent.name(QColor::HexArgb)));
    return tile;
}

}  // namespace

ContentView::ContentView(LauncherModel& model, QWidget* parent)
    : QWidget(parent),
      model_(model),
      openPanelAction_(new QAction(symbolIcon(u"folder"), QStringLiteral("Open Panel\u2026"), this)),
      closeActivePanelAction_(new QAction(QStringLiteral("Close Active Panel"), this)),
      helpAction_(new QAction(symbolIcon(u"questionmark.circle"), QStringLiteral("Kestrune Help"), this)),
      diagnosticsAction_(new QAction(symbolIcon(u"stethoscope"), QStringLiteral("Diagnostics"), this)) {
    // The sections scroll, so the window may be lower than its content: at
    // 150 % on a 900-pixel-high screen it must still fit.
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

    openRecentMenu_ = new QMenu(QStringLiteral("Open &Recent"), this);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(makeHeader());
    layout->addWidget(divider(this));

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setFocusPolicy(Qt::NoFocus);  // no tab stop that shows nothing
    auto* sections = new QWidget;
    sections->setBackgroundRole(QPalette::Window);
    auto* column = new QVBoxLayout(sections);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(20);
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
    sections->setMaximumWidth(820);
    scroll->setWidget(sections);
    scroll->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    layout->addWidget(scroll, 1);

    layout->addWidget(divider(this));
    layout->addWidget(makeFooter());

    // Every published property of the model has its own change signal; any
    // of them redraws the whole view, which reads everything afresh.
    for (const auto signal :
         {&LauncherModel::activityChanged, &LauncherModel::runtimeReadinessChanged,
          &LauncherModel::activityDetailChanged, &LauncherModel::trustPromptChanged, &LauncherModel::noticeChanged,
          &LauncherModel::activePanelChanged, &LauncherModel::recentPanelsChanged, &LauncherModel::showFirstUseChanged,
          &LauncherModel::showHelpChanged, &LauncherModel::showDiagnosticsChanged,
          &LauncherModel::showActiveConflictChanged, &LauncherModel::diagnosticTextChanged,
          &LauncherModel::canOpenPanelChanged, &LauncherModel::earlierPanelRunningChanged,
          &LauncherModel::firstUseStepChanged}) {
        connect(&model_, signal, this, &ContentView::refresh);
    }
    refresh();
}

ContentView::~ContentView() = default;

QWidget* ContentView::makeHeader() {
    header_ = new QWidget(this);
    auto* row = new QHBoxLayout(header_);
    // Compact: the version lives in About and Help, not above every task.
    row->setContentsMargins(24, 12, 24, 12);
    row->setSpacing(12);
    row->addWidget(symbolTile(header_));
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    productName_ = new QLabel(header_);
    applyTextStyle(productName_, TextStyle::title2, QFont::DemiBold);
    auto* subtitle = new QLabel(host_text::windowSubtitle, header_);
    applyTextStyle(subtitle, TextStyle::subheadline);
    makeSecondary(subtitle);
    titles->addWidget(productName_);
    titles->addWidget(subtitle);
    row->addLayout(titles, 1);
    return header_;
}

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
    attentionHint_ =
        new QPushButton(symbolIcon(u"stethoscope"), QStringLiteral("See Diagnostics for the details"), card);
    attentionHint_->setFlat(true);
    attentionHint_->setAutoDefault(false);
    attentionHint_->setAccessibleName(QStringLiteral("Open diagnostics to see why managed Wine needs attention"));
    connect(attentionHint_, &QPushButton::clicked, diagnosticsAction_, &QAction::trigger);
    column->addWidget(readiness_);
    column->addWidget(attentionHint_, 0, Qt::AlignLeft);
    column->addWidget(activity_);
    column->addWidget(activityDetail_);
    column->addWidget(makeSetupSteps(card));
    // Said once, here, rather than in a dialog at every start: the sandbox
    // takes every privilege from the panel either way, but everything else
    // Kestrune writes then belongs to root.
    if (model_.runningAsRoot()) {
        auto* rootNote = wrappingLabel(QStringLiteral("Kestrune is running as root, which is not recommended. Panels "
                                                      "run without any privileges all the same, but the files Kestrune "
                                                      "keeps will belong to root. Open Kestrune as your own user."),
                                       card);
        rootNote->setObjectName(QStringLiteral("runningAsRoot"));
        applyTextStyle(rootNote, TextStyle::subheadline);
        column->addWidget(rootNote);
    }
    row->addLayout(column, 1);
    row->addSpacing(12);
    progress_ = busyIndicator(QStringLiteral("Launcher operation in progress"), card);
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
    setupProgress_->setFormat(QStringLiteral("%v of %m steps done"));
    setupProgress_->setAccessibleName(QStringLiteral("Setting up for first use"));
    column->addWidget(setupProgress_);
    setupElapsed_ = wrappingLabel(QString(), setupSteps_);
    setupElapsed_->setObjectName(QStringLiteral("firstUseElapsed"));
    applyTextStyle(setupElapsed_, TextStyle::caption);
    makeSecondary(setupElapsed_);
    column->addWidget(setupElapsed_);
    cancelSetupButton_ =
        labelledButton(QStringLiteral("C&ancel"), u"", QStringLiteral("Cancel setting up for first use"), setupSteps_);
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
        const QString state = index < at    ? QStringLiteral("done")
                              : index == at ? QStringLiteral("under way")
                                            : QStringLiteral("to do");
        step->setAccessibleName(title(static_cast<FirstUseStep>(index)) + QStringLiteral(", ") + state);
        step->setEnabled(index <= at);
    }
    setupProgress_->setValue(at);
    const qint64 seconds = (QDateTime::currentMSecsSinceEpoch() - model_.firstUseStartedAt()) / 1000;
    QString elapsed = QStringLiteral("%1 s so far.").arg(seconds);
    if (*current == FirstUseStep::settingUpWine) {
        elapsed += QStringLiteral(" Wine usually needs about a quarter of a minute for this (an estimate).");
    }
    setupElapsed_->setText(elapsed);
    // Once Wine is set up the rest takes moments and is not stopped half-way.
    cancelSetupButton_->setVisible(*current <= FirstUseStep::settingUpWine);
    cancelSetupButton_->setEnabled(model_.canCancelSetup());
}

QWidget* ContentView::makeOpenCard() {
    auto* card = new Card(QPalette::Base, 12, this);
    card->setBorderOpacity(0.35);
    openCard_ = card;
    card->setAccessibleName(QStringLiteral("Panel drop area"));
    card->setAccessibleDescription(QStringLiteral("Drop one RTI Virtual Panel executable here"));
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(10);
    column->setAlignment(Qt::AlignHCenter);

    auto* icon = new QLabel(card);
    icon->setPixmap(symbolIcon(u"rectangle.and.hand.point.up.left.filled").pixmap(32, 32));
    icon->setAlignment(Qt::AlignCenter);
    auto* title = new QLabel(QStringLiteral("Open an RTI Virtual Panel"), card);
    applyTextStyle(title, TextStyle::headline);
    title->setAlignment(Qt::AlignCenter);
    auto* text = wrappingLabel(
        QStringLiteral("Choose or drop a dealer-supplied .exe file. It will be inspected before Wine starts."), card);
    applyTextStyle(text, TextStyle::subheadline);
    makeSecondary(text);
    text->setAlignment(Qt::AlignCenter);
    // A wrapping label centred in its column is given the height of its text
    // at the column's full width, which is one line short here. Its width is
    // fixed (the window's minimum size leaves room) and its height reserved
    // for that width.
    text->setFixedWidth(430);
    text->setMinimumHeight(text->heightForWidth(430));

    openButton_ = labelledButton(QStringLiteral("&Open Panel\u2026"), u"folder",
                                 QStringLiteral("Open an RTI Virtual Panel"), card);
    openButton_->setAccessibleDescription(QStringLiteral("Choose an executable to inspect before opening"));
    openButton_->setDefault(true);
    bindToAction(openButton_, openPanelAction_, QStringLiteral("Open an RTI Virtual Panel"));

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
    column->addWidget(new SymbolLabel(QStringLiteral("play.rectangle.fill"), QStringLiteral("Active Panel"),
                                      TextStyle::headline, card));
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
    returnButton_ =
        labelledButton(QStringLiteral("&Return to Panel"), u"", QStringLiteral("Return to the running panel"), card);
    closeButton_ =
        labelledButton(QStringLiteral("&Close Panel"), u"", QStringLiteral("Close the running panel safely"), card);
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
    auto* title = new QLabel(QStringLiteral("Recent Trusted Panels"), card);
    applyTextStyle(title, TextStyle::headline);
    recentCount_ = new QLabel(card);
    applyTextStyle(recentCount_, TextStyle::caption);
    makeSecondary(recentCount_);
    header->addWidget(title);
    header->addStretch(1);
    header->addWidget(recentCount_);
    column->addLayout(header);
    recentEmpty_ = wrappingLabel(QStringLiteral("Panels appear here after you confirm their exact fingerprint."), card);
    makeSecondary(recentEmpty_);
    column->addWidget(recentEmpty_);
    recentRows_ = new QVBoxLayout;
    recentRows_->setSpacing(0);
    column->addLayout(recentRows_);
    return card;
}

QWidget* ContentView::makeFooter() {
    auto* footer = new QWidget(this);
    auto* row = new QHBoxLayout(footer);
    row->setContentsMargins(24, 14, 24, 14);
    auto* diagnostics = labelledButton(QStringLiteral("Diagnostics"), u"stethoscope",
                                       QStringLiteral("Open privacy-safe diagnostics"), footer);
    bindToAction(diagnostics, diagnosticsAction_, QStringLiteral("Open privacy-safe diagnostics"));
    auto* help =
        labelledButton(QStringLiteral("Help"), u"questionmark.circle", QStringLiteral("Open launcher help"), footer);
    bindToAction(help, helpAction_, QStringLiteral("Open launcher help"));
    auto* note = new QLabel(QStringLiteral("No telemetry \u00b7 No account required"), footer);
    applyTextStyle(note, TextStyle::caption);
    makeSecondary(note);
    row->addWidget(diagnostics);
    row->addWidget(help);
    row->addStretch(1);
    row->addWidget(note);
    return footer;
}

QString ContentView::statusAccessibilityLabel(RuntimeReadiness readiness, LauncherActivity activity,
                                              const QString& detail) {
    return QStringLiteral("Runtime: ") + title(readiness) + QStringLiteral(". Status: ") + title(activity) +
           QStringLiteral(". ") + detail;
}

void ContentView::refresh() {
    const QString name = model_.productName();
    const QString version = model_.productVersion();
    productName_->setText(name);
    header_->setAccessibleName(name + QStringLiteral(", version ") + version);

    const LauncherActivity activity = model_.activity();
    const RuntimeReadiness readiness = model_.runtimeReadiness();
    readiness_->setSymbol(symbol(readiness));
    readiness_->setText(title(readiness));
    activity_->setSymbol(symbol(activity));
    activity_->setText(title(activity));
    activityDetail_->setText(model_.activityDetail());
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
        activeDigest_->setText(QStringLiteral("SHA-256 ") + digest);
        activeCard_->setAccessibleName(QStringLiteral("Active panel ") + active->inspection.displayName +
                                       QStringLiteral(", digest ") + digest);
        closeButton_->setText(QStringLiteral("&Close Panel"));
    } else if (earlier) {
        activeName_->setText(QStringLiteral("A panel from an earlier start is still running"));
        activeHint_->setText(
            QStringLiteral("Kestrune was quit while this panel ran, and only one panel can run at a time. Close "
                           "the panel’s own window to end it, or choose Close Earlier Panel."));
        activeCard_->setAccessibleName(QStringLiteral("A panel from an earlier start is still running"));
        closeButton_->setText(QStringLiteral("&Close Earlier Panel"));
    }
    activeDigest_->setVisible(active.has_value());
    activeHint_->setVisible(earlier);
    closeButton_->setAccessibleName(earlier ? QStringLiteral("Close the panel from an earlier start")
                                            : QStringLiteral("Close the running panel safely"));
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
}

void ContentView::refreshRecentPanels() {
    const QList<BridgeTrustRecord> panels = model_.recentPanels();
    QStringList paths;
    for (const BridgeTrustRecord& panel : panels) paths.append(model_.lastPathOf(panel.sha256));
    if (panels == shownRecentPanels_ && paths == shownRecentPaths_) {
        for (RecentPanelRow* row : findChildren<RecentPanelRow*>()) row->setEnabled(model_.canOpenPanel());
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
    recentCount_->setAccessibleName(QString::number(panels.size()) + QStringLiteral(" recent panels"));
    for (const BridgeTrustRecord& panel : panels) {
        auto* row = new RecentPanelRow(panel, this);
        const QString path = model_.lastPathOf(panel.sha256);
        row->setLastPath(path);
        row->setEnabled(model_.canOpenPanel());
        connect(row, &RecentPanelRow::openRequested, this,
                [this](const QString& file) { detach(model_.open(QUrl::fromLocalFile(file))); });
        connect(row, &RecentPanelRow::showInFilesRequested, this, [](const QString& file) {
            QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(file).absolutePath()));
        });
        connect(row, &RecentPanelRow::copyFingerprintRequested, this,
                [this](const QString& sha256) { model_.copyText(sha256); });
        connect(row, &RecentPanelRow::forgetRequested, this, &ContentView::askToForget);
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
    auto* question = new QMessageBox(QMessageBox::Question, QStringLiteral("Forget Panel"),
                                     QStringLiteral("Forget \u201c%1\u201d?").arg(name), QMessageBox::Cancel, this);
    question->setInformativeText(
        QStringLiteral("You will be asked to confirm its fingerprint again the next time you open it. "
                       "The panel's own settings in its private Wine prefix are removed."));
    QPushButton* forget = question->addButton(QStringLiteral("&Forget"), QMessageBox::DestructiveRole);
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
