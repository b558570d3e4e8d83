/*
 * Draws a cover over its whole area and shows progress on a centred panel. The constructor builds
 * the panel once: the bar, an empty text column, then the cancel button. A subclass adds its lines
 * with addLine and pushes its numbers in through setBar. Cancelling runs the stored callback and
 * nothing more, so the cover neither hides nor deletes itself.
 */
#include "export/ui/ProgressOverlay.h"

#include "ui/kit/Theme.h"
#include "ui/kit/ThemedLabel.h"

#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

namespace {

// The panel: the window colour of the scheme shown, slightly translucent, radius 12.
class OverlayPanel : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        // Half a pixel in on each side, so the 1-px outline, which straddles its path, covers
        // whole pixels and is not cut off at the edge.
        shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
        QColor fill = Theme::Colors::surfaceElevated();
        fill.setAlphaF(0.96f);
        p.fillPath(shape, fill);
        p.strokePath(shape, QPen(Theme::Colors::separator(), 1));
    }
};

} // namespace

ProgressOverlay::ProgressOverlay(std::function<void()> onCancel, QWidget* parent)
    : QWidget(parent)
    , m_onCancel(std::move(onCancel))
{
    // Clicks and the wheel stop here: nothing under the cover is reachable while it is up.
    setAttribute(Qt::WA_NoMousePropagation);
    auto* centre = new QVBoxLayout(this);
    centre->setContentsMargins(0, 0, 0, 0);
    m_panel = new OverlayPanel(this);
    m_panel->setObjectName(QStringLiteral("progressPanel"));
    centre->addWidget(m_panel, 0, Qt::AlignCenter);

    auto* column = new QVBoxLayout(m_panel);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(12);
    m_bar = new QProgressBar(m_panel);
    m_bar->setTextVisible(false);
    m_bar->setFixedWidth(240);
    column->addWidget(m_bar, 0, Qt::AlignHCenter);
    m_text = new QVBoxLayout;
    m_text->setContentsMargins(0, 0, 0, 0);
    m_text->setSpacing(2);
    column->addLayout(m_text);
    m_cancel = new QPushButton(QStringLiteral("Cancel"), m_panel);
    m_cancel->setObjectName(QStringLiteral("progressCancel"));
    // Keeps Return from pressing Cancel when the cover sits in a dialog, where push buttons are
    // auto-default.
    m_cancel->setAutoDefault(false);
    QFont small = m_cancel->font();
    small.setPixelSize(11);
    m_cancel->setFont(small);
    column->addWidget(m_cancel, 0, Qt::AlignHCenter);
    connect(m_cancel, &QPushButton::clicked, this, [this] {
        // An empty callback is allowed; calling it unchecked would throw.
        if (m_onCancel)
            m_onCancel();
    });
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape->setContext(Qt::WindowShortcut);
    // Through click(), so Escape takes the same path as the mouse and does nothing while the
    // button is disabled.
    connect(escape, &QShortcut::activated, m_cancel, &QPushButton::click);
}

QLabel* ProgressOverlay::addLine(int pixelSize, const char* name)
{
    auto* line = new ThemedLabel(QString(), Theme::Typography::system(pixelSize), ThemedLabel::Ink::secondary, m_panel);
    line->setObjectName(QLatin1String(name));
    line->setAlignment(Qt::AlignHCenter);
    m_text->addWidget(line, 0, Qt::AlignHCenter);
    return line;
}

void ProgressOverlay::setBar(int value, int maximum)
{
    // The range goes first, as setValue drops a value outside it. A range of 0 to 0 would turn the
    // bar into a busy indicator, hence at least 1: setBar(3, 0) gives the range 0 to 1 and the
    // value 1.
    m_bar->setRange(0, std::max(maximum, 1));
    m_bar->setValue(std::clamp(value, 0, m_bar->maximum()));
}

double ProgressOverlay::fraction() const
{
    const int span = m_bar->maximum() - m_bar->minimum();
    return span > 0 ? double(m_bar->value() - m_bar->minimum()) / span : 0.0;
}

void ProgressOverlay::paintEvent(QPaintEvent*)
{
    QPainter(this).fillRect(rect(), QColor::fromRgbF(0, 0, 0, 0.4f));
}
