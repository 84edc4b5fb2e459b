#include "widget_platform_services.hpp"

#include <QApplication>
#include <QClipboard>
#include <QFileDialog>

#include <qcoro/qcorosignal.h>

#include "x11_windows.hpp"

QCoro::Task<std::optional<QUrl>> WidgetPlatformServices::chooseFile(FileOpenRequest request) {
    // Not deleted on close: the choice is read after the dialog has finished.
    QPointer<QFileDialog> dialog = new QFileDialog(window_, request.title, request.directory);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setLabelText(QFileDialog::Accept, request.prompt);
    dialog->setToolTip(request.message);
    dialog->setNameFilter(QStringLiteral("RTI Virtual Panel (*.%1)").arg(request.allowedExtension));
    dialog->open();

    const int result = co_await qCoro(dialog.data(), &QFileDialog::finished);
    if (!dialog) co_return std::nullopt;  // its window went away first
    const QList<QUrl> chosen = dialog->selectedUrls();
    dialog->deleteLater();
    if (result != QDialog::Accepted || chosen.isEmpty()) co_return std::nullopt;
    co_return chosen.first();
}

void WidgetPlatformServices::hideApplication() {
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->isVisible() && window->isWindow()) window->showMinimized();
    }
    // The service stages every panel as "panel.exe"; Wine names the panel's
    // windows after it.
    activateWindowOfClass(QByteArrayLiteral("panel.exe"));
}

void WidgetPlatformServices::copyPlainText(const QString& text) {
    QApplication::clipboard()->setText(text);
}
