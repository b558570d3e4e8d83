#pragma once
// The main window's overlays for long work of its own: FolderLoadingOverlay while a folder
// loads, HiResPreviewProgressOverlay while the high-resolution preview pass runs (with its
// Cancel button, also on Escape). Each covers the area it is laid over with a dark veil that
// takes every click and wheel turn, and centres a card. Their texts and bar values are pure
// functions in ProgressOverlayText. Main thread only.
#include "ui/kit/OverlayCard.h"

#include <QWidget>
#include <functional>
#include <optional>

class HiResPreviewGenerator;
class QLabel;
class QPushButton;

namespace ProgressOverlayText {
// The integer part of progress × 100 and "%": 0.999 reads "99%", 1.0 "100%".
QString percent(double progress);

// The high-resolution bar: its value and the total it is drawn against.
struct Bar {
    int value = 0;
    int total = 1;
    bool operator==(const Bar&) const = default;
};
// 1 while cancelling, else the images done; drawn against the total, or 1 while it is under 2.
Bar hiResBar(int total, int remaining, bool isCancelling);
// "Canceling…", the wait for other work, or "Generating high-res previews — n of total…".
QString hiResStatus(int total, int remaining, bool isWaiting, bool isCancelling);
// "About 59s remaining" under a minute, "About 1m remaining" from 60 s on; empty without an
// estimate (or a negative one), and whenever the status is not the counts line.
QString etaLine(std::optional<int> etaSeconds, bool isWaiting, bool isCancelling);
} // namespace ProgressOverlayText

// A linear bar: a rounded track and the filled part in a tint.
class LinearProgressBar : public QWidget {
    Q_OBJECT
public:
    LinearProgressBar(QColor tint, int width, double thickness, QWidget* parent = nullptr);
    void setProgress(double value, double total);
    double fraction() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_tint;
    double m_value = 0;
    double m_total = 1;
};

class FolderLoadingOverlay : public OverlayVeil {
    Q_OBJECT
public:
    explicit FolderLoadingOverlay(QWidget* parent = nullptr);
    void setState(const QString& message, double progress);

    QString messageText() const;
    QString percentText() const;
    const LinearProgressBar& bar() const { return *m_bar; }

private:
    QLabel* m_message = nullptr;
    LinearProgressBar* m_bar = nullptr;
    QLabel* m_percent = nullptr;
};

class HiResPreviewProgressOverlay : public OverlayVeil {
    Q_OBJECT
public:
    HiResPreviewProgressOverlay(HiResPreviewGenerator& generator, std::function<void()> onCancel,
                                QWidget* parent = nullptr);

    QString statusText() const;
    QString etaText() const; // empty while the line is not shown
    ProgressOverlayText::Bar barValues() const { return m_barValues; }
    const LinearProgressBar& bar() const { return *m_bar; }
    QPushButton& cancelButton() { return *m_cancel; }

private:
    void refresh();

    HiResPreviewGenerator& m_generator;
    std::function<void()> m_onCancel;
    LinearProgressBar* m_bar = nullptr;
    QLabel* m_status = nullptr;
    QLabel* m_eta = nullptr;
    QPushButton* m_cancel = nullptr;
    ProgressOverlayText::Bar m_barValues;
};
