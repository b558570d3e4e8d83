// Previews made in the JPEG's own planes against the same preview made through RGB: the same
// size, orientation and pixels within rounding, for every chroma sampling a camera writes,
// every EXIF orientation and the right-angle turns; and the JPEGs the planes cannot carry.
#include "platform/ImageDecode.h"
#include "platform/PlanarPreview.h"

#include <QImage>
#include <QTransform>
#include <cmath>
#include <gtest/gtest.h>
#include <turbojpeg.h>
#include <vector>

namespace {

// Smooth gradients under four coloured quarters: a wrong turn or mirror, or chroma out of
// place, changes many pixels by far more than rounding and compression do.
QImage scene(QSize size)
{
    QImage image(size, QImage::Format_RGBX8888);
    for (int y = 0; y < size.height(); ++y) {
        uchar* p = image.scanLine(y);
        for (int x = 0; x < size.width(); ++x) {
            const bool right = x * 2 >= size.width(), low = y * 2 >= size.height();
            const int g = 40 + 150 * x / size.width();
            p[4 * x + 0] = uchar(right ? 220 : g);
            p[4 * x + 1] = uchar(low ? 200 : 60 + 120 * y / size.height());
            p[4 * x + 2] = uchar(right && low ? 30 : 180 - g / 2);
            p[4 * x + 3] = 255;
        }
    }
    return image;
}

QByteArray encode(const QImage& image, int sampling, int colourspaceFlags = 0)
{
    tjhandle tj = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    QByteArray bytes;
    if (tjCompress2(tj, image.constBits(), image.width(), int(image.bytesPerLine()), image.height(), TJPF_RGBX, &out,
                    &size, sampling, 95, colourspaceFlags)
        == 0)
        bytes = QByteArray(reinterpret_cast<const char*>(out), qsizetype(size));
    tjFree(out);
    tjDestroy(tj);
    return bytes;
}

// The mean difference of the colour channels of two images of one size, and the share of
// channel values that differ by more than 32 (edges between saturated colours, where 4:2:0
// chroma differs most).
std::pair<double, double> difference(const QImage& a, const QImage& b)
{
    const QImage x = a.convertToFormat(QImage::Format_RGBX8888), y = b.convertToFormat(QImage::Format_RGBX8888);
    double sum = 0, far = 0;
    for (int row = 0; row < x.height(); ++row)
        for (int i = 0; i < x.width() * 4; ++i) {
            if (i % 4 == 3)
                continue;
            const int d = std::abs(int(x.constScanLine(row)[i]) - int(y.constScanLine(row)[i]));
            sum += d;
            far += d > 32;
        }
    const double n = double(x.width()) * x.height() * 3;
    return { sum / n, far / n };
}

} // namespace

TEST(PlanarPreview, GivesThePreviewOfTheRgbPathForEverySamplingOrientationAndTurn)
{
    struct Source {
        QSize size;
        int sampling;
    };
    // Reduced after a full decode, after half- and quarter-scale decodes, and not reduced at all.
    const std::vector<Source> sources { { { 2001, 1333 }, TJSAMP_422 }, { { 1999, 1501 }, TJSAMP_420 },
                                        { { 2003, 1335 }, TJSAMP_440 }, { { 3001, 2001 }, TJSAMP_444 },
                                        { { 2601, 1735 }, TJSAMP_440 }, { { 5207, 3471 }, TJSAMP_422 },
                                        // Scaled 4:2:0 decodes give chroma planes of the luma's size.
                                        { { 2801, 1867 }, TJSAMP_420 }, { { 5203, 3903 }, TJSAMP_420 },
                                        { { 643, 427 }, TJSAMP_422 } };
    for (const Source& source : sources) {
        const QByteArray jpeg = encode(scene(source.size), source.sampling);
        ASSERT_FALSE(jpeg.isEmpty());
        const QImage decoded = ImageDecode::decodeJpeg(jpeg, 1300);
        EXPECT_EQ(PlanarPreview::fittedSize(jpeg, 1300), decoded.size());
        // Every orientation and turn on the first source; the others, one of each kind.
        const bool every = &source == &sources.front();
        for (int orientation = 1; orientation <= 8; ++orientation)
            for (const int turn : { 0, 90, 180, -90 }) {
                if (!every && !((orientation == 1 && turn == 0) || (orientation == 6 && turn == -90)))
                    continue;
                SCOPED_TRACE(testing::Message() << source.size.width() << "x" << source.size.height() << " sampling "
                                                << source.sampling << " orientation " << orientation << " turn " << turn);
                const QImage expected =
                    ImageDecode::applyOrientation(decoded, orientation).transformed(QTransform().rotate(turn));
                const auto made = PlanarPreview::make(jpeg, 1300, orientation, turn, 0.7, 400);
                ASSERT_TRUE(made);
                EXPECT_EQ(made->size, expected.size());
                const QImage stored = QImage::fromData(made->jpeg, "JPEG");
                ASSERT_EQ(stored.size(), expected.size());
                const auto [mean, far] = difference(stored, expected);
                EXPECT_LT(mean, 2.5);
                EXPECT_LT(far, 0.002);
                const QImage small = ImageDecode::scaledToFit(expected, 400);
                ASSERT_EQ(made->image.size(), small.size());
                EXPECT_EQ(made->image.format(), QImage::Format_RGBX8888);
                EXPECT_LT(difference(made->image, small).first, 2.5);
            }
    }
}

TEST(PlanarPreview, CallerImageAsLargeAsThePreviewWhenAskedNoSmaller)
{
    const QByteArray jpeg = encode(scene({ 1620, 1080 }), TJSAMP_422);
    for (const int imageMax : { 0, 1300, 2000 }) {
        const auto made = PlanarPreview::make(jpeg, 1300, 1, 0, 0.7, imageMax);
        ASSERT_TRUE(made);
        EXPECT_EQ(made->size, QSize(1300, 867));
        EXPECT_EQ(made->image.size(), QSize(1300, 867));
    }
}

TEST(PlanarPreview, RefusesWhatThePlanesCannotCarry)
{
    const QImage image = scene({ 640, 480 });
    struct Row {
        const char* what;
        QByteArray jpeg;
        int turn;
        bool byHeader; // refused from the header alone
    };
    const QByteArray good = encode(image, TJSAMP_420);
    const std::vector<Row> rows {
        { "grey", encode(image, TJSAMP_GRAY), 0, true },
        { "4:1:1", encode(image, TJSAMP_411), 0, true },
        { "not a JPEG", QByteArray("not a jpeg at all, just text"), 0, true },
        { "empty", QByteArray(), 0, true },
        { "a turn that is no right angle", good, 45, false },
        { "cut inside its tables", good.left(300), 0, true },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_FALSE(PlanarPreview::make(row.jpeg, 1300, 1, row.turn, 0.7, 400));
        EXPECT_EQ(PlanarPreview::fittedSize(row.jpeg, 1300).isEmpty(), row.byHeader);
    }
    // A JPEG that failed part-way leaves the thread's decoder able to take the next one; a JPEG
    // cut short in its picture data gives its upper part, as the RGB decode does.
    EXPECT_TRUE(PlanarPreview::make(good, 1300, 1, 0, 0.7, 400));
    EXPECT_TRUE(PlanarPreview::make(good.left(good.size() / 2), 1300, 1, 0, 0.7, 400));
}
