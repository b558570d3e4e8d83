/*
 * Opens an image file and hashes a small thumbnail of it.
 */
#include "files/SimilarityGrouper.h"

#include "platform/ImageDecode.h"

namespace SimilarityGrouper {

PerceptualHash::OptionalHash loadAndHash(const QString& url)
{
    const std::unique_ptr<ImageDecode::Source> source = ImageDecode::open(url);
    if (!source)
        return std::nullopt;
    ImageDecode::ThumbnailOptions options;
    options.maxPixelSize = 64;
    options.mode = ImageDecode::ThumbnailMode::FromImageIfAbsent;
    // A difference hash compares neighbouring pixels, so a picture left lying on its side would
    // hash differently.
    options.withTransform = true;
    return PerceptualHash::compute(source->thumbnail(options));
}

} // namespace SimilarityGrouper
