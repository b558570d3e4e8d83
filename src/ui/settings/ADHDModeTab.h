#pragma once
// The ADHD Mode tab: the inactivity nudge's switch, its delay (minutes and seconds), its
// message and its alarm sound, each written to the settings at once. The delay, message and
// sound lines are dimmed and inert while the nudge is off. Main thread only.
#include "ui/settings/Binding.h"

#include <QWidget>

class AppSettings;
class FilterToggleButton;
class QLabel;
class QPlainTextEdit;
class SettingsDropdownRow;
class SettingsToggleRow;

// Minutes and seconds of a duration, each 0 to 59 with up and down arrows; nothing wraps or
// carries. 0:00 can be reached; for the nudge it means off.
class MinutesSecondsStepper : public QWidget {
    Q_OBJECT
public:
    // The new total when the minutes segment passes m, or the seconds segment passes s (pure).
    static qint64 withMinutes(qint64 total, qint64 m);
    static qint64 withSeconds(qint64 total, qint64 s);

    explicit MinutesSecondsStepper(Binding<qint64> totalSeconds, QWidget* parent = nullptr);

    // The two numbers shown ("%02d").
    QString minutesText() const;
    QString secondsText() const;
    FilterToggleButton* minutesUp() const { return m_minutesUp; }
    FilterToggleButton* minutesDown() const { return m_minutesDown; }
    FilterToggleButton* secondsUp() const { return m_secondsUp; }
    FilterToggleButton* secondsDown() const { return m_secondsDown; }

    void sync();

private:
    QWidget* segment(std::function<qint64()> value, std::function<void(qint64)> onChange, QLabel** label,
                     FilterToggleButton** up, FilterToggleButton** down);

    Binding<qint64> m_total;
    QLabel* m_minutes = nullptr;
    QLabel* m_seconds = nullptr;
    FilterToggleButton* m_minutesUp = nullptr;
    FilterToggleButton* m_minutesDown = nullptr;
    FilterToggleButton* m_secondsUp = nullptr;
    FilterToggleButton* m_secondsDown = nullptr;
};

class ADHDModeTab : public QWidget {
    Q_OBJECT
public:
    explicit ADHDModeTab(AppSettings& appSettings, QWidget* parent = nullptr);

    SettingsToggleRow* nudgeRow() const { return m_nudgeRow; }
    QWidget* afterLine() const { return m_afterLine; }
    QWidget* messageBlock() const { return m_messageBlock; }
    MinutesSecondsStepper* stepper() const { return m_stepper; }
    QPlainTextEdit* messageEditor() const { return m_editor; }
    SettingsDropdownRow* soundRow() const { return m_soundRow; }
    // Opacity of the dimmable lines: 1 with the nudge on, 0.45 with it off.
    qreal lineOpacity() const;

private:
    void nudgeChanged();

    AppSettings& m_settings;
    SettingsToggleRow* m_nudgeRow = nullptr;
    QWidget* m_afterLine = nullptr;
    QWidget* m_messageBlock = nullptr;
    MinutesSecondsStepper* m_stepper = nullptr;
    QPlainTextEdit* m_editor = nullptr;
    SettingsDropdownRow* m_soundRow = nullptr;
};
