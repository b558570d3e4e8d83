#pragma once
// A CR3 file's full-size preview, the JPEG in its PRVW box, found from box headers alone (the
// walk of the structure check) and read with one positioned read, without LibRaw or Exiv2 (and
// so without the XMP toolkit's lock). Any thread.
#include <QByteArray>
#include <QSize>
#include <QString>
#include <optional>

namespace ImageDecode {

struct Cr3Preview {
    QByteArray jpeg;     // shares a buffer the thread reuses: dropped before its next call, it is not copied
    QSize jpegSize;      // from the JPEG's own header
    int orientation = 1; // EXIF orientation 1...8 from the file's IFD0 (CMT1), 1 when unknown
    QSize pixelSize;     // the image's, before orientation, from its EXIF IFD (CMT2); empty when unknown
    QSize orientedPixelSize() const;
};

// nullopt, so that the caller opens the file as before, unless the file is a CR3 that passes the
// structure check, its preview box is whole, and the JPEG in it has a header TurboJPEG reads and
// a long side of at least maxPixelSize.
std::optional<Cr3Preview> cr3Preview(const QString& path, int maxPixelSize);

} // namespace ImageDecode
