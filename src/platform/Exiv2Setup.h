#pragma once
// The process-wide set-up of Exiv2: warnings muted, BMFF (CR3, HEIC) switched on, and the XMP
// toolkit initialised with a lock function over one process-wide mutex, so that XMP packets
// may be parsed from several threads at once.
#include <QString>

#include <mutex>

namespace Exiv2 {
class Image;
}

namespace Exiv2Setup {

// Runs the set-up once per process; later calls (from any thread) wait for the first to end
// and then return. Called at program start before any thread reads a file; every reader here
// calls it again on first use.
void initialize();

// The process-wide mutex handed to the XMP toolkit, for callers that parse a packet themselves.
std::recursive_mutex& xmpMutex();

// image->readMetadata() under xmpMutex (Exiv2 parses the XMP packet inside it). The head of
// the file at `path` is read first, without the mutex, so that the reads made under it come
// from memory: a slow or stalled drive holds only its own reader, not every other one.
// Throws what readMetadata throws.
void readMetadata(Exiv2::Image& image, const QString& path);

} // namespace Exiv2Setup
