#pragma once
// The Key Bindings tab: one row per rebindable key and "Revert to Defaults". A row records
// the next key pressed in the application: Escape cancels, a reserved key or one bound to
// another action is refused with a beep and a red message for 4 seconds (recording goes on),
// any other key is bound and ends the recording. Main thread only.
#include "settings/KeyBindings.h"

#include <QWidget>
#include <memory>
#include <optional>

class FilterToggleButton;
class QLabel;
class Scheduler;
class ScheduledTask;
class ThemedLabel;

class KeyRow : public QWidget {
    Q_OBJECT
public:
    // What pressing a key while recording leads to (pure).
    struct Decision {
        enum class Kind { assign, reject } kind = Kind::assign;
        QString message; // the refusal's text
    };
    static Decision decide(const KeyBindings& bindings, KeyBindings::Action action, quint16 code);

    static constexpr qint64 kMessageMs = 4000;

    KeyRow(KeyBindings::Action action, KeyBindings& bindings, std::shared_ptr<Scheduler> scheduler,
           QWidget* parent = nullptr);
    ~KeyRow() override;

    KeyBindings::Action action() const { return m_action; }
    bool isRecording() const { return m_isRecording; }
    bool hasMonitor() const { return m_monitor != nullptr; }
    std::optional<QString> errorMessage() const { return m_errorMessage; }
    FilterToggleButton* button() const { return m_button; }
    QString buttonText() const;

    void startRecording();
    void stopRecording();
    void attemptAssign(quint16 code);
    void reject(const QString& message);

    // The beep of a refused key; tests count it. Default: the system beep.
    static void setBeep(std::function<void()> beep);

protected:
    void hideEvent(QHideEvent* event) override;

private:
    class Monitor;
    void setErrorMessage(std::optional<QString> message);
    void refreshButton();

    KeyBindings::Action m_action;
    KeyBindings& m_bindings;
    std::shared_ptr<Scheduler> m_scheduler;
    bool m_isRecording = false;
    Monitor* m_monitor = nullptr;
    std::optional<QString> m_errorMessage;
    std::unique_ptr<ScheduledTask> m_errorClearWork;
    FilterToggleButton* m_button;
    QLabel* m_error;
};

class KeyBindingsTab : public QWidget {
    Q_OBJECT
public:
    KeyBindingsTab(KeyBindings& bindings, std::shared_ptr<Scheduler> scheduler, QWidget* parent = nullptr);

    KeyRow* row(KeyBindings::Action action) const;
    FilterToggleButton* revertButton() const { return m_revert; }
    // Sets the eight default keys one by one, then saves them all.
    void revertToDefaults();

private:
    KeyBindings& m_bindings;
    FilterToggleButton* m_revert;
};
