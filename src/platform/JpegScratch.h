#pragma once
// One TurboJPEG decompressor per thread, kept for the thread's life: the decoders and the
// header reads of a thread share it, and every call to it goes through here.
//
// A call that fails leaves libjpeg where its error jump found it: part-way into a header, with
// markers already seen. The same decompressor then refuses every later file (a sound file's
// start marker reads as a second one), so after any call that does not end cleanly (an error
// or a warning) the decompressor is replaced before the next file meets it.
#include <QtGlobal>
#include <turbojpeg.h>

#include <optional>

struct JpegHeader {
    int width = 0;
    int height = 0;
    int subsampling = 0; // TJSAMP_*
    int colorspace = 0;  // TJCS_*
};

class JpegScratch {
public:
    // A call's end: Warned is a whole result that libjpeg warned about (stray bytes before a
    // marker, a file cut short, which it passes over or fills in grey).
    enum class Outcome { Done, Warned, Failed };

    JpegScratch() = default;
    JpegScratch(const JpegScratch&) = delete;
    JpegScratch& operator=(const JpegScratch&) = delete;
    ~JpegScratch();

    // The frame's size and kind, read from the headers up to the first scan's; nullopt when
    // TurboJPEG refuses them (a frame of 0 rows or columns, a kind of JPEG it does not decode,
    // bytes that are not a JPEG). Warnings do not refuse a header.
    std::optional<JpegHeader> readHeader(const void* data, qint64 size);
    // tjDecompress2 into `out`.
    Outcome decompress(const void* data, qint64 size, uchar* out, int width, int pitch, int height, int pixelFormat,
                       int flags);
    // tjDecodeYUVPlanes: three planes to pixels.
    bool decodeYuvPlanes(const uchar* const planes[3], const int strides[3], int subsampling, uchar* out, int width,
                         int pitch, int height, int pixelFormat);

private:
    // Whether a decompressor is at hand (one is made when the last was dropped).
    bool ready();
    // The call just made returned `rc`: its outcome, the decompressor dropped unless it was Done.
    Outcome settle(int rc);

    tjhandle m_tj = nullptr;
};

// The calling thread's decompressor.
JpegScratch& jpegScratch();
