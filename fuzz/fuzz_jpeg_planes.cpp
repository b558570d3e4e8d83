// Preview files made in a JPEG's own planes (libjpeg's raw decode, the plane reducer and
// turns, the 4:2:0 encode), and the plain decode: any bytes, any orientation and turn. The last
// byte chooses the orientation, the turn and the size (a JPEG ends at its end marker, so the
// seeds stay JPEGs). Then a sound JPEG, read on the same thread, must read as it does on its
// own: nothing the input left in the thread's decompressor changes it.
#include "FuzzSupport.h"
#include "platform/ImageDecode.h"
#include "platform/ImageEncoder.h"
#include "platform/PlanarPreview.h"

#include <QImage>
#include <algorithm>
#include <cstdlib>

namespace {

void soundJpegStillReads()
{
    static const QByteArray sound = [] {
        QImage image(45, 31, QImage::Format_RGBX8888);
        image.fill(Qt::darkCyan);
        return ImageEncoder::jpeg(image, 0.8);
    }();
    if (ImageDecode::jpegPlanesSize(sound, 0) != QSize(45, 31) || ImageDecode::decodeJpeg(sound, 0).size() != QSize(45, 31))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    struct After {
        ~After() { soundJpegStillReads(); }
    } after;
    const QByteArray jpeg = fuzz::bytes(data, size);
    const uint8_t choice = size > 0 ? data[size - 1] : 0;
    const int orientation = 1 + choice % 8;
    const int turn = 90 * ((choice >> 3) % 4);
    const int fit = (choice & 0x20) ? 1300 : 160;
    (void)ImageDecode::decodeJpeg(jpeg, fit);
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
