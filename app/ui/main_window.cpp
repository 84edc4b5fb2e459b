#include "main_window.hpp"

#include <QApplication>
#include <QCloseEvent>
#include <QMenuBar>
#include <QMessageBox>

#include <algorithm>

#include "content_view.hpp"
#include "view_texts.hpp"

MainWindow::MainWindow(LauncherModel& model, QWidget* parent)
    : QMainWindow(parent), content_(new ContentView(model, this)) {
    setObjectName(QStringLiteral("main"));
    setWindowTitle(model.productName());
    setCentralWidget(content_);

    fileMenu_ = menuBar()->addMenu(window_text::fileMenu);
    fileMenu_->addAction(content_->openPanelAction());
    fileMenu_->addMenu(content_->openRecentMenu());
    fileMenu_->addSeparator();
    // Quitting ends the event loop directly: QApplication::quit would first
    // ask every window to close, and a sheet that cannot be dismissed refuses.
    QAction* quit = fileMenu_->addAction(window_text::quit, qApp, [] { QCoreApplication::exit(0); });
    quit->setShortcut(QKeySequence::Quit);
    quit->setMenuRole(QAction::QuitRole);

    panelMenu_ = menuBar()->addMenu(window_text::panelMenu);
    panelMenu_->addAction(content_->closeActivePanelAction());

    helpMenu_ = menuBar()->addMenu(window_text::helpMenu);
    helpMenu_->addAction(content_->helpAction());
    helpMenu_->addAction(content_->diagnosticsAction());
    helpMenu_->addSeparator();
    QAction* about =
        helpMenu_->addAction(window_text::about, this, [this, &model] { showAbout(model.productVersion()); });
    about->setMenuRole(QAction::AboutRole);

    connect(
        content_, &ContentView::quitRequested, qApp, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
}

QSize MainWindow::fittingSize(const QRect& room) const {
    const int width = std::min(700, room.width());
    const int wanted = menuBar()->sizeHint().height() + content_->contentHeight(width);
    // Room for the window manager's title bar, which is not known before the window is shown.
    return {width, std::min(wanted, room.height() - 80)};
}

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

void MainWindow::closeEvent(QCloseEvent* event) {
    emit closing();
    QMainWindow::closeEvent(event);
}
