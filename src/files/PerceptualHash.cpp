/*
 * Reduces a picture to 64 left-to-right brightness comparisons and cuts a list of pictures into
 * runs of similar neighbours. compute() shrinks the image to 72 grey bytes, fromGrey9x8() packs
 * them into one number, and buildGroupStarts() compares adjacent hashes through distance().
 */
#include "files/PerceptualHash.h"

#include <bit>

namespace PerceptualHash {

Hash fromGrey9x8(const uchar* pixels)
{
    Hash hash = 0;
    for (int r = 0; r < 8; ++r) {
        const uchar* row = pixels + 9 * r;
        for (int x = 0; x < 8; ++x) {
            hash <<= 1;
            if (row[x] > row[x + 1])
                hash |= 1;
        }
    }
    return hash;
}

OptionalHash compute(const QImage& image)
{
    if (image.isNull() || image.width() <= 0 || image.height() <= 0)
        return std::nullopt;
    // Scale in colour with area averaging, then convert to grey (luminance).
    QImage small = image.convertToFormat(QImage::Format_RGB32)
                       .scaled(9, 8, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                       .convertToFormat(QImage::Format_Grayscale8);
    if (small.isNull() || small.width() != 9 || small.height() != 8)
        return std::nullopt;
    uchar pixels[9 * 8];
    // Copied row by row because QImage aligns scan lines to 4 bytes: 9 grey pixels take 12 bytes
    // there.
    for (int r = 0; r < 8; ++r) {
        const uchar* line = small.constScanLine(r);
        std::copy(line, line + 9, pixels + 9 * r);
    }
    return fromGrey9x8(pixels);
}

int distance(Hash a, Hash b)
{
    return std::popcount(a ^ b);
}

QList<int> buildGroupStarts(const QList<OptionalHash>& hashes, int threshold)
{
    QList<int> result;
    if (hashes.isEmpty())
        return result;
    result.resize(hashes.size());
    int g = 0;
    result[0] = 0;
    for (int k = 1; k < hashes.size(); ++k) {
        const OptionalHash& a = hashes[k - 1];
        const OptionalHash& b = hashes[k];
        // Each item is compared with its direct predecessor, not with the group's first, so a
        // group may drift: at threshold 12, steps of 8 and 8 keep three items together though the
        // outer two may differ by 16.
        if (!a || !b || distance(*a, *b) >= threshold) {
            g = k;
            result[k] = k;
        } else {
            result[k] = g;
        }
    }
    return result;
}

} // namespace PerceptualHash
