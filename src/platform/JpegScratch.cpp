/*
 * Each decode call first has ready() make a TurboJPEG handle if none is held, then passes its
 * return code to settle(), which keeps the handle after a clean call and drops it otherwise. The
 * next call then starts on a fresh one. jpegScratch() gives each thread its own instance, so no
 * locking is needed.
 */
#include "platform/JpegScratch.h"

JpegScratch::~JpegScratch()
{
    if (m_tj)
        tjDestroy(m_tj);
}

bool JpegScratch::ready()
{
    if (!m_tj)
        m_tj = tjInitDecompress();
    return m_tj != nullptr;
}

JpegScratch::Outcome JpegScratch::settle(int rc)
{
    if (rc == 0)
        return Outcome::Done;
    // The error code is read from the handle, so this has to come before tjDestroy.
    const Outcome outcome = tjGetErrorCode(m_tj) == TJERR_WARNING ? Outcome::Warned : Outcome::Failed;
    tjDestroy(m_tj);
    m_tj = nullptr;
    return outcome;
}

std::optional<JpegHeader> JpegScratch::readHeader(const void* data, qint64 size)
{
    if (!data || size <= 0 || !ready())
        return std::nullopt;
    JpegHeader h;
    const int rc = tjDecompressHeader3(m_tj, static_cast<const uchar*>(data), ulong(size), &h.width, &h.height,
                                       &h.subsampling, &h.colorspace);
    // settle() runs first in the condition, so a handle that warned is replaced even when the
    // header is accepted.
    if (settle(rc) == Outcome::Failed || h.width <= 0 || h.height <= 0)
        return std::nullopt;
    return h;
}

JpegScratch::Outcome JpegScratch::decompress(const void* data, qint64 size, uchar* out, int width, int pitch, int height,
                                             int pixelFormat, int flags)
{
    if (!data || size <= 0 || !ready())
        return Outcome::Failed;
    return settle(tjDecompress2(m_tj, static_cast<const uchar*>(data), ulong(size), out, width, pitch, height, pixelFormat,
                                flags));
}

bool JpegScratch::decodeYuvPlanes(const uchar* const planes[3], const int strides[3], int subsampling, uchar* out,
                                  int width, int pitch, int height, int pixelFormat)
{
    if (!ready())
        return false;
    // TurboJPEG takes a non-const array of plane pointers, hence the local copy.
    const uchar* in[3] = { planes[0], planes[1], planes[2] };
    // Unlike readHeader, this counts a warning as failure.
    return settle(tjDecodeYUVPlanes(m_tj, in, strides, subsampling, out, width, pitch, height, pixelFormat, 0))
        == Outcome::Done;
}

JpegScratch& jpegScratch()
{
    thread_local JpegScratch scratch;
    return scratch;
}
