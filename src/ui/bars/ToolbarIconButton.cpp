/*
 * Draws a square icon button from a stored set of options and forwards its clicks to a callback.
 * The setters change those options and request a repaint where the look is affected, and
 * paintEvent() reads them afresh together with the button's own pressed and enabled state. Being
 * active is set from outside: a click runs the action but does not flip it.
 */
#include "ui/bars/ToolbarIconButton.h"

#include "ui/kit/Icons.h"
#include "ui/kit/Theme.h"

#include <QPainter>
#include <QPainterPath>
#include <cmath>

ToolbarIconButton::ToolbarIconButton(Options options, QWidget* parent)
    : QAbstractButton(parent)
    , m_options(std::move(options))
{
    setFocusPolicy(Qt::NoFocus); // keys belong to the window's own handling
    setCursor(Qt::ArrowCursor);
    // Rounded up so that a fractional size such as 33.5 is not cut off at the right and bottom.
    setFixedSize(int(std::ceil(m_options.size)), int(std::ceil(m_options.size)));
    setToolTip(m_options.help);
    setAccessibleName(m_options.help);
    // The action is looked up at the click, so one given later through setAction() takes effect
    // without a new connection.
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (m_options.action)
            m_options.action();
    });
}

void ToolbarIconButton::setSystemImage(const QString& name)
{
    if (m_options.systemImage == name)
        return;
    m_options.systemImage = name;
    update();
}

void ToolbarIconButton::setActive(bool active)
{
    if (m_options.isActive == active)
        return;
    m_options.isActive = active;
    update();
}

void ToolbarIconButton::setHelp(const QString& help)
{
    m_options.help = help;
    setToolTip(help);
    setAccessibleName(help);
}

void ToolbarIconButton::setDimmed(bool dimmed)
{
    if (m_options.isDimmed == dimmed)
        return;
    m_options.isDimmed = dimmed;
    update();
}

QSize ToolbarIconButton::sizeHint() const
{
    const int side = int(std::ceil(m_options.size));
    return { side, side };
}

void ToolbarIconButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (m_options.isDimmed)
        p.setOpacity(0.4);
    const QRectF square(0, 0, m_options.size, m_options.size);
    // Active wins over pressed, so holding down an active button does not change its background.
    if (m_options.isActive) {
        QPainterPath path;
        path.addRoundedRect(square, m_options.cornerRadius, m_options.cornerRadius);
        p.fillPath(path, Theme::Colors::accent());
    } else if (isDown()) {
        QPainterPath path;
        path.addRoundedRect(square, m_options.cornerRadius, m_options.cornerRadius);
        QColor press = Theme::Colors::secondaryText();
        press.setAlphaF(0.18);
        p.fillPath(path, press);
    }
    QColor colour = m_options.isActive ? QColor(Qt::white) : Theme::Colors::secondaryText();
    // Multiplies the alpha already there, and comes on top of the painter's opacity when the
    // button is also dimmed.
    if (!isEnabled())
        colour.setAlphaF(colour.alphaF() * 0.45);
    Icons::paint(&p, m_options.systemImage, square.center(), m_options.fontSize, colour);
}
