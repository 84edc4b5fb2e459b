#pragma once

// The launcher model's platform services for the Qt Widgets application: the
// window-modal file-open dialog, stepping aside for the running panel, and
// the clipboard.

#include <QPointer>
#include <QWidget>

#include "platform_services.hpp"

class WidgetPlatformServices : public PlatformServices {
public:
    // The window the file-open dialog attaches to; set once the window exists.
    void setWindow(QWidget* window) { window_ = window; }

    QCoro::Task<std::optional<QUrl>> chooseFile(FileOpenRequest request) override;
    QCoro::Task<std::optional<QString>> chooseSaveFile(FileSaveRequest request) override;
    // Minimizes the application's windows (Qt has no portable "hide
    // application", and a hidden window without a dock icon could not be
    // brought back on Linux) and activates the panel's window on X11.
    void hideApplication() override;
    void copyPlainText(const QString& text) override;
    QString plainText() override;

private:
    QPointer<QWidget> window_;
};
