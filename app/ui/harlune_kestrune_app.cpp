#include "harlune_kestrune_app.hpp"

#include <QApplication>
#include <QCloseEvent>
#include <QFileOpenEvent>
#include <QMenuBar>
#include <QMessageBox>
#include <QScreen>

#include <algorithm>
#include <QSettings>

#include "content_view.hpp"
#include "x11_windows.hpp"

MainWindow::MainWindow(LauncherModel& model, QWidget* parent)
    : QMainWindow(parent), content_(new ContentView(model, this)) {
    setObjectName(QStringLiteral("main"));
    setWindowTitle(model.productName());
    setCentralWidget(content_);
    resize(700, 620);

    fileMenu_ = menuBar()->addMenu(QStringLiteral("&File"));
    fileMenu_->addAction(content_->openPanelAction());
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

    connect(content_, &ContentView::quitRequested, qApp, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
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

HarluneKestruneApp::HarluneKestruneApp()
    : HarluneKestruneApp(LauncherCore(), std::make_unique<LauncherCommandClient>(), std::make_unique<QSettings>()) {}

HarluneKestruneApp::HarluneKestruneApp(LauncherCore core, std::unique_ptr<LauncherCommandClient> commands,
                                       std::unique_ptr<QSettings> defaults)
    : defaults_(std::move(defaults)),
      model_(std::make_unique<LauncherModel>(std::move(core), std::move(commands), *defaults_, platform_)),
      window_(std::make_unique<MainWindow>(*model_)) {
    platform_.setWindow(window_.get());
    qApp->installEventFilter(this);
    // The window comes back where and as large as the user left it; the
    // first time it takes its usual size where the screen has room for it.
    if (!window_->restoreGeometry(defaults_->value(windowGeometryKey).toByteArray())) {
        if (const QScreen* screen = window_->screen()) {
            const QRect room = screen->availableGeometry();
            window_->resize(std::min(700, room.width()), std::min(620, room.height() - 80));
        }
    }
    const auto keepGeometry = [this] {
        defaults_->setValue(windowGeometryKey, window_->saveGeometry());
        defaults_->sync();
    };
    connect(window_.get(), &MainWindow::closing, this, keepGeometry);
    connect(qApp, &QCoreApplication::aboutToQuit, this, keepGeometry);
}

HarluneKestruneApp::~HarluneKestruneApp() {
    qApp->removeEventFilter(this);
}

void HarluneKestruneApp::show() {
    window_->show();
    // Closing the window while the first-use sheet asks is declining: quit.
    closeRequests_ = std::make_unique<CloseRequestFilter>(window_->winId(), [this] {
        if (!window_->content()->firstUseView()) return false;
        QCoreApplication::exit(0);
        return true;
    });
}

void HarluneKestruneApp::openFiles(const QList<QUrl>& urls) {
    // Also out of a minimised state: the user asked for this file just now.
    window_->setWindowState((window_->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    window_->show();
    window_->raise();
    window_->activateWindow();
    window_->content()->openUrls(urls);
}

// macOS delivers Finder's "Open With" and double-clicks as file-open events.
bool HarluneKestruneApp::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::FileOpen) {
        const auto* open = static_cast<QFileOpenEvent*>(event);
        openFiles({open->url()});
        return true;
    }
    return QObject::eventFilter(watched, event);
}
