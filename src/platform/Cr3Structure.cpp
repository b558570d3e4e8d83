#include "platform/Cr3Structure.h"

#include "platform/FileTree.h"
#include "platform/XmpRating.h"

#include <QByteArrayList>
#include <QHash>
#include <QSet>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace Cr3Structure {

namespace {

// Canon's metadata box inside the movie box (CMT1 to CMT4, the thumbnail, the track table).
constexpr char canonUuid[16] = { '\x85', '\xc0', '\xb6', '\x87', '\x82', '\x0f', '\x11', '\xe0',
                                 '\x81', '\x11', '\xf4', '\xce', '\x46', '\x2b', '\x6a', '\x48' };
// The XMP box at the top level: the packet.
constexpr char xmpUuid[16] = { '\xbe', '\x7a', '\xcf', '\xcb', '\x97', '\xa9', '\x42', '\xe8',
                               '\x9c', '\x71', '\x99', '\x94', '\x91', '\xe3', '\xaf', '\xac' };
// Canon's preview box at the top level: 8 bytes, then the PRVW box.
constexpr char previewUuid[16] = { '\xea', '\xf4', '\x2b', '\x5e', '\x1c', '\x98', '\x4b', '\x88',
                                   '\xb9', '\xfb', '\xb7', '\xdc', '\x40', '\x6e', '\x4d', '\x16' };

// The boxes LibRaw descends into wherever they stand.
bool isContainer(const QByteArray& type)
{
    static const QByteArrayList names { "dinf", "edts", "fiin", "ipro", "iprp", "mdia", "meco", "mere",
                                        "mfra", "minf", "moof", "moov", "mvex", "paen", "schi", "sinf",
                                        "skip", "stbl", "stsd", "strk", "tapt", "traf", "trak", "CCTP", "CRAW" };
    return names.contains(type);
}

// The fewest content bytes of the boxes whose fields are read (LibRaw's and the format's):
// a shorter one would have its fields taken from the boxes after it.
qint64 minimumContent(const QByteArray& type)
{
    static const QHash<QByteArray, qint64> minimum {
        { "mvhd", 100 }, { "tkhd", 84 }, { "mdhd", 24 }, { "hdlr", 12 }, { "vmhd", 12 }, { "nmhd", 4 },
        { "dref", 8 },   { "stsd", 16 }, { "stts", 8 },  { "stsc", 8 },  { "stsz", 12 }, { "co64", 8 },
        { "CCTP", 12 },  { "CMT1", 8 },  { "CMT2", 8 },  { "CMT3", 8 },  { "CMT4", 8 },  { "CMP1", 40 },
    };
    return minimum.value(type, 0);
}

// The fields of a raw track's CMP1 box that the decoder sets its image up from (LibRaw keeps
// them as 32-bit signed values).
struct ImageHeader {
    qint32 width = 0, height = 0; // of the sensor data
    qint32 tileWidth = 0, tileHeight = 0;
    int bits = 0, planes = 0, levels = 0;
    quint32 headerSize = 0; // of the image header at the start of the track's media data
};

struct Track {
    QByteArray handler;
    QByteArray format; // of the sample table read last
    // Of the track's sample table read last: its first sample (for a metadata track, its
    // records; for a raw track, the image header and the sensor data).
    quint64 mediaSize = 0;
    quint64 mediaOffset = 0;
    // Set when the track's CMP1 box holds fields the decoder accepts.
    std::optional<ImageHeader> image;
};

class Walker {
public:
    Walker(const Reader& read, qint64 fileSize) : m_read(read), m_fileSize(fileSize) {}

    bool walk(qint64 begin, qint64 end, int depth);
    // After the walk: the raw image the decoder would set up.
    bool checkRawImage();
    QString problem;
    std::optional<Preview> preview;
    std::optional<Range> ifd0, exifIfd, xmp;
    std::optional<QSize> rawSize;

private:
    bool fail(const QString& why)
    {
        problem = why;
        return false;
    }
    bool bytes(qint64 at, char* out, qint64 length) const
    {
        return at >= 0 && length >= 0 && at <= m_fileSize - length && m_read(at, out, length);
    }
    std::optional<quint64> bigEndian(qint64 at, int length) const
    {
        char b[8];
        if (!bytes(at, b, length))
            return std::nullopt;
        quint64 v = 0;
        for (int i = 0; i < length; ++i)
            v = (v << 8) | uchar(b[i]);
        return v;
    }
    QByteArray fourCC(qint64 at) const
    {
        char b[4];
        return bytes(at, b, 4) ? QByteArray(b, 4) : QByteArray();
    }
    QString where(qint64 at) const
    {
        return QStringLiteral("'%1' at byte %2").arg(QString::fromLatin1(m_path.join('/'))).arg(at);
    }
    void readTrackFields(const QByteArray& path, qint64 content, qint64 contentSize);
    std::optional<ImageHeader> imageHeader(qint64 content) const;
    const Track* rawTrack() const;
    void notePreview(qint64 content, qint64 boxEnd);
    bool checkRecords(const Track& track);
    bool checkTags(quint64 recordStart, quint64 recordEnd, quint64 offset);
    quint64 littleEndianOrFF(quint64 at);

    const Reader& m_read;
    const qint64 m_fileSize;
    QByteArrayList m_path;
    std::vector<Track> m_tracks;
    QSet<std::pair<quint64, quint64>> m_recordsChecked; // (offset, size) of each records walk
    int m_entries = 0;
};

bool Walker::walk(qint64 begin, qint64 end, int depth)
{
    qint64 pos = begin;
    // Fewer than 8 bytes left hold no box; LibRaw stops there too.
    while (end - pos >= 8) {
        if (++m_entries > maxEntries)
            return fail(QStringLiteral("more than %1 boxes").arg(maxEntries));
        const std::optional<quint64> size32 = bigEndian(pos, 4);
        const QByteArray type = fourCC(pos + 4);
        if (!size32 || type.isEmpty())
            return fail(QStringLiteral("box header at byte %1 cannot be read").arg(pos));
        m_path.append(type);
        qint64 header = 8;
        quint64 size = *size32;
        if (size == 1) {
            header = 16;
            const std::optional<quint64> large = end - pos >= 16 ? bigEndian(pos + 8, 8) : std::nullopt;
            if (!large)
                return fail(where(pos) + QStringLiteral(": its 64-bit length lies past its parent"));
            size = *large;
        } else if (size == 0) {
            if (depth > 0)
                return fail(where(pos) + QStringLiteral(": length 0 inside another box"));
            size = quint64(end - pos); // the last box of the file runs to its end
        }
        if (size < quint64(header))
            return fail(where(pos) + QStringLiteral(": length %1 is shorter than its header").arg(size));
        if (size > quint64(end - pos))
            return fail(where(pos) + QStringLiteral(": length %1 runs past %2").arg(size).arg(depth == 0 ? QStringLiteral("the end of the file") : QStringLiteral("its parent")));
        const qint64 boxEnd = pos + qint64(size);
        const qint64 content = pos + header;
        const QByteArray path = m_path.join();
        if (boxEnd - content < minimumContent(type))
            return fail(where(pos) + QStringLiteral(": length %1 is too short for its fields").arg(size));

        // Where the children start, as LibRaw reads them; -1 for a box read as a leaf.
        qint64 skip = isContainer(type) ? 0 : -1;
        if (path == "moovuuid") {
            char id[16];
            skip = boxEnd - content >= 16 && bytes(content, id, 16) && std::memcmp(id, canonUuid, 16) == 0 ? 16 : -1;
        } else if (path == "moovuuidCCTP") {
            skip = 12;
        } else if (path == "moovtrakmdiaminfstblstsd") {
            skip = 8; // the sample entries, walked for every track
        } else if (path == "moovtrakmdiaminfstblstsdCRAW") {
            skip = 82;
        }
        if (type == "trak" && path == "moovtrak")
            m_tracks.emplace_back();
        if (path == "moovtrakmdiaminfstbl" && !m_tracks.empty())
            m_tracks.back().format.clear(); // each sample table names its own format
        readTrackFields(path, content, boxEnd - content);
        if (depth == 0 && type == "uuid" && !preview)
            notePreview(content, boxEnd);
        if (depth == 0 && type == "uuid" && !xmp) {
            char id[16];
            if (boxEnd - content >= 16 && bytes(content, id, 16) && std::memcmp(id, xmpUuid, 16) == 0)
                xmp = Range { content + 16, boxEnd - content - 16 };
        }
        if (path == "moovuuidCMT1" && !ifd0)
            ifd0 = Range { content, boxEnd - content };
        else if (path == "moovuuidCMT2" && !exifIfd)
            exifIfd = Range { content, boxEnd - content };
        // LibRaw walks the metadata records at the last box of a metadata track's sample
        // table, with the track's fields as they stand then.
        if (boxEnd >= end && !m_tracks.empty() && m_path.size() == 6 && path.startsWith("moovtrakmdiaminfstbl")
            && !checkRecords(m_tracks.back()))
            return false;
        if (skip >= 0) {
            if (depth + 1 >= maxDepth)
                return fail(where(pos) + QStringLiteral(": nested more than %1 deep").arg(maxDepth));
            if (content + skip > boxEnd)
                return fail(where(pos) + QStringLiteral(": too short for its fields"));
            if (!walk(content + skip, boxEnd, depth + 1))
                return false;
        }
        m_path.removeLast();
        pos = boxEnd;
    }
    return true;
}

void Walker::readTrackFields(const QByteArray& path, qint64 content, qint64 contentSize)
{
    if (m_tracks.empty() || !path.startsWith("moovtrakmdia"))
        return;
    Track& track = m_tracks.back();
    if (path == "moovtrakmdiahdlr" && contentSize >= 12) {
        // LibRaw keeps the handler it knew when it does not know this one.
        const QByteArray handler = fourCC(content + 8);
        if (handler == "soun" || handler == "vide" || handler == "hint" || handler == "meta")
            track.handler = handler;
    } else if (path == "moovtrakmdiaminfstblstsd" && contentSize >= 16) {
        track.format = fourCC(content + 12);
    } else if (path == "moovtrakmdiaminfstblstsz" && (contentSize == 12 || contentSize == 16)) {
        track.mediaSize = bigEndian(content + (contentSize == 12 ? 4 : 12), 4).value_or(0);
    } else if (path == "moovtrakmdiaminfstblco64" && contentSize == 16) {
        track.mediaOffset = bigEndian(content + 8, 8).value_or(0);
    } else if (path == "moovtrakmdiaminfstblstsdCRAWCMP1") {
        track.image = imageHeader(content);
    }
}

// The fields of a CMP1 box (its content starts at `content`, 40 bytes at least), when the
// decoder accepts them as those of a raw image; nullopt when it passes the track over.
std::optional<ImageHeader> Walker::imageHeader(qint64 content) const
{
    uchar f[32];
    if (!bytes(content, reinterpret_cast<char*>(f), sizeof f))
        return std::nullopt;
    const auto be32 = [&f](int at) { return qint32(quint32(f[at]) << 24 | quint32(f[at + 1]) << 16 | quint32(f[at + 2]) << 8 | f[at + 3]); };
    const int version = f[4] << 8 | f[5];
    ImageHeader h;
    h.width = be32(8);
    h.height = be32(12);
    h.tileWidth = be32(16);
    h.tileHeight = be32(20);
    h.bits = f[24];
    h.planes = f[25] >> 4;
    const int cfaLayout = f[25] & 0xF;
    const int encoding = f[26] >> 4;
    h.levels = f[26] & 0xF;
    h.headerSize = quint32(be32(28));
    // What LibRaw asks of the fields before it takes the track for a raw image.
    if ((version != 0x100 && version != 0x200) || h.headerSize == 0)
        return std::nullopt;
    if (encoding == 1 ? h.bits > 15 : (encoding != 0 && encoding != 3) || h.bits > 14)
        return std::nullopt;
    if (h.planes == 1) {
        if (cfaLayout != 0 || encoding != 0 || h.bits != 8)
            return std::nullopt;
    } else if (h.planes != 4 || (h.width & 1) || (h.height & 1) || (h.tileWidth & 1) || (h.tileHeight & 1) || cfaLayout > 3
               || h.bits == 8) {
        return std::nullopt;
    }
    if (h.tileWidth > h.width || h.tileHeight > h.height)
        return std::nullopt;
    if (h.levels > 3)
        return std::nullopt;
    return h;
}

// The raw track the decoder decodes: of the first 16 tracks whose image fields it accepts, the
// first with the most bits (bits per sample times width times height).
const Track* Walker::rawTrack() const
{
    constexpr size_t decoderTracks = 16;
    const Track* chosen = nullptr;
    // Wide enough for any product of the fields (up to 15 times two 32-bit values).
    __int128 most = 0;
    for (size_t i = 0; i < std::min(m_tracks.size(), decoderTracks); ++i) {
        const auto& image = m_tracks[i].image;
        if (!image)
            continue;
        const __int128 bits = __int128(image->bits) * image->width * image->height;
        if (bits > most) {
            most = bits;
            chosen = &m_tracks[i];
        }
    }
    return most >= 8 ? chosen : nullptr;
}

// The raw image of the track the decoder takes, as it sets it up before decoding: the tiles its
// CMP1 box gives must be of a size it decodes and fit the image, and the image header at the
// start of the track's media data must describe exactly those tiles, each with its planes and
// each plane with its sub-bands. LibRaw 0.20 goes on decoding after it finds any of this wrong
// and follows pointers it never set (a tile width of 0, 6 or 2^31, or a header that runs past
// what the box gives, ends the process).
bool Walker::checkRawImage()
{
    const Track* track = rawTrack();
    if (!track)
        return true; // no raw image the decoder would decode: nothing it sets up
    ImageHeader h = *track->image;
    rawSize = QSize(h.width, h.height);
    // Each of four planes holds every other row and column.
    if (h.planes == 4) {
        h.width >>= 1;
        h.height >>= 1;
        h.tileWidth >>= 1;
        h.tileHeight >>= 1;
    }
    constexpr qint32 smallestTile = 22;
    constexpr qint32 largestPlane = 0x7FFF;
    constexpr qint64 mostTiles = 0xFF;
    if (h.tileWidth < smallestTile || h.tileHeight < smallestTile)
        return fail(QStringLiteral("raw image tiles of %1 x %2 are too small").arg(h.tileWidth).arg(h.tileHeight));
    if (h.width > largestPlane || h.height > largestPlane)
        return fail(QStringLiteral("raw image planes of %1 x %2 are too large").arg(h.width).arg(h.height));
    const qint64 columns = (qint64(h.width) + h.tileWidth - 1) / h.tileWidth;
    const qint64 rows = (qint64(h.height) + h.tileHeight - 1) / h.tileHeight;
    if (columns > mostTiles || rows > mostTiles || h.width - h.tileWidth * (columns - 1) < smallestTile
        || h.height - h.tileHeight * (rows - 1) < smallestTile)
        return fail(QStringLiteral("raw image tiles of %1 x %2 do not fit planes of %3 x %4")
                        .arg(h.tileWidth).arg(h.tileHeight).arg(h.width).arg(h.height));
    // No camera's image header comes near this: it holds a few bytes for each tile.
    constexpr quint32 largestHeader = 4 << 20;
    if (h.headerSize > largestHeader || h.headerSize > track->mediaSize
        || track->mediaOffset > quint64(m_fileSize) || h.headerSize > quint64(m_fileSize) - track->mediaOffset)
        return fail(QStringLiteral("raw image header of %1 bytes at byte %2 runs past its data or the file")
                        .arg(h.headerSize).arg(track->mediaOffset));
    QByteArray header(qsizetype(h.headerSize), '\0');
    if (!bytes(qint64(track->mediaOffset), header.data(), header.size()))
        return fail(QStringLiteral("raw image header at byte %1 cannot be read").arg(track->mediaOffset));
    const auto* p = reinterpret_cast<const uchar*>(header.constData());
    qint64 left = header.size();
    const auto be16 = [](const uchar* b) { return int(b[0]) << 8 | b[1]; };
    const auto be32 = [](const uchar* b) { return quint32(b[0]) << 24 | quint32(b[1]) << 16 | quint32(b[2]) << 8 | b[3]; };
    const int subbands = 3 * h.levels + 1;
    const qint64 tiles = columns * rows;
    const auto badHeader = [&](const QString& what) {
        return fail(QStringLiteral("raw image header at byte %1: %2").arg(track->mediaOffset).arg(what));
    };
    for (qint64 tile = 0; tile < tiles; ++tile) {
        if (left < 12 || be16(p) != 0xFF01 || be16(p + 8) != tile)
            return badHeader(QStringLiteral("tile %1 of %2 is not described").arg(tile).arg(tiles));
        const int extra = be16(p + 2) - 8;
        if (extra < 0 || extra > left - 12)
            return badHeader(QStringLiteral("tile %1's description has a length of %2").arg(tile).arg(extra + 8));
        p += 12 + extra;
        left -= 12 + extra;
        for (int plane = 0; plane < h.planes; ++plane) {
            if (left < 12 || be16(p) != 0xFF02 || (p[8] >> 4) != plane)
                return badHeader(QStringLiteral("plane %1 of tile %2 is not described").arg(plane).arg(tile));
            const int roundedBits = (p[8] >> 1) & 3;
            const bool partial = (p[8] & 8) != 0;
            if (roundedBits != 0 && (h.levels != 0 || !partial))
                return badHeader(QStringLiteral("plane %1 of tile %2 is of a kind not decoded").arg(plane).arg(tile));
            p += 12;
            left -= 12;
            for (int band = 0; band < subbands; ++band) {
                if (left < 12 || be16(p) != 0xFF03 || (be32(p + 8) >> 28) != quint32(band))
                    return badHeader(QStringLiteral("sub-band %1 of plane %2 of tile %3 is not described").arg(band).arg(plane).arg(tile));
                p += 12;
                left -= 12;
            }
        }
    }
    return true;
}

// The PRVW box of Canon's preview box [content, boxEnd) (the bytes after the box's header):
// its uuid, 8 bytes, then the PRVW box, whose header is followed by 4 bytes, 2, the width and
// height (2 each), 2, and the JPEG's length (4), then the JPEG. Every length is checked against
// its parent; anything that does not fit leaves no preview.
void Walker::notePreview(qint64 content, qint64 boxEnd)
{
    constexpr qint64 prvwFields = 8 + 16; // the PRVW header and the fields before the JPEG
    char id[16];
    if (boxEnd - content < 16 + 8 + prvwFields || !bytes(content, id, 16) || std::memcmp(id, previewUuid, 16) != 0)
        return;
    const qint64 prvw = content + 16 + 8;
    const std::optional<quint64> size = bigEndian(prvw, 4);
    if (!size || fourCC(prvw + 4) != "PRVW" || *size < quint64(prvwFields) || *size > quint64(boxEnd - prvw))
        return;
    const std::optional<quint64> width = bigEndian(prvw + 14, 2);
    const std::optional<quint64> height = bigEndian(prvw + 16, 2);
    const std::optional<quint64> length = bigEndian(prvw + 20, 4);
    if (!width || !height || !length || *width == 0 || *height == 0 || *length == 0
        || *length > *size - quint64(prvwFields))
        return;
    preview = Preview { Range { prvw + prvwFields, qint64(*length) }, int(*width), int(*height) };
}

// Four little-endian bytes at `at`; bytes past the end of the file read as 0xFF.
quint64 Walker::littleEndianOrFF(quint64 at)
{
    uchar b[4] = { 0xFF, 0xFF, 0xFF, 0xFF };
    for (int i = 0; i < 4; ++i) {
        char c;
        if (at + quint64(i) < quint64(m_fileSize) && bytes(qint64(at) + i, &c, 1))
            b[i] = uchar(c);
    }
    return quint64(b[0]) | (quint64(b[1]) << 8) | (quint64(b[2]) << 16) | (quint64(b[3]) << 24);
}

// The timed metadata records that LibRaw reads through a metadata track: each starts with its
// length (little-endian) and must move the walk on. LibRaw keeps its place in the records in
// 32 bits: a length that carries the place past 2^32 wraps it back to the start, for ever.
// LibRaw stops at a record that lies past the end of the file or runs past the track's records.
bool Walker::checkRecords(const Track& track)
{
    if (track.handler != "meta" || track.format != "CTMD" || track.mediaSize == 0 || track.mediaOffset == 0)
        return true;
    if (m_recordsChecked.contains({ track.mediaOffset, track.mediaSize }))
        return true;
    m_recordsChecked.insert({ track.mediaOffset, track.mediaSize });
    constexpr quint64 wrap = quint64(1) << 32;
    quint64 rel = 0;
    while (rel + 6 < track.mediaSize) {
        if (++m_entries > maxEntries)
            return fail(QStringLiteral("more than %1 boxes and metadata records").arg(maxEntries));
        const quint64 at = track.mediaOffset + rel;
        if (at + 6 > quint64(m_fileSize))
            return true; // LibRaw stops where the file ends
        const quint64 length = littleEndianOrFF(at);
        if (rel + length >= wrap)
            return fail(QStringLiteral("metadata record at byte %1 has length %2, past the 32-bit range").arg(at).arg(length));
        if (rel + length > track.mediaSize)
            break; // LibRaw refuses the record and stops
        if (length < 6)
            return fail(QStringLiteral("metadata record at byte %1 has length %2").arg(at).arg(length));
        char type[2];
        if (bytes(qint64(at) + 4, type, 2)) {
            const int t = uchar(type[0]) | (uchar(type[1]) << 8);
            if ((t == 7 || t == 8 || t == 9) && !checkTags(rel, rel + length, track.mediaOffset))
                return false;
        }
        rel += length;
    }
    return true;
}

// The tags inside a record of type 7, 8 or 9 (Canon's maker notes), from its 13th byte on:
// each starts with its length (little-endian, 8 at least) and must stay inside its record.
bool Walker::checkTags(quint64 recordStart, quint64 recordEnd, quint64 offset)
{
    constexpr quint64 wrap = quint64(1) << 32;
    quint64 rel = recordStart + 12;
    while (rel + 8 < recordEnd) {
        if (++m_entries > maxEntries)
            return fail(QStringLiteral("more than %1 boxes and metadata records").arg(maxEntries));
        const quint64 at = offset + rel;
        if (at + 8 > quint64(m_fileSize))
            return true; // LibRaw stops where the file ends
        const quint64 length = littleEndianOrFF(at);
        if (length < 8)
            return fail(QStringLiteral("metadata tag at byte %1 has length %2").arg(at).arg(length));
        if (rel + length >= wrap || rel + length > recordEnd)
            return fail(QStringLiteral("metadata tag at byte %1 of length %2 runs past its record").arg(at).arg(length));
        rel += length;
    }
    return true;
}

} // namespace

bool hasCr3Brand(const QByteArray& head)
{
    return head.size() >= 12 && head.mid(4, 4) == "ftyp" && head.mid(8, 4) == "crx ";
}

Result check(const Reader& read, qint64 fileSize)
{
    char head[12];
    if (fileSize < 12 || !read(0, head, 12) || !hasCr3Brand(QByteArray(head, 12)))
        return {};
    Walker walker(read, fileSize);
    Result result;
    if (!walker.walk(0, fileSize, 0)) {
        result.verdict = Verdict::Broken;
        result.problem = walker.problem;
        return result;
    }
    result.verdict = Verdict::Sound;
    result.preview = walker.preview;
    result.ifd0 = walker.ifd0;
    result.exifIfd = walker.exifIfd;
    result.xmp = walker.xmp;
    if (!walker.checkRawImage())
        result.rawImageProblem = walker.problem;
    result.rawSize = walker.rawSize;
    return result;
}

Result check(const QByteArray& file)
{
    const Reader read = [&file](qint64 offset, char* out, qint64 length) {
        if (offset < 0 || length < 0 || offset + length > file.size())
            return false;
        std::memcpy(out, file.constData() + offset, size_t(length));
        return true;
    };
    return check(read, file.size());
}

Result check(const QString& path)
{
    const int fd = FileTree::openRegularFile(path);
    if (fd < 0)
        return {};
    struct stat st {};
    const Result result = ::fstat(fd, &st) == 0 ? check(fd, qint64(st.st_size)) : Result {};
    ::close(fd);
    return result;
}

Result check(int fd, qint64 fileSize, QByteArray* head)
{
    // The movie box lies at the start: one read serves its headers.
    QByteArray own;
    QByteArray& bytes = head ? *head : own;
    bytes.resize(qsizetype(std::clamp<qint64>(fileSize, 0, 65536)));
    const ssize_t got = bytes.isEmpty() ? 0 : ::pread(fd, bytes.data(), size_t(bytes.size()), 0);
    bytes.resize(got > 0 ? qsizetype(got) : 0);
    if (!hasCr3Brand(bytes))
        return {};
    const Reader reader = [fd, &bytes](qint64 offset, char* out, qint64 length) {
        if (offset >= 0 && length >= 0 && offset + length <= bytes.size()) {
            std::memcpy(out, bytes.constData() + offset, size_t(length));
            return true;
        }
        return FileTree::readAt(fd, offset, out, length);
    };
    return check(reader, fileSize);
}

bool toolkitReadsXmpQuickly(const QString& path)
{
    // A packet that long is not read to be counted: a camera's is a few kilobytes.
    constexpr qint64 kMaxCounted = 1 << 20;
    const int fd = FileTree::openRegularFile(path);
    if (fd < 0)
        return true; // Exiv2 cannot read it either
    bool quick = true;
    struct stat st {};
    char brand[12];
    // Any other kind of file is told by its first bytes, without the structure check's first read.
    if (::fstat(fd, &st) == 0 && FileTree::readAt(fd, 0, brand, sizeof brand) && hasCr3Brand(QByteArray(brand, sizeof brand))) {
        const Result result = check(fd, qint64(st.st_size));
        quick = result.verdict != Verdict::Broken;
        if (result.verdict == Verdict::Sound && result.xmp) {
            QByteArray packet;
            quick = result.xmp->length <= kMaxCounted;
            if (quick) {
                packet.resize(qsizetype(result.xmp->length));
                quick = FileTree::readAt(fd, result.xmp->offset, packet.data(), result.xmp->length)
                    && XmpRating::toolkitReadsQuickly(packet);
            }
        }
    }
    ::close(fd);
    return quick;
}

} // namespace Cr3Structure
