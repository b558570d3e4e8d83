#pragma once
// Exiv2's read access to a file by path, without a map of the file.
//
// Exiv2's own FileIo maps the whole file for every TIFF-based image (and for its previews). A map
// of a file that another program shortens meanwhile raises SIGBUS at the next touch of a page
// past the new end, which ends the program. This reader hands Exiv2 memory of its own instead:
// mmap() answers a private anonymous region of the file's size, of which only the pages filled
// by pread hold file bytes; the others read as zeros and cost neither I/O nor memory.
//
// Which pages a parse needs is not known for sure before it runs (the metadata reads read the
// ones they can tell beforehand, see fill()), so a parse runs in rounds (see Exiv2Setup::settle):
// after each, the pages the parse touched that held no file bytes yet are found with mincore()
// (a touched page of an anonymous region is present, an untouched one is not), read, and the
// parse runs again; it ends when a round touched only filled pages. Its result is then a function
// of file bytes alone, the same as over a map of the whole file. read(), getb() and the type
// checks read through the same region.
//
// A pread that comes back short of the size seen at open (the file was shortened) or fails is
// an error (failed()), never a signal; a file whose size or modification time changed since open
// is reported by changedSinceOpen(). Read-only: writes fail.
#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/basicio.hpp>
#pragma GCC diagnostic pop

class Exiv2PreadIo final : public Exiv2::BasicIo {
public:
    explicit Exiv2PreadIo(std::string path);
    ~Exiv2PreadIo() override;
    Exiv2PreadIo(const Exiv2PreadIo&) = delete;
    Exiv2PreadIo& operator=(const Exiv2PreadIo&) = delete;

    // ---- Exiv2::BasicIo ----
    // The file is opened at the first open() and stays open until destruction, so every read of
    // this object sees one file (one inode) and the bytes already read stay valid.
    int open() override;
    int close() override;
    long write(const Exiv2::byte* data, long wcount) override;
    long write(Exiv2::BasicIo& src) override;
    int putb(Exiv2::byte data) override;
    Exiv2::DataBuf read(long rcount) override;
    long read(Exiv2::byte* buf, long rcount) override;
    int getb() override;
    void transfer(Exiv2::BasicIo& src) override;
    int seek(long offset, Position pos) override;
    Exiv2::byte* mmap(bool isWriteable = false) override;
    int munmap() override;
    long tell() const override;
    size_t size() const override;
    bool isopen() const override;
    int error() const override;
    bool eof() const override;
    std::string path() const override;

    // ---- rounds ----
    // Reads every page that was touched through mmap() and held no file bytes; how many pages
    // it filled (0: every page read so far held file bytes).
    size_t fillTouchedPages();
    // Reads every page not read yet; how many.
    size_t fillAllPages();
    // Gives back the memory of every page read: later reads read them again. Nothing of Exiv2
    // points into the region between parses (a map of the file is unmapped after each).
    void releasePages();
    // Whether a read failed or came back short of the size seen at open.
    bool failed() const { return m_failed; }
    // Whether the file's size or modification time differs from those seen at open.
    bool changedSinceOpen() const;
    // Bytes read from the file so far.
    uint64_t bytesRead() const { return m_bytesRead; }
    // How many parses ran over this reader (Exiv2Setup::settle counts one per round).
    int parses() const { return m_parses; }
    void noteParse() { ++m_parses; }

    // ---- the file's bytes, for readers of our own (open() first) ----
    // Makes [at, at + n) hold file bytes; false when a read failed or the range is not in the file.
    bool fill(uint64_t at, uint64_t n);
    // Copies [at, at + n) of the file into `out` (reading what is not read yet).
    bool copy(uint64_t at, void* out, size_t n);
    // Puts `n` bytes in place of the file's [at, at + n) for every later read and parse of this
    // reader, until releasePages(): the file itself is never written.
    bool overwrite(uint64_t at, const void* bytes, size_t n);

    // For tests: called once, just before the first pread of the file's bytes (after open).
    using BeforeFirstRead = void (*)(const std::string& path, int fd);
    static void setBeforeFirstRead(BeforeFirstRead hook);

private:
    bool ensureRegion();
    // Reads the pages [first, last) that are not filled yet; false when a read failed.
    bool fillPages(size_t first, size_t last);
    // Makes [at, at + n) hold file bytes (whole chunks around it).
    bool fillRange(uint64_t at, uint64_t n);

    std::string m_path;
    int m_fd = -1;
    bool m_open = false;
    bool m_eof = false;
    bool m_failed = false;
    bool m_readAny = false;
    uint64_t m_size = 0;
    uint64_t m_pos = 0;
    int64_t m_mtimeSec = 0;
    long m_mtimeNsec = 0;
    size_t m_page = 4096;
    Exiv2::byte* m_region = nullptr;
    size_t m_regionBytes = 0;
    std::vector<bool> m_filled; // one per page
    uint64_t m_bytesRead = 0;
    int m_parses = 0;
};
