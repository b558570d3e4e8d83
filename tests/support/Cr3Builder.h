#pragma once
// Small CR3 files for the preview tests: the file type, the movie box with Canon's metadata box
// (CMT1 holding IFD0, CMT2 the EXIF IFD), Canon's preview box with a PRVW box, and an empty
// media data box, laid out as a camera lays them out. Header-only.
#include <QByteArray>
#include <QtEndian>
#include <optional>
#include <vector>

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

// A raw image as a CR3 file's raw track describes it: the CMP1 box of the track's sample entry
// (sensor data of width x height in tiles, four planes of every other row and column) and the
// image header at the start of the track's media data, which describes each tile, each tile's
// planes and each plane's one sub-band.
struct RawImage {
    quint32 width = 6288, height = 4056;
    quint32 tileWidth = 3144, tileHeight = 4056;
    quint16 version = 0x100;
    quint8 bits = 14;
    // The image header's length as the CMP1 box gives it; the header's own length when absent.
    std::optional<quint32> headerSize;
    // The tiles the image header describes; as many as the CMP1 box's tiles need when absent.
    std::optional<int> headerTiles;
};

inline int tilesAcross(quint32 size, quint32 tile)
{
    const qint64 s = qint32(size) >> 1, t = qint32(tile) >> 1;
    return t > 0 ? int((s + t - 1) / t) : 1;
}

// The image header: 12 bytes for each tile, each of its four planes and each plane's sub-band.
inline QByteArray imageHeader(int tiles)
{
    QByteArray h;
    for (int tile = 0; tile < tiles; ++tile) {
        h += u16(0xFF01) + u16(8) + u32(1000) + u16(quint16(tile)) + u16(0);
        for (int plane = 0; plane < 4; ++plane) {
            h += u16(0xFF02) + u16(8) + u32(250) + QByteArray(1, char(plane << 4)) + QByteArray(3, '\0');
            h += u16(0xFF03) + u16(8) + u32(250) + u32(0); // sub-band 0
        }
    }
    return h;
}

inline QByteArray cmp1Box(const RawImage& image, quint32 headerSize)
{
    const QByteArray fields = u32(0xFF000030) + u16(image.version) + u16(0) + u32(image.width) + u32(image.height)
        + u32(image.tileWidth) + u32(image.tileHeight) + QByteArray(1, char(image.bits)) + QByteArray(1, '\x40')
        + QByteArray(2, '\0') + u32(headerSize) + QByteArray(20, '\0');
    return box("CMP1", fields);
}

// A track whose sample entry is a CRAW entry holding `cmp1`, its one sample of mediaSize bytes at
// mediaOffset.
inline QByteArray rawTrack(const QByteArray& cmp1, quint32 mediaSize, quint64 mediaOffset)
{
    const QByteArray craw = box("CRAW", QByteArray(82, '\0') + cmp1);
    const QByteArray stbl = box("stbl", box("stsd", u32(0) + u32(1) + craw) + box("stsz", u32(0) + u32(mediaSize) + u32(1))
                                            + box("co64", u32(0) + u32(1) + u64(mediaOffset)));
    const QByteArray mdia = box("mdia", box("mdhd", QByteArray(24, '\0')) + box("hdlr", QByteArray(8, '\0') + "vide" + QByteArray(13, '\0'))
                                            + box("minf", box("vmhd", QByteArray(12, '\0')) + stbl));
    return box("trak", box("tkhd", QByteArray(84, '\0')) + mdia);
}

// A CR3 holding raw images, one track each, the sensor data of each after its image header in
// the media data box (`sensorBytes` bytes of it).
inline QByteArray cr3WithRawImages(const std::vector<RawImage>& images, int sensorBytes = 4096)
{
    const QByteArray ftyp = box("ftyp", "crx " + u32(1) + "crx isom");
    std::vector<QByteArray> headers;
    for (const RawImage& image : images)
        headers.push_back(imageHeader(image.headerTiles.value_or(tilesAcross(image.width, image.tileWidth)
                                                                 * tilesAcross(image.height, image.tileHeight))));
    const auto moovFor = [&](quint64 mdatContent) {
        QByteArray tracks;
        quint64 at = mdatContent;
        for (size_t i = 0; i < images.size(); ++i) {
            const quint32 media = quint32(headers[i].size() + sensorBytes);
            tracks += rawTrack(cmp1Box(images[i], images[i].headerSize.value_or(quint32(headers[i].size()))), media, at);
            at += media;
        }
        return box("moov", box("uuid", canonUuid + box("CNCV", "CanonCR3_001/00.09.00/00.00.00")
                                           + box("CMT1", tiffShorts({ { 0x0112, 1 } })))
                               + tracks);
    };
    const quint64 mdatContent = quint64(ftyp.size() + moovFor(0).size() + 8);
    QByteArray media;
    for (const QByteArray& header : headers)
        media += header + QByteArray(sensorBytes, '\x55');
    return ftyp + moovFor(mdatContent) + box("mdat", media);
}

} // namespace cr3test
