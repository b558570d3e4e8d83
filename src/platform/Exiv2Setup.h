#pragma once
// The process-wide set-up of Exiv2: warnings muted, BMFF (CR3, HEIC) switched on, and the XMP
// toolkit initialised with a lock function over one process-wide mutex. The toolkit loses
// packets parsed on several threads at once, so every call that may enter it (a packet parse,
// a metadata read that parses the file's packet) holds that mutex; everything else runs in
// parallel.
#include <QString>

#include <cstddef>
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

// image->readMetadata(), holding xmpMutex only where the read may parse an XMP packet: TIFF-based
// files (TIFF, DNG, NEF, ARW, CR2, ORF…) whose first IFD holds no packet are read without it
// (that IFD's entries are looked at first, a few hundred bytes). Throws what readMetadata throws.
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
