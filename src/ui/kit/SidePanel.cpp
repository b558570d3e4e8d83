/*
 * Paints its tint instead of setting a palette, because child widgets would inherit a palette set
 * here.
 */
#include "ui/kit/SidePanel.h"

#include <QPainter>

SidePanel::SidePanel(const QString& name, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(name);
}

void SidePanel::paintEvent(QPaintEvent*)
{
    QColor base = palette().color(QPalette::Button);
    base.setAlphaF(0.6);
    QPainter(this).fillRect(rect(), base);
}
