// The thumbnail reducer: exact sizes, formats kept, flat areas kept exactly, fine detail
// averaged instead of aliased, and results close to a general smooth scale.
#include "platform/ImageScale.h"

#include <QColor>
#include <QImage>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <vector>

namespace {

QImage flat(QSize size, QImage::Format format, QRgb colour)
{
    QImage image(size, format);
    image.fill(QColor::fromRgba(colour));
    return image;
}

} // namespace

TEST(ImageScale, FlatImagesStayExactlyTheirColourAtEverySizeAndFormat)
{
    struct Row {
        QSize from, to;
    };
    const std::vector<Row> rows { { { 1620, 1080 }, { 1300, 867 } }, { { 1300, 867 }, { 400, 267 } },
                                  { { 7, 5 }, { 3, 2 } },            { { 1000, 3 }, { 1, 1 } },
                                  { { 33, 4000 }, { 2, 250 } },      { { 1301, 2 }, { 1300, 2 } } };
    const QImage::Format formats[] = { QImage::Format_RGBX8888, QImage::Format_RGB32, QImage::Format_ARGB32_Premultiplied,
                                       QImage::Format_RGB888, QImage::Format_Grayscale8 };
    for (const QImage::Format format : formats) {
        for (const Row& row : rows) {
            SCOPED_TRACE(testing::Message() << "format " << format << " " << row.from.width() << "x" << row.from.height()
                                            << " to " << row.to.width() << "x" << row.to.height());
            const QRgb colour = format == QImage::Format_Grayscale8 ? qRgb(77, 77, 77) : qRgb(201, 17, 99);
            const QImage in = flat(row.from, format, colour);
            ASSERT_EQ(in.pixel(0, 0), colour);
            const QImage out = ImageScale::reduced(in, row.to);
            ASSERT_EQ(out.size(), row.to);
            EXPECT_EQ(out.format(), format);
            for (int y = 0; y < out.height(); ++y)
                for (int x = 0; x < out.width(); ++x)
                    ASSERT_EQ(out.pixel(x, y), colour) << x << "," << y;
        }
    }
}

TEST(ImageScale, SameSizeIsTheImageItselfAndLargerSizesAreClamped)
{
    const QImage image = flat({ 40, 30 }, QImage::Format_RGBX8888, qRgb(1, 2, 3));
    EXPECT_EQ(ImageScale::reduced(image, { 40, 30 }).constBits(), image.constBits());
    EXPECT_EQ(ImageScale::reduced(image, { 80, 20 }).size(), QSize(40, 20));
    EXPECT_TRUE(ImageScale::reduced(QImage(), { 10, 10 }).isNull());
    EXPECT_TRUE(ImageScale::reduced(image, { 0, 10 }).isNull());
    // A layout the reducer does not take still comes back at the size asked for.
    EXPECT_EQ(ImageScale::reduced(flat({ 40, 30 }, QImage::Format_ARGB32, qRgba(1, 2, 3, 4)), { 20, 15 }).size(),
              QSize(20, 15));
}

TEST(ImageScale, FineDetailIsAveragedNotAliased)
{
    // One-pixel stripes reduced by 2 and by 3.4: every output pixel is mid grey, where picking
    // or bilinear sampling would keep stripes.
    for (const QSize to : { QSize(500, 300), QSize(294, 176) }) {
        QImage stripes(1000, 600, QImage::Format_RGBX8888);
        for (int y = 0; y < stripes.height(); ++y)
            for (int x = 0; x < stripes.width(); ++x)
                stripes.setPixel(x, y, (x + y) % 2 ? qRgb(255, 255, 255) : qRgb(0, 0, 0));
        const QImage out = ImageScale::reduced(stripes, to);
        for (int y = 0; y < out.height(); ++y)
            for (int x = 0; x < out.width(); ++x)
                ASSERT_NEAR(qRed(out.pixel(x, y)), 128, 12) << to.width() << ": " << x << "," << y;
    }
}

TEST(ImageScale, SmoothContentMatchesAGeneralSmoothScale)
{
    QImage gradient(1620, 1080, QImage::Format_RGBX8888);
    for (int y = 0; y < gradient.height(); ++y)
        for (int x = 0; x < gradient.width(); ++x)
            gradient.setPixel(x, y, qRgb(x * 255 / 1619, y * 255 / 1079, (x + y) % 256 < 128 ? 40 : 200));
    for (const QSize to : { QSize(1300, 867), QSize(400, 267) }) {
        const QImage ours = ImageScale::reduced(gradient, to);
        const QImage qt = gradient.scaled(to, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        double total = 0;
        for (int y = 0; y < to.height(); ++y)
            for (int x = 0; x < to.width(); ++x) {
                const QRgb a = ours.pixel(x, y), b = qt.pixel(x, y);
                total += std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b));
            }
        EXPECT_LT(total / (3.0 * to.width() * to.height()), 3.0) << to.width();
    }
}

// Every pixel layout takes its own code path (wide registers for four bytes a pixel, plain
// loops for three and one); all compute the same fixed-point sums, so the same picture gives
// the same bytes in every layout, at slight reductions (two taps) as at large ones, with
// widths that leave odd pixels at the row ends.
TEST(ImageScale, EveryPixelLayoutGivesTheSameBytes)
{
    QImage noise(1621, 1083, QImage::Format_RGBX8888);
    quint32 seed = 12345;
    for (int y = 0; y < noise.height(); ++y) {
        uchar* p = noise.scanLine(y);
        for (int x = 0; x < noise.width() * 4; ++x) {
            seed = seed * 1664525u + 1013904223u;
            p[x] = (x % 4 == 3) ? 255 : uchar(seed >> 24);
        }
    }
    const QImage rgb = noise.convertToFormat(QImage::Format_RGB888);
    // One byte per pixel: the red channel alone, which the plain path filters with the same weights.
    QImage grey(noise.size(), QImage::Format_Grayscale8);
    for (int y = 0; y < noise.height(); ++y)
        for (int x = 0; x < noise.width(); ++x)
            grey.scanLine(y)[x] = noise.constScanLine(y)[x * 4];
    for (const QSize to : { QSize(1301, 869), QSize(1299, 1083), QSize(1621, 901), QSize(1083, 722), QSize(401, 268) }) {
        SCOPED_TRACE(testing::Message() << to.width() << "x" << to.height());
        const QImage wide = ImageScale::reduced(noise, to).convertToFormat(QImage::Format_RGB888);
        const QImage plain = ImageScale::reduced(rgb, to);
        ASSERT_EQ(wide.size(), to);
        ASSERT_EQ(plain.size(), to);
        int differing = 0;
        for (int y = 0; y < to.height(); ++y)
            differing += std::memcmp(wide.constScanLine(y), plain.constScanLine(y), size_t(to.width()) * 3) != 0;
        EXPECT_EQ(differing, 0) << "rows that differ";
        const QImage narrow = ImageScale::reduced(grey, to);
        ASSERT_EQ(narrow.size(), to);
        int differingGrey = 0;
        for (int y = 0; y < to.height(); ++y)
            for (int x = 0; x < to.width(); ++x)
                differingGrey += narrow.constScanLine(y)[x] != plain.constScanLine(y)[x * 3];
        EXPECT_EQ(differingGrey, 0) << "grey pixels that differ";
    }
}
