#pragma once
// The process-wide set-up of Exiv2: warnings muted, BMFF (CR3, HEIC) switched on, and the XMP
// toolkit initialised with a lock function over one process-wide mutex, so that XMP packets
// may be parsed from several threads at once.
#include <mutex>

namespace Exiv2Setup {

// Runs the set-up once per process; later calls (from any thread) wait for the first to end
// and then return. Called at program start before any thread reads a file; every reader here
// calls it again on first use.
void initialize();

// The process-wide mutex handed to the XMP toolkit, for callers that parse a packet themselves.
std::recursive_mutex& xmpMutex();

} // namespace Exiv2Setup
