/*
 * Checks the external-metadata badge and the Vantelle logo, partly through computed values and
 * partly by counting pixels in an image. Badge::layout turns a set of marks into a form, flag,
 * rating text, size and colours, and Badge::paint draws the same marks, so the shape rules can be
 * tested without drawing. The tests that look for theme colours in a drawing apply the light
 * scheme first and only then read the colours, because Theme::apply changes state shared by the
 * whole process.
 */
#include "ui/kit/ExternalMetadataBadge.h"
#include "ui/kit/Theme.h"

#include <QPainter>
#include <gtest/gtest.h>

namespace {

using Badge = ExternalMetadataBadge;
using Marks = Badge::Marks;
using Form = Badge::Form;
using Flag = Badge::Flag;

// Counts pixels close to a colour in the badge drawn over mid grey.
int countNear(const Marks& marks, const QColor& colour, int tolerance = 40)
{
    // The image is the badge's size rounded up plus 20, and painting starts at (10, 10), so at
    // least 10 px of grey surround the shape. An 18 by 18 dot gives a 38 by 38 image.
    const Badge::Layout l = Badge::layout(marks);
    QImage img(qCeil(l.size.width()) + 20, qCeil(l.size.height()) + 20, QImage::Format_ARGB32_Premultiplied);
    img.fill(QColor(128, 128, 128));
    {
        // The painter ends with this block, so drawing is finished before the pixels are read.
        QPainter p(&img);
        Badge::paint(&p, QPointF(10, 10), marks);
    }
    int n = 0;
    for (int y = 0; y < img.height(); ++y) {
        for (int x = 0; x < img.width(); ++x) {
            const QColor c = img.pixelColor(x, y);
            // The three channel differences are summed and the bound is strict: at tolerance 40,
            // differences of 20, 10 and 9 count, while 20, 10 and 10 do not.
            n += std::abs(c.red() - colour.red()) + std::abs(c.green() - colour.green())
                    + std::abs(c.blue() - colour.blue())
                < tolerance;
        }
    }
    return n;
}

TEST(ExternalMetadataBadge, TheMarksChooseTheForm)
{
    const QString star(QChar(0x2605));
    struct Case {
        const char* what;
        Marks marks;
        Form form;
        Flag flag;
        QString rating;
    };
    // A label makes a dot only when no flag or rating is set, even if its name is unknown.
    // Rejected wins over tagged, and a rating of 0 still shows, unlike no rating.
    const Case cases[] = {
        { "no marks", {}, Form::none, Flag::none, {} },
        { "label alone", { .colorLabel = "Blue" }, Form::dot, Flag::none, {} },
        { "unknown label alone", { .colorLabel = "Orange" }, Form::dot, Flag::none, {} },
        { "tag and label", { .isTagged = true, .colorLabel = "Red" }, Form::pill, Flag::tagged, {} },
        { "rating alone", { .rating = 4, .colorLabel = std::nullopt }, Form::pill, Flag::none, "4" + star },
        { "rating 0", { .rating = 0, .colorLabel = std::nullopt }, Form::pill, Flag::none, "0" + star },
        { "tagged and rejected", { .isTagged = true, .isRejected = true }, Form::pill, Flag::rejected, {} },
        { "rejected with rating", { .rating = 2, .colorLabel = std::nullopt, .isRejected = true }, Form::pill, Flag::rejected, "2" + star },
    };
    for (const Case& c : cases) {
        const Badge::Layout l = Badge::layout(c.marks);
        EXPECT_EQ(l.form, c.form) << c.what;
        EXPECT_EQ(l.flag, c.flag) << c.what;
        EXPECT_EQ(l.ratingText, c.rating) << c.what;
    }

    // Nothing takes no space; a dot is 18 px; a pill is padded 8 and 4 around its row.
    EXPECT_EQ(Badge(Marks {}).sizeHint(), QSize(0, 0));
    EXPECT_EQ(Badge::layout({ .colorLabel = "Green" }).size, QSizeF(18, 18));
    const Badge::Layout rated = Badge::layout({ .rating = 3 });
    const QFontMetricsF fm(Theme::Typography::badge());
    // The 16 is 8 px of padding on the left and on the right; the 8 in the height is 4 above and 4
    // below.
    EXPECT_NEAR(rated.size.width(), fm.horizontalAdvance(rated.ratingText) + 16, 1.0);
    EXPECT_NEAR(rated.size.height(), fm.height() + 8, 1.0);
    // A flag beside the same rating must widen the pill by more than 18 px (13 + 6 - 1).
    EXPECT_GT(Badge::layout({ .isTagged = true, .rating = 3 }).size.width(), rated.size.width() + 13 + 6 - 1);
}

TEST(ExternalMetadataBadge, FillAndRatingColourFollowTheLabel)
{
    const Badge::Layout plain = Badge::layout({ .rating = 3 });
    EXPECT_TRUE(plain.translucentBase);
    EXPECT_EQ(plain.fill, Theme::Colors::pillFillOnImage());
    EXPECT_EQ(plain.ratingColor, Theme::Colors::textOnImage());

    const Badge::Layout yellow = Badge::layout({ .rating = 3, .colorLabel = "Yellow" });
    EXPECT_FALSE(yellow.translucentBase);
    EXPECT_EQ(yellow.fill, Theme::Colors::label("Yellow"));
    EXPECT_EQ(yellow.ratingColor, QColor::fromRgbF(0, 0, 0, 0.8f));
    // The dark rating text depends on the exact spelling "Yellow"; other cases of the word keep
    // the usual text colour.
    for (const char* other : { "yellow", "YELLOW", "Red" })
        EXPECT_EQ(Badge::layout({ .rating = 3, .colorLabel = QString(other) }).ratingColor,
                  Theme::Colors::textOnImage())
            << other;
}

TEST(ExternalMetadataBadge, ATaggedImageShowsAnOrangeFlagAndARejectedOneNever)
{
    Theme::apply(Theme::Scheme::light);
    const QColor orange = Theme::Colors::systemOrange();
    const QColor red = Theme::Colors::systemRed();
    // These are lower bounds because antialiased edge pixels blend with what is under them and may
    // miss the tolerance. The rejected case must find no orange at all.
    EXPECT_GT(countNear({ .isTagged = true }, orange), 15);
    EXPECT_GT(countNear({ .isTagged = true, .colorLabel = "Blue" }, orange), 15);
    EXPECT_EQ(countNear({ .isTagged = true, .isRejected = true }, orange), 0);
    EXPECT_GT(countNear({ .isTagged = true, .isRejected = true }, red), 3);
    // Black gets a wider tolerance of 60, still far from the grey background, which differs from
    // black by 3 * 128 = 384.
    EXPECT_GT(countNear({ .isRejected = true }, QColor(Qt::black), 60), 15);
    // A label alone is a dot of its colour.
    EXPECT_GT(countNear({ .colorLabel = "Purple" }, Theme::Colors::label("Purple")), 150);
}

TEST(ExternalMetadataBadge, TheWidgetLeavesRoomForTheShadowAndCentresTheShape)
{
    Badge badge({ .colorLabel = "Red" });
    // The widget asks for 5 px more than the dot on each side, which is the room for the shadow.
    EXPECT_EQ(badge.sizeHint(), QSize(18 + 10, 18 + 10));
    badge.resize(60, 40);
    // Centred in 60 by 40: (60 - 18) / 2 = 21 and (40 - 18) / 2 = 11.
    EXPECT_EQ(badge.badgeRect(), QRectF(21, 11, 18, 18));
    badge.setMarks({});
    EXPECT_TRUE(badge.badgeRect().isNull());
    EXPECT_TRUE(badge.testAttribute(Qt::WA_TransparentForMouseEvents));
}

TEST(VantelleLogo, SizesDeriveFromTheHeight)
{
    VantelleLogo given(26, 17);
    EXPECT_DOUBLE_EQ(given.spacing(), 26 * 0.32);
    EXPECT_DOUBLE_EQ(given.textSize(), 17);
    EXPECT_EQ(given.nameFont().pixelSize(), 17);
    EXPECT_EQ(given.nameFont().weight(), QFont::DemiBold);
    VantelleLogo derived(26);
    // Without a given text size it follows the height: 23.92 is 0.92 of 26, and the symbol's 22.1
    // is 0.85 of it.
    EXPECT_DOUBLE_EQ(derived.textSize(), 23.92);
    EXPECT_NEAR(derived.symbolSize(), 22.1, 1e-9);
    EXPECT_EQ(derived.accessibleName(), "Vantelle");
    EXPECT_GE(derived.sizeHint().height(), 26);
}

TEST(VantelleLogo, ShowsThePictureOrTheApertureSymbolInTheAccentColour)
{
    EXPECT_FALSE(VantelleLogo::image().isNull()) << "the resource vantelle.png is found and loads";
    Theme::apply(Theme::Scheme::light);
    VantelleLogo logo(26, 17);
    logo.resize(logo.sizeHint());
    // Counts accent pixels in the leftmost 26 columns only, a strip as wide as the logo is high,
    // so whatever is drawn further right has no effect.
    auto accentPixels = [&](const QImage& picture) {
        QImage img(logo.size(), QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::white);
        QPainter p(&img);
        logo.paintWith(&p, picture);
        // The painter is still in scope here, so it is ended by hand before the pixels are read.
        p.end();
        const QColor accent = Theme::Colors::accent();
        int n = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < 26; ++x) {
                const QColor c = img.pixelColor(x, y);
                n += std::abs(c.red() - accent.red()) + std::abs(c.green() - accent.green())
                        + std::abs(c.blue() - accent.blue())
                    < 30;
            }
        return n;
    };
    QImage green(40, 20, QImage::Format_RGB32); // a wide picture is fitted, keeping its shape
    green.fill(Qt::green);
    // A null picture makes the logo fall back to the symbol in the accent colour; a real picture
    // takes its place, leaving no accent pixels.
    EXPECT_GT(accentPixels(QImage()), 40);
    EXPECT_EQ(accentPixels(green), 0);
}

} // namespace
