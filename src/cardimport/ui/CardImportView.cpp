#include "cardimport/ui/CardImportView.h"

#include "cardimport/CardImportSheetState.h"
#include "projects/ProjectStore.h"

#include <QCoreApplication>
#include <QKeyEvent>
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
    m_screen = new CardImportScreenView(*m_manager, [this] { closeSheet(QDialog::Rejected); }, std::move(environment.screen), this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    layout->addWidget(m_screen);
}

CardImportView::~CardImportView()
{
    if (m_markedShowing)
        CardImportSheetState::shared().setIsShowing(false);
}

void CardImportView::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    m_markedShowing = true;
    CardImportSheetState::shared().setIsShowing(true);
}

void CardImportView::hideEvent(QHideEvent* event)
{
    QDialog::hideEvent(event);
    if (m_markedShowing && !isVisible()) {
        m_markedShowing = false;
        CardImportSheetState::shared().setIsShowing(false);
    }
}

void CardImportView::reject()
{
    m_screen->pressCancel();
}

void CardImportView::keyPressEvent(QKeyEvent* event)
{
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
    QTimer::singleShot(0, qApp, [store, action, destination] {
        if (action)
            action();
        else if (store)
            store->beginOpeningFolder(destination);
    });
}
