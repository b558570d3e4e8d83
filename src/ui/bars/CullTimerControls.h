#pragma once
// The readout of the open folder's culling clock in the bottom bars: pause/resume, the time
// spent, the position among the shown images, the estimated time left and a notice when the
// clock paused itself for inactivity. It shows the store's CullTimer and progress position and
// keeps no state; a click on the button starts or pauses the clock. Main thread only.
#include <QWidget>

class ImageStore;
class QLabel;
class ToolbarIconButton;

class CullTimerControls : public QWidget {
    Q_OBJECT
public:
    explicit CullTimerControls(ImageStore& store, QWidget* parent = nullptr);

    // Reads the clock and the position again (also run on every change they publish).
    void refresh();

    ToolbarIconButton* button() const { return m_button; }
    QLabel* timeLabel() const { return m_time; }
    QLabel* progressLabel() const { return m_progress; }
    QLabel* etaLabel() const { return m_eta; }
    QLabel* noticeLabel() const { return m_notice; }

private:
    void buttonClicked();

    ImageStore& m_store;
    ToolbarIconButton* m_button = nullptr;
    QLabel* m_time = nullptr;
    QLabel* m_progressDot = nullptr;
    QLabel* m_progress = nullptr;
    QLabel* m_etaDot = nullptr;
    QLabel* m_eta = nullptr;
    QLabel* m_notice = nullptr;
};
