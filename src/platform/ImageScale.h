#pragma once
// Image reduction for thumbnails and previews: a triangle (tent) filter whose support grows
// with the reduction, so every source pixel contributes and nothing aliases (linear
// interpolation for reductions up to 1.5), computed in one separable pass (columns, then
// rows) with 14-bit fixed-point weights and SIMD where the processor has it. About half the
// processor time of a general-purpose smooth scale at the same quality. Stateless; any thread.
#include <QImage>
#include <QSize>

namespace ImageScale {

// The image reduced to exactly size (each side at most the image's own). Formats with 1, 3 or
// 4 bytes per pixel and no straight alpha keep their format; others go through Qt's smooth
// scaling. A null image when the image is null or size is empty.
QImage reduced(const QImage& image, QSize size);

} // namespace ImageScale
