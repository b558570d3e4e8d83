/*
 * Reads the directories of TIFF-structured data through a Source and checks offsets against its
 * size, so that a damaged file yields fewer entries instead of reads out of range. readHeader()
 * gives the byte order and the first offset, which readDirectory() needs to decode entries and
 * locate their values. Two look-ups use these to collect the entries of one tag. The walk at the
 * end follows chained directories, sub-directories and maker notes, and reports through the
 * source's want() the byte ranges a parser would read.
 */
#include "platform/TiffDirectories.h"

#include "platform/FileTree.h"

#include <algorithm>
#include <cstring>

namespace TiffDirectories {

bool MemorySource::read(uint64_t at, void* out, size_t n)
{
    // Compared by subtraction because at + n could wrap around for a huge offset and pass. The
    // first test keeps the subtraction itself from wrapping.
    if (at > m_size || n > m_size - at)
        return false;
    std::memcpy(out, m_bytes + at, n);
    return true;
}

bool FileSource::read(uint64_t at, void* out, size_t n)
{
    if (at > m_size || n > m_size - at)
        return false;
    if (!FileTree::readAt(m_fd, qint64(at), static_cast<char*>(out), qint64(n))) {
        // Set only when the file read fails; a range outside the file returns false without it, so
        // the two cases can be told apart.
        m_failed = true;
        return false;
    }
    return true;
}

namespace {

// Built from single bytes, so neither alignment nor the host's byte order matters: 01 02 gives
// 0x0201 in little-endian order and 0x0102 in big-endian.
uint32_t u16(const unsigned char* p, bool little)
{
    return little ? uint32_t(p[0]) | uint32_t(p[1]) << 8 : uint32_t(p[0]) << 8 | p[1];
}

uint32_t u32(const unsigned char* p, bool little)
{
    return little ? u16(p, true) | u16(p + 2, true) << 16 : u16(p, false) << 16 | u16(p + 2, false);
}

std::optional<bool> byteOrder(const unsigned char* p)
{
    if (p[0] == 'I' && p[1] == 'I')
        return true;
    if (p[0] == 'M' && p[1] == 'M')
        return false;
    return std::nullopt;
}

// Exiv2's reader refuses larger directories and larger counts.
constexpr uint32_t kMaxEntries = 256;
constexpr uint32_t kMaxCount = 0x10000000;

} // namespace

uint64_t typeSize(uint16_t type)
{
    switch (type) {
    case 3: case 8: return 2;              // SHORT, SSHORT
    case 4: case 9: case 11: case 13: return 4; // LONG, SLONG, FLOAT, IFD
    case 5: case 10: case 12: return 8;    // RATIONAL, SRATIONAL, DOUBLE
    case 16: case 17: case 18: return 8;   // LONG8, SLONG8, IFD8
    default: return 1;                     // BYTE, ASCII, SBYTE, UNDEFINED and unknown types
    }
}

std::optional<Header> readHeader(Source& source)
{
    unsigned char b[8];
    if (!source.read(0, b, sizeof b))
        return std::nullopt;
    const auto little = byteOrder(b);
    if (!little)
        return std::nullopt;
    // Bytes 2 and 3, the place of TIFF's magic number, are not compared, so RAW variants with
    // another number there are read too.
    return Header { *little, u32(b + 4, *little) };
}

// Adds base to the offsets of values only, not to offset or to the link stored in next. A
// directory that is unreadable or too large gives no entries, and a truncated one gives those that
// fit; next is 0 in these cases.
std::vector<Entry> readDirectory(Source& source, const Header& header, uint64_t offset, uint64_t* next, uint64_t base)
{
    std::vector<Entry> entries;
    if (next)
        *next = 0;
    const uint64_t size = source.size();
    unsigned char countBytes[2];
    if (offset > size || size - offset < 2 || !source.read(offset, countBytes, 2))
        return entries;
    const uint32_t count = u16(countBytes, header.little);
    if (count > kMaxEntries)
        return entries;
    // The entries that lie within the source, as one read.
    const uint64_t first = offset + 2;
    // An entry takes 12 bytes. If the count says 10 but 50 bytes follow it, 4 entries are read and
    // withNext is false, since the link after the last entry is then out of reach.
    const uint64_t fit = std::min<uint64_t>(count, (size - first) / 12);
    std::vector<unsigned char> raw(size_t(fit) * 12 + 4);
    const bool withNext = fit == count && size - first - fit * 12 >= 4;
    if (!source.read(first, raw.data(), size_t(fit) * 12 + (withNext ? 4 : 0)))
        return entries;
    entries.reserve(size_t(fit));
    for (uint64_t k = 0; k < fit; ++k) {
        const unsigned char* p = raw.data() + k * 12;
        Entry e;
        e.tag = uint16_t(u16(p, header.little));
        e.type = uint16_t(u16(p + 2, header.little));
        e.count = u32(p + 4, header.little);
        e.at = first + k * 12;
        if (e.count >= kMaxCount) {
            e.value = e.at + 8;
            entries.push_back(e); // not read by the parse: no value
            continue;
        }
        // Cannot overflow: a count below 2^28 times at most 8 bytes stays below 2^31.
        const uint64_t bytes = typeSize(e.type) * uint64_t(e.count);
        // A value of up to four bytes lies in the entry's own last field; for a longer one that
        // field holds an offset. One LONG (4 bytes) is inline, three SHORTs (6 bytes) are not.
        if (bytes <= 4) {
            e.value = e.at + 8;
            e.bytes = bytes;
        } else {
            e.value = base + u32(p + 8, header.little);
            // A value that runs past the end is cut there: 100 bytes at 950 in a source of 1000
            // count as 50.
            if (e.value > 0 && e.value < size)
                e.bytes = std::min<uint64_t>(bytes, size - e.value);
        }
        entries.push_back(e);
    }
    if (next && withNext)
        *next = u32(raw.data() + fit * 12, header.little);
    return entries;
}

namespace {

// IFD0's entries with `tag`; `header` receives the structure's header.
std::vector<Entry> ifd0Entries(Source& source, uint16_t tag, Header& header)
{
    std::vector<Entry> found;
    const auto read = readHeader(source);
    if (!read)
        return found;
    header = *read;
    for (const Entry& e : readDirectory(source, header, header.ifd0))
        if (e.tag == tag)
            found.push_back(e);
    return found;
}

} // namespace

std::vector<Entry> packetEntries(Source& source)
{
    Header header;
    return ifd0Entries(source, tagXmpPacket, header);
}

std::vector<Entry> makerNoteEntries(Source& source)
{
    std::vector<Entry> found;
    Header header;
    for (const Entry& e : ifd0Entries(source, tagExifDirectory, header)) {
        // Only the first offset is followed. With a count of 1 it lies inside the entry itself,
        // and value already points there, so one read serves both layouts.
        if ((e.type != 4 && e.type != 13) || e.count < 1)
            continue;
        unsigned char at[4];
        if (!source.read(e.value, at, 4))
            continue;
        for (const Entry& m : readDirectory(source, header, u32(at, header.little)))
            if (m.tag == tagMakerNote)
                found.push_back(m);
    }
    return found;
}

namespace {

// The walk of wantParsedBytes.
class Walk {
public:
    explicit Walk(Source& source) : m_source(source) { }

    int run()
    {
        const auto header = readHeader(m_source);
        if (!header)
            return 0;
        // IFD0 and the directories chained after it (Exiv2 follows three).
        uint64_t at = header->ifd0;
        // Also stops at a link to a directory already walked, so a chain that points back at
        // itself ends.
        for (int k = 0; k < 4 && at != 0; ++k) {
            uint64_t next = 0;
            if (!directory(*header, at, Kind::Chain, 0, &next))
                break;
            at = next;
        }
        return m_directories;
    }

private:
    enum class Kind { Chain, Sub, MakerNote };
    // These two bounds hold for the whole walk, not per directory, and cap what a damaged or
    // deeply nested file can cost: 64 directories and 16 MiB of wanted bytes.
    static constexpr int kMaxDirectories = 64;
    static constexpr uint64_t kMaxWanted = 16 << 20;

    void want(uint64_t at, uint64_t n)
    {
        if (n == 0 || m_wanted >= kMaxWanted)
            return;
        // The range that crosses the budget is shortened: with 1 MiB left, a value of 5 MiB is
        // reported for its first 1 MiB. Later ranges are dropped, while the walk itself goes on.
        n = std::min(n, kMaxWanted - m_wanted);
        m_source.want(at, n);
        m_wanted += n;
    }

    // Walks the directory at `at` (once); false when it was walked before or the bounds are met.
    bool directory(const Header& header, uint64_t at, Kind kind, uint64_t base, uint64_t* next = nullptr)
    {
        if (at == 0 || m_directories >= kMaxDirectories || at >= m_source.size()
            || std::find(m_visited.begin(), m_visited.end(), at) != m_visited.end())
            return false;
        // Recorded before the entries are followed, so that a directory that points to itself or
        // to a parent ends the recursion.
        m_visited.push_back(at);
        ++m_directories;
        // The count and the entries, then the values they point to.
        const uint64_t head = 2 + 12 * uint64_t(kMaxEntries) + 4;
        // The entry count is not known yet, so the largest accepted directory is wanted, 2 + 12 *
        // 256 + 4 = 3078 bytes, or less near the end of the source.
        want(at, std::min(head, m_source.size() - at));
        const std::vector<Entry> entries = readDirectory(m_source, header, at, next, base);
        // All values are wanted before any sub-directory is followed, so this directory has first
        // call on the budget, and offsets() and makerNote() read ranges already reported while it
        // lasts. Values of up to 4 bytes came with the entries.
        for (const Entry& e : entries)
            if (e.bytes > 4)
                want(e.value, e.bytes);
        for (const Entry& e : entries) {
            if (kind == Kind::MakerNote) {
                // Sub-directories of the makes whose notes hold some: any entry of type IFD, and
                // Nikon's preview and Olympus' equipment, camera, raw, image and focus data.
                static constexpr uint16_t kSubTags[] = { 0x0011, 0x2010, 0x2020, 0x2030, 0x2031, 0x2040, 0x2050, 0x3000 };
                // Offsets in a maker note count from base, which is added to reach the directory
                // and passed on for its values: base 5000 and a stored 300 lead to 5300.
                if (e.type == 13 || std::find(std::begin(kSubTags), std::end(kSubTags), e.tag) != std::end(kSubTags))
                    for (uint64_t off : offsets(header, e, 1))
                        directory(header, base + off, Kind::Sub, base);
                // Tags in a maker note have the make's own meanings, so they must not reach the
                // standard tags below.
                continue;
            }
            switch (e.tag) {
            case 0x014a: // SubIFDs
                for (uint64_t off : offsets(header, e, 9))
                    directory(header, off, Kind::Sub, 0);
                break;
            case 0x8769: // EXIF
            case 0x8825: // GPS
            case 0xa005: // interoperability
                for (uint64_t off : offsets(header, e, 1))
                    directory(header, off, Kind::Sub, 0);
                break;
            case 0x927c: // maker note
                makerNote(header, e);
                break;
            default:
                break;
            }
        }
        return true;
    }

    // The offsets an entry of type LONG or IFD holds (at most `max`).
    std::vector<uint64_t> offsets(const Header& header, const Entry& e, uint32_t max)
    {
        std::vector<uint64_t> out;
        if ((e.type != 4 && e.type != 13) || e.bytes < 4)
            return out;
        // The smallest of the claimed count, the caller's limit and the whole offsets available:
        // an entry that claims 9 but was cut to 22 bytes gives 5.
        const uint32_t n = uint32_t(std::min<uint64_t>({ e.count, max, e.bytes / 4 }));
        std::vector<unsigned char> raw(size_t(n) * 4);
        if (!m_source.read(e.value, raw.data(), raw.size()))
            return out;
        for (uint32_t k = 0; k < n; ++k)
            out.push_back(u32(raw.data() + 4 * k, header.little));
        return out;
    }

    // A maker note's directory: where its header (by make) puts it, which byte order it takes,
    // and from where its values count. Notes that hold no directory there are left as bytes.
    void makerNote(const Header& header, const Entry& e)
    {
        if (e.bytes < 14)
            return;
        // 18 bytes cover the longest header tested below, whose directory offset fills bytes 14 to
        // 17. A shorter note leaves the rest zero, and n guards what may be compared.
        unsigned char h[18] = {};
        const size_t n = size_t(std::min<uint64_t>(sizeof h, e.bytes));
        if (!m_source.read(e.value, h, n))
            return;
        // The length is passed because these headers contain zero bytes, at which a string
        // comparison would stop.
        auto starts = [&](const char* text, size_t length) { return n >= length && std::memcmp(h, text, length) == 0; };
        // The defaults serve a note without a known header: its directory starts at its first
        // byte, in the file's byte order, with values counted from the start of the source.
        // Branches that leave base alone keep that last rule.
        Header mn = header;
        uint64_t ifd = e.value;
        uint64_t base = 0;
        // Without an II or MM mark at this place, the file's byte order stays in force.
        auto orderAt = [&](size_t at) {
            if (at + 2 <= n)
                if (const auto little = byteOrder(h + at))
                    mn.little = *little;
        };
        // This note embeds a TIFF structure of its own from byte 10, and its offsets count from
        // there. For a note at 2000 with a stored offset of 8, base is 2010 and the directory lies
        // at 2018.
        if (starts("Nikon\0\x02", 7) && n >= 18) {
            const auto little = byteOrder(h + 10);
            if (!little)
                return;
            mn.little = *little;
            base = e.value + 10;
            ifd = base + u32(h + 14, *little);
        } else if (starts("Nikon\0\x01", 7)) {
            ifd = e.value + 8;
        } else if (starts("OLYMPUS\0", 8)) {
            orderAt(8);
            base = e.value;
            ifd = e.value + 12;
        } else if (starts("OM SYSTEM\0", 10)) {
            orderAt(12);
            base = e.value;
            ifd = e.value + 16;
        } else if (starts("OLYMP\0", 6) || starts("EPSON\0", 6) || starts("MINOL\0", 6) || starts("CAMER\0", 6)) {
            ifd = e.value + 8;
        } else if (starts("FUJIFILM", 8) && n >= 12) {
            // Read as little-endian whatever the file's order; the directory's place is itself
            // stored, at byte 8 of the note.
            mn.little = true;
            base = e.value;
            ifd = e.value + u32(h + 8, true);
        } else if (starts("Panasonic\0\0\0", 12)) {
            ifd = e.value + 12;
        } else if (starts("AOC\0", 4)) {
            orderAt(4);
            ifd = e.value + 6;
        } else if (starts("PENTAX \0", 8)) {
            orderAt(8);
            base = e.value;
            ifd = e.value + 10;
        } else if (starts("SONY DSC \0\0\0", 12) || starts("SONY CAM \0\0\0", 12)) {
            ifd = e.value + 12;
        } else if (starts("SIGMA\0\0\0", 8) || starts("FOVEON\0\0", 8)) {
            ifd = e.value + 10;
        } else if (starts("Apple iOS\0", 10)) {
            orderAt(12);
            base = e.value;
            ifd = e.value + 14;
        } else if (starts("QVC\0\0\0", 6)) {
            mn.little = false;
            ifd = e.value + 6;
        }
        if (!looksLikeDirectory(mn, ifd))
            return;
        directory(mn, ifd, Kind::MakerNote, base);
    }

    // Whether a directory's count and entry types are plausible: a maker note of a kind not
    // known here is left as bytes rather than followed into junk.
    bool looksLikeDirectory(const Header& header, uint64_t at)
    {
        unsigned char countBytes[2];
        if (!m_source.read(at, countBytes, 2))
            return false;
        const uint32_t count = u16(countBytes, header.little);
        if (count == 0 || count > kMaxEntries)
            return false;
        // The subtraction cannot wrap, because the read of the count has shown that at + 2 lies
        // within the source.
        const uint64_t fit = std::min<uint64_t>(count, (m_source.size() - at - 2) / 12);
        if (fit == 0)
            return false;
        std::vector<unsigned char> raw(size_t(fit) * 12);
        if (!m_source.read(at + 2, raw.data(), raw.size()))
            return false;
        uint64_t known = 0;
        for (uint64_t k = 0; k < fit; ++k) {
            const uint32_t type = u16(raw.data() + 12 * k + 2, header.little);
            known += type >= 1 && type <= 13;
        }
        // Half of the entries must have a type from 1 to 13: of 10 entries, 5 are enough and 4 are
        // not. This tolerates a few odd entries in a real directory.
        return known * 2 >= fit;
    }

    Source& m_source;
    int m_directories = 0;
    uint64_t m_wanted = 0;
    // Absolute offsets of the directories walked, shared by chain, sub-directories and maker
    // notes. It holds at most 64, so a linear search is enough.
    std::vector<uint64_t> m_visited;
};

} // namespace

// Returns the number of directories walked, 0 when the header is unreadable. Each call makes a new
// Walk, so bounds and visited offsets start afresh.
int wantParsedBytes(Source& source)
{
    return Walk(source).run();
}

} // namespace TiffDirectories
