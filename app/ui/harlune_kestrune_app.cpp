#include "harlune_kestrune_app.hpp"

#include <QApplication>
#include <QFileOpenEvent>
#include <QScreen>
#include <QSettings>

#include <algorithm>

#include "content_view.hpp"
#include "x11_windows.hpp"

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
    // first time it is as high as its content where the screen has room.
    if (!window_->restoreGeometry(defaults_->value(windowGeometryKey).toByteArray())) {
        if (const QScreen* screen = window_->screen())
            window_->resize(window_->fittingSize(screen->availableGeometry()));
    }
    const auto keepGeometry = [this] {
        defaults_->setValue(windowGeometryKey, window_->saveGeometry());
        defaults_->sync();
    };
    connect(window_.get(), &MainWindow::closing, this, keepGeometry);
    // Light or dark as the desktop prefers, once the portal has said which.
    appearance_.follow();
    connect(qApp, &QCoreApplication::aboutToQuit, this, keepGeometry);
}

HarluneKestruneApp::~HarluneKestruneApp() { qApp->removeEventFilter(this); }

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
    // A sheet still being decided keeps the keyboard: activating the window
    // it blocks would leave Escape and Enter with nowhere to go.
    if (QWidget* sheet = QApplication::activeModalWidget();
        sheet && sheet->parentWidget() && sheet->parentWidget()->window() == window_.get()) {
        sheet->raise();
        sheet->activateWindow();
    }
    window_->content()->openUrls(urls);
}

// A platform plugin that hands the application files as events (rather than
// as arguments) is answered like a later launch.
bool HarluneKestruneApp::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::FileOpen) {
        const auto* open = static_cast<QFileOpenEvent*>(event);
        openFiles({open->url()});
        return true;
    }
    return QObject::eventFilter(watched, event);
}
