#pragma once
// Matches the tones and colours of an image to a reference image by per-channel histogram
// matching: tables are computed at the reference's size and applied to every pixel once.
// Works in the images' own RGB (the decoders deliver untagged sRGB).
#include <QImage>
#include <array>
#include <optional>

namespace LookMatch {

using Histogram = std::array<quint64, 256>;
using Table = std::array<quint8, 256>;

// The image with its R, G, B tables matched to the reference; nullopt when the reference's
// long side is below 512 or the image is empty.
std::optional<QImage> match(const QImage& image, const QImage& reference);
// Level table mapping the source histogram onto the reference histogram (monotone).
Table matchTable(const Histogram& source, const Histogram& reference);
// R, G and B histograms of every pixel.
std::array<Histogram, 3> histograms(const QImage& image);

} // namespace LookMatch
