#include "main_window.hpp"

#include <QApplication>
#include <QCloseEvent>
#include <QMenuBar>
#include <QMessageBox>

#include "content_view.hpp"
#include "detached_task.hpp"

MainWindow::MainWindow(LauncherModel& model, QWidget* parent)
    : QMainWindow(parent), content_(new ContentView(model, this)) {
    setObjectName(QStringLiteral("main"));
    setWindowTitle(model.productName());
    setCentralWidget(content_);
    resize(700, 620);

    fileMenu_ = menuBar()->addMenu(QStringLiteral("&File"));
    fileMenu_->addAction(content_->openPanelAction());
    fileMenu_->addMenu(content_->openRecentMenu());
    QAction* openLast = fileMenu_->addAction(QStringLiteral("Open the &Last Panel at Start"));
    openLast->setObjectName(QStringLiteral("openLastPanelAtStart"));
    openLast->setCheckable(true);
    openLast->setChecked(model.openLastPanelAtStart());
    connect(openLast, &QAction::toggled, &model, &LauncherModel::setOpenLastPanelAtStart);
    fileMenu_->addSeparator();
    addApplicationsMenuEntry(model);
    fileMenu_->addSeparator();
    // Quitting ends the event loop directly: QApplication::quit would first
    // ask every window to close, and a sheet that cannot be dismissed refuses.
    QAction* quit = fileMenu_->addAction(QStringLiteral("&Quit"), qApp, [] { QCoreApplication::exit(0); });
    quit->setShortcut(QKeySequence::Quit);
    quit->setMenuRole(QAction::QuitRole);

    panelMenu_ = menuBar()->addMenu(QStringLiteral("&Panel"));
    panelMenu_->addAction(content_->closeActivePanelAction());

    helpMenu_ = menuBar()->addMenu(QStringLiteral("&Help"));
    helpMenu_->addAction(content_->helpAction());
    helpMenu_->addSeparator();
    QAction* about = helpMenu_->addAction(QStringLiteral("&About Kestrune"), this,
                                          [this, &model] { showAbout(model.productVersion()); });
    about->setMenuRole(QAction::AboutRole);

    connect(
        content_, &ContentView::quitRequested, qApp, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);

    const auto refreshTitle = [this, &model] {
        setWindowTitle(titleFor(model.productName(), model.activity(), model.activePanel()));
    };
    connect(&model, &LauncherModel::activityChanged, this, refreshTitle);
    connect(&model, &LauncherModel::activePanelChanged, this, refreshTitle);
    connect(&model, &LauncherModel::panelEnded, this, &MainWindow::announceEnd);
}

QString MainWindow::titleFor(const QString& productName, LauncherActivity activity,
                             const std::optional<PanelCandidate>& panel) {
    if (!panel) return productName;
    const QString prefix = productName + QStringLiteral(" \u2014 ") + panel->inspection.displayName;
    switch (activity) {
        case LauncherActivity::starting:
            return prefix + QStringLiteral(" starting");
        case LauncherActivity::running:
            return prefix + QStringLiteral(" running");
        case LauncherActivity::closing:
            return prefix + QStringLiteral(" closing");
        default:
            return productName;
    }
}

void MainWindow::announceEnd(const QString& panelName, bool failed, const QString& detail) {
    if (isActiveWindow()) return;  // the window already shows it
    const QString summary = failed ? QStringLiteral("\u201c%1\u201d could not run").arg(panelName)
                                   : QStringLiteral("\u201c%1\u201d has ended").arg(panelName);
    notifications_.notify(summary, detail, failed);
}

void MainWindow::addApplicationsMenuEntry(LauncherModel& model) {
    QAction* entry = fileMenu_->addAction(QString());
    entry->setObjectName(QStringLiteral("applicationsMenu"));
    // The reason an entry is off shows where the user looks for it.
    fileMenu_->setToolTipsVisible(true);
    connect(entry, &QAction::triggered, this, [&model] { detach(model.toggleApplicationsMenu()); });
    const auto refresh = [entry, &model] {
        const ApplicationsMenuState state = model.applicationsMenuState();
        entry->setText(state == ApplicationsMenuState::added ? QStringLiteral("Remove from Applications &Menu")
                                                             : QStringLiteral("Add to Applications &Menu"));
        entry->setEnabled(state != ApplicationsMenuState::unavailable && state != ApplicationsMenuState::changing);
        entry->setToolTip(state == ApplicationsMenuState::unavailable
                              ? QStringLiteral("Only Kestrune started from its bundle can add itself to the "
                                               "applications menu; this copy was not.")
                              : QString());
    };
    connect(&model, &LauncherModel::applicationsMenuStateChanged, this, refresh);
    refresh();
}

void MainWindow::showAbout(const QString& version) {
    QMessageBox::about(
        this, QStringLiteral("About Kestrune"),
        QStringLiteral("<h3>Kestrune %1</h3>"
                       "<p>Opens dealer-supplied RTI Virtual Panels in a private, verified Wine runtime.</p>"
                       "<p>Kestrune ships with software under these licences:</p><ul>"
                       "<li>Qt %2 \u2014 GNU LGPL version 3</li>"
                       "<li>Wine \u2014 GNU LGPL version 2.1 or later</li>"
                       "<li>QCoro \u2014 MIT licence</li>"
                       "<li>OpenSSL \u2014 Apache License 2.0</li>"
                       "<li>PCRE2 \u2014 BSD licence</li>"
                       "<li>nlohmann/json, CLI11, tl::expected \u2014 MIT, BSD and CC0 licences</li></ul>")
            .arg(version.toHtmlEscaped(), QString::fromLatin1(qVersion())));
}

void MainWindow::closeEvent(QCloseEvent* event) {
    emit closing();
    QMainWindow::closeEvent(event);
}
