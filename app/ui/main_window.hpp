#pragma once

// The one main window: the content view and the menus over its commands.

#include <QMainWindow>

#include "desktop_notifications.hpp"
#include "launcher_model.hpp"

class ContentView;
class QMenu;

class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    explicit MainWindow(LauncherModel& model, QWidget* parent = nullptr);
    ContentView* content() const { return content_; }
    QMenu* fileMenu() const { return fileMenu_; }
    QMenu* panelMenu() const { return panelMenu_; }
    QMenu* helpMenu() const { return helpMenu_; }
    DesktopNotifications& notifications() { return notifications_; }

    // "Kestrune", or "Kestrune — <panel> running" while a panel runs.
    static QString titleFor(const QString& productName, LauncherActivity activity,
                            const std::optional<PanelCandidate>& panel);

    // Its usual width and the height its content needs, both within `room`
    // (a screen's free area), so that nothing scrolls where it fits.
    QSize fittingSize(const QRect& room) const;

signals:
    void closing();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    // Version and the licences of what the bundle ships.
    void showAbout(const QString& version);
    void addApplicationsMenuEntry(LauncherModel& model);
    // A panel that ends while the user works elsewhere is announced on the desktop.
    void announceEnd(const QString& panelName, bool failed, const QString& detail);

    ContentView* content_;
    QMenu* fileMenu_;
    QMenu* panelMenu_;
    QMenu* helpMenu_;
    DesktopNotifications notifications_;
};
