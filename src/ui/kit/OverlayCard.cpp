/*
 * Provides two widgets for content laid over a window: a translucent black veil that keeps clicks
 * and wheel turns from what lies beneath, and a rounded card that sizes itself to its contents.
 * The card reserves a margin as wide as its shadow's radius, so the shadow is painted inside the
 * widget's own rectangle. The shadow is drawn as a black shape, blurred on its alpha alone and
 * cached as an image.
 */
#include "ui/kit/OverlayCard.h"

#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <vector>

namespace {

QColor withAlpha(QColor colour, double alpha)
{
    // Scales the alpha the colour already has: 0.5 with a factor of 0.4 becomes 0.2.
    colour.setAlphaF(colour.alphaF() * alpha);
    return colour;
}

// One box-blur pass of half-width r over the alpha of each row (or column) of an
// ARGB32-premultiplied image that holds only black.
void boxBlurAlpha(QImage& image, int r, bool vertical)
{
    const int w = image.width();
    const int h = image.height();
    const int lines = vertical ? w : h;
    const int length = vertical ? h : w;
    // The line's alpha is copied first, because the loop below overwrites pixels whose old values
    // the running sum still has to subtract.
    std::vector<int> alpha(static_cast<size_t>(length));
    for (int line = 0; line < lines; ++line) {
        const auto pixel = [&](int i) -> QRgb& {
            return vertical ? reinterpret_cast<QRgb*>(image.scanLine(i))[line]
                            : reinterpret_cast<QRgb*>(image.scanLine(line))[i];
        };
        for (int i = 0; i < length; ++i)
            alpha[size_t(i)] = qAlpha(pixel(i));
        int sum = 0;
        for (int i = -r; i <= r; ++i)
            sum += (i >= 0 && i < length) ? alpha[size_t(i)] : 0;
        // The divisor stays the same at the ends, where pixels outside count as transparent. With
        // r = 1, alphas 0, 0, 255, 0, 0 become 0, 85, 85, 85, 0.
        const int span = 2 * r + 1;
        for (int i = 0; i < length; ++i) {
            pixel(i) = qRgba(0, 0, 0, sum / span);
            const int out = i - r;
            const int in = i + r + 1;
            // The window moves on by one pixel, adding the one that enters and taking off the one
            // that leaves, so the cost per pixel does not grow with r.
            sum += (in < length ? alpha[size_t(in)] : 0) - (out >= 0 ? alpha[size_t(out)] : 0);
        }
    }
}

} // namespace

// ----- OverlayVeil -----

OverlayVeil::OverlayVeil(double blackAlpha, QWidget* parent)
    : QWidget(parent)
    , m_alpha(blackAlpha)
{
}

void OverlayVeil::paintEvent(QPaintEvent*)
{
    QPainter(this).fillRect(rect(), withAlpha(Qt::black, m_alpha));
}

void OverlayVeil::mousePressEvent(QMouseEvent* event)
{
    // An ignored mouse event would go on to the parent widget; accepting it ends it here.
    event->accept();
}

void OverlayVeil::mouseReleaseEvent(QMouseEvent* event)
{
    event->accept();
}

void OverlayVeil::mouseDoubleClickEvent(QMouseEvent* event)
{
    event->accept();
}

void OverlayVeil::wheelEvent(QWheelEvent* event)
{
    event->accept();
}

// ----- MaterialCard -----

MaterialCard::MaterialCard(Style style, QWidget* parent)
    : QWidget(parent)
    , m_style(std::move(style))
{
    // A shadow radius of 24 and an inset of 16 put the contents 40 from the widget's edge.
    // surfaceRect() takes off the same margin, and the two must agree.
    const int margin = m_style.shadow ? m_style.shadow->radius : 0;
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(margin + m_style.inset, margin + m_style.inset, margin + m_style.inset,
                                 margin + m_style.inset);
    m_column->setSpacing(m_style.spacing);
    // The card follows its contents' size hint as they change, and a resize from outside has no
    // lasting effect.
    m_column->setSizeConstraint(QLayout::SetFixedSize);
}

QRect MaterialCard::surfaceRect() const
{
    const int margin = m_style.shadow ? m_style.shadow->radius : 0;
    return rect().adjusted(margin, margin, -margin, -margin);
}

void MaterialCard::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF surface(surfaceRect());
    if (m_style.shadow) {
        // The blurred shape, made again only when the size or the screen's scale changes.
        const qreal scale = devicePixelRatioF();
        const QSize pixels = (QSizeF(size()) * scale).toSize();
        // The first paint always gets here with a null image of size 0 by 0, unless the card
        // itself is empty.
        if (m_shadowCache.size() != pixels || m_shadowCache.devicePixelRatio() != scale) {
            m_shadowCache = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
            m_shadowCache.fill(Qt::transparent);
            {
                QPainter shape(&m_shadowCache);
                shape.setRenderHint(QPainter::Antialiasing);
                // The image is in device pixels while the surface is in logical ones, so the
                // painter is scaled to match.
                shape.scale(scale, scale);
                shape.setPen(Qt::NoPen);
                shape.setBrush(withAlpha(Qt::black, m_style.shadow->alpha));
                shape.drawRoundedRect(surface, m_style.radius, m_style.radius);
            }
            // Three box passes come close to a Gaussian whose spread is about the radius.
            const int r = std::max(1, int(std::lround(m_style.shadow->radius * scale / 3.0)));
            // Radius 24 at scale 1 gives r = 8 and a half-width of 5; three passes spread the edge
            // by up to 15 pixels, within the margin of 24.
            for (int pass = 0; pass < 3; ++pass) {
                boxBlurAlpha(m_shadowCache, r / 2 + 1, false);
                boxBlurAlpha(m_shadowCache, r / 2 + 1, true);
            }
            // Set only after the drawing: a painter opened on an image with this ratio would apply
            // the scale a second time.
            m_shadowCache.setDevicePixelRatio(scale);
        }
        p.drawImage(QPointF(0, 0), m_shadowCache);
    }
    p.setPen(Qt::NoPen);
    // Without a material of its own the card takes the palette's window colour. An alpha below 1
    // lets the shadow drawn underneath show through.
    p.setBrush(withAlpha(m_style.material.isValid() ? m_style.material : palette().color(QPalette::Window),
                         m_style.alpha));
    p.drawRoundedRect(surface, m_style.radius, m_style.radius);
}
