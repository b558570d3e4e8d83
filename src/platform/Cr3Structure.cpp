#include "platform/Cr3Structure.h"

#include "platform/FileTree.h"

#include <QByteArrayList>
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

// The boxes LibRaw descends into wherever they stand.
bool isContainer(const QByteArray& type)
{
    static const QByteArrayList names { "dinf", "edts", "fiin", "ipro", "iprp", "mdia", "meco", "mere",
                                        "mfra", "minf", "moof", "moov", "mvex", "paen", "schi", "sinf",
                                        "skip", "stbl", "stsd", "strk", "tapt", "traf", "trak", "CCTP", "CRAW" };
    return names.contains(type);
}

struct Track {
    QByteArray handler;
    QByteArray format;
    quint64 recordsSize = 0;
    quint64 recordsOffset = 0;
};

class Walker {
public:
    Walker(const Reader& read, qint64 fileSize) : m_read(read), m_fileSize(fileSize) {}

    bool walk(qint64 begin, qint64 end, int depth);
    bool checkRecords();
    QString problem;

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

    const Reader& m_read;
    const qint64 m_fileSize;
    QByteArrayList m_path;
    std::vector<Track> m_tracks;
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
        readTrackFields(path, content, boxEnd - content);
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
        track.handler = fourCC(content + 8);
    } else if (path == "moovtrakmdiaminfstblstsd" && contentSize >= 16) {
        track.format = fourCC(content + 12);
    } else if (path == "moovtrakmdiaminfstblstsz" && (contentSize == 12 || contentSize == 16)) {
        track.recordsSize = bigEndian(content + (contentSize == 12 ? 4 : 12), 4).value_or(0);
    } else if (path == "moovtrakmdiaminfstblco64" && contentSize == 16) {
        track.recordsOffset = bigEndian(content + 8, 8).value_or(0);
    }
}

// The timed metadata records that LibRaw reads through the metadata track: each starts with its
// length (little-endian) and must move the walk on. Bytes past the end of the file read as
// 0xFF, as LibRaw sees them there, which ends its walk.
bool Walker::checkRecords()
{
    for (const Track& track : m_tracks) {
        if (track.handler != "meta" || track.format != "CTMD" || track.recordsSize == 0 || track.recordsOffset == 0)
            continue;
        quint64 rel = 0;
        while (rel + 6 < track.recordsSize) {
            if (++m_entries > maxEntries)
                return fail(QStringLiteral("more than %1 boxes and metadata records").arg(maxEntries));
            const quint64 at = track.recordsOffset + rel;
            uchar b[4] = { 0xFF, 0xFF, 0xFF, 0xFF };
            for (int i = 0; i < 4; ++i) {
                char c;
                if (at + quint64(i) < quint64(m_fileSize) && bytes(qint64(at) + i, &c, 1))
                    b[i] = uchar(c);
            }
            const quint64 length = quint64(b[0]) | (quint64(b[1]) << 8) | (quint64(b[2]) << 16) | (quint64(b[3]) << 24);
            if (rel + length > track.recordsSize)
                break; // LibRaw refuses the record and stops
            if (length < 6)
                return fail(QStringLiteral("metadata record at byte %1 has length %2").arg(at).arg(length));
            rel += length;
        }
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
    if (!walker.walk(0, fileSize, 0) || !walker.checkRecords())
        return { Verdict::Broken, walker.problem };
    return { Verdict::Sound, {} };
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
    Result result;
    char brand[12];
    if (::fstat(fd, &st) == 0 && ::pread(fd, brand, 12, 0) == 12 && hasCr3Brand(QByteArray(brand, 12))) {
        // The movie box lies at the start: one read serves its headers.
        QByteArray head(qsizetype(std::min<qint64>(st.st_size, 65536)), Qt::Uninitialized);
        const ssize_t got = ::pread(fd, head.data(), size_t(head.size()), 0);
        head.resize(got > 0 ? qsizetype(got) : 0);
        const Reader read = [fd, &head](qint64 offset, char* out, qint64 length) {
            if (offset >= 0 && offset + length <= head.size()) {
                std::memcpy(out, head.constData() + offset, size_t(length));
                return true;
            }
            qint64 done = 0;
            while (done < length) {
                const ssize_t n = ::pread(fd, out + done, size_t(length - done), off_t(offset + done));
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0)
                    return false;
                done += n;
            }
            return true;
        };
        result = check(read, qint64(st.st_size));
    }
    ::close(fd);
    return result;
}

} // namespace Cr3Structure
