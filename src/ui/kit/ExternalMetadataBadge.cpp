/*
 * Draws marks as a small badge to lie over an image, and a logo with the product name beside it.
 * For the badge, layout() turns the marks into form, colours and size; the static paint() draws
 * from that, and the widget uses the same layout() for its size hint and position, so the two
 * cannot disagree. Blurred shadows are kept per thread and reused. The logo loads its picture once
 * and draws a symbol when there is none.
 */
#include "ui/kit/ExternalMetadataBadge.h"

#include "platform/Resources.h"
#include "ui/kit/Icons.h"
#include "ui/kit/Theme.h"

#include <QHash>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>
#include <QtMath>

namespace {

constexpr qreal rowSpacing = 6;
constexpr qreal padX = 8;
constexpr qreal padY = 4;
constexpr qreal taggedFlagSize = 13;
constexpr qreal rejectedFlagSize = 15; // the white flag behind the black one

const QChar blackStar(0x2605);

// Blurs the alpha of a premultiplied image in place: three box passes approximate a Gaussian
// of the given radius.
void blur(QImage& img, qreal radius)
{
    // The half-width of the averaging window: radius 6 gives r = 3, a window of 7 pixels.
    const int r = qMax(1, qRound(radius / 2));
    const int w = img.width(), h = img.height();
    std::vector<int> line(qMax(w, h));
    auto pass = [&](bool horizontal) {
        const int outer = horizontal ? h : w, inner = horizontal ? w : h;
        for (int o = 0; o < outer; ++o) {
            // Maps a position along the current line to its pixel, so one loop serves rows and
            // columns. The cast relies on a format of 32 bits per pixel.
            auto at = [&](int i) -> QRgb& {
                return reinterpret_cast<QRgb*>(img.scanLine(horizontal ? o : i))[horizontal ? i : o];
            };
            // The alphas are copied first because the loop below overwrites pixels that the window
            // still has to read.
            for (int i = 0; i < inner; ++i)
                line[i] = qAlpha(at(i));
            // Fills the window around pixel 0. Places beyond either end count as the edge pixel,
            // so the divisor stays 2r + 1 throughout.
            int sum = 0;
            for (int i = -r; i <= r; ++i)
                sum += line[qBound(0, i, inner - 1)];
            for (int i = 0; i < inner; ++i) {
                // With r = 1, alphas 0 0 90 0 0 become 0 30 30 30 0 in one pass. The division
                // rounds down.
                const int a = sum / (2 * r + 1);
                const QRgb c = at(i);
                // colour channels scaled with the alpha (the shadow is one premultiplied colour)
                const int a0 = qMax(1, qAlpha(c));
                at(i) = qRgba(qRed(c) * a / a0, qGreen(c) * a / a0, qBlue(c) * a / a0, a);
                // Slides the window by one: the pixel entering on the right is added and the one
                // leaving on the left is taken off, so the cost does not grow with r.
                sum += line[qBound(0, i + r + 1, inner - 1)] - line[qBound(0, i - r, inner - 1)];
            }
        }
    };
    for (int k = 0; k < 3; ++k) {
        pass(true);
        pass(false);
    }
}

// A soft shadow of a shape: black at 0.25, blurred by `radius`, moved 1 px down. The blurred
// image depends only on the shape's form and size, the radius and the scale: it is made once
// (a grid repaint draws one per badge).
void paintShadow(QPainter* p, const QPainterPath& shape, ExternalMetadataBadge::Form form, qreal radius)
{
    const QTransform t = p->deviceTransform();
    // The length of the transformed x unit, which holds under rotation too. It is at least 1, so a
    // painter that scales down still gets a shadow at full size.
    const qreal scale = qMax<qreal>(1.0, std::hypot(t.m11(), t.m12()));
    // The margin gives the blur room to fade. At radius 3 and scale 1, r is 2 and three passes
    // reach 6 pixels, exactly the margin of 6.
    const QRectF bounds = shape.boundingRect().adjusted(-2 * radius, -2 * radius, 2 * radius, 2 * radius);
    // One cache for each thread, so no lock is needed.
    thread_local QHash<QString, QImage> made;
    // The shape's position is left out because the image is made relative to its bounds; badges of
    // equal form and size share one entry wherever they lie.
    const QString key = QStringLiteral("%1 %2 %3 %4 %5")
                            .arg(int(form))
                            .arg(shape.boundingRect().width(), 0, 'g', 6)
                            .arg(shape.boundingRect().height(), 0, 'g', 6)
                            .arg(radius, 0, 'g', 6)
                            .arg(scale, 0, 'g', 6);
    auto found = made.constFind(key);
    if (found == made.cend()) {
        QImage img(qCeil(bounds.width() * scale), qCeil(bounds.height() * scale), QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::transparent);
        {
            // This scope ends the painter before blur() writes to the pixels directly.
            QPainter ip(&img);
            ip.setRenderHint(QPainter::Antialiasing);
            ip.scale(scale, scale);
            ip.translate(-bounds.topLeft());
            ip.fillPath(shape, QColor::fromRgbF(0, 0, 0, 0.25f));
        }
        blur(img, radius * scale);
        // Set only after painting: a painter opened on an image that already had the ratio would
        // apply the scale twice. From here on the image draws at its logical size.
        img.setDevicePixelRatio(scale);
        // Bounds the memory by emptying the whole cache at 64 entries. This comes before the
        // insert, so the iterator taken from it stays valid for the draw below.
        if (made.size() >= 64)
            made.clear();
        found = made.insert(key, img);
    }
    p->drawImage(bounds.topLeft() + QPointF(0, 1), *found);
}

QPainterPath capsule(const QRectF& r)
{
    QPainterPath path;
    path.addRoundedRect(r, r.height() / 2, r.height() / 2);
    return path;
}

} // namespace

ExternalMetadataBadge::Layout ExternalMetadataBadge::layout(const Marks& marks)
{
    Layout l;
    // A flag or a rating needs the pill; a colour label alone gives a dot. The rating counts by
    // being present, so a rating of 0 would still show as text.
    if (marks.isTagged || marks.isRejected || marks.rating) {
        l.form = Form::pill;
    } else if (marks.colorLabel) {
        l.form = Form::dot;
        l.fill = Theme::Colors::label(*marks.colorLabel);
        l.size = { dotSide, dotSide };
        l.shadowRadius = 2;
        return l;
    } else {
        return l;
    }

    // Rejected wins when both flags are set.
    l.flag = marks.isRejected ? Flag::rejected : marks.isTagged ? Flag::tagged : Flag::none;
    qreal width = 0, height = 0;
    if (l.flag != Flag::none) {
        const qreal side = l.flag == Flag::rejected ? rejectedFlagSize : taggedFlagSize;
        width += side;
        height = side;
    }
    if (marks.rating) {
        l.ratingText = QString::number(*marks.rating) + blackStar;
        // The text lies on the label's colour when there is one; yellow gets near-black text
        // instead of the usual colour.
        l.ratingColor = marks.colorLabel && *marks.colorLabel == QLatin1String("Yellow")
            ? QColor::fromRgbF(0, 0, 0, 0.8f)
            : Theme::Colors::textOnImage();
        const QFontMetricsF fm(Theme::Typography::badge());
        // The gap is only wanted between a flag and a rating, not before a rating that stands
        // alone.
        if (width > 0)
            width += rowSpacing;
        width += fm.horizontalAdvance(l.ratingText);
        height = qMax(height, fm.height());
    }
    if (marks.colorLabel) {
        l.fill = Theme::Colors::label(*marks.colorLabel);
    } else {
        l.fill = Theme::Colors::pillFillOnImage();
        // Asks paint() to lay a light veil under the fill; a pill filled with a label's colour
        // goes without.
        l.translucentBase = true;
    }
    // Rounded up to whole units so the contents always fit. A tagged flag alone gives 13 + 16 = 29
    // by 13 + 8 = 21.
    l.size = QSizeF(qCeil(width + 2 * padX), qCeil(height + 2 * padY));
    l.shadowRadius = 3;
    return l;
}

void ExternalMetadataBadge::paint(QPainter* p, const QPointF& topLeft, const Marks& marks)
{
    const Layout l = layout(marks);
    if (l.form == Form::none)
        return;
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    const QRectF box(topLeft, l.size);
    const QPainterPath shape = l.form == Form::dot ? [&] {
        QPainterPath circle;
        circle.addEllipse(box);
        return circle;
    }()
                                                   : capsule(box);
    paintShadow(p, shape, l.form, l.shadowRadius);
    if (l.translucentBase) // a thin light veil stands in for the blurred material under the dark fill
        p->fillPath(shape, QColor::fromRgbF(1, 1, 1, 0.08f));
    p->fillPath(shape, l.fill);
    p->strokePath(shape, QPen(Theme::Colors::borderOnImage(), 0.75, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));

    if (l.form == Form::pill) {
        // x walks through the same sizes and gaps that layout() added up. Change one and the other
        // must follow, or the contents no longer fit the pill.
        qreal x = box.left() + padX;
        const qreal cy = box.center().y();
        if (l.flag == Flag::rejected) {
            const QPointF c(x + rejectedFlagSize / 2, cy);
            // The white flag is 2 larger than the black one on the same centre, which leaves a
            // thin white rim that sets it off from a dark fill.
            Icons::paint(p, QStringLiteral("flag.fill"), c, rejectedFlagSize, Qt::white, QFont::Bold);
            Icons::paint(p, QStringLiteral("flag.fill"), c, taggedFlagSize, Qt::black, QFont::Bold);
            Icons::paint(p, QStringLiteral("xmark"), c + QPointF(2, -2), 6, Theme::Colors::systemRed(), QFont::Black);
            x += rejectedFlagSize + rowSpacing;
        } else if (l.flag == Flag::tagged) {
            Icons::paint(p, QStringLiteral("flag.fill"), QPointF(x + taggedFlagSize / 2, cy), taggedFlagSize,
                         Theme::Colors::systemOrange(), QFont::Bold);
            x += taggedFlagSize + rowSpacing;
        }
        if (!l.ratingText.isEmpty()) {
            p->setFont(Theme::Typography::badge());
            p->setPen(l.ratingColor);
            // Runs on into the right padding, so a small difference in measured width does not
            // clip the text.
            const QRectF textBox(x, box.top(), box.right() - x, box.height());
            p->drawText(textBox, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, l.ratingText);
        }
    }
    p->restore();
}

ExternalMetadataBadge::ExternalMetadataBadge(Marks marks, QWidget* parent)
    : QWidget(parent)
    , m_marks(std::move(marks))
{
    // Clicks and hovering go to whatever lies beneath the badge.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void ExternalMetadataBadge::setMarks(const Marks& marks)
{
    if (marks == m_marks)
        return;
    m_marks = marks;
    // The size follows the marks, so the layout has to ask for the hint again; a repaint alone
    // would keep the old size.
    updateGeometry();
    update();
}

QRectF ExternalMetadataBadge::badgeRect() const
{
    const Layout l = layout(m_marks);
    if (l.form == Form::none)
        return {};
    // Centred when the widget is given more room than it asks for.
    QRectF r(QPointF(0, 0), l.size);
    r.moveCenter(QRectF(rect()).center());
    return r;
}

QSize ExternalMetadataBadge::sizeHint() const
{
    const Layout l = layout(m_marks);
    if (l.form == Form::none)
        return { 0, 0 };
    // Leaves room on every side for the shadow. badgeRect() centres the badge, so the extra is
    // shared evenly between opposite sides.
    return { qCeil(l.size.width() + 2 * shadowMargin), qCeil(l.size.height() + 2 * shadowMargin) };
}

void ExternalMetadataBadge::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    // Without marks the rectangle is empty and paint() returns before drawing.
    paint(&p, badgeRect().topLeft(), m_marks);
}

VantelleLogo::VantelleLogo(qreal height, std::optional<qreal> textSize, QWidget* parent)
    : QWidget(parent)
    , m_height(height)
    , m_textSize(textSize)
{
    // The name is painted rather than held in a label, so assistive tools learn it from here.
    setAccessibleName(productName());
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

const QImage& VantelleLogo::image()
{
    // Runs once, at the first call. A failed load is kept as well: the picture stays null and is
    // not tried again, and paintWith() draws the symbol.
    static const QImage picture = [] {
        QImage loaded;
        if (const auto path = Resources::path(QStringLiteral("vantelle"), QStringLiteral("png"))) {
            QImageReader reader(*path);
            loaded = reader.read();
        }
        return loaded;
    }();
    return picture;
}

QFont VantelleLogo::nameFont() const { return Theme::Typography::system(qRound(textSize()), QFont::DemiBold); }

QSize VantelleLogo::sizeHint() const
{
    const QFontMetricsF fm(nameFont());
    // The picture's square, the gap and the name side by side; paintWith() places them with the
    // same sums.
    return { qCeil(m_height + spacing() + fm.horizontalAdvance(productName())), qCeil(qMax(m_height, fm.height())) };
}

void VantelleLogo::paintWith(QPainter* p, const QImage& picture) const
{
    p->setRenderHint(QPainter::Antialiasing);
    p->setRenderHint(QPainter::SmoothPixmapTransform);
    const qreal cy = height() / 2.0;
    const QRectF square(0, cy - m_height / 2, m_height, m_height);
    if (!picture.isNull()) {
        QSizeF fitted = picture.size();
        // Scales to fit the square without distortion: a picture of 200 by 100 in a square of 20
        // becomes 20 by 10, centred with 5 free above and below.
        fitted.scale(square.size(), Qt::KeepAspectRatio);
        QRectF target(QPointF(0, 0), fitted);
        target.moveCenter(square.center());
        p->drawImage(target, picture);
    } else {
        Icons::paint(p, QStringLiteral("camera.aperture"), square.center(), symbolSize(), Theme::Colors::accent(),
                     QFont::DemiBold);
    }
    p->setFont(nameFont());
    p->setPen(Theme::Colors::primaryText());
    const QRectF textBox(m_height + spacing(), 0, width() - m_height - spacing(), height());
    p->drawText(textBox, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, productName());
}

void VantelleLogo::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    paintWith(&p, image());
}
