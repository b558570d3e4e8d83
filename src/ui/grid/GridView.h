#pragma once
// The thumbnail grid area of the main window. For now it lists the displayed images' names
// with their marks in rows and follows the selection; the justified, custom-painted grid takes
// its place behind the same interface. Main thread only.
#include <QWidget>

class ImageStore;
class QListWidget;

class GridView : public QWidget {
    Q_OBJECT
public:
    explicit GridView(ImageStore& store, QWidget* parent = nullptr);

    // Asks the main window for the single-image view (a double click on an image).
    Q_SIGNAL void switchToDevelopRequested();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void rebuild();
    void followSelection();

    ImageStore& m_store;
    QListWidget* m_list = nullptr;
    bool m_dirty = true;
};
