/*
 * Takes the user from a typed confirmation through a modal progress window to a closing message,
 * and answers whether marks were cleared. The run method drives it: it asks, checks the word with
 * MenuRules, hands over to showProgressModal, then tells the result. The store is given a
 * ClearAllProgress object whose signals redraw the view, and its completion ends the modal loop.
 * The questions and the closing message go through the Ui callbacks, so a caller can replace them.
 */
#include "app/ClearAllFlow.h"

#include "app/MenuRules.h"
#include "library/ImageStore.h"
#include "ui/kit/Alert.h"
#include "ui/kit/Theme.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <atomic>
#include <memory>

// The view keeps only a reference, so the progress object must outlive it. The connections use the
// view as context and end with it.
ClearAllProgressView::ClearAllProgressView(ClearAllProgress& progress, QWidget* parent)
    : QWidget(parent)
    , m_progress(progress)
{
    setFixedWidth(320);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(12);
    m_bar = new QProgressBar(this);
    m_bar->setTextVisible(false);
    m_bar->setFixedWidth(280);
    m_label = new QLabel(this);
    QFont font = m_label->font();
    font.setPixelSize(13);
    m_label->setFont(font);
    m_label->setForegroundRole(QPalette::PlaceholderText);
    column->addWidget(m_bar, 0, Qt::AlignHCenter);
    column->addWidget(m_label, 0, Qt::AlignHCenter);
    QObject::connect(&progress, &ClearAllProgress::currentChanged, this, &ClearAllProgressView::refresh);
    QObject::connect(&progress, &ClearAllProgress::totalChanged, this, &ClearAllProgressView::refresh);
    // No signal comes for values set before the connections were made, so the first drawing is
    // done by hand.
    refresh();
}

QString ClearAllProgressView::text(int current, int total)
{
    return QStringLiteral("Clearing %1 of %2 images…").arg(current).arg(total);
}

void ClearAllProgressView::refresh()
{
    // QProgressBar shows a busy animation for the range 0 to 0, so a total of 0 becomes a maximum
    // of 1 and the bar stays empty.
    m_bar->setRange(0, std::max(m_progress.total(), 1));
    // QProgressBar ignores a value outside its range, so the count is capped by the maximum set
    // just above: 12 of 10 draws a full bar, while the label still says 12.
    m_bar->setValue(std::min(m_progress.current(), m_bar->maximum()));
    m_label->setText(text(m_progress.current(), m_progress.total()));
}

namespace {

// Titled only: no close control, and Escape does not end the window while the store clears.
class ProgressWindow : public QDialog {
public:
    explicit ProgressWindow(QWidget* parent)
        : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
    {
    }
    // QDialog routes Escape and a window close through reject(), so the empty body stops both;
    // done() still ends the window.
    void reject() override {}
};

} // namespace

QMessageBox* ClearAllFlow::makeConfirmation(QWidget* parent)
{
    QMessageBox* box = Alert::make(
        QStringLiteral("clearAllConfirmation"), QStringLiteral("Clear all tagged images?"),
        QStringLiteral("This will remove ALL tags, preview marks, colour labels, and star ratings from every image in "
                       "the current folder, including any set outside Vantelle. THIS CANNOT BE UNDONE.\n\n"
                       "Type \"Yes\" below to confirm."),
        parent, QMessageBox::Warning);
    box->setWindowTitle(QStringLiteral("Clear All"));
    auto* field = new QLineEdit(box);
    field->setObjectName(QStringLiteral("confirmField"));
    field->setPlaceholderText(QStringLiteral("Type Yes to confirm"));
    field->setFixedSize(260, 24);
    Alert::addAccessory(box, field);
    // "Cancel" first and the default: Return cancels, even with the word typed; only a press of
    // "Clear All" goes on (and the word is checked then).
    Alert::addCancel(box);
    QPushButton* clear = box->addButton(QStringLiteral("Clear All"), QMessageBox::AcceptRole);
    clear->setObjectName(QStringLiteral("clearAllButton"));
    // Off, so that moving the focus here does not make this the default button: Return still goes
    // to "Cancel".
    clear->setAutoDefault(false);
    // The field takes the typing as soon as the box is up.
    field->setFocus();
    return box;
}

ClearAllFlow::Ui ClearAllFlow::defaultUi()
{
    Ui ui;
    ui.ask = [](QWidget* parent) -> std::optional<QString> {
        std::unique_ptr<QMessageBox> box(makeConfirmation(parent));
        box->exec();
        if (box->clickedButton() != box->findChild<QPushButton*>(QStringLiteral("clearAllButton")))
            return std::nullopt;
        return box->findChild<QLineEdit*>(QStringLiteral("confirmField"))->text();
    };
    ui.tellDone = [](QWidget* parent, bool cleared) {
        std::unique_ptr<QMessageBox> box(
            cleared ? Alert::make(QStringLiteral("clearAllDone"), QStringLiteral("Done"),
                                  QStringLiteral("All tags, preview marks, colour labels, and star ratings have been "
                                                 "cleared."),
                                  parent)
                    : Alert::make(QStringLiteral("clearAllDone"), QStringLiteral("Nothing was cleared"),
                                  QStringLiteral("Marks cannot be cleared while a remote culling session is running. "
                                                 "Stop the session and try again."),
                                  parent, QMessageBox::Warning));
        box->setWindowTitle(cleared ? QStringLiteral("Done") : QStringLiteral("Nothing Cleared"));
        Alert::addOk(box.get());
        box->exec();
    };
    return ui;
}

bool ClearAllFlow::run(ImageStore& store, QWidget* parent, const Ui& ui)
{
    // A missing ask counts as a refusal. A wrong word also ends the flow here, with no message and
    // the store untouched.
    const std::optional<QString> typed = ui.ask ? ui.ask(parent) : std::nullopt;
    if (!typed || !MenuRules::isClearAllConfirmation(*typed))
        return false;
    const bool cleared = showProgressModal(store, parent, ui);
    if (ui.tellDone)
        ui.tellDone(parent, cleared);
    return cleared;
}

bool ClearAllFlow::showProgressModal(ImageStore& store, QWidget* parent, const Ui& ui)
{
    // Declared before the window so that it is destroyed after it: the view inside refers to it to
    // the end.
    ClearAllProgress progress;
    ProgressWindow window(parent);
    window.setObjectName(QStringLiteral("clearAllProgress"));
    window.setWindowTitle(QStringLiteral("Clearing Tags"));
    auto* column = new QVBoxLayout(&window);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(new ClearAllProgressView(progress, &window));
    window.setModal(true);

    // During a remote-culling session the store clears nothing and completes at once.
    const bool willClear = !store.isRemoteCullActive();
    // The callback holds a guarded pointer, so a queued stop that runs after the window is gone
    // does nothing.
    QPointer<QDialog> target(&window);
    // The stop is queued to the window's thread, so a completion that comes before the modal
    // loop starts still ends it once the loop runs.
    store.clearAllTagged(&progress, [target] {
        QMetaObject::invokeMethod(
            qApp,
            [target] {
                if (target)
                    target->done(QDialog::Accepted);
            },
            Qt::QueuedConnection);
    });
    // Queued to the window, so the callback runs inside the modal loop with the window on screen,
    // not before exec().
    if (ui.progressShown)
        QMetaObject::invokeMethod(&window, [&] { ui.progressShown(&window); }, Qt::QueuedConnection);
    window.exec();
    window.hide();
    // The state read before the clearing started, so a session that starts or ends during the
    // modal loop does not alter the answer.
    return willClear;
}
