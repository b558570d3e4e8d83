#pragma once
// The card-import sheet: a window-modal dialog that owns one import manager for as long as it
// is on screen (a fresh one per presentation) and shows the import screen. After a confirmed,
// verified import it closes, then on a later turn runs the caller's action, or opens the
// destination as a project when there is none. Escape and the title bar's close run the
// phase's cancel button (setup's "Cancel", the notice's "Cancel") and do nothing otherwise:
// the sheet never closes in the middle of a copy. CardImportSheetState::isShowing follows the
// sheet on screen. Main thread only.
#include "cardimport/CardImportManager.h"
#include "cardimport/ui/CardImportScreenView.h"

#include <QDialog>
#include <QPointer>
#include <functional>
#include <optional>

class ProjectStore;
class QScrollArea;

struct CardImportViewEnvironment {
    CardImportEnvironment manager {};
    CardImportScreenEnvironment screen {};
};

class CardImportView : public QDialog {
    Q_OBJECT
public:
    using Environment = CardImportViewEnvironment;

    // `projectFolder`: the preset destination; `onImportedIntoProject`: what to do after success
    // instead of opening the destination as a project.
    CardImportView(ProjectStore& projectStore, std::optional<QString> projectFolder = std::nullopt,
                   std::function<void()> onImportedIntoProject = {}, Environment environment = {},
                   QWidget* parent = nullptr);
    ~CardImportView() override;

    CardImportManager& manager() const { return *m_manager; }
    CardImportScreenView* screen() const { return m_screen; }

    // Room kept free above and below the sheet in its window and on its screen.
    static constexpr int kScreenMargin = 40;
    // The sheet's size for content of that size (the buttons' bar included): as high as the
    // content within the available height (its window's and screen's) less the margin, wider by
    // the scroll bar when the content scrolls. The buttons stay in view below what scrolls.
    static QSize fittedSize(QSize content, int availableHeight, int scrollBarWidth);

    // Escape and the title bar's close: the phase's cancel button, when it has one.
    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void closeSheet(int result);
    // The sheet as high as its content, within its window and the screen; the content scrolls
    // beyond that.
    void fitToScreen();
    void showPhasePanel();
    void succeeded(const QString& destination);

    QPointer<ProjectStore> m_projectStore;
    std::function<void()> m_onImportedIntoProject;
    CardImportManager* m_manager;
    CardImportScreenView* m_screen;
    QScrollArea* m_scroll;
    bool m_markedShowing = false;
};
