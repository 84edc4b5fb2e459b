#pragma once

// The window's dialogs and the recent-panel row. Sheets are window-modal
// dialogs that show model state and call model operations; none keeps state
// of its own.

#include <QDialog>
#include <QMessageBox>
#include <QUuid>
#include <QWidget>

#include "launcher_model.hpp"
#include "view_style.hpp"

class QLabel;
class QMenu;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

// One trusted panel in the recent list. It takes the keyboard focus; Enter
// or a double click opens the file it was last opened from, and its context
// menu (also Shift+F10 and the Menu key) offers Open, Show in Files, Copy
// fingerprint, Create Desktop Shortcut and Forget.
class RecentPanelRow : public QWidget {
    Q_OBJECT

public:
    explicit RecentPanelRow(const BridgeTrustRecord& panel, QWidget* parent = nullptr);
    const BridgeTrustRecord& panel() const { return panel_; }
    // Where the panel was last opened from: its file name is the name shown.
    void setLastPath(const QString& path);
    const QString& lastPath() const { return lastPath_; }
    // Whether the panel may reach the internet; its menu shows and changes it.
    void setInternetAllowed(bool allowed) { internetAllowed_ = allowed; }
    // The row's context menu, built afresh each time.
    QMenu* makeContextMenu();

    // "<product name or RTI Virtual Panel> · <date>"
    static QString detailLine(const BridgeTrustRecord& panel);
    static QString accessibilityLabel(const BridgeTrustRecord& panel);

signals:
    // The row got the keyboard focus (a click gives it too): the panel is
    // the likeliest to be opened next.
    void focused(const QString& path);
    void openRequested(const QString& path);
    void showInFilesRequested(const QString& path);
    void copyFingerprintRequested(const QString& sha256);
    void createShortcutRequested(const QString& sha256);
    void forgetRequested(const QString& sha256, const QString& name);
    void internetAccessChanged(const QString& sha256, bool allowed);

protected:
    void focusInEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    BridgeTrustRecord panel_;
    QString lastPath_;
    bool internetAllowed_ = false;
    QLabel* name_ = nullptr;
};

// Base of the sheets: window-modal; `dismissible` decides
// whether Escape and the window's close button may close it.
class SheetDialog : public QDialog {
    Q_OBJECT

public:
    SheetDialog(QWidget* parent, bool dismissible);

public slots:
    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    // Escape on a sheet that cannot be dismissed: by default nothing happens.
    virtual void escapePressed() {}
    // Fixes the sheet at `width` and the height its wrapped texts need there,
    // so no empty band opens between them.
    void fixWidth(int width);

private:
    // Centred over the window it belongs to, also when that window moves
    // (the window manager places it after it was first shown).
    void centreOverWindow();

    bool dismissible_;
};

class FirstUseView : public SheetDialog {
    Q_OBJECT

public:
    explicit FirstUseView(LauncherModel& model, QWidget* parent = nullptr);

signals:
    // "Quit", or closing the sheet: the application ends; the shell decides how.
    void quitRequested();

protected:
    void closeEvent(QCloseEvent* event) override;
};

class TrustPanelView : public SheetDialog {
    Q_OBJECT

public:
    TrustPanelView(PanelCandidate candidate, LauncherModel& model, QWidget* parent = nullptr);
    const PanelCandidate& candidate() const { return candidate_; }

    // The five detail rows as (label, value), in display order.
    static QList<std::pair<QString, QString>> detailRows(const PanelCandidate& candidate);
    // What the sheet says above everything else when the file claims to be
    // a trusted panel but has other bytes.
    static QString changedHeading();
    static QString changedExplanation(const BridgeTrustRecord& trusted);

protected:
    void escapePressed() override;

private:
    QWidget* makeChangedWarning(const BridgeTrustRecord& trusted);

    PanelCandidate candidate_;
    LauncherModel& model_;
};

class HelpView : public SheetDialog {
    Q_OBJECT

public:
    explicit HelpView(const QString& productVersion, QWidget* parent = nullptr);
};

class DiagnosticsView : public SheetDialog {
    Q_OBJECT

public:
    explicit DiagnosticsView(LauncherModel& model, QWidget* parent = nullptr);
    // Shows the model's current summary.
    void refresh();

private:
    LauncherModel& model_;
    QPlainTextEdit* summary_;
    QProgressBar* refreshing_ = nullptr;
    QLabel* copied_ = nullptr;
    QPushButton* copy_ = nullptr;
    QPushButton* save_ = nullptr;
};

// The latest failure, inline in the window rather than over it: the cause in
// plain words, the code under "Details", "Copy details" and "Dismiss".
class NoticeCard : public Card {
    Q_OBJECT

public:
    NoticeCard(LauncherModel& model, QWidget* parent);
    void setNotice(const LauncherNotice& notice);
    const LauncherNotice& notice() const { return notice_; }

    QString title() const;
    QString message() const;
    QLabel* codeLabel() const { return code_; }
    QPushButton* detailsButton() const { return details_; }
    QPushButton* copyDetailsButton() const { return copy_; }
    QPushButton* dismissButton() const { return dismiss_; }

    // What "Copy details" puts on the clipboard: title, message and code.
    static QString detailsText(const LauncherNotice& notice);

private:
    LauncherModel& model_;
    LauncherNotice notice_;
    SymbolLabel* title_;
    QLabel* message_;
    QLabel* code_;
    QLabel* copied_;
    QPushButton* details_;
    QPushButton* copy_;
    QPushButton* dismiss_;
};

// "Another Panel Is Running" with its three choices.
class ActiveConflictAlert : public QMessageBox {
    Q_OBJECT

public:
    explicit ActiveConflictAlert(QWidget* parent);
    // Names the file that opens after "Close It & Open New Panel".
    void setWaitingFile(const QString& fileName);
    QPushButton* returnButton() const { return returnButton_; }
    QPushButton* closeAndOpenButton() const { return closeAndOpenButton_; }
    QPushButton* cancelButton() const { return cancelButton_; }

private:
    QPushButton* returnButton_;
    QPushButton* closeAndOpenButton_;
    QPushButton* cancelButton_;
};
