#include "widget_platform_services.hpp"

#include <QApplication>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSplitter>
#include <QTreeView>

#include <qcoro/qcorosignal.h>

#include <utility>

#include "kst/contract/panel_window.hpp"
#include "x11_windows.hpp"

QCoro::Task<std::optional<QUrl>> WidgetPlatformServices::chooseFile(FileOpenRequest request) {
    const PortalChoice choice = co_await portal_.openFile(window_, request);
    switch (choice.outcome) {
        case PortalChoice::Outcome::chosen:
            co_return choice.file;
        case PortalChoice::Outcome::cancelled:
            co_return std::nullopt;
        case PortalChoice::Outcome::failed:
            break;
    }
    co_return co_await chooseFileInOwnDialog(std::move(request));
}

QCoro::Task<std::optional<QString>> WidgetPlatformServices::chooseSaveFile(FileSaveRequest request) {
    const PortalChoice choice = co_await portal_.saveFile(window_, request);
    switch (choice.outcome) {
        case PortalChoice::Outcome::chosen:
            co_return choice.file.toLocalFile();
        case PortalChoice::Outcome::cancelled:
            co_return std::nullopt;
        case PortalChoice::Outcome::failed:
            break;
    }
    co_return co_await chooseSaveFileInOwnDialog(std::move(request));
}

QCoro::Task<std::optional<QUrl>> WidgetPlatformServices::chooseFileInOwnDialog(FileOpenRequest request) {
    // Not deleted on close: the choice is read after the dialog has finished.
    QPointer<QFileDialog> dialog = new QFileDialog(window_, request.title, request.directory);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setLabelText(QFileDialog::Accept, request.prompt);
    dialog->setNameFilter(QStringLiteral("RTI Virtual Panel (*.%1)").arg(request.allowedExtension));
    // Qt's own dialog has no message line: the message goes below its fields.
    // It opens wide enough for the name, size, type and date to be read.
    if (auto* grid = qobject_cast<QGridLayout*>(dialog->layout())) {
        auto* message = new QLabel(request.message, dialog);
        message->setObjectName(QStringLiteral("message"));
        message->setWordWrap(true);
        grid->addWidget(message, grid->rowCount(), 0, 1, grid->columnCount());
    }
    // Qt's dialog relabels its accept button "Open" while a folder is
    // selected; the button keeps the one label the request gives it. The
    // relabelling runs on the same changes, so ours is queued after it.
    if (auto* buttons = dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"))) {
        const QPointer<QPushButton> accept = buttons->button(QDialogButtonBox::Open);
        const auto keepLabel = [accept, label = request.prompt] {
            if (accept && accept->text() != label) accept->setText(label);
        };
        QObject::connect(dialog, &QFileDialog::currentChanged, accept, keepLabel, Qt::QueuedConnection);
        if (auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) {
            QObject::connect(name, &QLineEdit::textChanged, accept, keepLabel, Qt::QueuedConnection);
        }
    }
    dialog->resize(880, 560);
    // Qt's side bar opens narrower than most folder names; give it room.
    if (auto* splitter = dialog->findChild<QSplitter*>(QStringLiteral("splitter"))) splitter->setSizes({180, 700});
    if (auto* details = dialog->findChild<QTreeView*>(QStringLiteral("treeView"))) {
        details->header()->setSectionResizeMode(0, QHeaderView::Stretch);
        for (int column = 1; column < details->header()->count(); ++column) {
            details->header()->setSectionResizeMode(column, QHeaderView::ResizeToContents);
        }
    }
    dialog->open();

    const int result = co_await qCoro(dialog.data(), &QFileDialog::finished);
    if (!dialog) co_return std::nullopt;  // its window went away first
    const QList<QUrl> chosen = dialog->selectedUrls();
    dialog->deleteLater();
    if (result != QDialog::Accepted || chosen.isEmpty()) co_return std::nullopt;
    co_return chosen.first();
}

QCoro::Task<std::optional<QString>> WidgetPlatformServices::chooseSaveFileInOwnDialog(FileSaveRequest request) {
    // Not deleted on close: the choice is read after the dialog has finished.
    QPointer<QFileDialog> dialog = new QFileDialog(window_, request.title);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setLabelText(QFileDialog::Accept, request.prompt);
    dialog->selectFile(request.suggestedPath);
    dialog->resize(880, 560);
    dialog->open();
    const int result = co_await qCoro(dialog.data(), &QFileDialog::finished);
    if (!dialog) co_return std::nullopt;  // its window went away first
    const QStringList chosen = dialog->selectedFiles();
    dialog->deleteLater();
    if (result != QDialog::Accepted || chosen.isEmpty()) co_return std::nullopt;
    co_return chosen.first();
}

void WidgetPlatformServices::hideApplication() {
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->isVisible() && window->isWindow()) window->showMinimized();
    }
    // The panel shows in the window of its own display, which the service
    // creates with this class.
    activateWindowOfClass(QByteArray(kst::contract::panel_window_class));
}

void WidgetPlatformServices::copyPlainText(const QString& text) { QApplication::clipboard()->setText(text); }

QString WidgetPlatformServices::plainText() { return QApplication::clipboard()->text(); }
