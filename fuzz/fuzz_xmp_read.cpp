// The XMP readers: marks, description start tags and the misplaced-mark repair on any text; the
// rating of a file's own packet.
#include "FuzzSupport.h"
#include "platform/XmpRating.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray text = fuzz::bytes(data, size);
    (void)XMPManager::parse(text);
    const XmpRating::Answer rating = XmpRating::read(text);
    if (rating.parsed && rating.toolkitMayRead)
        std::abort();
    if (rating.rating && *rating.rating < 0)
        std::abort();
    const auto tags = XMPManager::descriptionStartTags(text, -1);
    for (size_t i = 0; i < tags.size(); ++i) {
        const auto [start, end] = tags[i];
        // Ranges lie in the text, in order, without overlap.
        if (start < 0 || end > text.size() || start >= end || (i > 0 && start < tags[i - 1].second))
            std::abort();
    }
    if (XMPManager::mayHaveMisplacedMarks(text))
        (void)XMPManagerTesting::repairMisplacedMarks(text);
    return 0;
}
