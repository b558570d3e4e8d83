/*
 * Gives Exiv2 a read-only view of a file, backed by an anonymous memory region that pread fills
 * page by page, not by a mapping of the file. open() records size and mtime, the first access
 * reserves the region, and m_filled notes which pages hold file bytes. The stream calls fill what
 * they need before they copy, whereas code reading through the pointer from mmap() meets zeros in
 * unfilled pages. fillTouchedPages() then finds and fills those, so that a parse can be repeated
 * until it touches nothing new. A failed read sets m_failed, which nothing below clears.
 */
#include "platform/Exiv2PreadIo.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/error.hpp>
#pragma GCC diagnostic pop

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Pages are read in aligned chunks of this size: the bytes a parse needs lie close together
// (a directory and its values), so one read usually serves the next few touches as well.
constexpr uint64_t kChunkBytes = 32 * 1024;

// Shared by all objects and atomic, as it may be set while another thread reads.
std::atomic<Exiv2PreadIo::BeforeFirstRead> beforeFirstRead { nullptr };

} // namespace

void Exiv2PreadIo::setBeforeFirstRead(BeforeFirstRead hook)
{
    beforeFirstRead = hook;
}

Exiv2PreadIo::Exiv2PreadIo(std::string path) : m_path(std::move(path))
{
    const long page = ::sysconf(_SC_PAGESIZE);
    if (page > 0)
        m_page = size_t(page);
}

Exiv2PreadIo::~Exiv2PreadIo()
{
    if (m_region)
        ::munmap(m_region, m_regionBytes);
    if (m_fd >= 0)
        ::close(m_fd);
}

int Exiv2PreadIo::open()
{
    if (m_fd < 0) {
        // O_NONBLOCK keeps the open from waiting on a FIFO without a writer; the S_ISREG test
        // below then turns it away.
        const int fd = ::open(m_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        if (fd < 0)
            return 1;
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd);
            return 1;
        }
        // The chunks asked for are the reads wanted: no read-ahead around them.
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_RANDOM);
        // Set on the first open only: a later open() keeps this descriptor, size and mtime, so
        // changedSinceOpen() compares with the first one.
        m_fd = fd;
        m_size = uint64_t(st.st_size);
        m_mtimeSec = int64_t(st.st_mtim.tv_sec);
        m_mtimeNsec = st.st_mtim.tv_nsec;
    }
    m_open = true;
    m_pos = 0;
    m_eof = false;
    return 0;
}

int Exiv2PreadIo::close()
{
    // The descriptor and the bytes read stay for a later open(): one object reads one file.
    m_open = false;
    m_pos = 0;
    m_eof = false;
    return 0;
}

long Exiv2PreadIo::write(const Exiv2::byte*, long)
{
    return 0;
}

long Exiv2PreadIo::write(Exiv2::BasicIo&)
{
    return 0;
}

int Exiv2PreadIo::putb(Exiv2::byte)
{
    return EOF;
}

// Without a return value to report failure, refusing has to be a throw.
void Exiv2PreadIo::transfer(Exiv2::BasicIo&)
{
    throw Exiv2::Error(Exiv2::kerImageWriteFailed);
}

bool Exiv2PreadIo::ensureRegion()
{
    if (m_region)
        return true;
    if (m_fd < 0 || m_size == 0)
        return false;
    // Rounded up to whole pages: 10000 bytes with 4096-byte pages give 12288, three pages. The
    // tail past the file's end stays zero.
    const uint64_t bytes = (m_size + m_page - 1) / m_page * m_page;
    if (bytes > uint64_t(SIZE_MAX))
        return false;
    // Reserves address space only; memory is used as pages are touched, so a large file costs no
    // more than the parts read.
    void* region = ::mmap(nullptr, size_t(bytes), PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (region == MAP_FAILED)
        return false;
    // One touched byte must make one page present, never a huge page around it.
    ::madvise(region, size_t(bytes), MADV_NOHUGEPAGE);
    m_region = static_cast<Exiv2::byte*>(region);
    m_regionBytes = size_t(bytes);
    m_filled.assign(m_regionBytes / m_page, false);
    return true;
}

// Fills the unfilled pages in [first, last), one run of neighbours at a time. Filled pages are
// skipped, which also preserves what overwrite() put there.
bool Exiv2PreadIo::fillPages(size_t first, size_t last)
{
    last = std::min(last, m_filled.size());
    size_t k = first;
    while (k < last) {
        if (m_filled[k]) {
            ++k;
            continue;
        }
        size_t end = k;
        while (end < last && !m_filled[end])
            ++end;
        const uint64_t from = uint64_t(k) * m_page;
        const uint64_t to = std::min<uint64_t>(uint64_t(end) * m_page, m_size);
        // The hook runs once per object, before its first pread. The flag is set first, so the
        // hook is not called again for later runs.
        if (!m_readAny) {
            m_readAny = true;
            if (const auto hook = beforeFirstRead.load())
                hook(m_path, m_fd);
        }
        uint64_t at = from;
        while (at < to) {
            const ssize_t got = ::pread(m_fd, m_region + at, size_t(to - at), off_t(at));
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0) {
                // Failed, or the file ends before the size it had at open: it was shortened.
                m_failed = true;
                return false;
            }
            at += uint64_t(got);
            m_bytesRead += uint64_t(got);
        }
        // Marked only once the whole run has been read, so a failure part way leaves none of its
        // pages counted as filled.
        for (size_t p = k; p < end; ++p)
            m_filled[p] = true;
        k = end;
    }
    return true;
}

bool Exiv2PreadIo::fillRange(uint64_t at, uint64_t n)
{
    if (n == 0)
        return true;
    if (!ensureRegion())
        return false;
    // Widens the range to whole chunks: 100 bytes at 40000 become 32768 to 65536, which is pages 8
    // to 15 with 4096-byte pages.
    const uint64_t from = at / kChunkBytes * kChunkBytes;
    const uint64_t to = std::min<uint64_t>((at + n + kChunkBytes - 1) / kChunkBytes * kChunkBytes, m_regionBytes);
    return fillPages(size_t(from / m_page), size_t((to + m_page - 1) / m_page));
}

bool Exiv2PreadIo::fill(uint64_t at, uint64_t n)
{
    // Testing `at` first keeps m_size - at from wrapping below zero, and comparing `n` with the
    // rest avoids an overflow in at + n.
    if (m_fd < 0 || m_failed || at > m_size || n > m_size - at)
        return false;
    return fillRange(at, n) && !m_failed;
}

bool Exiv2PreadIo::copy(uint64_t at, void* out, size_t n)
{
    if (!fill(at, n))
        return false;
    if (n > 0)
        std::memcpy(out, m_region + at, n);
    return true;
}

bool Exiv2PreadIo::overwrite(uint64_t at, const void* bytes, size_t n)
{
    // The pages are filled first, so that no later round reads them again over the new bytes.
    if (!fill(at, n))
        return false;
    if (n > 0)
        std::memcpy(m_region + at, bytes, n);
    return true;
}

// Finds pages that were read through the mmap() pointer while they still held zeros: mincore
// reports them present, yet m_filled does not have them. Returns the number of pages newly filled,
// so 0 after a parse means it saw no such page, unless error() reports a failure.
size_t Exiv2PreadIo::fillTouchedPages()
{
    if (!m_region || m_failed)
        return 0;
    std::vector<unsigned char> present(m_filled.size());
    if (::mincore(m_region, m_regionBytes, present.data()) != 0)
        return fillAllPages(); // cannot tell: every page then holds file bytes
    // 8 with 4096-byte pages; at least 1, for pages larger than a chunk.
    const size_t pagesPerChunk = std::max<size_t>(1, size_t(kChunkBytes / m_page));
    size_t filled = 0;
    for (size_t k = 0; k < m_filled.size(); ++k) {
        if (!(present[k] & 1) || m_filled[k])
            continue;
        // The whole chunk around the page is filled: page 19 brings in 16 to 23. If two of those
        // were filled before, six are counted, and the loop goes on at 24.
        const size_t first = k / pagesPerChunk * pagesPerChunk;
        const size_t last = std::min(first + pagesPerChunk, m_filled.size());
        const size_t before = size_t(std::count(m_filled.begin() + long(first), m_filled.begin() + long(last), true));
        if (!fillPages(first, last))
            return filled;
        filled += (last - first) - before;
        k = last - 1;
    }
    return filled;
}

size_t Exiv2PreadIo::fillAllPages()
{
    if (!ensureRegion() || m_failed)
        return 0;
    const size_t before = size_t(std::count(m_filled.begin(), m_filled.end(), true));
    fillPages(0, m_filled.size());
    return size_t(std::count(m_filled.begin(), m_filled.end(), true)) - before;
}

// Gives the memory back but keeps the region, so pointers from mmap() stay valid though they read
// zeros until refilled. Bytes placed by overwrite() are lost, which is why every flag has to be
// cleared too.
void Exiv2PreadIo::releasePages()
{
    if (!m_region)
        return;
    ::madvise(m_region, m_regionBytes, MADV_DONTNEED); // private anonymous: zero pages again
    std::fill(m_filled.begin(), m_filled.end(), false);
}

bool Exiv2PreadIo::changedSinceOpen() const
{
    // Asks the open descriptor, not the path. A file that can no longer be examined counts as
    // changed.
    if (m_fd < 0)
        return false;
    struct stat st {};
    if (::fstat(m_fd, &st) != 0)
        return true;
    return uint64_t(st.st_size) != m_size || int64_t(st.st_mtim.tv_sec) != m_mtimeSec || st.st_mtim.tv_nsec != m_mtimeNsec;
}

long Exiv2PreadIo::read(Exiv2::byte* buf, long rcount)
{
    if (!m_open || m_failed || rcount < 0)
        return 0;
    const uint64_t avail = m_pos < m_size ? m_size - m_pos : 0;
    const uint64_t allow = std::min<uint64_t>(uint64_t(rcount), avail);
    if (allow > 0) {
        if (!fillRange(m_pos, allow))
            return 0;
        std::memcpy(buf, m_region + m_pos, size_t(allow));
        m_pos += allow;
    }
    // Only asking for more than is left sets eof: at 90 of 100 bytes, a read of 20 returns 10 and
    // sets it, while a read of 10 does not.
    if (uint64_t(rcount) > avail)
        m_eof = true;
    return long(allow);
}

Exiv2::DataBuf Exiv2PreadIo::read(long rcount)
{
    // Checked before allocating, so a damaged length field cannot ask for a buffer larger than the
    // file.
    if (rcount < 0 || uint64_t(rcount) > m_size)
        throw Exiv2::Error(Exiv2::kerInvalidMalloc);
    Exiv2::DataBuf buf(rcount);
    const long got = read(buf.pData_, buf.size_);
    buf.size_ = got;
    return buf;
}

int Exiv2PreadIo::getb()
{
    if (!m_open || m_failed)
        return EOF;
    if (m_pos >= m_size) {
        m_eof = true;
        return EOF;
    }
    // Single bytes are read often, so a filled page is served without going through fillRange().
    if (!m_region || !m_filled[size_t(m_pos / m_page)]) {
        if (!fillRange(m_pos, 1))
            return EOF;
    }
    return m_region[m_pos++];
}

int Exiv2PreadIo::seek(long offset, Position pos)
{
    int64_t base = 0;
    switch (pos) {
    case beg: base = 0; break;
    case cur: base = int64_t(m_pos); break;
    case end: base = int64_t(m_size); break;
    }
    const int64_t target = base + int64_t(offset);
    if (target < 0)
        return 1;
    // Seeking exactly to the end is allowed, one byte further is not. A refused seek leaves m_pos
    // where it was.
    if (uint64_t(target) > m_size) {
        m_eof = true;
        return 1;
    }
    m_pos = uint64_t(target);
    m_eof = false;
    return 0;
}

Exiv2::byte* Exiv2PreadIo::mmap(bool isWriteable)
{
    if (isWriteable)
        throw Exiv2::Error(Exiv2::kerFailedToMapFileForReadWrite, m_path, "read-only");
    // An empty file has no region, so it throws here as well.
    if (!m_open || !ensureRegion())
        throw Exiv2::Error(Exiv2::kerCallFailed, m_path, std::strerror(EINVAL), "mmap");
    // The header and the first directory, which every parse reads first.
    fillRange(0, 1);
    if (m_failed)
        throw Exiv2::Error(Exiv2::kerFailedToReadImageData);
    return m_region;
}

int Exiv2PreadIo::munmap()
{
    // The region stays until destruction: its filled pages serve the next round.
    return 0;
}

long Exiv2PreadIo::tell() const
{
    return long(m_pos);
}

size_t Exiv2PreadIo::size() const
{
    return size_t(m_size);
}

bool Exiv2PreadIo::isopen() const
{
    return m_open;
}

int Exiv2PreadIo::error() const
{
    // Stays 1 after a failed read, even across close() and open().
    return m_failed ? 1 : 0;
}

bool Exiv2PreadIo::eof() const
{
    return m_eof;
}

std::string Exiv2PreadIo::path() const
{
    return m_path;
}
