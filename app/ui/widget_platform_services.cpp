#include "widget_platform_services.hpp"

#include <QApplication>
#include <QClipboard>
#include <QFileDialog>

#include <qcoro/qcorosignal.h>

QCoro::Task<std::optional<QUrl>> WidgetPlatformServices::chooseFile(FileOpenRequest request) {
    QPointer<QFileDialog> dialog = new QFileDialog(window_, request.title);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setLabelText(QFileDialog::Accept, request.prompt);
    dialog->setToolTip(request.message);
    dialog->setNameFilter(QStringLiteral("RTI Virtual Panel (*.%1)").arg(request.allowedExtension));
    dialog->open();

    const int result = co_await qCoro(dialog.data(), &QFileDialog::finished);
    if (!dialog || result != QDialog::Accepted || dialog->selectedUrls().isEmpty()) co_return std::nullopt;
    co_return dialog->selectedUrls().first();
}

void WidgetPlatformServices::hideApplication() {
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->isVisible() && window->isWindow()) window->showMinimized();
    }
}

void WidgetPlatformServices::copyPlainText(const QString& text) {
    QApplication::clipboard()->setText(text);
}
