/*
 * Modal sheet that wraps the import screen in a scroll area, sizes it to the space available and
 * turns the manager's success into a follow-up in the project store. The dialog creates the
 * manager first and hands it to the screen, then takes the screen's button bar into its own
 * layout. Content changes, showing and resizes of the parent window all lead to one refit. Return
 * and Escape are passed to the screen's buttons, so the current phase decides what they do.
 * Showing and hiding keep a shared "sheet is showing" state up to date.
 */
#include "cardimport/ui/CardImportView.h"

#include "cardimport/CardImportSheetState.h"
#include "projects/ProjectStore.h"
#include "ui/kit/Alert.h"
#include "ui/kit/SheetGeometry.h"

#include <QCoreApplication>
#include <algorithm>
#include <QKeyEvent>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

CardImportView::CardImportView(ProjectStore& projectStore, std::optional<QString> projectFolder,
                               std::function<void()> onImportedIntoProject, Environment environment, QWidget* parent)
    : QDialog(parent)
    , m_projectStore(&projectStore)
    , m_onImportedIntoProject(std::move(onImportedIntoProject))
    , m_manager(new CardImportManager(std::move(projectFolder), std::move(environment.manager), this))
{
    setObjectName(QStringLiteral("cardImportSheet"));
    setWindowTitle(QStringLiteral("Import from Card"));
    setWindowModality(Qt::WindowModal);
    m_manager->onSuccess = [this](const QString& destination) { succeeded(destination); };
    connect(m_manager, &CardImportManager::logNotOpened, this,
            [this](const QString& path) { Alert::showLogNotOpened(path, this); });
    // The close callback goes to closeSheet() because reject() is overridden to press the cancel
    // button and would not end the dialog.
    m_screen = new CardImportScreenView(*m_manager, [this] { closeSheet(QDialog::Rejected); }, std::move(environment.screen), this);
    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setWidget(m_screen);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_scroll, 1);
    // The buttons stay in view below the content, however far it scrolls.
    layout->addWidget(m_screen->takeButtonBar());
    connect(m_screen, &CardImportScreenView::contentChanged, this, &CardImportView::fitToScreen);
    connect(m_screen, &CardImportScreenView::contentChanged, this, &CardImportView::showPhasePanel);
    // The filter sits on the top-level window, since parent may be a widget inside it.
    if (parent)
        parent->window()->installEventFilter(this);
    fitToScreen();
}

// Content that fits, or an available height of zero or less, keeps its full size. Otherwise the
// height is capped and the width grows by the scroll bar: 600 x 900 with 700 left after the margin
// and a bar of 15 gives 615 x 700.
QSize CardImportView::fittedSize(QSize content, int availableHeight, int scrollBarWidth)
{
    const int most = std::max(availableHeight - kScreenMargin, 1);
    if (availableHeight <= 0 || content.height() <= most)
        return content;
    return { content.width() + scrollBarWidth, most };
}

void CardImportView::fitToScreen()
{
    const QScreen* display = parentWidget() ? parentWidget()->screen() : QWidget::screen();
    const QRect area = display ? display->availableGeometry() : QRect();
    // Within its window, when it has one, as well as within the screen.
    const int available = parentWidget() ? SheetGeometry::availableHeight(parentWidget())
                                         : SheetGeometry::availableHeight(QRect(), area);
    // neededHeight() leaves out the button bar once it has been taken, so its height is added
    // here.
    const QSize content(m_screen->width(), m_screen->neededHeight() + m_screen->buttonBarHeight());
    const QSize size = fittedSize(content, available, m_scroll->verticalScrollBar()->sizeHint().width());
    setFixedSize(size);
    // While hidden only the size is set; showEvent() calls again to place the sheet.
    if (!isVisible() || !area.isValid())
        return;
    // Over the middle of its window, kept within the screen.
    QRect frame(QPoint(0, 0), frameGeometry().size());
    frame.moveCenter(parentWidget() ? parentWidget()->window()->frameGeometry().center() : area.center());
    // The inner max keeps the upper bound from falling below the lower one, which std::clamp does
    // not allow. With an area from 0 to 799 and a frame 900 high, the bound is 0 instead of -101,
    // so the top edge stays visible.
    frame.moveTop(std::clamp(frame.top(), area.top(), std::max(area.top(), area.bottom() - frame.height())));
    frame.moveLeft(std::clamp(frame.left(), area.left(), std::max(area.left(), area.right() - frame.width())));
    move(frame.topLeft());
}

CardImportView::~CardImportView()
{
    // Covers destruction while still shown, when hideEvent() of this class can no longer be
    // reached.
    if (m_markedShowing)
        CardImportSheetState::shared().setIsShowing(false);
}

// A resized window refits the sheet over it.
bool CardImportView::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Resize && parentWidget() && watched == parentWidget()->window() && isVisible())
        fitToScreen();
    return QDialog::eventFilter(watched, event);
}

// What a change of phase brought (a notice, the progress, the result) lies below the sources:
// scrolled into view once laid out.
void CardImportView::showPhasePanel()
{
    if (!isVisible())
        return;
    // The panel is looked up when the timer fires, as another rebuild may have replaced it by
    // then.
    QTimer::singleShot(0, m_scroll, [scroll = QPointer<QScrollArea>(m_scroll), screen = QPointer<CardImportScreenView>(m_screen)] {
        if (scroll && screen && screen->phasePanel())
            scroll->ensureWidgetVisible(screen->phasePanel(), 0, 0);
    });
}

void CardImportView::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    fitToScreen();
    // Opened at its top: the title and the sources first.
    m_scroll->verticalScrollBar()->setValue(0);
    m_markedShowing = true;
    CardImportSheetState::shared().setIsShowing(true);
}

void CardImportView::hideEvent(QHideEvent* event)
{
    QDialog::hideEvent(event);
    // A hide event from the window system, such as minimising, leaves isVisible() true, and the
    // sheet still counts as showing.
    if (m_markedShowing && !isVisible()) {
        m_markedShowing = false;
        CardImportSheetState::shared().setIsShowing(false);
    }
}

void CardImportView::reject()
{
    // Without a cancel button in the current phase nothing happens and the sheet stays open.
    m_screen->pressCancel();
}

void CardImportView::keyPressEvent(QKeyEvent* event)
{
    // Enter on the keypad carries KeypadModifier, so it counts as plain.
    const bool plain = event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::KeypadModifier;
    if (plain && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
        m_screen->pressDefault();
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event); // Escape reaches reject()
}

void CardImportView::closeSheet(int result)
{
    QDialog::done(result);
}

void CardImportView::succeeded(const QString& destination)
{
    closeSheet(QDialog::Accepted);
    // The follow-up waits for a later turn, after the sheet has started to close.
    QPointer<ProjectStore> store = m_projectStore;
    std::function<void()> action = m_onImportedIntoProject;
    // Captures copies and uses the application as context, so the follow-up runs even if the sheet
    // is gone. The callback takes precedence; the folder is opened only without one and while the
    // store still exists.
    QTimer::singleShot(0, qApp, [store, action, destination] {
        if (action)
            action();
        else if (store)
            store->beginOpeningFolder(destination);
    });
}
