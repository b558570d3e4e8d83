#pragma once
// The cover while a capture-time shift runs: "Shifting time on c of t images…". Redraws
// whenever the progress publishes.
#include "export/ui/ProgressOverlay.h"

class TimeShiftProgress;

class TimeShiftProgressOverlay : public ProgressOverlay {
    Q_OBJECT
public:
    // onCancel stops the run (files under way finish).
    TimeShiftProgressOverlay(TimeShiftProgress& progress, std::function<void()> onCancel, QWidget* parent = nullptr);

    static QString text(int current, int total);

    QLabel* textLabel() const { return m_text; }

private:
    void refresh();

    TimeShiftProgress& m_progress;
    QLabel* m_text = nullptr;
};
