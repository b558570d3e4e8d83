/*
 * Builds the application's light and dark palettes and answers colour and font requests from
 * whatever is in effect. apply installs the style and palette; the scheme is stored nowhere but is
 * read back from the lightness of the palette's window colour. The desktop's own palette and
 * accent are captured once, so they outlast the switch to our palette. Colours that depend on the
 * scheme are worked out at each call, so a caller that keeps one must ask again after a change.
 */
#include "ui/kit/Theme.h"

#include <QApplication>
#include <QFontDatabase>
#include <QStyle>
#include <QStyleFactory>
#include <array>
#include <optional>

namespace Theme {

namespace {

// What the platform gave the application before any palette of ours was applied.
struct DesktopLook {
    QPalette palette;
    QColor accent;
};

// The first call takes the snapshot and later calls return the same one. It has to come before any
// palette of ours is set, or desktopScheme() and the accent would describe our palette instead of
// the desktop's.
const DesktopLook& desktopLook()
{
    static const DesktopLook look = [] {
        DesktopLook d;
        d.palette = QGuiApplication::palette();
        d.accent = d.palette.color(QPalette::Active, QPalette::Highlight);
        if (!d.accent.isValid())
            d.accent = QColor(0x0a, 0x84, 0xff);
        return d;
    }();
    return look;
}

// The palettes below must fall on their own side of this limit, because scheme() recognises them
// by it: window 0x32 has a lightness of about 0.2, and 0xec about 0.93.
bool isDark(const QColor& window) { return window.lightnessF() < 0.5; }

// Replaces the colour's alpha rather than multiplying it.
QColor withAlpha(QColor c, double alpha)
{
    c.setAlphaF(float(alpha));
    return c;
}

// Starts from the platform's font and changes size and weight, so the family stays the user's.
// Needs the application object, whose font it reads.
QFont semibold(int pixelSize, bool monospaced)
{
    QFont font = monospaced ? QFontDatabase::systemFont(QFontDatabase::FixedFont) : QApplication::font();
    if (monospaced) {
        // Ask for a fixed-pitch face by family and hint; what fontconfig resolves it to is the machine's.
        if (!font.families().contains(QStringLiteral("monospace")))
            font.setFamilies(font.families() << QStringLiteral("monospace"));
        font.setStyleHint(QFont::Monospace);
        font.setFixedPitch(true);
    }
    font.setPixelSize(pixelSize);
    font.setWeight(QFont::DemiBold);
    return font;
}

} // namespace

// Follows any palette set on the application, not only one set by apply.
Scheme scheme()
{
    return isDark(QGuiApplication::palette().color(QPalette::Window)) ? Scheme::dark : Scheme::light;
}

Scheme desktopScheme()
{
    return isDark(desktopLook().palette.color(QPalette::Window)) ? Scheme::dark : Scheme::light;
}

QPalette palette(Scheme scheme, const QColor& accent)
{
    struct Roles {
        QColor window, base, alternateBase, text, button, disabledText, link;
    };
    const Roles r = scheme == Scheme::dark
        ? Roles { QColor(0x32, 0x32, 0x32), QColor(0x1e, 0x1e, 0x1e), QColor(0x2a, 0x2a, 0x2a),
                  QColor(0xf2, 0xf2, 0xf2), QColor(0x46, 0x46, 0x46), QColor(0x80, 0x80, 0x80),
                  QColor(0x41, 0x9c, 0xff) }
        : Roles { QColor(0xec, 0xec, 0xec), QColor(0xff, 0xff, 0xff), QColor(0xf5, 0xf5, 0xf5),
                  QColor(0x1d, 0x1d, 0x1f), QColor(0xfb, 0xfb, 0xfb), QColor(0xa0, 0xa0, 0xa0),
                  QColor(0x00, 0x68, 0xda) };

    QPalette p;
    // Qt looks colours up by group, so all three are filled; only the text roles and the highlight
    // differ when disabled.
    for (const auto group : { QPalette::Active, QPalette::Inactive, QPalette::Disabled }) {
        const bool disabled = group == QPalette::Disabled;
        const QColor text = disabled ? r.disabledText : r.text;
        p.setColor(group, QPalette::Window, r.window);
        p.setColor(group, QPalette::WindowText, text);
        p.setColor(group, QPalette::Base, r.base);
        p.setColor(group, QPalette::AlternateBase, r.alternateBase);
        p.setColor(group, QPalette::Text, text);
        p.setColor(group, QPalette::Button, r.button);
        p.setColor(group, QPalette::ButtonText, text);
        p.setColor(group, QPalette::BrightText, Qt::white);
        p.setColor(group, QPalette::ToolTipBase, r.base);
        // Keeps the normal text colour even in the disabled group, unlike the text roles above.
        p.setColor(group, QPalette::ToolTipText, r.text);
        p.setColor(group, QPalette::PlaceholderText, withAlpha(r.text, 0.5));
        p.setColor(group, QPalette::Highlight, disabled ? r.disabledText : accent);
        p.setColor(group, QPalette::HighlightedText, Qt::white);
        p.setColor(group, QPalette::Link, r.link);
        // The four bevel shades derive from the button colour, so a new button colour carries them
        // along. In the dark scheme a grey of 70 gives about 91 for lighter(130) and 44 for
        // darker(160); in the light scheme the lighter ones clip to white.
        p.setColor(group, QPalette::Light, r.button.lighter(130));
        p.setColor(group, QPalette::Midlight, r.button.lighter(115));
        p.setColor(group, QPalette::Mid, r.button.darker(130));
        p.setColor(group, QPalette::Dark, r.button.darker(160));
        p.setColor(group, QPalette::Shadow, Qt::black);
    }
    return p;
}

// Can be called again to switch schemes: the style is then already Fusion and only the palette
// changes. Without a QApplication it does no more than take the desktop snapshot.
void apply(Scheme s)
{
    const QColor accent = desktopLook().accent; // taken before our palette replaces the desktop's
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) {
        // Made only when needed: the application owns the style it is given, not one left unused.
        if (app->style()->name().compare(QLatin1String("Fusion"), Qt::CaseInsensitive) != 0) {
            // create returns null when the style is unavailable; the current style then stays and
            // the palette is still applied.
            if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion")))
                QApplication::setStyle(fusion);
        }
        // Qt announces the new palette to the widgets with change events, which ThemedLabel and
        // TintedLabel answer by recolouring themselves.
        QApplication::setPalette(palette(s, accent));
    }
}

namespace Colors {

QColor accent() { return desktopLook().accent; }
QColor selectionStroke() { return QColor(255, 255, 255); }
QColor borderOnImage() { return QColor::fromRgbF(1, 1, 1, 0.12f); }
QColor pillFillOnImage() { return QColor::fromRgbF(0, 0, 0, 0.45f); }
// The Active group is named so that the answer is the same for inactive windows and disabled
// controls.
QColor surfaceElevated() { return QGuiApplication::palette().color(QPalette::Active, QPalette::Window); }
QColor textOnImage() { return QColor(255, 255, 255); }
QColor warningBg() { return withAlpha(primaryText(), 0.05); }

QColor primaryText() { return QGuiApplication::palette().color(QPalette::Active, QPalette::WindowText); }
// Primary text made translucent, so it blends with whatever lies behind it; the alpha is slightly
// higher in the dark scheme.
QColor secondaryText() { return withAlpha(primaryText(), scheme() == Scheme::dark ? 0.55 : 0.5); }
QColor textBackground() { return QGuiApplication::palette().color(QPalette::Active, QPalette::Base); }
QColor separator() { return withAlpha(primaryText(), scheme() == Scheme::dark ? 0.16 : 0.12); }

QColor label(const QString& name)
{
    struct Entry {
        const char* name;
        double r, g, b;
    };
    static constexpr std::array<Entry, 5> table { {
        { "Red", 0.87, 0.12, 0.12 },
        { "Yellow", 0.93, 0.78, 0.10 },
        { "Green", 0.18, 0.69, 0.27 },
        { "Blue", 0.22, 0.47, 0.83 },
        { "Purple", 0.58, 0.26, 0.80 },
    } };
    // An unmatched name falls through to the grey, so "red" is grey while "Red" is red.
    for (const Entry& e : table) {
        if (name == QLatin1StringView(e.name))
            return QColor::fromRgbF(float(e.r), float(e.g), float(e.b), 1.0f);
    }
    return standardGray();
}

QColor standardGray() { return QColor::fromRgbF(0.5f, 0.5f, 0.5f, 1.0f); }

QColor systemRed() { return scheme() == Scheme::dark ? QColor(255, 69, 58) : QColor(255, 59, 48); }
QColor systemOrange() { return scheme() == Scheme::dark ? QColor(255, 159, 10) : QColor(255, 149, 0); }
QColor systemGreen() { return scheme() == Scheme::dark ? QColor(48, 209, 88) : QColor(52, 199, 89); }

} // namespace Colors

namespace Typography {

// This font and the three below are built on first use and kept until the program ends, so the
// references stay valid. The first call needs the application object, and a later change of the
// application font does not reach them.
const QFont& badge()
{
    static const QFont font = semibold(13, true);
    return font;
}
const QFont& dialogTitle()
{
    static const QFont font = semibold(15, false);
    return font;
}
const QFont& sectionLabel()
{
    static const QFont font = semibold(11, false);
    return font;
}
const QFont& warningEmphasis()
{
    static const QFont font = semibold(13, false);
    return font;
}

// Reads the application font at each call, so unlike the fonts above it picks up a change to it.
QFont system(int pixelSize, QFont::Weight weight)
{
    QFont font = QApplication::font();
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    return font;
}

} // namespace Typography

} // namespace Theme
