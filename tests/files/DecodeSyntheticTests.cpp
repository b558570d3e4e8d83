// Decoding synthetic files made here: a libtiff DNG with an RGB preview and a CFA raw image,
// and PNG, TIFF and HEIC files written by Qt and libheif.
#include "DngWriter.h"
#include "TestSupport.h"
#include "files/RawRenderer.h"
#include "files/ThumbnailLoader.h"
#include "platform/ImageDecode.h"
#include "platform/ImageEncoder.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>
#include <map>
#include <mutex>
#include <thread>
#include <tiffio.h>
#include <vector>

namespace {

using dngtest::writeDng;

std::atomic<bool> notCancelled { false };

// Turns the raw image of a file from writeDng into what a metadata tool leaves of a camera file
// when it cuts the sensor data away: lossless-JPEG compression claimed, and the strip at
// `stripAt` (the file's own uncompressed bytes are no JPEG stream; past the end there is nothing).
bool claimLosslessStripAt(const QString& path, std::optional<quint32> stripAt)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadWrite))
        return false;
    QByteArray b = f.readAll();
    auto u16 = [&](qint64 at) { return qFromLittleEndian<quint16>(b.constData() + at); };
    auto u32 = [&](qint64 at) { return qFromLittleEndian<quint32>(b.constData() + at); };
    auto entry = [&](quint32 ifd, quint16 tag) -> qint64 {
        for (int i = 0; i < u16(ifd); ++i)
            if (u16(ifd + 2 + 12 * i) == tag)
                return ifd + 2 + 12 * i;
        return -1;
    };
    if (!b.startsWith("II*"))
        return false;
    const qint64 subIfdEntry = entry(u32(4), 0x14A);
    if (subIfdEntry < 0)
        return false;
    const quint32 rawIfd = u32(subIfdEntry + 8);
    const qint64 compression = entry(rawIfd, 0x103), offsets = entry(rawIfd, 0x111);
    if (compression < 0 || offsets < 0)
        return false;
    qToLittleEndian<quint16>(7, b.data() + compression + 8);
    if (stripAt)
        qToLittleEndian<quint32>(*stripAt, b.data() + offsets + 8);
    return f.seek(0) && f.write(b) == b.size();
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

// Sensor data the file does not hold: LibRaw reports nothing and leaves its buffers as they were,
// so a picture of whatever the memory held would differ from render to render. Decoded on several
// threads after real decodes have dirtied the heap, such files give no picture of their own, while
// whole files decode as before.
TEST(DecodeSynthetic, SensorDataTheFileDoesNotHoldGivesNoPictureOnAnyThread)
{
    QTemporaryDir dir;
    const QString whole = dir.filePath("whole.dng");
    ASSERT_TRUE(writeDng(whole));
    struct Case {
        const char* name;
        std::optional<int> rawRows; // of sensor data written; all when absent
        std::optional<quint32> losslessStripAt; // claims lossless JPEG, its strip there (or where it was)
        bool claimLossless;
        bool picture;
    };
    const Case cases[] = {
        { "whole.dng", std::nullopt, std::nullopt, false, true },
        { "cut-short.dng", 200, std::nullopt, false, false },
        { "no-jpeg-stream.dng", std::nullopt, std::nullopt, true, false },
        { "strip-past-the-end.dng", std::nullopt, 40'000'000u, true, false },
        { "strip-past-a-cut.dng", 200, std::nullopt, true, false },
    };
    std::vector<QString> paths;
    for (const Case& c : cases) {
        const QString path = dir.filePath(QString::fromLatin1(c.name));
        if (path != whole) {
            ASSERT_TRUE(writeDng(path, c.rawRows.value_or(800)));
        }
        if (c.claimLossless) {
            ASSERT_TRUE(claimLosslessStripAt(path, c.losslessStripAt));
        }
        paths.push_back(path);
    }
    if (!vtest::fixturesDir().isEmpty())
        paths.push_back(vtest::fixture("raw/colorchart.dng")); // dirties the heap with real pixels

    const ImageDecode::ThumbnailOptions full { 512, ImageDecode::ThumbnailMode::FromImageAlways, true };
    std::mutex lock;
    std::map<QString, std::vector<QImage>> renders;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 3; ++round) {
                for (size_t i = 0; i < paths.size(); ++i) {
                    const QString& path = paths[(i + size_t(t)) % paths.size()];
                    auto source = ImageDecode::open(path);
                    const QImage image = source ? source->thumbnail(full) : QImage();
                    const std::lock_guard guard(lock);
                    renders[path].push_back(image);
                }
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (size_t i = 0; i < paths.size(); ++i) {
        const bool picture = i < std::size(cases) ? cases[i].picture : true;
        SCOPED_TRACE(paths[i].toStdString());
        const std::vector<QImage>& images = renders[paths[i]];
        ASSERT_EQ(images.size(), 12u);
        for (const QImage& image : images) {
            EXPECT_EQ(!image.isNull(), picture);
            EXPECT_EQ(image, images.front()); // the same bytes, the same picture
        }
    }
}

// The shared files whose sensor data was cut away: LibRaw opens them and reports no error, yet
// holds nothing of their own to show. Every path that shows such a file gives at most the
// embedded preview it holds, the same every time, also on several threads at once.
TEST(DecodeSynthetic, RealFilesWithoutSensorDataShowAtMostTheirPreview)
{
    VT_REQUIRE_FIXTURES();
    const QStringList stripped = { vtest::fixture("raw/DNG.dng"), vtest::fixture("raw/Panasonic.rw2"),
                                   vtest::fixture("raw/IMG_1361.dng") };
    const QString chart = vtest::fixture("raw/colorchart.dng");
    // A real decode first: the heap then holds pixels an unread buffer could show.
    ASSERT_FALSE(RawRenderer::renderNow(chart, 512, std::nullopt, std::nullopt).isNull());

    struct Seen {
        std::vector<QImage> full, rendered, thumbnails;
    };
    std::mutex lock;
    std::map<QString, Seen> seen;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 3; ++round) {
                for (qsizetype i = 0; i < stripped.size(); ++i) {
                    const QString& path = stripped[(i + t) % stripped.size()];
                    auto source = ImageDecode::open(path);
                    const QImage full = source
                        ? source->thumbnail({ 512, ImageDecode::ThumbnailMode::FromImageAlways, true })
                        : QImage();
                    const QImage rendered = RawRenderer::renderNow(path, 512, std::nullopt, std::nullopt);
                    const auto thumbnail = ThumbnailLoader::decode(path, 400, std::nullopt, notCancelled);
                    const QImage chartAgain = RawRenderer::renderNow(chart, 256, std::nullopt, std::nullopt);
                    const std::lock_guard guard(lock);
                    Seen& s = seen[path];
                    s.full.push_back(full);
                    s.rendered.push_back(rendered);
                    s.thumbnails.push_back(thumbnail.isImage() ? thumbnail.image : QImage());
                    EXPECT_FALSE(chartAgain.isNull());
                }
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (const QString& path : stripped) {
        SCOPED_TRACE(path.toStdString());
        const Seen& s = seen[path];
        ASSERT_EQ(s.full.size(), 12u);
        for (size_t i = 0; i < s.full.size(); ++i) {
            EXPECT_TRUE(s.full[i].isNull()) << "a picture of sensor data the file does not hold";
            EXPECT_EQ(s.rendered[i], s.rendered.front());
            EXPECT_EQ(s.thumbnails[i], s.thumbnails.front());
            // The embedded previews here are stand-ins of 8 pixels at most.
            EXPECT_LE(std::max(s.rendered[i].width(), s.rendered[i].height()), 8);
            EXPECT_LE(std::max(s.thumbnails[i].width(), s.thumbnails[i].height()), 8);
        }
    }
}
