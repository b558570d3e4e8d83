// The CR3 box walks over a file's first bytes: the bounded read of CMT1, CMT2 and the XMP box,
// the CMT1/CMT2 read used when Exiv2 refuses a CR3 file as a whole, and the structure check's
// walk with the preview box it notes; then the thumbnail's read of that preview (and of the
// orientation and pixel size in CMT1 and CMT2) from the same bytes as a file.
#include "FuzzSupport.h"
#include "platform/Cr3Preview.h"
#include "platform/Cr3Structure.h"
#include "platform/ImageSource.h"

#include <cstdlib>
#include <sys/mman.h>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray head = fuzz::bytes(data, size);
    (void)ImageSource::cr3BoundedProperties(head);
    (void)ImageSource::cr3HeadProperties(head);

    const Cr3Structure::Result structure = Cr3Structure::check(head);
    const auto inside = [&](const Cr3Structure::Range& r) {
        return r.offset >= 0 && r.length >= 0 && r.offset <= head.size() - r.length;
    };
    if (structure.preview && (!inside(structure.preview->jpeg) || structure.preview->jpeg.length == 0))
        std::abort(); // a preview the file does not hold
    if ((structure.ifd0 && !inside(*structure.ifd0)) || (structure.exifIfd && !inside(*structure.exifIfd)))
        std::abort();

    static const int fd = memfd_create("fuzz-cr3", 0);
    static const QString path = QStringLiteral("/proc/self/fd/%1").arg(fd);
    if (fd >= 0 && ftruncate(fd, 0) == 0 && pwrite(fd, data, size, 0) == ssize_t(size)) {
        if (const auto preview = ImageDecode::cr3Preview(path, 0)) {
            if (!structure.preview || preview->jpeg.size() != structure.preview->jpeg.length)
                std::abort(); // read other bytes than the walk found
        }
    }
    return 0;
}
