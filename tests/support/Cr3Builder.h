#pragma once
// Small CR3 files for the preview tests: the file type, the movie box with Canon's metadata box
// (CMT1 holding IFD0, CMT2 the EXIF IFD), Canon's preview box with a PRVW box, and an empty
// media data box, laid out as a camera lays them out. Header-only.
#include <QByteArray>
#include <QtEndian>

namespace cr3test {

inline QByteArray u16(quint16 v)
{
    QByteArray b(2, '\0');
    qToBigEndian(v, b.data());
    return b;
}

inline QByteArray u32(quint32 v)
{
    QByteArray b(4, '\0');
    qToBigEndian(v, b.data());
    return b;
}

inline QByteArray u64(quint64 v)
{
    QByteArray b(8, '\0');
    qToBigEndian(v, b.data());
    return b;
}

inline QByteArray box(const char* type, const QByteArray& content)
{
    return u32(quint32(8 + content.size())) + QByteArray(type, 4) + content;
}

inline const QByteArray canonUuid = QByteArray::fromHex("85c0b687820f11e08111f4ce462b6a48");
inline const QByteArray previewUuid = QByteArray::fromHex("eaf42b5e1c984b88b9fbb7dc406e4d16");

// Canon's preview box: its uuid, 8 bytes, then the PRVW box (4 bytes, 2, the width and height
// it gives, 2, the JPEG's length, the JPEG).
inline QByteArray previewBox(const QByteArray& jpeg, quint16 width, quint16 height)
{
    const QByteArray fields = u32(0) + u16(1) + u16(width) + u16(height) + u16(1) + u32(quint32(jpeg.size()));
    return box("uuid", previewUuid + u64(1) + box("PRVW", fields + jpeg));
}

// A little-endian TIFF whose first IFD holds SHORT entries (tag, value), in tag order.
inline QByteArray tiffShorts(std::initializer_list<std::pair<quint16, quint16>> entries)
{
    QByteArray t("II*\0\x08\0\0\0", 8);
    QByteArray n(2, '\0');
    qToLittleEndian(quint16(entries.size()), n.data());
    t += n;
    for (const auto& [tag, value] : entries) {
        QByteArray e(12, '\0');
        qToLittleEndian(tag, e.data());
        qToLittleEndian(quint16(3), e.data() + 2);
        qToLittleEndian(quint32(1), e.data() + 4);
        qToLittleEndian(value, e.data() + 8);
        t += e;
    }
    return t + QByteArray(4, '\0');
}

// A CR3 whose IFD0 gives `orientation`, whose EXIF IFD gives the pixel size, and whose preview
// box holds `jpeg` with the size `previewWidth` x `previewHeight`. A `filler` of bytes between
// CMT1 and CMT2 (a "free" box) moves CMT2 that much further into the file.
inline QByteArray cr3WithPreview(const QByteArray& jpeg, quint16 previewWidth, quint16 previewHeight,
                                 quint16 orientation = 1, quint16 pixelWidth = 6000, quint16 pixelHeight = 4000,
                                 qsizetype filler = 0)
{
    const QByteArray ftyp = box("ftyp", "crx " + u32(1) + "crx isom");
    const QByteArray free = filler > 0 ? box("free", QByteArray(filler, '\0')) : QByteArray();
    const QByteArray moov = box("moov", box("uuid", canonUuid + box("CNCV", "CanonCR3_001/00.09.00/00.00.00")
                                                        + box("CMT1", tiffShorts({ { 0x0112, orientation } })) + free
                                                        + box("CMT2", tiffShorts({ { 0xa002, pixelWidth },
                                                                                   { 0xa003, pixelHeight } }))));
    return ftyp + moov + previewBox(jpeg, previewWidth, previewHeight) + box("mdat", QByteArray(16, '\0'));
}

} // namespace cr3test
