#pragma once

// The window's dialogs and the recent-panel row. Sheets are window-modal
// dialogs (sheets proper on macOS) that show model state and call model
// operations; none keeps state of its own.

#include <QDialog>
#include <QMessageBox>
#include <QUuid>
#include <QWidget>

#include "launcher_model.hpp"

class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

// One trusted panel in the recent list; display only.
class RecentPanelRow : public QWidget {
    Q_OBJECT

public:
    explicit RecentPanelRow(const BridgeTrustRecord& panel, QWidget* parent = nullptr);
    const BridgeTrustRecord& panel() const { return panel_; }

    // "<product name or RTI Virtual Panel> · <date>"
    static QString detailLine(const BridgeTrustRecord& panel);
    static QString accessibilityLabel(const BridgeTrustRecord& panel);

private:
    BridgeTrustRecord panel_;
};

// Base of the sheets: window-modal, a sheet on macOS; `dismissible` decides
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

protected:
    void escapePressed() override;

private:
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
};

// The notice alert: the notice's title, its message and "Code: <code>", "OK".
QMessageBox* makeNoticeAlert(const LauncherNotice& notice, QWidget* parent);
QString noticeAlertMessage(const LauncherNotice& notice);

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
