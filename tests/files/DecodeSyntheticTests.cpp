// Decoding synthetic files made here: a libtiff DNG with an RGB preview and a CFA raw image,
// and PNG, TIFF and HEIC files written by Qt and libheif.
#include "TestSupport.h"
#include "files/ThumbnailLoader.h"
#include "platform/ImageDecode.h"
#include "platform/ImageEncoder.h"

#include <QFile>
#include <QTemporaryDir>
#include <tiffio.h>
#include <vector>

namespace {

std::atomic<bool> notCancelled { false };

// A 1200 x 800 Bayer DNG with orientation 6 and a 300 x 200 RGB preview whose left third is red.
// With rawRows below 800 only that many rows of sensor data are written: the file ends before
// the raw image does, as a copy cut short would.
bool writeDng(const QString& path, int rawRows = 800)
{
    TIFF* t = TIFFOpen(QFile::encodeName(path).constData(), "w");
    if (!t)
        return false;
    const uint8_t version[4] = { 1, 4, 0, 0 };
    float matrix[9] = { 1, 0, 0, 0, 1, 0, 0, 0, 1 };
    float neutral[3] = { 1, 1, 1 };
    uint64_t subIfd = 0;
    TIFFSetField(t, TIFFTAG_SUBFILETYPE, FILETYPE_REDUCEDIMAGE);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 300);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, 200);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 200);
    TIFFSetField(t, TIFFTAG_ORIENTATION, ORIENTATION_RIGHTTOP); // 6
    TIFFSetField(t, TIFFTAG_MAKE, "Vantelle");
    TIFFSetField(t, TIFFTAG_MODEL, "Synthetic");
    TIFFSetField(t, TIFFTAG_DNGVERSION, version);
    TIFFSetField(t, TIFFTAG_UNIQUECAMERAMODEL, "Vantelle Synthetic");
    TIFFSetField(t, TIFFTAG_COLORMATRIX1, 9, matrix);
    TIFFSetField(t, TIFFTAG_ASSHOTNEUTRAL, 3, neutral);
    TIFFSetField(t, TIFFTAG_SUBIFD, 1, &subIfd);
    std::vector<uint8_t> row(300 * 3);
    for (int y = 0; y < 200; ++y) {
        for (int x = 0; x < 300; ++x) {
            const bool red = x < 100;
            row[x * 3 + 0] = red ? 255 : 0;
            row[x * 3 + 1] = red ? 0 : 200;
            row[x * 3 + 2] = 0;
        }
        TIFFWriteScanline(t, row.data(), y, 0);
    }
    TIFFWriteDirectory(t);

    const uint16_t repeat[2] = { 2, 2 };
    const uint8_t pattern[4] = { 0, 1, 1, 2 };
    TIFFSetField(t, TIFFTAG_SUBFILETYPE, 0);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 1200);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, 800);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 16);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, 32803); // colour filter array
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 800);
    TIFFSetField(t, TIFFTAG_CFAREPEATPATTERNDIM, repeat);
    TIFFSetField(t, TIFFTAG_CFAPATTERN, 4, pattern);
    std::vector<uint16_t> raw(size_t(1200) * rawRows);
    for (int y = 0; y < rawRows; ++y)
        for (int x = 0; x < 1200; ++x)
            raw[size_t(y) * 1200 + x] = uint16_t(4000 + 50 * (x / 10));
    TIFFWriteRawStrip(t, 0, raw.data(), tmsize_t(raw.size() * sizeof(uint16_t)));
    TIFFWriteDirectory(t);
    TIFFClose(t);
    return true;
}

} // namespace

TEST(DecodeSynthetic, DngPreviewIsUsedWhenLargeEnoughAndTheRawIsDecodedOtherwise)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("synthetic.dng");
    ASSERT_TRUE(writeDng(path));
    auto source = ImageDecode::open(path);
    ASSERT_TRUE(source);
    EXPECT_EQ(source->orientation(), 6);
    EXPECT_EQ(source->orientedPixelSize(), QSize(800, 1200));

    // 200 pixels: the 300-pixel preview is accepted, turned upright (its left third on top).
    const auto small = ThumbnailLoader::decode(path, 200, std::nullopt, notCancelled);
    ASSERT_TRUE(small.isImage());
    ASSERT_EQ(small.image.size(), QSize(133, 200));
    EXPECT_GT(small.image.pixelColor(66, 10).red(), 200);
    EXPECT_GT(small.image.pixelColor(66, 190).green(), 150);

    // 400 pixels with a cache request: the preview is too small, the raw data is decoded.
    const ThumbnailLoader::CacheRequest cache { { QString(64, QLatin1Char('9')) }, "synthetic.dng", 0 };
    const auto large = ThumbnailLoader::decode(path, 400, cache, notCancelled);
    ASSERT_TRUE(large.isImage());
    EXPECT_EQ(large.image.size(), QSize(267, 400));
    EXPECT_TRUE(QFile::exists(*PreviewCache::previewPath(cache.scope, cache.itemKey, path, 0)));
    // The second request is answered from the stored preview (1300 at most, here 800 x 1200).
    const auto again = ThumbnailLoader::decode(path, 1300, cache, notCancelled);
    EXPECT_EQ(again.image.size(), QSize(800, 1200));
}

TEST(DecodeSynthetic, PngTiffAndHeic)
{
    QTemporaryDir dir;
    QImage image(900, 600, QImage::Format_RGB32);
    image.fill(Qt::darkBlue);
    struct Row {
        const char* name;
        const char* format;
    };
    for (const Row& row : { Row { "a.png", "PNG" }, Row { "a.tif", "TIFF" } }) {
        SCOPED_TRACE(row.name);
        const QString path = dir.filePath(row.name);
        ASSERT_TRUE(image.save(path, row.format));
        const auto r = ThumbnailLoader::decode(path, 300, std::nullopt, notCancelled);
        ASSERT_TRUE(r.isImage());
        EXPECT_EQ(r.image.size(), QSize(300, 200));
    }
    if (!ImageEncoder::canEncodeHeic())
        GTEST_SKIP() << "no HEVC encoder installed";
    const QString heic = dir.filePath("a.heic");
    QFile out(heic);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(ImageEncoder::heic(image, 0.5));
    out.close();
    const auto r = ThumbnailLoader::decode(heic, 300, std::nullopt, notCancelled);
    ASSERT_TRUE(r.isImage());
    EXPECT_EQ(r.image.size(), QSize(300, 200));
    EXPECT_LT(std::abs(r.image.pixelColor(150, 100).blue() - 128), 20);
}

// A RAW file cut short in its sensor data has no picture of its own, while its embedded preview
// still serves the loader.
TEST(DecodeSynthetic, SensorDataCutShortGivesNoPictureButThePreviewStays)
{
    QTemporaryDir dir;
    const QString whole = dir.filePath("whole.dng");
    const QString cut = dir.filePath("cut.dng");
    ASSERT_TRUE(writeDng(whole));
    ASSERT_TRUE(writeDng(cut, 200));
    const ImageDecode::ThumbnailOptions full { 400, ImageDecode::ThumbnailMode::FromImageAlways, true };

    auto source = ImageDecode::open(whole);
    ASSERT_TRUE(source);
    EXPECT_FALSE(source->thumbnail(full).isNull());

    source = ImageDecode::open(cut);
    ASSERT_TRUE(source); // its headers read as before
    EXPECT_TRUE(source->thumbnail(full).isNull());
    EXPECT_NE(source->statusAtIndex0(), ImageDecode::Status::Complete);
    // The loader keeps the embedded 300-pixel preview when the decode it asks for fails.
    const auto r = ThumbnailLoader::decode(cut, 400, std::nullopt, notCancelled);
    ASSERT_TRUE(r.isImage());
    EXPECT_EQ(r.image.size(), QSize(200, 300));
}

// Sensor data that LibRaw reports damaged while it carries on: it fills what it could not read
// with zeros, and that black (or white) frame must not be passed off as the photograph. (An
// uncompressed file made here cannot show this: LibRaw refuses one cut short outright, and
// accepts any bytes in one that is whole.)
TEST(DecodeSynthetic, RealFilesWithDamagedSensorDataGiveNoPicture)
{
    VT_REQUIRE_FIXTURES();
    struct Case {
        const char* file;
        bool picture;
    };
    const Case cases[] = {
        { "raw/CanonRaw.cr3", false }, // no real preview; LibRaw: "data corrupted", black
        { "raw/Nikon.nef", false },    // a 26-byte stand-in preview; "data corrupted", white
        { "raw/colorchart.dng", true }, // real sensor data
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const QString path = vtest::fixture(c.file);
        auto source = ImageDecode::open(path);
        ASSERT_TRUE(source);
        const QImage image = source->thumbnail({ 512, ImageDecode::ThumbnailMode::FromImageIfAbsent, true });
        EXPECT_EQ(!image.isNull(), c.picture);
        EXPECT_EQ(ThumbnailLoader::decode(path, 400, std::nullopt, notCancelled).isImage(), c.picture);
    }
}
