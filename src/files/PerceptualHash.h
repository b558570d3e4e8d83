#pragma once
// The 64-bit difference hash of an image and the grouping of neighbours by hash distance.
// Pure functions; callable from any thread.
#include <QImage>
#include <QList>
#include <optional>

namespace PerceptualHash {

using Hash = quint64;
using OptionalHash = std::optional<Hash>;

// Difference hash: the image is stretched to 9 x 8 grey pixels; bit = 1 when a pixel is
// strictly brighter than its right neighbour; the top-left comparison is the most
// significant bit, the bottom-right one the least. nullopt for a null image.
OptionalHash compute(const QImage& image);

// The hash of a 9 x 8 grey bitmap (row 0 = top), 9 bytes per row.
Hash fromGrey9x8(const uchar* pixels);

// Number of differing bits.
int distance(Hash a, Hash b);

// For each item, the index of the first item of its group: neighbours join when both have a
// hash and their distance is below threshold; an absent hash always starts a group.
QList<int> buildGroupStarts(const QList<OptionalHash>& hashes, int threshold);

// The distance from which neighbours are separated.
constexpr int groupThreshold = 12;

} // namespace PerceptualHash
