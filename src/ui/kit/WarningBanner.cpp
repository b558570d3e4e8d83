/*
 * Shows a warning sign beside a wrapping text on a rounded, tinted background, with the label as
 * the sole holder of the text that text and setText work on.
 */
#include "ui/kit/WarningBanner.h"

#include "ui/kit/SymbolView.h"
#include "ui/kit/Theme.h"
#include "ui/kit/ThemedLabel.h"

#include <QHBoxLayout>
#include <QPainter>

WarningBanner::WarningBanner(const QString& text, QWidget* parent)
    : QFrame(parent)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 10, 12, 10);
    row->setSpacing(8);
    m_sign = new SymbolView(QStringLiteral("exclamationmark.triangle"), 13, &Theme::Colors::primaryText, QSize(15, 15),
                            std::nullopt, this);
    // Sign and label both align to the top, so the sign stays beside the first line when the text
    // wraps.
    row->addWidget(m_sign, 0, Qt::AlignTop);
    m_label = new ThemedLabel(text, Theme::Typography::warningEmphasis(), ThemedLabel::Ink::primary, this);
    m_label->setWordWrap(true);
    m_label->setTextInteractionFlags(Qt::NoTextInteraction);
    row->addWidget(m_label, 1, Qt::AlignTop);
}

QString WarningBanner::text() const { return m_label->text(); }
void WarningBanner::setText(const QString& text) { m_label->setText(text); }

void WarningBanner::paintEvent(QPaintEvent* event)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // No outline, so the tint alone reaches the widget's edges.
    p.setPen(Qt::NoPen);
    p.setBrush(Theme::Colors::warningBg());
    p.drawRoundedRect(QRectF(rect()), 8, 8);
    QFrame::paintEvent(event);
}
