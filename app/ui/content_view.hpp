#pragma once

// The main window's content: the status card, the open-panel or the
// active-panel card and the recent trusted panels. It also owns
// the window's sheets and alerts and shows whichever the model asks for.
// Everything shown is read from the model on each change.

#include <QAction>
#include <QList>
#include <QMessageBox>
#include <QPointer>
#include <QUrl>
#include <QWidget>

#include "launcher_model.hpp"
#include "modal_presenter.hpp"
#include "supporting_views.hpp"

class Card;
class QLabel;
class QMenu;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QTimer;
class QVBoxLayout;
class SymbolLabel;

class ContentView : public QWidget {
    Q_OBJECT

public:
    explicit ContentView(LauncherModel& model, QWidget* parent = nullptr);
    ~ContentView() override;

    // Commands with their shortcuts; the menus reuse them, so one key press
    // has one meaning whether it reaches the window or the menu bar.
    QAction* openPanelAction() const { return openPanelAction_; }
    QAction* closeActivePanelAction() const { return closeActivePanelAction_; }
    QAction* helpAction() const { return helpAction_; }
    QAction* diagnosticsAction() const { return diagnosticsAction_; }
    // File ▸ Open Recent: the trusted panels whose file is known.
    QMenu* openRecentMenu() const { return openRecentMenu_; }

    // Files the system asks the application to open: each goes to the model.
    void openUrls(const QList<QUrl>& urls);

    // How high the content is at `width` when nothing has to scroll.
    int contentHeight(int width) const;
    // The scrolling area that holds the cards, for tests.
    QScrollArea* scrollArea() const { return scroll_; }

    // The surfaces currently shown, for the shell and for tests.
    FirstUseView* firstUseView() const { return firstUse_.surface(); }
    // The persistent banner that says why no panel can run here and how to fix it.
    Card* readinessBanner() const { return readinessBanner_; }
    // The drop area, highlighted while a file is dragged over the window.
    Card* dropArea() const { return openCard_; }
    TrustPanelView* trustPanelView() const { return trust_.surface(); }
    HelpView* helpView() const { return help_.surface(); }
    DiagnosticsView* diagnosticsView() const { return diagnostics_.surface(); }
    // The latest failure, shown inline until dismissed; none while there is none.
    NoticeCard* noticeCard() const { return noticeCard_->isVisibleTo(this) ? noticeCard_ : nullptr; }
    ActiveConflictAlert* activeConflictAlert() const { return conflict_.surface(); }
    // The question a recent panel's "Forget…" asks; none while it is not asked.
    QMessageBox* forgetQuestion() const { return forgetQuestion_; }

    // The first-use set-up's list of steps, progress and Cancel, inside the
    // status card; none while it is not shown.
    QWidget* firstUseSetupView() const { return setupSteps_->isVisibleTo(this) ? setupSteps_ : nullptr; }

    // The status card's spoken summary.
    static QString statusAccessibilityLabel(RuntimeReadiness readiness, LauncherActivity activity,
                                            const QString& detail);

signals:
    // "Quit" on the first-use sheet.
    void quitRequested();

protected:
    void showEvent(QShowEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    // Asks before forgetting: the panel's own Wine settings go with it.
    void askToForget(const QString& sha256, const QString& name);
    QWidget* makeReadinessBanner();
    QWidget* makeStatusCard();
    QWidget* makeSetupSteps(QWidget* parent);
    void refreshSetupSteps();
    QWidget* makeOpenCard();
    QWidget* makeActiveCard();
    QWidget* makeRecentSection();

    void refresh();
    void refreshRecentPanels();
    void refreshSurfaces();
    // Makes the window tall enough for its content where the screen has room,
    // so that it does not scroll; it never makes it lower.
    void fitWindowToContent();

    LauncherModel& model_;
    bool started_ = false;

    QAction* openPanelAction_;
    QAction* closeActivePanelAction_;
    QAction* helpAction_;
    QAction* diagnosticsAction_;

    QScrollArea* scroll_ = nullptr;
    QWidget* sections_ = nullptr;
    bool fitQueued_ = false;

    Card* readinessBanner_ = nullptr;
    NoticeCard* noticeCard_ = nullptr;
    SymbolLabel* bannerTitle_ = nullptr;
    QLabel* bannerRemedy_ = nullptr;

    QWidget* statusCard_ = nullptr;
    SymbolLabel* readiness_ = nullptr;
    QPushButton* attentionHint_ = nullptr;
    SymbolLabel* activity_ = nullptr;
    QLabel* activityDetail_ = nullptr;
    QLabel* statusNote_ = nullptr;
    QProgressBar* progress_ = nullptr;

    QWidget* setupSteps_ = nullptr;
    QList<SymbolLabel*> setupStepLabels_;
    QProgressBar* setupProgress_ = nullptr;
    QLabel* setupElapsed_ = nullptr;
    QPushButton* cancelSetupButton_ = nullptr;
    QTimer* setupClock_ = nullptr;

    Card* openCard_ = nullptr;
    QPushButton* openButton_ = nullptr;

    QWidget* activeCard_ = nullptr;
    QLabel* activeName_ = nullptr;
    QLabel* activeDigest_ = nullptr;
    QLabel* activeHint_ = nullptr;
    QPushButton* returnButton_ = nullptr;
    QPushButton* closeButton_ = nullptr;

    QLabel* recentCount_ = nullptr;
    QLabel* recentEmpty_ = nullptr;
    QVBoxLayout* recentRows_ = nullptr;
    QList<BridgeTrustRecord> shownRecentPanels_;
    QStringList shownRecentPaths_;
    QMenu* openRecentMenu_ = nullptr;
    QPointer<QMessageBox> forgetQuestion_;

    ModalPresenter<FirstUseView> firstUse_;
    ModalPresenter<TrustPanelView> trust_;
    ModalPresenter<HelpView> help_;
    ModalPresenter<DiagnosticsView> diagnostics_;
    ModalPresenter<ActiveConflictAlert> conflict_;
};
