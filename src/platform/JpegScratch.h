#pragma once
// One TurboJPEG decompressor per thread, kept for the thread's life: the decoders and the
// header reads of a thread share it.
#include <turbojpeg.h>

struct JpegScratch {
    tjhandle tj = tjInitDecompress();

    JpegScratch() = default;
    JpegScratch(const JpegScratch&) = delete;
    JpegScratch& operator=(const JpegScratch&) = delete;
    ~JpegScratch()
    {
        if (tj)
            tjDestroy(tj);
    }
    // A decode that failed part-way can leave the decompressor in a state that refuses the
    // next file: it is replaced.
    void replace()
    {
        if (tj)
            tjDestroy(tj);
        tj = tjInitDecompress();
    }
};

inline JpegScratch& jpegScratch()
{
    thread_local JpegScratch scratch;
    return scratch;
}
