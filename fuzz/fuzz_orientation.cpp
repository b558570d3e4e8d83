// The orientation walks over the first bytes of image files: TIFF IFD0, JPEG APP1, RAF's
// embedded JPEG, CR3's CMT1 box, and the decoder's own JPEG walk. The first byte chooses the
// file kind.
#include "FuzzSupport.h"
#include "files/EmbeddedOrientation.h"
#include "platform/ImageDecode.h"

#include <QFile>
#include <QTemporaryFile>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const char* kinds[] = { "nef", "jpg", "raf", "cr3", "dng", "tif" };
    const auto [choice, head] = fuzz::split(data, size);
    for (const auto& v : { EmbeddedOrientation::tiffOrientation(head, 0), EmbeddedOrientation::jpegOrientation(head, 0) })
        if (v && (*v < 1 || *v > 8))
            std::abort();
    const int decoder = ImageDecode::jpegOrientation(head);
    if (decoder < 1 || decoder > 8)
        std::abort();

    // The whole walk, with a file handle for the reads past the head (RAF).
    static QTemporaryFile file;
    if (!file.isOpen() && !file.open())
        return 0;
    file.resize(0);
    file.seek(0);
    file.write(head);
    file.flush();
    const QString path = QStringLiteral("/shoot/IMG.") + QLatin1String(kinds[choice % 6]);
    const auto v = EmbeddedOrientation::headerValue(path, head, file);
    if (v && (*v < 1 || *v > 8))
        std::abort();
    return 0;
}
