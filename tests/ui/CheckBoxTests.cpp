// The kit's check box: seen against the surface of either scheme, ticked in the accent colour,
// dimmed when disabled.
#include "ui/kit/CheckBox.h"
#include "ui/kit/Theme.h"

#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

namespace {

// A colour with alpha laid over an opaque one.
QColor over(const QColor& top, const QColor& bottom)
{
    // Blends each channel by the top colour's alpha and returns an opaque colour: white at alpha
    // 0.25 over black gives 0.25 in every channel.
    const double a = top.alphaF();
    return QColor::fromRgbF(float(top.redF() * a + bottom.redF() * (1 - a)), float(top.greenF() * a + bottom.greenF() * (1 - a)),
                            float(top.blueF() * a + bottom.blueF() * (1 - a)));
}

} // namespace

TEST(CheckBox, TheBoxStandsOutFromItsSurfaceInEitherScheme)
{
    // The accent is passed to both the palette and the look, so neither scheme has to be applied
    // to the application.
    const QColor accent(0x0a, 0x84, 0xff);
    for (const auto scheme : { Theme::Scheme::light, Theme::Scheme::dark }) {
        const QColor surface = Theme::palette(scheme, accent).color(QPalette::Window);
        const char* name = scheme == Theme::Scheme::dark ? "dark" : "light";
        const CheckBox::Look off = CheckBox::look(scheme, false, accent);
        // The layers are combined from the bottom up: the fill over the surface, then the outline
        // over that result. Comparing the raw outline colour would ignore its alpha.
        const QColor outline = over(off.outline, over(off.fill, surface));
        EXPECT_GT(std::abs(outline.lightnessF() - surface.lightnessF()), 0.2) << name << ": the outline is lost";
        EXPECT_EQ(off.tick.alpha(), 0) << name;
        const CheckBox::Look on = CheckBox::look(scheme, true, accent);
        EXPECT_EQ(on.fill, accent) << name;
        EXPECT_EQ(on.tick, QColor(Qt::white)) << name;
    }
}

TEST(CheckBox, DisabledIsDrawnDimmed)
{
    Theme::apply(Theme::Scheme::light);
    auto paint = [](bool enabled) {
        QImage image(20, 20, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::white);
        QPainter painter(&image);
        CheckBox::paintBox(painter, QRectF(3, 3, 14, 14), true, enabled);
        return image;
    };
    // The box spans 3 to 17, so (14, 14) is inside it near the lower right corner, where the fill
    // is expected and not the white tick.
    const QColor enabled = paint(true).pixelColor(14, 14);
    const QColor disabled = paint(false).pixelColor(14, 14);
    const QColor accent = Theme::Colors::accent();
    EXPECT_LT(std::abs(enabled.red() - accent.red()) + std::abs(enabled.blue() - accent.blue()), 30);
    // On the white image a dimmed box lets more white through, so its fill must come out lighter.
    EXPECT_GT(disabled.lightnessF(), enabled.lightnessF() + 0.15);
}
