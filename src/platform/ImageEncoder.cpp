/*
 * Turns decoded images into JPEG or HEIC bytes held in memory. The JPEG functions borrow the
 * calling thread's TurboJPEG handle and hand the return code and output buffer to taken(), which
 * settles the buffer and the handle. The HEIC path keeps nothing between calls: it builds its
 * libheif objects, collects the file through a write callback and releases them through one
 * lambda.
 */
#include "platform/ImageEncoder.h"

#include "platform/ImageDecode.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <QtGlobal>
#include <libheif/heif.h>
#include <turbojpeg.h>

namespace ImageEncoder {

namespace {
// Maps 0.85 to 85; the lower clamp turns 0 into 1, the lowest quality TurboJPEG accepts.
int percent(double quality) { return std::clamp(int(std::lround(quality * 100.0)), 1, 100); }

// One TurboJPEG compressor per encoding thread, kept for the thread's life. One whose call
// failed is dropped (a new one is made for the next image), so that nothing a failed encode
// left in it reaches another image.
struct Compressor {
    tjhandle tj = nullptr;
    Compressor() = default;
    // A copy would destroy the same handle twice.
    Compressor(const Compressor&) = delete;
    Compressor& operator=(const Compressor&) = delete;
    ~Compressor() { drop(); }
    void drop()
    {
        if (tj)
            tjDestroy(tj);
        // Null makes a repeated drop harmless and tells compressor() to create a new handle.
        tj = nullptr;
    }
};
Compressor& threadCompressor()
{
    thread_local Compressor compressor;
    return compressor;
}
tjhandle compressor()
{
    Compressor& c = threadCompressor();
    // A failed creation leaves null, so the next call tries again.
    if (!c.tj)
        c.tj = tjInitCompress();
    return c.tj;
}
// The compressor's output as bytes (empty when it failed); its buffer is freed.
QByteArray taken(int rc, unsigned char* out, unsigned long size)
{
    QByteArray bytes;
    if (rc != 0)
        threadCompressor().drop();
    // Deep copy, so the library's buffer can be freed right after.
    if (rc == 0 && out && size > 0)
        bytes = QByteArray(reinterpret_cast<const char*>(out), qsizetype(size));
    // Runs after a failed call too, since a buffer may have been allocated by then.
    if (out)
        tjFree(out);
    return bytes;
}
} // namespace

QByteArray jpeg(const QImage& image, double quality)
{
    if (image.isNull())
        return {};
    // The layouts TurboJPEG reads as they are; anything else is converted once.
    int pixelFormat = -1;
    switch (image.format()) {
    case QImage::Format_RGBX8888: pixelFormat = TJPF_RGBX; break;
    case QImage::Format_RGB888: pixelFormat = TJPF_RGB; break;
    case QImage::Format_BGR888: pixelFormat = TJPF_BGR; break;
    // RGB32 is a 32-bit word, 0xffRRGGBB, so its order in memory depends on the processor: B, G,
    // R, X on little-endian.
    case QImage::Format_RGB32: pixelFormat = Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? TJPF_BGRX : TJPF_XRGB; break;
    case QImage::Format_Grayscale8: pixelFormat = TJPF_GRAY; break;
    default: break;
    }
    const QImage pixels = pixelFormat >= 0 ? image : image.convertToFormat(QImage::Format_RGBX8888);
    // Set only now, because the line above still needs -1 to choose the conversion.
    if (pixelFormat < 0)
        pixelFormat = TJPF_RGBX;
    const int subsampling = pixelFormat == TJPF_GRAY ? TJSAMP_GRAY : TJSAMP_420;
    tjhandle tj = compressor();
    if (!tj)
        return {};
    // Starting from null lets TurboJPEG allocate the buffer, which then has to go back through
    // tjFree.
    unsigned char* out = nullptr;
    unsigned long size = 0;
    // The stride is passed because QImage pads rows to four bytes: five RGB888 pixels take 15
    // bytes but the row 16.
    const int rc = tjCompress2(tj, pixels.constBits(), pixels.width(), int(pixels.bytesPerLine()), pixels.height(),
                               pixelFormat, &out, &size, subsampling, percent(quality), 0);
    return taken(rc, out, size);
}

QByteArray jpeg420(const QImage& y, const QImage& cb, const QImage& cr, double quality)
{
    // A 5 x 3 image needs 3 x 2 chroma samples.
    const QSize chroma((y.width() + 1) / 2, (y.height() + 1) / 2);
    for (const QImage* plane : { &y, &cb, &cr })
        if (plane->isNull() || plane->format() != QImage::Format_Grayscale8)
            return {};
    if (cb.size() != chroma || cr.size() != chroma)
        return {};
    tjhandle tj = compressor();
    const QImage luma = ImageDecode::evenLuma(y); // TurboJPEG reads whole chroma samples' worth
    if (!tj || luma.isNull())
        return {};
    const uchar* planes[3] = { luma.constBits(), cb.constBits(), cr.constBits() };
    const int strides[3] = { int(luma.bytesPerLine()), int(cb.bytesPerLine()), int(cr.bytesPerLine()) };
    unsigned char* out = nullptr;
    unsigned long size = 0;
    // Takes the size of y, not of luma: a 5-pixel-wide image is read from a 6-column plane yet
    // stored as 5 wide.
    const int rc =
        tjCompressFromYUVPlanes(tj, planes, y.width(), strides, y.height(), TJSAMP_420, &out, &size, percent(quality), 0);
    return taken(rc, out, size);
}

bool canEncodeHeic() { return heif_have_encoder_for_format(heif_compression_HEVC) != 0; }

QByteArray heic(const QImage& image, double quality)
{
    if (image.isNull())
        return {};
    const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
    heif_context* ctx = heif_context_alloc();
    heif_encoder* encoder = nullptr;
    heif_image* img = nullptr;
    QByteArray bytes;
    // Captures by reference, so it sees objects created later and skips those still null. Every
    // return from here on must call it exactly once.
    auto cleanup = [&] {
        if (img)
            heif_image_release(img);
        if (encoder)
            heif_encoder_release(encoder);
        heif_context_free(ctx);
    };
    if (heif_context_get_encoder_for_format(ctx, heif_compression_HEVC, &encoder).code != heif_error_Ok || !encoder) {
        cleanup();
        return {};
    }
    heif_encoder_set_lossy_quality(encoder, percent(quality));
    if (heif_image_create(rgb.width(), rgb.height(), heif_colorspace_RGB, heif_chroma_interleaved_RGB, &img).code
            != heif_error_Ok
        || heif_image_add_plane(img, heif_channel_interleaved, rgb.width(), rgb.height(), 8).code != heif_error_Ok) {
        cleanup();
        return {};
    }
    int stride = 0;
    uint8_t* plane = heif_image_get_plane(img, heif_channel_interleaved, &stride);
    // Copied row by row, as libheif's stride may differ from QImage's; only the width x 3 pixel
    // bytes are taken, not the padding.
    for (int y = 0; y < rgb.height(); ++y)
        std::memcpy(plane + size_t(y) * stride, rgb.constScanLine(y), size_t(rgb.width()) * 3);
    heif_image_handle* handle = nullptr;
    if (heif_context_encode_image(ctx, img, encoder, nullptr, &handle).code == heif_error_Ok) {
        // The encoded image stays in the context, which is what gets written, so the handle can go
        // at once.
        if (handle)
            heif_image_handle_release(handle);
        heif_writer writer {};
        writer.writer_api_version = 1;
        // Captures nothing, as libheif takes a plain function pointer; the byte array arrives
        // through userdata instead.
        writer.write = [](heif_context*, const void* data, size_t size, void* userdata) -> heif_error {
            static_cast<QByteArray*>(userdata)->append(static_cast<const char*>(data), qsizetype(size));
            return heif_error { heif_error_Ok, heif_suberror_Unspecified, "" };
        };
        // A failed write may already have appended part of the file.
        if (heif_context_write(ctx, &writer, &bytes).code != heif_error_Ok)
            bytes.clear();
    }
    cleanup();
    return bytes;
}

} // namespace ImageEncoder
