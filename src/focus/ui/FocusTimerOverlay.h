#pragma once
// The focus-timer panel: the phase tabs, a ring that fills as the phase's time runs, the time as
// two digit blocks (minutes and seconds) that step with their chevrons or take typing, Start or
// Pause, Stop once a session has begun, and a close button. Starting (or resuming) closes the
// panel, and always starts a focus period; pausing keeps it open. Every change of the time goes
// through the timer, which keeps it within 1 s … 3 h; typing into one block changes only what that
// block shows. The card keeps one width in every state. While a block is typed into, the timer's
// isEditingTime is set, so the window lets the keys through; it is cleared when the panel goes.
// Main thread only.
#include "focus/FocusTimerManager.h"
#include "ui/kit/OverlayCard.h"

#include <QLabel>
#include <QWidget>
#include <functional>
#include <optional>

class FilledActionButton;
class PhaseTab;
class QLineEdit;
class QVariantAnimation;
class SymbolButton;

namespace FocusTimeText {
// A typed block value: blanks and tabs trimmed, then a decimal integer with an optional sign,
// clamped to 0…59; nothing for empty, blank or non-numeric text.
std::optional<int> parseTyped(const QString& text);
// The elapsed share of the phase: 1 − remaining ÷ duration, within 0…1; 0 when the duration is
// under 1 s.
double ringProgress(int remainingSeconds, int durationSeconds);
} // namespace FocusTimeText

// One digit block: a chevron above and below a two-digit number that turns into a text field
// when clicked while the timer is stopped. Each keystroke that leaves a number applies it;
// Return ends typing, Escape puts back the value from before and ends it.
class FocusTimeSegment : public QWidget {
    Q_OBJECT
public:
    struct Actions {
        std::function<void()> onIncrement;
        std::function<void()> onDecrement;
        std::function<void(int)> onCommit;
        // The block asks to start (true) or stop (false) being typed into.
        std::function<void(bool)> setEditing;
    };

    explicit FocusTimeSegment(Actions actions, QWidget* parent = nullptr);

    int value() const { return m_value; }
    void setValue(int value);
    void setRunning(bool running);
    bool isEditing() const { return m_editing; }
    // Shows the field (with the value, selected and focused) or the digits.
    void setEditing(bool editing);

    SymbolButton* upButton() const { return m_up; }
    SymbolButton* downButton() const { return m_down; }
    QLabel* digits() const { return m_digits; }
    QLineEdit* field() const { return m_field; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void textEdited(const QString& text);

    Actions m_actions;
    SymbolButton* m_up = nullptr;
    SymbolButton* m_down = nullptr;
    QLabel* m_digits = nullptr;
    QLineEdit* m_field = nullptr;
    int m_value = 0;
    int m_valueBeforeEdit = 0;
    // The number being applied, while a keystroke's value goes through the timer.
    std::optional<int> m_typedValue;
    bool m_running = false;
    bool m_editing = false;
};

// The ring: a faint track and the elapsed arc from the top, clockwise, in the accent colour.
// A new progress is reached over 0.3 s, linearly.
class FocusRing : public QWidget {
    Q_OBJECT
public:
    static constexpr int side = 260;
    static constexpr qreal lineWidth = 10;

    explicit FocusRing(QWidget* parent = nullptr);
    // Where the arc is heading, 0…1.
    double progress() const { return m_target; }
    void setProgress(double progress);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double m_target = 0;
    double m_shown = 0;
    QVariantAnimation* m_animation = nullptr;
};

class FocusTimerOverlay : public OverlayVeil {
    Q_OBJECT
public:
    enum class EditSegment { minutes, seconds };
    // The control row's width before a session has begun (Start alone) and after (with Stop).
    static constexpr int narrowControlRow = 240;
    static constexpr int wideControlRow = 360;

    explicit FocusTimerOverlay(FocusTimerManager& focusTimer, QWidget* parent = nullptr);
    ~FocusTimerOverlay() override;

    std::optional<EditSegment> editingSegment() const { return m_editing; }

    PhaseTab* tab(FocusTimerManager::Phase phase) const;
    FocusTimeSegment* minutesBlock() const { return m_minutes; }
    FocusTimeSegment* secondsBlock() const { return m_seconds; }
    FocusRing* ring() const { return m_ring; }
    QLabel* phaseLabel() const { return m_phaseLabel; }
    FilledActionButton* startPauseButton() const { return m_startPause; }
    FilledActionButton* stopButton() const { return m_stop; }
    QWidget* controlRow() const { return m_controls; }
    SymbolButton* closeButton() const { return m_close; }
    MaterialCard* card() const { return m_card; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void refresh();
    void setEditingSegment(std::optional<EditSegment> segment);
    void startPause();
    void endEditing();
    // Applies a typed or restored time; the other block keeps what it stands for.
    void applyTyped(int minutes, int seconds);
    int keptMinutes() const;
    int keptSeconds() const;

    FocusTimerManager& m_timer;
    std::optional<EditSegment> m_editing;
    // The time last typed, and the remaining time the timer made of it.
    struct TypedTime {
        int minutes = 0;
        int seconds = 0;
        int remaining = 0;
    };
    std::optional<TypedTime> m_typed;
    bool m_applyingTyped = false;
    MaterialCard* m_card = nullptr;
    PhaseTab* m_focusTab = nullptr;
    PhaseTab* m_breakTab = nullptr;
    FocusRing* m_ring = nullptr;
    FocusTimeSegment* m_minutes = nullptr;
    FocusTimeSegment* m_seconds = nullptr;
    QLabel* m_phaseLabel = nullptr;
    QWidget* m_controls = nullptr;
    FilledActionButton* m_startPause = nullptr;
    FilledActionButton* m_stop = nullptr;
    SymbolButton* m_close = nullptr;
};
