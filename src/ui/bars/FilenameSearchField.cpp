/*
 * Passes typed text to the store's search after a pause and tells the store whether the field has
 * the keyboard focus. Each edit replaces the pending write with a new one; clear() and the first
 * show change the text under m_filling, so draftChanged() schedules nothing for them. An
 * application-wide event filter catches the line edit's focus changes and Escape as well as mouse
 * presses in other widgets. A write still waiting when the field is destroyed moves to a static
 * list, which keeps its task alive.
 */
#include "ui/bars/FilenameSearchField.h"

#include "library/ImageStore.h"
#include "ui/bars/ToolbarIconButton.h"
#include "ui/kit/Icons.h"
#include "ui/kit/Theme.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <vector>

namespace {

// Writes whose field has gone; they still run (what was typed last is not lost).
std::vector<ScheduledTaskPtr>& orphanedWrites()
{
    static std::vector<ScheduledTaskPtr> tasks;
    return tasks;
}

class MagnifierGlyph : public QWidget {
public:
    explicit MagnifierGlyph(QWidget* parent) : QWidget(parent) { setFixedSize(12, 12); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        Icons::paint(&p, QStringLiteral("magnifyingglass"), QRectF(rect()).center(), 11, Theme::Colors::secondaryText());
    }
};

} // namespace

FilenameSearchField::FilenameSearchField(ImageStore& store, std::shared_ptr<Scheduler> scheduler, QWidget* parent)
    : QWidget(parent)
    , m_store(store)
    , m_scheduler(scheduler ? std::move(scheduler) : Scheduler::shared())
{
    setObjectName(QStringLiteral("filenameSearchField"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 4, 8, 4);
    row->setSpacing(4);
    row->addWidget(new MagnifierGlyph(this), 0, Qt::AlignVCenter);
    m_edit = new QLineEdit(this);
    m_edit->setObjectName(QStringLiteral("filenameSearchEdit"));
    m_edit->setFrame(false);
    m_edit->setPlaceholderText(QStringLiteral("Search filenames…"));
    m_edit->setFont(Theme::Typography::system(12));
    m_edit->setFixedWidth(140);
    m_edit->setAttribute(Qt::WA_MacShowFocusRect, false);
    QPalette pal = m_edit->palette();
    // The rounded background is painted by the field in paintEvent(); an opaque base here would
    // cover it with a plain rectangle.
    pal.setColor(QPalette::Base, Qt::transparent);
    m_edit->setPalette(pal);
    m_edit->installEventFilter(this);
    row->addWidget(m_edit, 0, Qt::AlignVCenter);
    m_clear = new ToolbarIconButton({ .systemImage = QStringLiteral("xmark.circle.fill"), .help = {}, .size = 14, .fontSize = 11,
                                      .action = [this] { clear(); } },
                                    this);
    m_clear->hide();
    row->addWidget(m_clear, 0, Qt::AlignVCenter);

    connect(m_edit, &QLineEdit::textChanged, this, &FilenameSearchField::draftChanged);
    // Application-wide, since a press in another widget would not reach this one. The line edit
    // also has the filter directly, so one of its events can arrive twice; setFocused() ignores
    // the repeat.
    qApp->installEventFilter(this);
}

FilenameSearchField::~FilenameSearchField()
{
    qApp->removeEventFilter(this);
    if (m_debounceTask && m_debounceTask->isActive()) {
        auto& orphans = orphanedWrites();
        // Finished tasks stay in the list until another field leaves a pending write behind.
        // Dropping them here keeps the list from growing with each popover.
        std::erase_if(orphans, [](const ScheduledTaskPtr& task) { return !task || !task->isActive(); });
        orphans.push_back(std::move(m_debounceTask));
    }
}

QString FilenameSearchField::draft() const { return m_edit->text(); }

void FilenameSearchField::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (m_shownOnce)
        return;
    m_shownOnce = true;
    // Shown with the current search and the cursor in the field. Filling in the text already
    // applied writes nothing: writing it again would reset the selection for no change.
    m_filling = true;
    m_edit->setText(m_store.searchText());
    m_filling = false;
    m_clear->setVisible(!m_edit->text().isEmpty());
    // Runs from the event loop, after this show event has been handled. The line edit may be gone
    // by then, hence the guarded pointer.
    QTimer::singleShot(0, m_edit, [edit = QPointer<QLineEdit>(m_edit)] {
        if (edit) {
            edit->activateWindow();
            edit->setFocus(Qt::PopupFocusReason);
        }
    });
}

void FilenameSearchField::draftChanged(const QString& text)
{
    // Done before the m_filling check, so the button also follows text filled in by code.
    m_clear->setVisible(!text.isEmpty());
    if (m_filling)
        return;
    if (m_debounceTask)
        m_debounceTask->cancel();
    // Typing "a", "ab" and "abc" with less than 200 ms between the keys leaves one write, of
    // "abc". The task holds the text and a guarded store pointer but nothing of the field, so it
    // can run after the field has gone.
    m_debounceTask = m_scheduler->after(debounceMs, [store = QPointer<ImageStore>(&m_store), text] {
        // A text equal to the search in effect changes nothing; it is not written again.
        if (store && store->searchText() != text)
            store->setSearchText(text); // the store runs onFilterChanged()
    });
}

void FilenameSearchField::clear()
{
    // The pending write has to go first; otherwise the old text would return to the store shortly
    // after the clear.
    if (m_debounceTask)
        m_debounceTask->cancel();
    m_debounceTask.reset();
    m_filling = true;
    m_edit->clear();
    m_filling = false;
    m_clear->hide();
    m_store.setSearchText(QString()); // at once; the store runs onFilterChanged()
}

void FilenameSearchField::setFocused(bool focused)
{
    if (m_isFocused == focused)
        return;
    m_isFocused = focused;
    m_store.setIsSearchFieldFocused(focused);
}

bool FilenameSearchField::pressOutside(QWidget* window, const QPoint& globalPos)
{
    if (!m_isFocused || QApplication::activeModalWidget() || !this->window())
        return false;
    // A press in another window counts as outside even where that window lies over the field.
    const bool inside = window == this->window() && rect().contains(mapFromGlobal(globalPos));
    if (inside)
        return false;
    // The press goes on to do what it does; the focus leaves after it has been handled.
    setFocused(false);
    // The focus-out event this causes finds m_isFocused already false, so the store is told only
    // once.
    QTimer::singleShot(0, m_edit, [edit = QPointer<QLineEdit>(m_edit)] {
        if (edit)
            edit->clearFocus();
    });
    return true;
}

bool FilenameSearchField::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_edit) {
        if (event->type() == QEvent::FocusIn)
            setFocused(true);
        else if (event->type() == QEvent::FocusOut)
            setFocused(false);
        else if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
            clear();
            m_edit->clearFocus();
            setFocused(false);
            // Escape is used up here and does not go on to the line edit or its parents.
            return true;
        }
    }
    if (event->type() == QEvent::MouseButtonPress) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        // Receivers that are not widgets, such as the native window object, are skipped; the press
        // then comes again for the widget under it.
        if ((mouse->button() == Qt::LeftButton || mouse->button() == Qt::RightButton) && watched->isWidgetType())
            pressOutside(static_cast<QWidget*>(watched)->window(), mouse->globalPosition().toPoint());
    }
    return false;
}

void FilenameSearchField::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 6, 6);
    p.fillPath(path, palette().color(QPalette::Base));
}
