/*
 * Takes over the painting and the left-button handling of a vertical scroll bar. knobPart() turns
 * range, page and value into a rectangle and valueForKnobTop() goes the other way, so painting,
 * hit testing and dragging agree on where the knob is. A press on the knob starts a drag and
 * stores the grab offset that later moves subtract; a press elsewhere turns one page.
 */
#include "ui/kit/ChunkyScroller.h"

#include "ui/kit/Theme.h"

#include <QAbstractScrollArea>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

namespace {

constexpr double kMinKnobLength = 24;

void fillPill(QPainter& painter, const QRectF& rect, QColor colour)
{
    const double radius = rect.width() / 2;
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    painter.fillPath(path, colour);
}

} // namespace

ChunkyScroller::ChunkyScroller(QWidget* parent)
    : QScrollBar(Qt::Vertical, parent)
{
    setObjectName(QStringLiteral("chunkyScroller"));
    setFixedWidth(kWidth);
}

ChunkyScroller* ChunkyScroller::install(QAbstractScrollArea* area)
{
    if (!area)
        return nullptr;
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // A second call finds the scroller of the first and returns it. A plain bar is replaced, and
    // the area then owns the new one.
    if (auto* existing = qobject_cast<ChunkyScroller*>(area->verticalScrollBar()))
        return existing;
    auto* scroller = new ChunkyScroller(area);
    area->setVerticalScrollBar(scroller);
    return scroller;
}

QSize ChunkyScroller::sizeHint() const
{
    return { kWidth, QScrollBar::sizeHint().height() };
}

QRectF ChunkyScroller::knobPart(const QRectF& bar, int minimum, int maximum, int pageStep, int value)
{
    // Subtracted as doubles, since the difference of two extreme ints would overflow.
    const double range = double(maximum) - double(minimum);
    if (range <= 0 || bar.height() <= 0)
        return {};
    const double total = range + std::max(pageStep, 0);
    // For a bar 200 high, range 0 to 300 and page 100, the length is 200 * 100 / 400 = 50, and
    // value 150 puts the top at 75. The inner min() keeps the lower bound from passing the upper
    // one, which std::clamp requires, when the bar is shorter than 24.
    const double length = std::clamp(bar.height() * std::max(pageStep, 0) / total, std::min(kMinKnobLength, bar.height()),
                                     bar.height());
    const double fraction = std::clamp((double(value) - minimum) / range, 0.0, 1.0);
    const double top = bar.top() + (bar.height() - length) * fraction;
    return { bar.left(), top, bar.width(), length };
}

QRectF ChunkyScroller::knobShape(const QRectF& knobPart)
{
    const QRectF shape = knobPart.adjusted(4, 2, -4, -2);
    if (shape.width() <= 0 || shape.height() <= 0)
        return {};
    return shape;
}

QRectF ChunkyScroller::trackShape(const QRectF& slot)
{
    return slot.adjusted(5, 2, -5, -2);
}

QRectF ChunkyScroller::currentKnob() const
{
    return knobPart(QRectF(rect()), minimum(), maximum(), pageStep(), value());
}

int ChunkyScroller::valueForKnobTop(double top) const
{
    const QRectF knob = currentKnob();
    const double travel = height() - knob.height();
    // A knob as long as the bar has nowhere to go, and the division below would be by zero.
    if (travel <= 0)
        return minimum();
    const double fraction = std::clamp(top / travel, 0.0, 1.0);
    return minimum() + int(std::lround(fraction * (double(maximum()) - minimum())));
}

void ChunkyScroller::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(isEnabled() ? 1.0 : 0.4); // dimmed while disabled, like the other kit controls
    QColor track = Theme::Colors::separator();
    track.setAlphaF(0.28);
    const QRectF slot = trackShape(QRectF(rect()));
    if (slot.width() > 0 && slot.height() > 0)
        fillPill(painter, slot, track);
    const QRectF knob = knobShape(currentKnob());
    // With nothing to scroll, the track alone is painted.
    if (knob.isEmpty())
        return;
    // The tertiary label colour (the primary text at a quarter) at 0.85.
    QColor fill = Theme::Colors::primaryText();
    fill.setAlphaF(0.26 * 0.85);
    fillPill(painter, knob, fill);
}

void ChunkyScroller::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    const QRectF knob = currentKnob();
    if (knob.isEmpty())
        return;
    const double y = event->position().y();
    // Testing at the knob's own centre x leaves only the height of the press to decide.
    if (knob.contains(QPointF(knob.center().x(), y))) {
        m_dragging = true;
        // Keeps the knob from jumping to the pointer: grabbed 10 below its top, it stays 10 above
        // the pointer throughout the drag.
        m_grabOffset = y - knob.top();
        setSliderDown(true);
        return;
    }
    triggerAction(y < knob.top() ? SliderPageStepSub : SliderPageStepAdd);
}

void ChunkyScroller::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_dragging)
        return;
    setValue(valueForKnobTop(event->position().y() - m_grabOffset));
}

void ChunkyScroller::mouseReleaseEvent(QMouseEvent*)
{
    // A press that turned a page never set m_dragging, so its release does nothing here.
    if (m_dragging) {
        m_dragging = false;
        setSliderDown(false);
    }
}
