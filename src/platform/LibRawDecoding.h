#pragma once
// Every use of LibRaw: opening a RAW file for its facts, its embedded thumbnail and the
// rendering of its sensor data. Runs only inside a decoder process (DecoderProcess), never in
// the program's own: a file that crashes LibRaw, holds it for ever or makes it allocate without
// end ends or stops that process, which the program replaces. Each call works on a LibRaw
// object of its own; nothing of one file is kept for the next.
#include "platform/DecoderProtocol.h"

namespace LibRawDecoding {

// A reply and, with pixels or JPEG bytes, the memory file that holds them (-1 without); the
// caller sends the descriptor with the reply and closes it.
struct Output {
    DecoderProtocol::Reply reply;
    int payload = -1;
    // The decoder ran out of the memory it allows itself and should end after replying.
    bool exhausted = false;
};

// `fd` is the file, open for reading; `path` its name (LibRaw tells some formats apart by it).
Output facts(int fd, const char* path);
// LibRaw's embedded thumbnail as JPEG bytes or pixels; without one, the sensor data rendered as
// render() renders it (flagged RenderedRaw).
Output thumbnail(int fd, const char* path, int maxPixelSize, bool withTransform);
// The sensor data at about maxPixelSize on the long side (0: the whole picture): half size
// where that still covers it, a block-averaged draft for thumbnail sizes. The program scales
// the result to fit.
Output render(int fd, const char* path, int maxPixelSize, bool withTransform);

// For tests: asks, under the allowance of a file's header, for more memory than it allows.
Output exhaustMemoryForTests();

} // namespace LibRawDecoding
