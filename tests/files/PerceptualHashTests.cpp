#include "files/PerceptualHash.h"

#include "TestSupport.h"

#include <QPainter>

namespace {
// A 9 x 8 grey image from explicit pixel values (row 0 = top).
QImage greyImage(const std::array<std::array<uchar, 9>, 8>& rows)
{
    QImage image(9, 8, QImage::Format_Grayscale8);
    for (int r = 0; r < 8; ++r)
        std::copy(rows[r].begin(), rows[r].end(), image.scanLine(r));
    return image;
}

// Scales a 9 x 8 pattern up by whole blocks, so that area averaging gives it back exactly.
QImage blownUp(const QImage& small, int factor)
{
    QImage big(small.width() * factor, small.height() * factor, QImage::Format_RGB32);
    QPainter painter(&big);
    for (int y = 0; y < small.height(); ++y)
        for (int x = 0; x < small.width(); ++x) {
            const int v = small.pixelColor(x, y).red();
            painter.fillRect(x * factor, y * factor, factor, factor, QColor(v, v, v));
        }
    return big;
}
} // namespace

TEST(PerceptualHash, KnownImagesGiveKnownHashes)
{
    std::array<std::array<uchar, 9>, 8> falling {}, rising {}, firstRowOnly {}, checker {};
    for (int r = 0; r < 8; ++r)
        for (int x = 0; x < 9; ++x) {
            falling[r][x] = uchar(250 - 20 * x);
            rising[r][x] = uchar(20 * x);
            firstRowOnly[r][x] = r == 0 ? uchar(250 - 20 * x) : 100;
            checker[r][x] = ((x + r) % 2) ? 200 : 40; // bright left of dark where x + r is odd
        }
    EXPECT_EQ(PerceptualHash::compute(greyImage(falling)), 0xFFFFFFFFFFFFFFFFull);
    EXPECT_EQ(PerceptualHash::compute(greyImage(rising)), 0ull);
    // The first comparison is the most significant bit: only the top row's 8 bits are set.
    EXPECT_EQ(PerceptualHash::compute(greyImage(firstRowOnly)), 0xFF00000000000000ull);
    // Row 0: 40,200,40,... -> bits 01010101; row 1: 200,40,... -> 10101010; alternating.
    EXPECT_EQ(PerceptualHash::compute(greyImage(checker)), 0x55AA55AA55AA55AAull);
    // Equal neighbours are not "brighter": flat images hash to 0.
    QImage flat(9, 8, QImage::Format_Grayscale8);
    flat.fill(128);
    EXPECT_EQ(PerceptualHash::compute(flat), 0ull);
}

TEST(PerceptualHash, LargerImagesAreStretchedTo9x8)
{
    std::array<std::array<uchar, 9>, 8> checker {};
    for (int r = 0; r < 8; ++r)
        for (int x = 0; x < 9; ++x)
            checker[r][x] = ((x + r) % 2) ? 200 : 40;
    const QImage small = greyImage(checker);
    EXPECT_EQ(PerceptualHash::compute(blownUp(small, 8)), 0x55AA55AA55AA55AAull);
    EXPECT_FALSE(PerceptualHash::compute(QImage()).has_value());
}

TEST(PerceptualHash, DistanceIsThePopulationCountOfTheDifference)
{
    EXPECT_EQ(PerceptualHash::distance(0, 0), 0);
    EXPECT_EQ(PerceptualHash::distance(0, 0xFFFFFFFFFFFFFFFFull), 64);
    EXPECT_EQ(PerceptualHash::distance(0b1011, 0b0001), 2);
}

TEST(PerceptualHash, GroupStartsFollowNeighbourDistances)
{
    using H = PerceptualHash::OptionalHash;
    const quint64 a = 0;
    const quint64 d11 = (1ull << 11) - 1; // 11 bits from a
    const quint64 d12 = (1ull << 12) - 1; // 12 bits from a
    const quint64 far = 0xFFFFFFFF00000000ull;
    struct Case {
        const char* name;
        QList<H> hashes;
        QList<int> starts;
    };
    const Case cases[] = {
        { "no items", {}, {} },
        { "one item", { a }, { 0 } },
        { "distance 11 joins", { a, d11 }, { 0, 0 } },
        { "distance 12 separates", { a, d12 }, { 0, 1 } },
        { "missing hash stands alone", { a, std::nullopt, a }, { 0, 1, 2 } },
        { "only neighbours are compared", { a, far, a }, { 0, 1, 2 } },
        // A sequence with a known cut: three frames of one burst, then two of another.
        { "burst then cut", { a, a | 1, a | 3, far, far ^ 4 }, { 0, 0, 0, 3, 3 } },
    };
    for (const Case& c : cases)
        EXPECT_EQ(PerceptualHash::buildGroupStarts(c.hashes, PerceptualHash::groupThreshold), c.starts) << c.name;
}
