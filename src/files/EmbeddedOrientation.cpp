/*
 * Finds an image's orientation code by parsing the head of the file and turns it into degrees. The
 * extension picks the walk: a TIFF directory, JPEG segments, or an offset or box name that leads
 * to one of these. The two kinds of result matter: nullopt means the walk has no answer and sends
 * degrees() to the platform source, while 1 is an answer and ends the search.
 */
#include "files/EmbeddedOrientation.h"

#include "files/RawCameraGate.h"
#include "platform/FileTree.h"
#include "platform/ImageSource.h"
#include "platform/JpegMarkers.h"

#include <QFile>
#include <QFileInfo>

namespace EmbeddedOrientation {

namespace {
constexpr qint64 chunkSizes[] = {16384, 262144};
constexpr qint64 rafPreviewRead = 65536;
constexpr quint16 orientationTag = 0x0112;
} // namespace

int degreesOfCode(int code)
{
    switch (code) {
    case 3: return 180;
    case 6: return 90;
    case 8: return 270;
    default: return 0;
    }
}

int degrees(const QString& path)
{
    std::optional<int> code = headerValue(path);
    if (!code) {
        // The lock covers only the fallback, so a file answered by its head does not wait for it.
        QMutexLocker locker(&RawCameraGate::lock());
        code = exifValue(path);
    }
    return degreesOfCode(*code);
}

std::optional<int> headerValue(const QString& path)
{
    QFile file;
    if (!FileTree::openRegularFile(file, path))
        return std::nullopt;
    // No answer from the small read leads to the larger one, so a TIFF directory beyond 16384
    // bytes can still be reached within 262144.
    for (qint64 size : chunkSizes) {
        // A RAF walk may have moved the handle, so each round starts again from 0.
        if (!file.seek(0))
            return std::nullopt;
        const QByteArray bytes = file.read(size);
        if (bytes.size() < 16)
            return std::nullopt;
        if (auto v = headerValue(path, bytes, file))
            return v;
        if (bytes.size() < size)
            return std::nullopt; // the whole file was in hand
    }
    return std::nullopt;
}

std::optional<int> headerValue(const QString& path, const QByteArray& bytes, QFile& handle)
{
    const QString ext = QFileInfo(path).suffix().toLower();
    static const QStringList tiffBased = {"arw", "cr2", "nef", "dng", "orf", "rw2", "tif", "tiff"};
    if (tiffBased.contains(ext))
        return tiffOrientation(bytes, 0);
    if (ext == QLatin1String("jpg") || ext == QLatin1String("jpeg"))
        return jpegOrientation(bytes, 0);
    if (ext == QLatin1String("raf")) {
        // The big-endian number at byte 84 is where the embedded JPEG starts; 0 counts as none.
        const auto offset = readUInt32(bytes, 84, true);
        if (!offset || *offset == 0)
            return std::nullopt;
        if (qint64(*offset) + 4 <= bytes.size())
            return jpegOrientation(bytes, qsizetype(*offset));
        // A JPEG that starts beyond the buffer is read on its own, so its first byte is then at
        // offset 0.
        if (!handle.seek(qint64(*offset)))
            return std::nullopt;
        const QByteArray jpeg = handle.read(rafPreviewRead);
        if (jpeg.isEmpty())
            return std::nullopt;
        return jpegOrientation(jpeg, 0);
    }
    if (ext == QLatin1String("cr3")) {
        const auto i = find(QByteArrayLiteral("CMT1"), bytes);
        if (!i)
            return std::nullopt;
        // The TIFF structure begins right after the four letters of the box name.
        return tiffOrientation(bytes, *i + 4);
    }
    return std::nullopt;
}

std::optional<int> tiffOrientation(const QByteArray& bytes, qsizetype a)
{
    if (a < 0 || a + 8 > bytes.size())
        return std::nullopt;
    bool big;
    if (bytes[a] == 'M' && bytes[a + 1] == 'M')
        big = true;
    else if (bytes[a] == 'I' && bytes[a + 1] == 'I')
        big = false;
    else
        return std::nullopt;
    const auto ifdOffset = readUInt32(bytes, a + 4, big);
    if (!ifdOffset)
        return std::nullopt;
    // Offsets count from the TIFF header at a, not from the start of the buffer: with a = 12 and
    // an offset of 8, the directory is at 20.
    const qsizetype ifd0 = a + qsizetype(*ifdOffset);
    const auto n = readUInt16(bytes, ifd0, big);
    if (!n)
        return std::nullopt;
    for (quint32 i = 0; i < *n; ++i) {
        // Entries of 12 bytes follow a 2-byte count: with ifd0 = 8, entry 0 is at 10 and entry 2
        // at 34.
        const qsizetype e = ifd0 + 2 + 12 * qsizetype(i);
        if (e + 2 > bytes.size())
            return std::nullopt;
        const auto tag = readUInt16(bytes, e, big);
        if (!tag)
            return std::nullopt;
        if (*tag == orientationTag) {
            // The value lies 8 bytes into the entry, after the tag, type and count.
            const auto value = readUInt16(bytes, e + 8, big);
            if (!value || *value < 1 || *value > 8)
                return std::nullopt;
            return int(*value);
        }
    }
    return 1; // a TIFF structure without the tag is upright
}

std::optional<int> jpegOrientation(const QByteArray& bytes, qsizetype a)
{
    if (a < 0 || a + 4 > bytes.size() || uchar(bytes[a]) != 0xFF || uchar(bytes[a + 1]) != 0xD8)
        return std::nullopt;
    qsizetype p = a + 2;
    // The explicit length keeps both zero bytes, which a plain C string would lose.
    static const QByteArray exifHeader("Exif\0\0", 6);
    const auto* b = reinterpret_cast<const uchar*>(bytes.constData());
    for (;;) {
        // As libjpeg reads a stream: what is not a marker is passed over.
        const auto code = JpegMarkers::next(b, bytes.size(), p);
        if (!code)
            return 1;
        const uchar marker = *code;
        if (marker == 0xD9 || marker == 0xDA)
            return 1;
        // These markers have no length field, so only their own two bytes are skipped.
        if (JpegMarkers::standsAlone(marker)) {
            p += 2;
            continue;
        }
        if (p + 4 > bytes.size())
            return 1;
        const auto length = readUInt16(bytes, p + 2, true);
        if (!length)
            return 1;
        // Marker, length and header take 10 bytes, so the TIFF part starts at p + 10. An APP1
        // segment with another header, such as XMP, is passed over.
        if (marker == 0xE1 && p + 10 <= bytes.size() && bytes.mid(p + 4, 6) == exifHeader)
            return tiffOrientation(bytes, p + 10);
        // The length counts its own two bytes but not the marker's: a length of 16 at p = 2 leads
        // to 20.
        p = p + qsizetype(*length) + 2;
    }
}

std::optional<qsizetype> find(const QByteArray& needle, const QByteArray& haystack)
{
    const qsizetype i = haystack.indexOf(needle);
    if (i < 0)
        return std::nullopt;
    return i;
}

std::optional<quint32> readUInt32(const QByteArray& bytes, qsizetype pos, bool bigEndian)
{
    if (pos < 0 || pos + 4 > bytes.size())
        return std::nullopt;
    const auto* b = reinterpret_cast<const uchar*>(bytes.constData()) + pos;
    if (bigEndian)
        return (quint32(b[0]) << 24) | (quint32(b[1]) << 16) | (quint32(b[2]) << 8) | quint32(b[3]);
    return (quint32(b[3]) << 24) | (quint32(b[2]) << 16) | (quint32(b[1]) << 8) | quint32(b[0]);
}

std::optional<quint16> readUInt16(const QByteArray& bytes, qsizetype pos, bool bigEndian)
{
    if (pos < 0 || pos + 2 > bytes.size())
        return std::nullopt;
    const auto* b = reinterpret_cast<const uchar*>(bytes.constData()) + pos;
    if (bigEndian)
        return quint16((quint16(b[0]) << 8) | b[1]);
    return quint16((quint16(b[1]) << 8) | b[0]);
}

int exifValue(const QString& path)
{
    const auto props = ImageSource::copyProperties(path);
    if (!props || !props->orientation)
        return 1;
    return *props->orientation;
}

} // namespace EmbeddedOrientation
