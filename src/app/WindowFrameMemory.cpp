/*
 * Turns the connected screens into a text key, keeps one frame per key as JSON text in a
 * dictionary, and decides where a frame read back may be placed. Saving encodes the frame and
 * rewrites the dictionary; reading decodes it and gives nothing when a piece is absent or of the
 * wrong type. Placement works on plain rectangles and screen lists: usableFrame() comes first, as
 * it turns the stored doubles into whole numbers, then isReachable(), with centredOnPrimary() as
 * the fallback.
 */
#include "app/WindowFrameMemory.h"

#include "platform/UserDefaults.h"

#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScreen>
#include <QVariantMap>
#include <QWidget>
#include <algorithm>
#include <cmath>

namespace {

class SystemScreens final : public ScreenSource {
public:
    QList<ScreenInfo> screens() const override
    {
        QList<ScreenInfo> list;
        const QScreen* primary = QGuiApplication::primaryScreen();
        for (const QScreen* screen : QGuiApplication::screens())
            list.push_back({ screen->geometry(), screen->availableGeometry(), screen == primary });
        return list;
    }
};

// The 1e15 limit keeps the cast within qint64 and exact: 120.0 becomes "120" and 0.5 stays "0.5".
// A value that is not finite comes out as text that is not valid JSON, so decode() later refuses
// the whole frame.
QString number(double value)
{
    // Plain decimal: integers without a fraction, others with as many digits as they need.
    if (std::isfinite(value) && value == std::trunc(value) && std::abs(value) < 1e15)
        return QString::number(qint64(value));
    return QString::number(value, 'g', 17);
}

} // namespace

std::shared_ptr<ScreenSource> ScreenSource::system()
{
    static const std::shared_ptr<ScreenSource> source = std::make_shared<SystemScreens>();
    return source;
}

DisplayFingerprint DisplayFingerprint::of(const QList<ScreenInfo>& screens)
{
    DisplayFingerprint fingerprint;
    // Only the whole area of a screen counts. A taskbar that changes the available area, or
    // another choice of primary screen, leaves the fingerprint as it was.
    for (const ScreenInfo& s : screens)
        fingerprint.screens.push_back({ s.frame.width(), s.frame.height(), s.frame.x(), s.frame.y() });
    // Sorting makes the key independent of the platform's order: screens at x 0 and x 1920 give
    // the same key whichever is listed first. Screens sharing an origin keep the order they came
    // in.
    std::stable_sort(fingerprint.screens.begin(), fingerprint.screens.end(), [](const Screen& a, const Screen& b) {
        return a.originX != b.originX ? a.originX < b.originX : a.originY < b.originY;
    });
    return fingerprint;
}

DisplayFingerprint DisplayFingerprint::current(const ScreenSource& source)
{
    return of(source.screens());
}

// Lookups compare this text as a whole, so a change in spacing or member order would orphan the
// stored frames. One 1920 by 1080 screen at the origin gives
// {"screens":[{"width":1920,"height":1080,"originX":0,"originY":0}]}.
QString DisplayFingerprint::stringKey() const
{
    // Written by hand: members in this order, which a JSON object type would sort.
    QStringList items;
    for (const Screen& s : screens)
        items << QStringLiteral("{\"width\":%1,\"height\":%2,\"originX\":%3,\"originY\":%4}")
                     .arg(s.width).arg(s.height).arg(s.originX).arg(s.originY);
    return QStringLiteral("{\"screens\":[") + items.join(QLatin1Char(',')) + QStringLiteral("]}");
}

namespace CodableRect {

QString encode(const QRectF& frame)
{
    return QStringLiteral("{\"x\":%1,\"y\":%2,\"width\":%3,\"height\":%4}")
        .arg(number(frame.x()), number(frame.y()), number(frame.width()), number(frame.height()));
}

std::optional<QRectF> decode(const QString& text)
{
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8());
    if (!doc.isObject())
        return std::nullopt;
    const QJsonObject object = doc.object();
    double values[4];
    const char* names[4] = { "x", "y", "width", "height" };
    for (int i = 0; i < 4; ++i) {
        const QJsonValue value = object.value(QLatin1String(names[i]));
        // A missing member reads as undefined, so this one test covers both absence and a wrong
        // type.
        if (!value.isDouble())
            return std::nullopt;
        values[i] = value.toDouble();
    }
    return QRectF(values[0], values[1], values[2], values[3]);
}

} // namespace CodableRect

WindowFrameStore::WindowFrameStore(UserDefaults& defaults)
    : m_defaults(defaults)
{
}

void WindowFrameStore::save(const QRectF& frame, const DisplayFingerprint& fingerprint)
{
    const QVariant stored = m_defaults.object(QString::fromLatin1(key));
    // The dictionary is written back whole, so the other arrangements are carried over; a stored
    // value of another type is replaced by a new dictionary.
    QVariantMap frames = stored.typeId() == QMetaType::QVariantMap ? stored.toMap() : QVariantMap();
    frames.insert(fingerprint.stringKey(), CodableRect::encode(frame));
    m_defaults.set(QString::fromLatin1(key), frames);
}

std::optional<QRectF> WindowFrameStore::frame(const DisplayFingerprint& fingerprint) const
{
    const QVariant stored = m_defaults.object(QString::fromLatin1(key));
    if (stored.typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    const QVariant entry = stored.toMap().value(fingerprint.stringKey());
    // An unknown arrangement yields an invalid variant, which also fails this test.
    if (entry.typeId() != QMetaType::QString)
        return std::nullopt;
    return CodableRect::decode(entry.toString());
}

namespace WindowPlacement {

std::optional<QRect> usableFrame(const QRectF& stored, const QSize& minimum)
{
    const double values[] = { stored.x(), stored.y(), stored.width(), stored.height() };
    // Must come before the size tests, because comparisons with NaN are false and would let it
    // through.
    if (!std::all_of(std::begin(values), std::end(values), [](double v) { return std::isfinite(v); }))
        return std::nullopt;
    if (stored.width() <= 0 || stored.height() <= 0 || stored.width() < minimum.width() || stored.height() < minimum.height())
        return std::nullopt;
    // Held before rounding: a coordinate beyond int's range has no whole-number form.
    const auto held = [](double v) { return qRound(std::clamp(v, -double(QWIDGETSIZE_MAX), double(QWIDGETSIZE_MAX))); };
    // The lower bound of 1 matters when the minimum is zero: a width of 0.3 rounds to 0 and is
    // raised to 1.
    return QRect(held(stored.x()), held(stored.y()), std::max(1, held(stored.width())), std::max(1, held(stored.height())));
}

bool isReachable(const QRect& frame, const QList<ScreenInfo>& screens)
{
    if (frame.width() <= 0 || frame.height() <= 0)
        return false;
    const QRect titleBar(frame.x(), frame.y() - kTitleBarHeight, frame.width(), kTitleBarHeight);
    // A window narrower than 60 pixels must show its full width instead.
    const int needWidth = std::min(kReachableWidth, frame.width());
    for (const ScreenInfo& screen : screens) {
        // The strip above the content, or the content's own top when the decorations lie inside.
        for (const QRect& strip : { titleBar, QRect(frame.x(), frame.y(), frame.width(), kTitleBarHeight) }) {
            // Each screen is judged alone, and parts on two screens are not added up. With a
            // visible area 1920 wide from x 0, a wide frame at x 1860 shows 60 pixels and passes,
            // while one at x 1870 shows 50 and fails.
            const QRect overlap = strip & screen.visibleFrame;
            if (overlap.width() >= needWidth && overlap.height() >= kReachableHeight)
                return true;
        }
    }
    return false;
}

QRect centredOnPrimary(const QSize& size, const QList<ScreenInfo>& screens)
{
    if (screens.isEmpty())
        return QRect(QPoint(0, 0), size);
    const auto primary = std::find_if(screens.cbegin(), screens.cend(), [](const ScreenInfo& s) { return s.isPrimary; });
    const QRect area = (primary != screens.cend() ? *primary : screens.front()).visibleFrame;
    // Room for the title bar above the content.
    const QSize fitted(std::min(size.width(), area.width()), std::min(size.height(), area.height() - kTitleBarHeight));
    // A visible area no taller than the title bar would give a height of zero or less, so at least
    // 1 by 1 is kept.
    QRect frame(QPoint(0, 0), fitted.expandedTo(QSize(1, 1)));
    // Moving down by half the title bar centres bar and content together. For 1280 by 820 on a
    // 1920 by 1080 area at the origin, the content starts at x 320, y 145, with 115 pixels free
    // above the bar and below the content.
    frame.moveCenter(area.center() + QPoint(0, kTitleBarHeight / 2));
    return frame;
}

} // namespace WindowPlacement
