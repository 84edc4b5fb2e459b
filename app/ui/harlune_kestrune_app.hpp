#pragma once

// The application shell: builds the core facade, the command client and the
// model once, and shows the one main window (main_window.hpp). Files reach the
// model from the window (button, drop) and from the system (command-line
// arguments, later launches handing theirs over, Qt's file-open events).

#include <QList>
#include <QObject>
#include <QSettings>
#include <QUrl>

#include <memory>

#include "desktop_appearance.hpp"
#include "launcher_model.hpp"
#include "main_window.hpp"
#include "widget_platform_services.hpp"

class CloseRequestFilter;

class HarluneKestruneApp : public QObject {
    Q_OBJECT

public:
    static inline const QString windowGeometryKey = QStringLiteral("HarluneKestrune.WindowGeometry");

    // The model over the user's own state directory, the service beside the
    // application's executable and the standard settings store.
    HarluneKestruneApp();
    // The same application over other parts (tests).
    HarluneKestruneApp(LauncherCore core, std::unique_ptr<LauncherCommandClient> commands,
                       std::unique_ptr<QSettings> defaults);
    ~HarluneKestruneApp() override;

    LauncherModel& model() const { return *model_; }
    MainWindow& window() const { return *window_; }
    DesktopAppearance& appearance() { return appearance_; }
    WidgetPlatformServices& platformServices() { return platform_; }

    void show();
    // Files the system asked the application to open; also raises the window.
    void openFiles(const QList<QUrl>& urls);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::unique_ptr<QSettings> defaults_;
    WidgetPlatformServices platform_;
    std::unique_ptr<LauncherModel> model_;
    std::unique_ptr<MainWindow> window_;
    std::unique_ptr<CloseRequestFilter> closeRequests_;
    DesktopAppearance appearance_;
};
