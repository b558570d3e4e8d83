/*
 * Shows a message under a bell on a card, with an OK button that Return also triggers. OK runs the
 * callback given at construction; nothing here closes the dialog, so that is the callback's task.
 * The text can be replaced later through setMessage, which also fits the label to the card.
 */
#include "focus/ui/InactivityNudgeDialog.h"

#include "focus/ui/FocusControls.h"
#include "ui/kit/FilterToggleButton.h"
#include "ui/kit/SymbolView.h"
#include "ui/kit/Theme.h"
#include "ui/kit/ThemedLabel.h"

#include <QVBoxLayout>

InactivityNudgeDialog::InactivityNudgeDialog(const QString& message, std::function<void()> onDismiss, QWidget* parent)
    : OverlayVeil(0.55, parent)
{
    setObjectName(QStringLiteral("inactivityNudgeDialog"));
    m_card = new MaterialCard({ .inset = cardInset, .spacing = 20, .shadow = MaterialCard::Shadow {} }, this);
    auto* column = m_card->column();
    column->addWidget(new SymbolView(QStringLiteral("bell.fill"), 30, [] { return Theme::Colors::accent(); },
                                     QSize(30, 30), std::nullopt, m_card),
                      0, Qt::AlignHCenter);
    // Created empty: the constructor's last step fills it through setMessage, so the first text is
    // fitted like any later one.
    m_message = new ThemedLabel(QString(), Theme::Typography::dialogTitle(), ThemedLabel::Ink::primary, m_card);
    m_message->setObjectName(QStringLiteral("nudgeMessage"));
    m_message->setAlignment(Qt::AlignCenter);
    column->addWidget(m_message, 0, Qt::AlignHCenter);
    FilterToggleButton::Options ok;
    ok.valueText = QStringLiteral("OK");
    ok.width = 100;
    ok.height = 33;
    ok.valueTextWeight = QFont::Bold;
    ok.activeColor = Theme::Colors::accent();
    ok.keyboardShortcut = QKeySequence(Qt::Key_Return);
    ok.isActive = true;
    ok.action = std::move(onDismiss);
    m_ok = new FilterToggleButton(std::move(ok), m_card);
    column->addWidget(m_ok, 0, Qt::AlignHCenter);

    auto* centre = new QVBoxLayout(this);
    centre->setContentsMargins(0, 0, 0, 0);
    centre->addWidget(m_card, 0, Qt::AlignCenter);
    setMessage(message);
}

void InactivityNudgeDialog::setMessage(const QString& message)
{
    m_message->setText(message);
    // Has to follow each change of text, since the fit depends on it. The width is the card's
    // maximum less the inset on both sides.
    FocusControls::fitWrapped(m_message, cardMaxWidth - 2 * cardInset);
}

QString InactivityNudgeDialog::message() const
{
    return m_message->text();
}
