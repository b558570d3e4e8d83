#include "platform/Exiv2Setup.h"

#include "platform/Exiv2PreadIo.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>
#pragma GCC diagnostic pop

#include <QFile>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace Exiv2Setup {

// Recursive: Exiv2 takes it through the lock function inside a parse that holds it already.
std::recursive_mutex& xmpMutex()
{
    static std::recursive_mutex mutex;
    return mutex;
}

namespace {

// ---- accounting ----

std::atomic<bool> accounting { false };
std::atomic<long long> heldNs { 0 };
std::atomic<long long> waitedNs { 0 };
std::atomic<long long> holds { 0 };

struct ThreadWait {
    std::atomic<long long> ns { 0 };
};

std::mutex& threadsMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::vector<std::shared_ptr<ThreadWait>>& threadWaits()
{
    static std::vector<std::shared_ptr<ThreadWait>> waits;
    return waits;
}

ThreadWait& thisThreadWait()
{
    thread_local std::shared_ptr<ThreadWait> mine = [] {
        auto wait = std::make_shared<ThreadWait>();
        const std::lock_guard lock(threadsMutex());
        threadWaits().push_back(wait);
        return wait;
    }();
    return *mine;
}

long long nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

thread_local int depth = 0;
thread_local long long heldSince = 0;

void lock()
{
    if (depth > 0 || !accounting.load(std::memory_order_relaxed)) {
        xmpMutex().lock();
        if (depth++ == 0)
            heldSince = 0;
        return;
    }
    const long long before = nowNs();
    xmpMutex().lock();
    ++depth;
    heldSince = nowNs();
    const long long waited = heldSince - before;
    waitedNs += waited;
    thisThreadWait().ns += waited;
    ++holds;
}

void unlock()
{
    if (--depth == 0 && heldSince != 0) {
        heldNs += nowNs() - heldSince;
        heldSince = 0;
    }
    xmpMutex().unlock();
}

void lockXmp(void*, bool locking)
{
    if (locking)
        lock();
    else
        unlock();
}

// ---- TIFF structure ----

struct Tiff {
    const unsigned char* bytes;
    size_t size;
    bool little;
    uint32_t u16(size_t at) const
    {
        return little ? uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 : uint32_t(bytes[at]) << 8 | bytes[at + 1];
    }
    uint32_t u32(size_t at) const
    {
        return little ? uint32_t(u16(at)) | uint32_t(u16(at + 2)) << 16 : uint32_t(u16(at)) << 16 | u16(at + 2);
    }
};

constexpr uint32_t tagXmpPacket = 0x02bc;

// Whether an IFD0 that starts at `ifd` holds the XMP tag; nullopt when its entries lie beyond
// `size`.
std::optional<bool> ifdHoldsXmp(const Tiff& t, size_t ifd)
{
    if (ifd > t.size || t.size - ifd < 2)
        return std::nullopt;
    const uint32_t count = t.u16(ifd);
    if (count * 12ull > t.size - ifd - 2)
        return std::nullopt;
    for (uint32_t k = 0; k < count; ++k)
        if (t.u16(ifd + 2 + 12 * size_t(k)) == tagXmpPacket)
            return true;
    return false;
}

std::optional<Tiff> tiffHeader(const unsigned char* bytes, size_t size)
{
    if (size < 8)
        return std::nullopt;
    if (bytes[0] == 'I' && bytes[1] == 'I')
        return Tiff { bytes, size, true };
    if (bytes[0] == 'M' && bytes[1] == 'M')
        return Tiff { bytes, size, false };
    return std::nullopt;
}

// Whether the file of a TIFF-based image holds an XMP packet in its first IFD; true when that
// cannot be told. Reads the header and IFD0's entries (a few hundred bytes, which Exiv2's own
// read then finds in the page cache).
bool fileHoldsXmpPacket(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return true;
    bool holds = true;
    unsigned char head[8];
    if (::pread(fd, head, sizeof head, 0) == ssize_t(sizeof head)) {
        if (const auto t = tiffHeader(head, sizeof head)) {
            const off_t ifd = off_t(t->u32(4));
            unsigned char count[2];
            if (::pread(fd, count, 2, ifd) == 2) {
                std::vector<unsigned char> entries(2 + 12 * size_t(Tiff { count, 2, t->little }.u16(0)));
                if (::pread(fd, entries.data(), entries.size(), ifd) == ssize_t(entries.size()))
                    holds = ifdHoldsXmp(Tiff { entries.data(), entries.size(), t->little }, 0).value_or(true);
            }
        }
    }
    ::close(fd);
    return holds;
}

// Exiv2's TIFF-based images: the ones its TIFF decoder reads, which parses an XMP packet only in
// IFD0. (RW2 and RAF read an embedded JPEG as well, which may carry one of its own.)
bool tiffBased(const Exiv2::Image& image)
{
    const int type = image.imageType();
    return type == Exiv2::ImageType::tiff || type == Exiv2::ImageType::cr2 || type == Exiv2::ImageType::orf;
}

} // namespace

XmpLock::XmpLock() { lock(); }

XmpLock::~XmpLock() { unlock(); }

void initialize()
{
    static std::once_flag once;
    std::call_once(once, [] {
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
        Exiv2::enableBMFF(true);
        Exiv2::XmpParser::initialize(&lockXmp, nullptr);
    });
}

std::unique_ptr<Exiv2::Image> open(const QString& path)
{
    Exiv2::BasicIo::AutoPtr io(new Exiv2PreadIo(std::string(QFile::encodeName(path).constData())));
    return std::unique_ptr<Exiv2::Image>(Exiv2::ImageFactory::open(io).release());
}

void settle(Exiv2::Image& image, const std::function<void()>& parse)
{
    auto* io = dynamic_cast<Exiv2PreadIo*>(&image.io());
    if (!io) {
        parse();
        return;
    }
    // The parse's results are copies: the pages read go back when it is done.
    struct Release {
        Exiv2PreadIo* io;
        ~Release() { io->releasePages(); }
    } release { io };
    // A parse follows a few levels of offsets (header, directories, their values, maker notes);
    // one that still finds unread pages after this many rounds is given the whole file.
    constexpr int kRounds = 12;
    for (int round = 0;; ++round) {
        std::exception_ptr thrown;
        try {
            parse();
        } catch (...) {
            thrown = std::current_exception();
        }
        const size_t filled = io->failed() ? 0 : round < kRounds ? io->fillTouchedPages() : io->fillAllPages();
        if (io->failed())
            throw Exiv2::Error(Exiv2::kerFailedToReadImageData);
        if (filled > 0)
            continue;
        if (thrown)
            std::rethrow_exception(thrown);
        if (io->changedSinceOpen())
            throw Exiv2::Error(Exiv2::kerFailedToReadImageData);
        return;
    }
}

void readMetadata(Exiv2::Image& image, const QString& path)
{
    if (tiffBased(image) && !fileHoldsXmpPacket(path)) {
        settle(image, [&] { image.readMetadata(); });
        return;
    }
    settle(image, [&] {
        const XmpLock lock;
        image.readMetadata();
    });
}

bool tiffHoldsXmpPacket(const unsigned char* tiff, size_t size)
{
    const auto t = tiffHeader(tiff, size);
    if (!t)
        return false; // Exiv2 decodes nothing without a byte order
    return ifdHoldsXmp(*t, t->u32(4)).value_or(true);
}

bool decodeExif(Exiv2::ExifData& data, const unsigned char* tiff, size_t size)
{
    const auto decode = [&] { return Exiv2::ExifParser::decode(data, tiff, uint32_t(size)) != Exiv2::invalidByteOrder; };
    if (!tiffHoldsXmpPacket(tiff, size))
        return decode();
    const XmpLock lock;
    return decode();
}

void setLockAccounting(bool on)
{
    accounting = on;
}

LockStats lockStats()
{
    LockStats stats;
    stats.heldMs = heldNs.load() / 1e6;
    stats.waitedMs = waitedNs.load() / 1e6;
    stats.holds = holds.load();
    const std::lock_guard lock(threadsMutex());
    for (const auto& wait : threadWaits())
        stats.waitedMsPerThread.push_back(wait->ns.load() / 1e6);
    return stats;
}

} // namespace Exiv2Setup
