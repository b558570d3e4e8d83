#pragma once
// The file-name search field of the filter bar's search popover. What is typed reaches the
// store's searchText once typing has paused for 200 ms; the field reports its keyboard focus to
// the store (the key dispatcher then lets keys through), and gives the focus up when a mouse
// button is pressed outside it. A new field is made each time the popover opens. Main thread
// only.
#include "platform/Scheduler.h"

#include <QPointer>
#include <QWidget>
#include <memory>

class ImageStore;
class QLineEdit;
class ToolbarIconButton;

class FilenameSearchField : public QWidget {
    Q_OBJECT
public:
    static constexpr qint64 debounceMs = 200;

    // scheduler: the shared one when null.
    explicit FilenameSearchField(ImageStore& store, std::shared_ptr<Scheduler> scheduler = nullptr,
                                 QWidget* parent = nullptr);
    ~FilenameSearchField() override;

    // Cancels a pending write, empties the field and the store's search at once.
    void clear();

    QString draft() const;
    bool isFocused() const { return m_isFocused; }
    bool hasPendingWrite() const { return m_debounceTask && m_debounceTask->isActive(); }
    QLineEdit* lineEdit() const { return m_edit; }
    ToolbarIconButton* clearButton() const { return m_clear; }

    // The click-outside decision for a press at a global position in `window` (null: no
    // window); answers whether the focus is given up.
    bool pressOutside(QWidget* window, const QPoint& globalPos);

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void draftChanged(const QString& text);
    void setFocused(bool focused);

    ImageStore& m_store;
    std::shared_ptr<Scheduler> m_scheduler;
    QLineEdit* m_edit = nullptr;
    ToolbarIconButton* m_clear = nullptr;
    // The debounce outlives the field: a text typed just before the popover closes is still
    // written. Owned here while the field lives, then by itself until it runs.
    ScheduledTaskPtr m_debounceTask;
    bool m_isFocused = false;
    bool m_filling = false;
    bool m_shownOnce = false;
};
