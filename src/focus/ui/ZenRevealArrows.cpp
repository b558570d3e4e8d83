/*
 * Places four edge buttons over an area and lets each one flip a flag that it reaches through a
 * pair of functions. ZenArrowGeometry gives the squares and symbols, ZenEdgeArrow draws one button
 * and handles its click, and ZenRevealArrows creates the four and lays them out on resize. The
 * flag is read anew for each paint and click; after a change made elsewhere, refresh() must be
 * called to update the tooltip and repaint.
 */
#include "focus/ui/ZenRevealArrows.h"

#include "ui/kit/Icons.h"

#include <QPainter>
#include <QRegion>
#include <cmath>

namespace ZenArrowGeometry {

QPointF centre(Edge edge, QSizeF area)
{
    const qreal w = area.width();
    const qreal h = area.height();
    switch (edge) {
    case Edge::top: return { w / 2, inset };
    case Edge::bottom: return { w / 2, h - inset };
    case Edge::left: return { inset, h / 2 };
    case Edge::right: return { w - inset, h / 2 };
    }
    return {};
}

QRectF frame(Edge edge, QSizeF area)
{
    // With side 42 and inset 24 the square stops 3 px short of its edge: for the left arrow it
    // spans x from 24 - 21 = 3 to 45.
    QRectF square(0, 0, side, side);
    square.moveCenter(centre(edge, area));
    return square;
}

QString hiddenIcon(Edge edge)
{
    switch (edge) {
    case Edge::top: return QStringLiteral("chevron.down");
    case Edge::bottom: return QStringLiteral("chevron.up");
    case Edge::left: return QStringLiteral("chevron.right");
    case Edge::right: return QStringLiteral("chevron.left");
    }
    return {};
}

QString revealedIcon(Edge edge)
{
    switch (edge) {
    case Edge::top: return QStringLiteral("chevron.up");
    case Edge::bottom: return QStringLiteral("chevron.down");
    case Edge::left: return QStringLiteral("chevron.left");
    case Edge::right: return QStringLiteral("chevron.right");
    }
    return {};
}

} // namespace ZenArrowGeometry

// ----- ZenEdgeArrow -----

ZenEdgeArrow::ZenEdgeArrow(ZenFlag revealed, QString hiddenIcon, QString revealedIcon, QWidget* parent)
    : QAbstractButton(parent)
    , m_revealed(std::move(revealed))
    , m_hiddenIcon(std::move(hiddenIcon))
    , m_revealedIcon(std::move(revealedIcon))
{
    setFixedSize(sizeHint());
    setCursor(Qt::PointingHandCursor);
    // A click must not take the keyboard focus away from the widget that holds it.
    setFocusPolicy(Qt::NoFocus);
    // The new value is the opposite of what the flag reads at the click, not of a remembered
    // state. Without a setter the click changes nothing, and refresh() shows whatever the getter
    // then reports.
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (m_revealed.set)
            m_revealed.set(!isRevealed());
        refresh();
    });
    refresh();
}

bool ZenEdgeArrow::isRevealed() const
{
    // A flag without a getter counts as hidden.
    return m_revealed.get && m_revealed.get();
}

QString ZenEdgeArrow::symbol() const
{
    return isRevealed() ? m_revealedIcon : m_hiddenIcon;
}

void ZenEdgeArrow::refresh()
{
    setToolTip(isRevealed() ? QStringLiteral("Hide") : QStringLiteral("Show"));
    update();
}

QSize ZenEdgeArrow::sizeHint() const
{
    return { int(ZenArrowGeometry::side), int(ZenArrowGeometry::side) };
}

void ZenEdgeArrow::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The painter's opacity multiplies with the plate's own alpha, so the disc covers at about
    // 0.85 * 0.5 = 0.43, while the white symbol is drawn at 0.85.
    p.setOpacity(opacity);
    QRectF plate(0, 0, plateDiameter, plateDiameter);
    plate.moveCenter(QRectF(rect()).center());
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, int(std::lround(plateAlpha * 255))));
    p.drawEllipse(plate);
    Icons::paint(&p, symbol(), QRectF(rect()).center(), symbolSize, Qt::white, QFont::DemiBold);
}

// ----- ZenRevealArrows -----

ZenRevealArrows::ZenRevealArrows(ZenFlag topRevealed, ZenFlag bottomRevealed, ZenFlag leftRevealed,
                                 ZenFlag rightRevealed, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("zenRevealArrows"));
    using namespace ZenArrowGeometry;
    // The order must follow the Edge enum, because the loop below picks flags by the edge's
    // integer value.
    const std::array<ZenFlag, 4> flags { std::move(topRevealed), std::move(bottomRevealed), std::move(leftRevealed),
                                         std::move(rightRevealed) };
    for (const Edge edge : edges)
        m_arrows[size_t(edge)] = new ZenEdgeArrow(flags[size_t(edge)], hiddenIcon(edge), revealedIcon(edge), this);
}

void ZenRevealArrows::refresh()
{
    for (ZenEdgeArrow* arrow : m_arrows)
        arrow->refresh();
}

void ZenRevealArrows::resizeEvent(QResizeEvent*)
{
    // Clicks outside the four squares reach the views beneath.
    QRegion mask;
    for (const ZenArrowGeometry::Edge edge : ZenArrowGeometry::edges) {
        // The rounded square serves both as the button's geometry and as its part of the mask, so
        // the two cannot differ by a pixel. In an area 800 px wide the top arrow takes x from 379
        // to 421.
        const QRect square = ZenArrowGeometry::frame(edge, size()).toRect();
        m_arrows[size_t(edge)]->setGeometry(square);
        mask += square;
    }
    setMask(mask);
}
