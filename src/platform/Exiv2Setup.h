#pragma once
// The process-wide set-up of Exiv2: warnings muted, BMFF (CR3, HEIC) switched on, and the XMP
// toolkit initialised with a lock function over one process-wide mutex. The toolkit loses
// packets parsed on several threads at once, so every call that may enter it holds that mutex;
// everything else runs in parallel. The metadata reads keep the packets they can find out of
// Exiv2's parse (our own reader reads those), so the mutex is held for the toolkit's own work.
#include <QByteArray>
#include <QString>

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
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
// images of another reader, runs `parse` once. The pages read are given back when it is done,
// unless `pages` keeps them for the parses that follow on the same image (they go with the image).
enum class Pages { Release, Keep };
void settle(Exiv2::Image& image, const std::function<void()>& parse, Pages pages = Pages::Release);

// What a metadata read held out of Exiv2's parse: the XMP packet of a TIFF-based file's first IFD
// (tag 0x02BC; of a RAF, the one in its preview's EXIF), for a reader of our own. `bytes` is the
// packet as stored; empty when it is too large to be read (over 16 MiB), which counts as a packet
// that does not read.
struct HeldPacket {
    QByteArray bytes;
};

// Whether a read parses the maker note: the previews of some makes lie in it; no fact the
// property reads take does, and it is the largest part of a camera's metadata to read and parse.
enum class MakerNote { Parse, Skip };

// image->readMetadata() under settle(), its pages kept for the image's later parses (given back
// with the image: a read that ends with it costs no second unmapping). For a file opened by open() whose structure is read here
// first (TIFF-based files: TIFF, DNG, NEF, ARW, CR2, ORF…; RAF):
// - the XMP packet of IFD0 is read by us, and the bytes Exiv2 parses show IFD0's packet entry as
//   empty, so that Exiv2 never hands it to the XMP toolkit: the read takes no lock, and the packet
//   is parsed once whatever the number of rounds (answered for the caller to read);
// - the pages the TIFF parse reads (the directories, their sub-directories, the maker note and
//   their values) are read before the parse, so that a sound file takes one round.
// With MakerNote::Skip, the EXIF directory's maker note reads as empty too (in those files, and
// in a RAF's and RW2's preview). Other files (PNG, HEIC…) are read under xmpMutex, as their parse
// may meet a packet anywhere. Throws what settle() throws.
std::optional<HeldPacket> readMetadata(Exiv2::Image& image, const QString& path, MakerNote makerNote = MakerNote::Parse);

// Exiv2::ExifParser::decode of the TIFF structure in `tiff`. A packet in its first IFD (which
// the decoder would parse and drop), and with MakerNote::Skip the maker note, are hidden from it
// in a copy, so no lock is taken. False when the structure has no valid byte order. Throws what
// decode throws.
bool decodeExif(Exiv2::ExifData& data, const unsigned char* tiff, size_t size, MakerNote makerNote = MakerNote::Parse);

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
