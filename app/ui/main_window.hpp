#pragma once

// The one main window: the content view and the menus over its commands.

#include <QMainWindow>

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

    ContentView* content_;
    QMenu* fileMenu_;
    QMenu* panelMenu_;
    QMenu* helpMenu_;
};
