#pragma once
// The inactivity nudge over the whole window: black at 55 % that takes every click without doing
// anything, and centred on it a card with a bell, the user's message (wrapped onto centred lines
// as it needs) and "OK", which Return presses too. Main thread only.
#include "ui/kit/OverlayCard.h"

#include <functional>

class FilterToggleButton;
class QLabel;

class InactivityNudgeDialog : public OverlayVeil {
    Q_OBJECT
public:
    static constexpr int cardMaxWidth = 360;
    static constexpr int cardInset = 32;

    InactivityNudgeDialog(const QString& message, std::function<void()> onDismiss, QWidget* parent = nullptr);

    void setMessage(const QString& message);
    QString message() const;
    QLabel* messageLabel() const { return m_message; }
    FilterToggleButton* okButton() const { return m_ok; }
    MaterialCard* card() const { return m_card; }

private:
    MaterialCard* m_card = nullptr;
    QLabel* m_message = nullptr;
    FilterToggleButton* m_ok = nullptr;
};
