#include "platform/Exiv2Setup.h"

#include "platform/Exiv2PreadIo.h"
#include "platform/TiffDirectories.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>
#pragma GCC diagnostic pop

#include <QFile>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>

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

// ---- the structure read before Exiv2's parse ----

// The bytes of a TIFF structure that starts at `base` of a file read through an Exiv2PreadIo:
// what is read lands in the reader's pages, where the parse then finds it.
class IoSource final : public TiffDirectories::Source {
public:
    IoSource(Exiv2PreadIo& io, uint64_t base, uint64_t size) : m_io(io), m_base(base), m_size(size) { }
    uint64_t size() const override { return m_size; }
    bool read(uint64_t at, void* out, size_t n) override
    {
        return at <= m_size && n <= m_size - at && m_io.copy(m_base + at, out, n);
    }
    void want(uint64_t at, uint64_t n) override
    {
        if (at <= m_size && n <= m_size - at)
            m_io.fill(m_base + at, n);
    }

private:
    Exiv2PreadIo& m_io;
    uint64_t m_base;
    uint64_t m_size;
};

// The most of a packet that is read for our reader; a larger one does not read.
constexpr uint64_t kMaxHeldPacketBytes = 16 << 20;

// The packet [at, at + n) of the source, as held out of the parse.
HeldPacket heldPacket(TiffDirectories::Source& source, uint64_t at, uint64_t n, bool& ok)
{
    HeldPacket held;
    if (n <= kMaxHeldPacketBytes) {
        held.bytes.resize(qsizetype(n));
        ok = source.read(at, held.bytes.data(), size_t(n));
    }
    return held;
}

// Makes every packet entry of the IFD0 of the TIFF structure at [base, base + size) read as empty
// (a count of 0) for the parse, and with MakerNote::Skip the EXIF directory's maker note entries;
// the first packet that is not empty goes into `held` when asked for. False when a read failed:
// the parse may then meet a packet.
bool holdTiffPacket(Exiv2PreadIo& io, uint64_t base, uint64_t size, std::optional<HeldPacket>* held, MakerNote makerNote)
{
    IoSource source(io, base, size);
    const unsigned char zero[4] = {};
    const auto entries = TiffDirectories::packetEntries(source);
    bool ok = true;
    for (size_t k = 0; k < entries.size() && ok; ++k) {
        const TiffDirectories::Entry& e = entries[k];
        if (held && !*held && e.bytes > 0)
            *held = heldPacket(source, e.value, e.bytes, ok);
        ok = ok && io.overwrite(base + e.at + 4, zero, sizeof zero);
    }
    if (makerNote == MakerNote::Skip)
        for (const TiffDirectories::Entry& e : TiffDirectories::makerNoteEntries(source))
            io.overwrite(base + e.at + 4, zero, sizeof zero); // a note left in place is only parsed
    return ok;
}

// Hides the packets of the JPEG stream at [base, base + size) from a parse of it: its EXIF
// segment's IFD0 packet entries read as empty, and its XMP segments lose their name (a parse then
// passes them over as segments of another program). The first XMP segment's packet goes into
// `xmp` when asked for. False when the stream is not a plain run of segments from its start to
// its first scan (the one layout walked here as every JPEG parser walks it), or a read failed:
// a parse may then meet a packet not seen here.
bool hideJpegPackets(Exiv2PreadIo& io, uint64_t base, uint64_t size, std::optional<HeldPacket>* xmp, MakerNote makerNote)
{
    static const char exifName[] = "Exif\0\0";
    static const char xmpName[] = "http://ns.adobe.com/xap/1.0/"; // and a NUL
    IoSource source(io, base, size);
    unsigned char soi[2];
    if (!source.read(0, soi, 2) || soi[0] != 0xFF || soi[1] != 0xD8)
        return false;
    uint64_t at = 2;
    for (int segments = 0; segments < 4096; ++segments) {
        unsigned char head[4];
        if (!source.read(at, head, 4) || head[0] != 0xFF)
            return false;
        const unsigned char marker = head[1];
        if (marker == 0xDA || marker == 0xD9)
            return true; // the first scan (or the end): no parser looks further for metadata
        if (marker == 0xFF || marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8))
            return false; // fill bytes or a marker without a length: not the plain layout
        const uint64_t length = uint64_t(head[2]) << 8 | head[3];
        if (length < 2 || length > size - at - 2)
            return false;
        const uint64_t payload = at + 4, payloadBytes = length - 2;
        if (marker == 0xE1) {
            unsigned char name[29] = {};
            const size_t n = size_t(std::min<uint64_t>(sizeof name, payloadBytes));
            if (!source.read(payload, name, n))
                return false;
            if (n >= 6 && std::memcmp(name, exifName, 6) == 0) {
                if (!holdTiffPacket(io, base + payload + 6, payloadBytes - 6, nullptr, makerNote))
                    return false;
            } else if (n == 29 && std::memcmp(name, xmpName, 29) == 0) {
                bool ok = true;
                if (xmp && !*xmp)
                    *xmp = heldPacket(source, payload + 29, payloadBytes - 29, ok);
                const unsigned char renamed = 'X';
                if (!ok || !io.overwrite(base + payload, &renamed, 1))
                    return false;
            }
        }
        at = payload + payloadBytes;
    }
    return false;
}

struct Prepared {
    bool locked = true; // the parse may meet a packet: it runs under the XMP lock
    std::optional<HeldPacket> held;
};

uint64_t bigEndian32(const unsigned char* p)
{
    return uint64_t(p[0]) << 24 | uint64_t(p[1]) << 16 | uint64_t(p[2]) << 8 | p[3];
}

// What is read and hidden before the parse of a file read through our reader.
Prepared prepare(Exiv2::Image& image, Exiv2PreadIo& io, MakerNote makerNote)
{
    Prepared out;
    if (io.open() != 0)
        return out; // the parse fails alike
    const uint64_t size = io.size();
    switch (image.imageType()) {
    case Exiv2::ImageType::tiff:
    case Exiv2::ImageType::cr2:
    case Exiv2::ImageType::orf: {
        // The whole file is the TIFF structure the parse reads.
        out.locked = !holdTiffPacket(io, 0, size, &out.held, makerNote);
        IoSource source(io, 0, size);
        TiffDirectories::wantParsedBytes(source);
        break;
    }
    case Exiv2::ImageType::rw2: {
        // Exiv2 leaves the packet of IFD0 alone; its embedded preview's metadata it parses, and
        // drops. Those previews are the values of IFD0's JpgFromRaw entries.
        IoSource source(io, 0, size);
        TiffDirectories::wantParsedBytes(source);
        bool hidden = holdTiffPacket(io, 0, size, &out.held, makerNote);
        if (const auto header = TiffDirectories::readHeader(source))
            for (const TiffDirectories::Entry& e : TiffDirectories::readDirectory(source, *header, header->ifd0))
                if (e.tag == 0x002e && e.bytes > 4)
                    hidden = hidden && hideJpegPackets(io, e.value, e.bytes, nullptr, makerNote);
        out.locked = !hidden;
        break;
    }
    case Exiv2::ImageType::raf: {
        // The parse reads the TIFF structure of the preview's EXIF segment, 12 bytes into the
        // preview (its offset and length are at 84 and 88, big-endian), with plain reads; the
        // file's own packet is the preview's XMP segment, which the parse does not read.
        unsigned char at[8];
        if (size < 92 || !io.copy(84, at, sizeof at))
            break;
        const uint64_t offset = bigEndian32(at), length = bigEndian32(at + 4);
        if (length < 12 || offset > size || length > size - offset)
            break;
        std::optional<HeldPacket> inExif;
        out.locked = !holdTiffPacket(io, offset + 12, length - 12, &inExif, makerNote);
        hideJpegPackets(io, offset, length, &out.held, makerNote);
        if (!out.held)
            out.held = std::move(inExif);
        break;
    }
    case Exiv2::ImageType::jpeg:
        out.locked = !hideJpegPackets(io, 0, size, &out.held, makerNote);
        break;
    default:
        break;
    }
    return out;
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

void settle(Exiv2::Image& image, const std::function<void()>& parse, Pages pages)
{
    auto* io = dynamic_cast<Exiv2PreadIo*>(&image.io());
    if (!io) {
        parse();
        return;
    }
    // The parse's results are copies: the pages read go back when it is done.
    struct Release {
        Exiv2PreadIo* io;
        ~Release()
        {
            if (io)
                io->releasePages();
        }
    } release { pages == Pages::Release ? io : nullptr };
    // A parse follows a few levels of offsets (header, directories, their values, maker notes);
    // one that still finds unread pages after this many rounds is given the whole file.
    constexpr int kRounds = 12;
    for (int round = 0;; ++round) {
        io->noteParse();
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

std::optional<HeldPacket> readMetadata(Exiv2::Image& image, const QString&, MakerNote makerNote)
{
    Prepared prepared;
    if (auto* io = dynamic_cast<Exiv2PreadIo*>(&image.io()))
        prepared = prepare(image, *io, makerNote);
    settle(
        image,
        [&] {
            std::optional<XmpLock> lock;
            if (prepared.locked)
                lock.emplace();
            image.readMetadata();
        },
        Pages::Keep);
    return prepared.held;
}

bool decodeExif(Exiv2::ExifData& data, const unsigned char* tiff, size_t size, MakerNote makerNote)
{
    const auto decode = [&](const unsigned char* bytes) {
        return Exiv2::ExifParser::decode(data, bytes, uint32_t(size)) != Exiv2::invalidByteOrder;
    };
    TiffDirectories::MemorySource source(tiff, size);
    // The decoder would parse a packet and drop it: a copy shows its entries as empty.
    auto hidden = TiffDirectories::packetEntries(source);
    if (makerNote == MakerNote::Skip)
        for (const TiffDirectories::Entry& e : TiffDirectories::makerNoteEntries(source))
            hidden.push_back(e);
    if (hidden.empty())
        return decode(tiff);
    std::vector<unsigned char> copy(tiff, tiff + size);
    for (const TiffDirectories::Entry& e : hidden)
        std::memset(copy.data() + e.at + 4, 0, 4);
    return decode(copy.data());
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
