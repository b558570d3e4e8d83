/*
 * Turns named SVG files into tinted images and paints them. image() renders a symbol as a mask at
 * device pixels, thickens it for heavier weights, colours it and caches the result; paint() works
 * out the scale from the painter and draws what image() returns. Both the renderers and the images
 * live in function-level statics without a lock, so calls must stay on one thread.
 */
#include "ui/kit/Icons.h"

#include "platform/Resources.h"

#include <QFile>
#include <QHash>
#include <QPainter>
#include <QSvgRenderer>
#include <QtMath>
#include <memory>

namespace Icons {

namespace {

// One renderer per name, loaded on first use; a name without a file is remembered as absent.
QSvgRenderer* renderer(const QString& name)
{
    // Entries are never removed, so the raw pointers handed out stay valid. A null entry marks a
    // name that failed to load and keeps it from being looked up again.
    static QHash<QString, std::shared_ptr<QSvgRenderer>> renderers;
    if (const auto it = renderers.constFind(name); it != renderers.constEnd())
        return it->get();
    std::shared_ptr<QSvgRenderer> loaded;
    // A name with a slash is refused, so a symbol can only be a file directly in the Icons folder.
    if (!name.isEmpty() && !name.contains(QLatin1Char('/'))) {
        if (const auto path = Resources::path(QStringLiteral("Icons/") + name + QStringLiteral(".svg"))) {
            auto r = std::make_shared<QSvgRenderer>(*path);
            if (r->isValid())
                loaded = std::move(r);
        }
    }
    renderers.insert(name, loaded);
    return loaded.get();
}

// How much a weight thickens the drawing, as a fraction of the symbol's size.
qreal emboldening(QFont::Weight weight)
{
    // Tested from the heaviest down, so a weight between two steps takes the lighter step's value;
    // below Medium nothing is thickened.
    if (weight >= QFont::Black)
        return 0.06;
    if (weight >= QFont::ExtraBold)
        return 0.05;
    if (weight >= QFont::Bold)
        return 0.035;
    if (weight >= QFont::DemiBold)
        return 0.022;
    if (weight >= QFont::Medium)
        return 0.01;
    return 0.0;
}

// Holds pixels rather than size and scale: 32 at scale 1 and 16 at scale 2 are both 32 pixels and
// share one cached image.
struct Key {
    QString name;
    int pixels;
    QRgb color;
    int weight;
    bool operator==(const Key&) const = default;
};
size_t qHash(const Key& k, size_t seed) { return qHashMulti(seed, k.name, k.pixels, k.color, k.weight); }

} // namespace

bool exists(const QString& name) { return renderer(name) != nullptr; }

QImage image(const QString& name, qreal size, const QColor& color, QFont::Weight weight, qreal deviceScale)
{
    QSvgRenderer* svg = renderer(name);
    const int pixels = qMax(1, qRound(size * deviceScale));
    if (!svg || size <= 0)
        return {};

    static QHash<Key, QImage> cache;
    const Key key { name, pixels, color.rgba(), int(weight) };
    if (const auto it = cache.constFind(key); it != cache.constEnd()) {
        QImage hit = *it;
        // Set on the copy for each hit, as the same pixels may have been cached for another scale.
        hit.setDevicePixelRatio(deviceScale);
        return hit;
    }

    // The shape as a mask, thickened by stamping it around a small circle, then tinted.
    QImage mask(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    // A new QImage's pixels are uninitialised, so it has to be cleared before drawing.
    mask.fill(Qt::transparent);
    {
        QPainter p(&mask);
        p.setRenderHint(QPainter::Antialiasing);
        svg->render(&p, QRectF(0, 0, pixels, pixels));
    }
    // Bold at 40 pixels gives 0.035 * 40 = 1.4 pixels; Medium at 4 pixels gives 0.04, too little
    // to be worth stamping.
    if (const qreal radius = emboldening(weight) * pixels; radius > 0.05) {
        QImage thick(mask.size(), QImage::Format_ARGB32_Premultiplied);
        thick.fill(Qt::transparent);
        QPainter p(&thick);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        constexpr int steps = 12;
        // Twelve stamps, 30 degrees apart, widen the shape by the radius on every side.
        for (int i = 0; i < steps; ++i) {
            const qreal a = 2 * M_PI * i / steps;
            p.drawImage(QPointF(radius * qCos(a), radius * qSin(a)), mask);
        }
        p.drawImage(QPointF(0, 0), mask);
        p.end();
        mask = thick;
    }
    {
        QPainter p(&mask);
        // SourceIn keeps the mask's alpha and takes the colour from the fill, so the colours
        // inside the SVG have no effect.
        p.setCompositionMode(QPainter::CompositionMode_SourceIn);
        p.fillRect(mask.rect(), color);
    }
    // The cache is emptied as a whole rather than entry by entry; images already handed out share
    // their data and stay valid.
    if (cache.size() > 512)
        cache.clear();
    cache.insert(key, mask);
    mask.setDevicePixelRatio(deviceScale);
    return mask;
}

void paint(QPainter* painter, const QString& name, const QPointF& center, qreal size, const QColor& color,
           QFont::Weight weight)
{
    const QTransform t = painter->deviceTransform();
    // The length of the transformed x unit, which a rotation leaves alone: scale 2 turned by 90
    // degrees has m11 = 0 and m12 = 2, still 2. It never goes below 1, so a shrinking painter
    // scales down a full-size image.
    const qreal scale = qMax<qreal>(1.0, std::hypot(t.m11(), t.m12()));
    const QImage img = image(name, size, color, weight, scale);
    if (img.isNull())
        return;
    const QRectF target(center.x() - size / 2, center.y() - size / 2, size, size);
    painter->save();
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->drawImage(target, img);
    painter->restore();
}

} // namespace Icons
