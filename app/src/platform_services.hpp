#pragma once

// The few things the launcher model needs from the windowing platform. The
// application supplies a real implementation; tests supply a recording one,
// so the model runs without a display.

#include <QString>
#include <QUrl>

#include <optional>

#include <qcoro/qcorotask.h>

// What the modal file-open panel shows and accepts: files only, one at a time.
struct FileOpenRequest {
    QString title;
    QString message;
    QString prompt;            // the confirm button
    QString allowedExtension;  // without the dot
    QString directory;         // where the panel starts
};

// Where the file-save dialog starts and the name it suggests.
struct FileSaveRequest {
    QString title;
    QString prompt;  // the confirm button
    QString suggestedPath;
};

class PlatformServices {
public:
    virtual ~PlatformServices() = default;

    // The chosen file, or none when the user cancelled.
    virtual QCoro::Task<std::optional<QUrl>> chooseFile(FileOpenRequest request) = 0;
    // The path to save to, or none when the user cancelled.
    virtual QCoro::Task<std::optional<QString>> chooseSaveFile(FileSaveRequest request) = 0;
    // Steps the application's windows aside and brings the running panel's
    // window to the front where the windowing system allows it.
    virtual void hideApplication() = 0;
    // Replaces the clipboard's contents with this plain text.
    virtual void copyPlainText(const QString& text) = 0;
    // The clipboard's plain text; empty when it holds none.
    virtual QString plainText() = 0;
};
