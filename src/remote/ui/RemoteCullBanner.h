#pragma once
// The strip the main window shows under its header while a remote-culling session runs: the
// desk is in use by a phone, and "Stop Remote Session" ends the session. Black on orange.
// Main thread only.
#include <QWidget>

class FilterToggleButton;
class ImageStore;

class RemoteCullBanner : public QWidget {
    Q_OBJECT
public:
    explicit RemoteCullBanner(ImageStore& store, QWidget* parent = nullptr);

    static QString message();
    FilterToggleButton* stopButton() const { return m_stop; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ImageStore& m_store;
    FilterToggleButton* m_stop = nullptr;
};
