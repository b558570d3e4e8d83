#pragma once
// The difference hash of an image file, from its embedded thumbnail where it has one.
#include "files/PerceptualHash.h"

#include <QString>

namespace SimilarityGrouper {
// Decodes a thumbnail of at most 64 pixels (orientation applied; the embedded preview when
// the file has one) and hashes it. nullopt when the file cannot be opened or decoded.
// Callable from any thread.
PerceptualHash::OptionalHash loadAndHash(const QString& url);
} // namespace SimilarityGrouper
