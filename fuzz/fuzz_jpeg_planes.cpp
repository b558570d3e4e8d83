// Preview files made in a JPEG's own planes (libjpeg's raw decode, the plane reducer and
// turns, the 4:2:0 encode): any bytes, any orientation and turn. The last byte chooses the
// orientation, the turn and the size (a JPEG ends at its end marker, so the seeds stay JPEGs).
#include "FuzzSupport.h"
#include "platform/PlanarPreview.h"

#include <algorithm>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray jpeg = fuzz::bytes(data, size);
    const uint8_t choice = size > 0 ? data[size - 1] : 0;
    const int orientation = 1 + choice % 8;
    const int turn = 90 * ((choice >> 3) % 4);
    const int fit = (choice & 0x20) ? 1300 : 160;
    const QSize fitted = PlanarPreview::fittedSize(jpeg, fit);
    const auto made = PlanarPreview::make(jpeg, fit, orientation, turn, 0.7, 64);
    if (!made)
        return 0;
    // What is made fits, and is the fitted size turned.
    const QSize preview = made->size;
    if (std::max(preview.width(), preview.height()) > fit || made->jpeg.isEmpty() || made->image.isNull()
        || std::max(made->image.width(), made->image.height()) > 64
        || (preview != fitted && preview != fitted.transposed()))
        std::abort();
    return 0;
}
