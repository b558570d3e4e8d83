#pragma once
// The camera popover of the filter bar: every camera model of the open folder with a checkbox
// (the kit's, seen in either scheme) and its number of images, and "All" / "None". A long list
// scrolls within 240 beside its scroller, which never covers a count. It edits the store's camera filter and keeps
// no state; it rebuilds its rows whenever the store publishes a change. Main thread only.
#include <QWidget>

class ImageStore;
class QCheckBox;
class QLabel;
class QScrollArea;
class QVBoxLayout;

class CameraFilterPopover : public QWidget {
    Q_OBJECT
public:
    explicit CameraFilterPopover(ImageStore& store, QWidget* parent = nullptr);

    static constexpr int kMaxListHeight = 240;
    static constexpr int kScrollerGap = 8; // between the counts and the scroller

    // Sets or clears one model in the camera filter (the store then applies the filter).
    void setModelSelected(const QString& model, bool selected);
    void selectAll();
    void selectNone();

    // Reads the models, counts and the filter again.
    void rebuild();

    QList<QCheckBox*> rows() const { return m_rows; }
    QLabel* emptyText() const { return m_empty; }
    QScrollArea* list() const { return m_scroll; }

private:
    ImageStore& m_store;
    QLabel* m_empty = nullptr;
    QScrollArea* m_scroll = nullptr;
    QWidget* m_listBody = nullptr;
    QVBoxLayout* m_listColumn = nullptr;
    QList<QCheckBox*> m_rows;
    bool m_rebuildPending = false;
};
