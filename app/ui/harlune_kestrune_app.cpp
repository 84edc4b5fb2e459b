#include "harlune_kestrune_app.hpp"

#include <QApplication>
#include <QFileOpenEvent>
#include <QMenuBar>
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

    connect(content_, &ContentView::quitRequested, qApp, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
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
