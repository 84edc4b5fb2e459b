/*
 * Builds the main window around one content view and keeps its menus and title in step with the
 * launcher model. Menu actions call into the model or reuse actions the content view owns, and the
 * model's change signals run small refresh functions that read its current state again instead of
 * tracking changes. The model is captured by reference throughout, so it must outlive the window.
 * Panel endings become desktop notifications only while the window is inactive.
 */
#include "main_window.hpp"

#include <QApplication>
#include <QCloseEvent>
#include <QMenuBar>
#include <QMessageBox>

#include <algorithm>

#include "content_view.hpp"
#include "detached_task.hpp"
#include "view_texts.hpp"

MainWindow::MainWindow(LauncherModel& model, QWidget* parent)
    : QMainWindow(parent), content_(new ContentView(model, this)) {
    setObjectName(QStringLiteral("main"));
    setWindowTitle(model.productName());
    setCentralWidget(content_);

    fileMenu_ = menuBar()->addMenu(window_text::fileMenu);
    fileMenu_->addAction(content_->openPanelAction());
    fileMenu_->addMenu(content_->openRecentMenu());
    QAction* openLast = fileMenu_->addAction(window_text::openLastAtStart);
    openLast->setObjectName(QStringLiteral("openLastPanelAtStart"));
    openLast->setCheckable(true);
    // Set before the connection below, so showing the stored choice does not write it back to the
    // model.
    openLast->setChecked(model.openLastPanelAtStart());
    connect(openLast, &QAction::toggled, &model, &LauncherModel::setOpenLastPanelAtStart);
    fileMenu_->addSeparator();
    addApplicationsMenuEntry(model);
    fileMenu_->addSeparator();
    // Quitting ends the event loop directly: QApplication::quit would first
    // ask every window to close, and a sheet that cannot be dismissed refuses.
    QAction* quit = fileMenu_->addAction(window_text::quit, qApp, [] { QCoreApplication::exit(0); });
    quit->setShortcut(QKeySequence::Quit);
    quit->setMenuRole(QAction::QuitRole);

    panelMenu_ = menuBar()->addMenu(window_text::panelMenu);
    panelMenu_->addAction(content_->closeActivePanelAction());
    panelMenu_->addSeparator();
    QAction* paste =
        panelMenu_->addAction(window_text::pasteIntoPanel, this, [&model] { detach(model.pasteTextIntoPanel()); });
    paste->setObjectName(QStringLiteral("pasteIntoPanel"));
    QAction* copy =
        panelMenu_->addAction(window_text::copyFromPanel, this, [&model] { detach(model.copyTextFromPanel()); });
    copy->setObjectName(QStringLiteral("copyFromPanel"));
    // Text moves only while a panel of this window runs.
    const auto refreshTextActions = [paste, copy, &model] {
        paste->setEnabled(model.activePanel().has_value());
        copy->setEnabled(model.activePanel().has_value());
    };
    connect(&model, &LauncherModel::activePanelChanged, this, refreshTextActions);
    // The signal reports only later changes, so the first state has to be fetched by hand.
    refreshTextActions();

    helpMenu_ = menuBar()->addMenu(window_text::helpMenu);
    helpMenu_->addAction(content_->helpAction());
    helpMenu_->addAction(content_->diagnosticsAction());
    helpMenu_->addSeparator();
    QAction* about =
        helpMenu_->addAction(window_text::about, this, [this, &model] { showAbout(model.productVersion()); });
    about->setMenuRole(QAction::AboutRole);

    // Queued, so the exit runs from the event loop after the content view's own handler has
    // returned, not in the middle of it.
    connect(
        content_, &ContentView::quitRequested, qApp, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);

    // Activity and active panel change through separate signals, and the title depends on both, so
    // either one recomputes it from scratch. Until the first signal the plain product name set
    // above stays.
    const auto refreshTitle = [this, &model] {
        setWindowTitle(titleFor(model.productName(), model.activity(), model.activePanel()));
    };
    connect(&model, &LauncherModel::activityChanged, this, refreshTitle);
    connect(&model, &LauncherModel::activePanelChanged, this, refreshTitle);
    connect(&model, &LauncherModel::panelEnded, this, &MainWindow::announceEnd);
}

// Both inputs must agree before a panel is named: without a panel, or in an activity other than
// the three listed, the result is the bare product name. A panel that is still set after its run
// therefore leaves no stale "running" in the title.
QString MainWindow::titleFor(const QString& productName, LauncherActivity activity,
                             const std::optional<PanelCandidate>& panel) {
    if (!panel) return productName;
    const QString& name = panel->inspection.displayName;
    switch (activity) {
        case LauncherActivity::starting:
            return window_text::titleStarting.arg(productName, name);
        case LauncherActivity::running:
            return window_text::titleRunning.arg(productName, name);
        case LauncherActivity::closing:
            return window_text::titleClosing.arg(productName, name);
        default:
            return productName;
    }
}

// The failure flag is used twice: it picks the summary text, and it is passed on to the
// notification together with the detail.
void MainWindow::announceEnd(const QString& panelName, bool failed, const QString& detail) {
    if (isActiveWindow()) return;  // the window already shows it
    const QString summary = (failed ? window_text::notifyFailed : window_text::notifyEnded).arg(panelName);
    notifications_.notify(summary, detail, failed);
}

// The entry is created without text because refresh() supplies text, enabled state and tooltip
// together, once here and again at each state change. The action must be added to the File menu at
// this point of the constructor, since the call order sets its place between the two separators.
void MainWindow::addApplicationsMenuEntry(LauncherModel& model) {
    QAction* entry = fileMenu_->addAction(QString());
    entry->setObjectName(QStringLiteral("applicationsMenu"));
    // The reason an entry is off shows where the user looks for it.
    fileMenu_->setToolTipsVisible(true);
    connect(entry, &QAction::triggered, this, [&model] { detach(model.toggleApplicationsMenu()); });
    const auto refresh = [entry, &model] {
        const ApplicationsMenuState state = model.applicationsMenuState();
        entry->setText(state == ApplicationsMenuState::added ? window_text::removeFromApplicationsMenu
                                                             : window_text::addToApplicationsMenu);
        // Disabled during a change too, so a second click cannot start another toggle before the
        // first has settled. Only the unavailable state explains itself with a tooltip.
        entry->setEnabled(state != ApplicationsMenuState::unavailable && state != ApplicationsMenuState::changing);
        entry->setToolTip(state == ApplicationsMenuState::unavailable ? window_text::applicationsMenuUnavailable
                                                                      : QString());
    };
    connect(&model, &LauncherModel::applicationsMenuStateChanged, this, refresh);
    refresh();
}

// The width is settled first because the content's height depends on it. In a room of 1920 by 1040
// the width is 700 and the height at most 960; in a room 600 wide the content is measured at 600.
QSize MainWindow::fittingSize(const QRect& room) const {
    const int width = std::min(700, room.width());
    const int wanted = menuBar()->sizeHint().height() + content_->contentHeight(width);
    // Room for the window manager's title bar, which is not known before the window is shown.
    return {width, std::min(wanted, room.height() - 80)};
}

// The text is rich text, so the inserted strings are escaped to keep characters such as "<" from
// being read as markup. All four values go into one arg() call, which replaces the markers in a
// single pass: a "%1" inside a value stays as it is.
void MainWindow::showAbout(const QString& version) {
    QMessageBox::about(
        this, window_text::aboutTitle,
        QStringLiteral("<h3>Kestrune %1</h3><p>%3</p><p>%4</p>"
                       "<p>Kestrune ships with software under these licences:</p><ul>"
                       "<li>Qt %2 \u2014 GNU LGPL version 3</li>"
                       "<li>Wine \u2014 GNU LGPL version 2.1 or later</li>"
                       "<li>QCoro \u2014 MIT licence</li>"
                       "<li>OpenSSL \u2014 Apache License 2.0</li>"
                       "<li>PCRE2 \u2014 BSD licence</li>"
                       "<li>nlohmann/json, CLI11, tl::expected \u2014 MIT, BSD and CC0 licences</li></ul>")
            .arg(version.toHtmlEscaped(), QString::fromLatin1(qVersion()), window_text::aboutSummary.toHtmlEscaped(),
                 window_text::aboutPrivacy.toHtmlEscaped()));
}

// The signal goes out before the base class handles the event, so directly connected receivers run
// while the window is still open and can read its geometry.
void MainWindow::closeEvent(QCloseEvent* event) {
    emit closing();
    QMainWindow::closeEvent(event);
}
