#pragma once
// The dimmed cover of the copy and time-shift progress: black at 0.4 over the whole area it is
// given, and centred on it a rounded panel with a 240-px progress bar, its text lines and a
// small "Cancel" button that Escape presses too. The subclasses fill the bar and the lines
// from their progress object. Main thread only.
#include <QWidget>
#include <functional>

class QLabel;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

class ProgressOverlay : public QWidget {
    Q_OBJECT
public:
    QProgressBar* bar() const { return m_bar; }
    QPushButton* cancelButton() const { return m_cancel; }
    QWidget* panel() const { return m_panel; }
    // The bar's fill, 0 to 1.
    double fraction() const;

protected:
    ProgressOverlay(std::function<void()> onCancel, QWidget* parent);
    // The text column between the bar and the button (its lines are added by the subclass).
    QVBoxLayout* textColumn() const { return m_text; }
    QLabel* addLine(int pixelSize, const char* name);
    // The bar at value of maximum (of 1 when maximum is below 1).
    void setBar(int value, int maximum);

    void paintEvent(QPaintEvent* event) override;

private:
    std::function<void()> m_onCancel;
    QWidget* m_panel = nullptr;
    QProgressBar* m_bar = nullptr;
    QVBoxLayout* m_text = nullptr;
    QPushButton* m_cancel = nullptr;
};
