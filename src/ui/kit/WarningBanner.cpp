#include "ui/kit/WarningBanner.h"

#include "ui/kit/Icons.h"
#include "ui/kit/Theme.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

namespace {

// The warning sign, 13 px, in the text colour.
class WarningSign : public QWidget {
public:
    explicit WarningSign(QWidget* parent)
        : QWidget(parent)
    {
        setFixedSize(15, 15);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        Icons::paint(&p, QStringLiteral("exclamationmark.triangle"), QRectF(rect()).center(), 13,
                     Theme::Colors::primaryText());
    }
};

} // namespace

WarningBanner::WarningBanner(const QString& text, QWidget* parent)
    : QFrame(parent)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 10, 12, 10);
    row->setSpacing(8);
    m_sign = new WarningSign(this);
    row->addWidget(m_sign, 0, Qt::AlignTop);
    m_label = new QLabel(text, this);
    m_label->setWordWrap(true);
    m_label->setFont(Theme::Typography::warningEmphasis());
    m_label->setTextInteractionFlags(Qt::NoTextInteraction);
    row->addWidget(m_label, 1, Qt::AlignTop);
    restyle();
}

QString WarningBanner::text() const { return m_label->text(); }
void WarningBanner::setText(const QString& text) { m_label->setText(text); }

void WarningBanner::paintEvent(QPaintEvent* event)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(Theme::Colors::warningBg());
    p.drawRoundedRect(QRectF(rect()), 8, 8);
    QFrame::paintEvent(event);
}

void WarningBanner::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange)
        restyle();
    QFrame::changeEvent(event);
}

void WarningBanner::restyle()
{
    QPalette pal = m_label->palette();
    pal.setColor(QPalette::WindowText, Theme::Colors::primaryText());
    m_label->setPalette(pal);
}
