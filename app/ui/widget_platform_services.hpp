#pragma once

// The launcher model's platform services for the Qt Widgets application: the
// file dialogs (the desktop's own chooser where its portal offers one, our
// window-modal dialog otherwise), stepping aside for the running panel, and
// the clipboard.

#include <QPointer>
#include <QWidget>

#include "platform_services.hpp"
#include "portal_file_chooser.hpp"

class WidgetPlatformServices : public PlatformServices {
public:
    // The window the file-open dialog attaches to; set once the window exists.
    void setWindow(QWidget* window) { window_ = window; }
    // The D-Bus connection on which the desktop's file chooser is asked for;
    // by default the session bus.
    void setBusConnectionName(const QString& name) { portal_.setConnectionName(name); }

    QCoro::Task<std::optional<QUrl>> chooseFile(FileOpenRequest request) override;
    QCoro::Task<std::optional<QString>> chooseSaveFile(FileSaveRequest request) override;
    // Minimizes the application's windows (Qt has no portable "hide
    // application", and a hidden window without a dock icon could not be
    // brought back on Linux) and activates the panel's window on X11.
    void hideApplication() override;
    void copyPlainText(const QString& text) override;
    QString plainText() override;

private:
    // Our own dialogs, for a desktop without a file chooser of its own.
    QCoro::Task<std::optional<QUrl>> chooseFileInOwnDialog(FileOpenRequest request);
    QCoro::Task<std::optional<QString>> chooseSaveFileInOwnDialog(FileSaveRequest request);

    QPointer<QWidget> window_;
    PortalFileChooser portal_;
};
