#pragma once
// The cover while an export or move copies: "Copying c images of t…", and "Skipping s
// image(s)" when conflicts are being skipped. Redraws whenever the progress publishes.
#include "export/ui/ProgressOverlay.h"

class CopyProgress;

class CopyProgressOverlay : public ProgressOverlay {
    Q_OBJECT
public:
    // onCancel asks to stop (the run goes on until that is answered).
    CopyProgressOverlay(CopyProgress& progress, std::function<void()> onCancel, QWidget* parent = nullptr);

    static QString copyingText(int current, int total);
    // Empty when nothing is skipped.
    static QString skippingText(int skipTotal);

    QLabel* copyingLabel() const { return m_copying; }
    QLabel* skippingLabel() const { return m_skipping; }

private:
    void refresh();

    CopyProgress& m_progress;
    QLabel* m_copying = nullptr;
    QLabel* m_skipping = nullptr;
};
