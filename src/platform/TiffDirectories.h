#pragma once
// The directories of a TIFF structure (a TIFF-based RAW file, the TIFF inside a RAF's preview or a
// JPEG's EXIF segment), read the way Exiv2's TIFF reader reads them, for two uses:
// - where the XMP packet of the first directory (IFD0, tag 0x02BC) lies: our own reader reads it,
//   and the bytes Exiv2 parses can be told there is none (the one place its TIFF reader hands a
//   packet to the XMP toolkit);
// - which bytes a TIFF parse will read (the directories it follows and the values of their
//   entries), so that they can be read before the parse runs.
// Offsets count from the first byte of the TIFF header. Every offset read is checked against the
// source's size; a damaged structure ends the walk where it stops making sense, never later.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace TiffDirectories {

// The bytes of one TIFF structure.
class Source {
public:
    virtual ~Source() = default;
    // The structure's size: no offset at or past it is read.
    virtual uint64_t size() const = 0;
    // Copies [at, at + n) into `out`; false when that range is not all there or cannot be read.
    virtual bool read(uint64_t at, void* out, size_t n) = 0;
    // A hint that the parse to come reads [at, at + n) (within size()): the source may read it now.
    virtual void want(uint64_t at, uint64_t n)
    {
        (void)at;
        (void)n;
    }
};

// A structure held in memory.
class MemorySource final : public Source {
public:
    MemorySource(const void* bytes, size_t size) : m_bytes(static_cast<const unsigned char*>(bytes)), m_size(size) { }
    uint64_t size() const override { return m_size; }
    bool read(uint64_t at, void* out, size_t n) override;

private:
    const unsigned char* m_bytes;
    size_t m_size;
};

// A structure at the start of an open file, read with pread (no read-ahead is asked for).
class FileSource final : public Source {
public:
    // `size`: the file's size as seen by the caller.
    FileSource(int fd, uint64_t size) : m_fd(fd), m_size(size) { }
    uint64_t size() const override { return m_size; }
    bool read(uint64_t at, void* out, size_t n) override;
    // Whether a read within the size failed or came back short (an I/O error, a shortened file).
    bool failed() const { return m_failed; }

private:
    int m_fd;
    uint64_t m_size;
    bool m_failed = false;
};

struct Header {
    bool little = true;
    uint64_t ifd0 = 0;
};

// The byte order ("II" or "MM") and IFD0's offset; nullopt without a byte order. The two bytes
// between them (42 in a TIFF, other values in ORF and RW2 files) are not looked at.
std::optional<Header> readHeader(Source& source);

struct Entry {
    uint16_t tag = 0;
    uint16_t type = 0;
    uint32_t count = 0;
    uint64_t at = 0;    // where the entry lies (its tag's first byte)
    uint64_t value = 0; // where its value lies: within the entry when the value takes 4 bytes or fewer
    uint64_t bytes = 0; // the value's size, cut at the source's end; 0 when the value cannot be read
};

// The size of one item of a TIFF type, as Exiv2 counts it (1 for a type it does not know).
uint64_t typeSize(uint16_t type);

// The entries of the directory at `offset` that Exiv2's reader takes: none when the entry count
// cannot be read or is above 256; otherwise each entry that lies wholly within the source, in
// order. Values past the source's end read as empty, values running past it are cut there.
// `next`, when given, receives the offset of the next directory (0 when there is none or it
// cannot be read). `base` is added to the offsets of values (maker notes count from their own
// start in some makes).
std::vector<Entry> readDirectory(Source& source, const Header& header, uint64_t offset, uint64_t* next = nullptr,
                                 uint64_t base = 0);

constexpr uint16_t tagXmpPacket = 0x02bc;

// Every IFD0 entry with tag 0x02BC, in order (a camera writes one; the first that is not empty
// holds the file's packet).
std::vector<Entry> packetEntries(Source& source);

constexpr uint16_t tagExifDirectory = 0x8769;
constexpr uint16_t tagMakerNote = 0x927c;

// The maker note entries (tag 0x927C) of the EXIF directory IFD0 points to, in order: the one place
// a TIFF parse reads a maker note.
std::vector<Entry> makerNoteEntries(Source& source);

// Asks the source for every byte a TIFF parse of the structure reads (through want()): IFD0 and
// the directories after it, their sub-directories (SubIFDs, EXIF, GPS, interoperability), the maker
// note and the directory it holds, and the values of all their entries. Bounded: at most 64
// directories and 16 MiB in all; what lies beyond is left to the parse. Answers how many
// directories it walked.
int wantParsedBytes(Source& source);

} // namespace TiffDirectories
