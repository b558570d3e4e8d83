#pragma once
// The process-wide set-up of Exiv2: warnings muted, BMFF (CR3, HEIC) switched on, and the XMP
// toolkit initialised with a lock function over one process-wide mutex. The toolkit loses
// packets parsed on several threads at once, so every call that may enter it (a packet parse,
// a metadata read that parses the file's packet) holds that mutex; everything else runs in
// parallel.
#include <QString>

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace Exiv2 {
class ExifData;
class Image;
}

namespace Exiv2Setup {

// Runs the set-up once per process; later calls (from any thread) wait for the first to end
// and then return. Called at program start before any thread reads a file; every reader here
// calls it again on first use.
void initialize();

// The process-wide mutex handed to the XMP toolkit. Taken through XmpLock.
std::recursive_mutex& xmpMutex();

// Holds xmpMutex for its lifetime, counted in lockStats() while accounting is on.
class XmpLock {
public:
    XmpLock();
    ~XmpLock();
    XmpLock(const XmpLock&) = delete;
    XmpLock& operator=(const XmpLock&) = delete;
};

// Exiv2's image for the file at `path`, read through Exiv2PreadIo: never a map of the file, so a
// file shortened during the read gives an error, not SIGBUS. Null when Exiv2 knows no such
// image type; throws Exiv2::Error when the file does not open.
std::unique_ptr<Exiv2::Image> open(const QString& path);

// Runs `parse` (a call that reads `image`'s file through mmap(): readMetadata, a preview's
// properties or bytes) until its result rests on file bytes alone: when the parse touched pages
// of an image opened by open() that held no file bytes yet, those are read and the parse runs
// again (so `parse` must start over each time it runs). Throws Exiv2::Error when a read failed,
// the file was shortened or changed during the parse; otherwise what the last run threw. For
// images of another reader, runs `parse` once.
void settle(Exiv2::Image& image, const std::function<void()>& parse);

// image->readMetadata() under settle(), holding xmpMutex only where the read may parse an XMP packet: TIFF-based
// files (TIFF, DNG, NEF, ARW, CR2, ORF…) whose first IFD holds no packet are read without it
// (that IFD's entries are looked at first, a few hundred bytes). Throws what settle() throws.
void readMetadata(Exiv2::Image& image, const QString& path);

// Whether the TIFF structure in `tiff` (header first) holds an XMP packet in its first IFD, the
// one place Exiv2's TIFF decoder parses one. Unreadable structures answer true.
bool tiffHoldsXmpPacket(const unsigned char* tiff, size_t size);

// Exiv2::ExifParser::decode of the TIFF structure in `tiff`, under xmpMutex only when its first
// IFD holds an XMP packet. False when the structure has no valid byte order. Throws what
// decode throws.
bool decodeExif(Exiv2::ExifData& data, const unsigned char* tiff, size_t size);

// How busy xmpMutex has been since accounting was switched on (for benchmarks; off by
// default, and then nothing is counted).
struct LockStats {
    double heldMs = 0;    // outermost holds only
    double waitedMs = 0;  // all threads
    long long holds = 0;
    std::vector<double> waitedMsPerThread; // one entry per thread that took the lock
};
void setLockAccounting(bool on);
LockStats lockStats();

} // namespace Exiv2Setup
