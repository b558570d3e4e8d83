// Rendering at a size: caps of the high-resolution decode, screen-fit size, rotation, the
// histogram matching, fit renders and high-resolution renders of real files.
#include "TestSupport.h"
#include "files/DecodeDiagnostics.h"
#include "files/FitPreview.h"
#include "files/HighResRender.h"
#include "files/ImageRotation.h"
#include "files/LookMatch.h"
#include "files/PreviewCache.h"
#include "files/RawRenderer.h"
#include "platform/ImageDecode.h"
#include "platform/ImageEncoder.h"
#include "platform/ThreadPools.h"

#include <QThreadPool>

#include <QDir>
#include <QTemporaryDir>

// The RAW rows fit one rule: up to 4097 the native size is kept, and above it the cap is half the
// size less one, so 4098 gives 2048 and 13001 gives 6499. The jpg, tif and png rows are halved
// until they are at most 6500: 14000 goes through 7000 to 3500, and a smaller picture simply gets
// 6500. A native size of 0 also gives 6500.
TEST(HighResRender, FullDecodeCaps)
{
    struct Row {
        const char* path;
        int native;
        int cap;
    };
    for (const Row& r : { Row { "a.nef", 4000, 4000 }, Row { "a.NEF", 4097, 4097 }, Row { "a.cr3", 4098, 2048 },
                          Row { "a.arw", 6000, 2999 }, Row { "a.raf", 8256, 4127 }, Row { "a.dng", 13001, 6499 },
                          Row { "a.orf", 13002, 6500 }, Row { "a.rw2", 0, 6500 }, Row { "a.jpg", 6000, 6500 },
                          Row { "a.jpg", 8000, 4000 }, Row { "a.tif", 13001, 6500 }, Row { "a.png", 14000, 3500 } }) {
        EXPECT_EQ(HighResRender::fullDecodeLimit(r.path, r.native), r.cap) << r.path << " " << r.native;
    }
    // The first try halves in the same way for any type: 30000, 15000, 7500, 3750.
    EXPECT_EQ(HighResRender::firstTryLimit(4000), 6500);
    EXPECT_EQ(HighResRender::firstTryLimit(11648), 5824);
    EXPECT_EQ(HighResRender::firstTryLimit(30000), 3750);
}

// The numbers fit the long side of a 3:2 picture shown whole on the screen, kept between 2048 and
// 4096. A 1920 by 1200 screen at 1.5 has 2880 by 1800 pixels, where the height allows 1800 * 1.5 =
// 2700. With several screens the largest result counts, and without a screen the lower bound is
// used.
TEST(FitPreview, PixelSizeFromTheScreens)
{
    using FitPreview::Screen;
    EXPECT_EQ(FitPreview::pixelSize({ Screen { { 2560, 1440 }, 2 }, Screen { { 1920, 1080 }, 1 } }), 4096);
    EXPECT_EQ(FitPreview::pixelSize({ Screen { { 1440, 900 }, 1 } }), 2048);
    EXPECT_EQ(FitPreview::pixelSize({ Screen { { 1920, 1200 }, 1.5 } }), 2700);
    EXPECT_EQ(FitPreview::pixelSize({}), 2048);

    struct Fixed : FitPreview::ScreenProvider {
        QList<Screen> screens() const override { return { Screen { { 2000, 1500 }, 1.5 } }; }
    };
    // The provider is shared by the whole process, so it is cleared again below; left in place, it
    // would set the size for later tests too.
    FitPreview::setScreenProvider(std::make_shared<Fixed>());
    EXPECT_EQ(FitPreview::pixelSize(), 3000);
    FitPreview::setScreenProvider(nullptr);
    const int fromQt = FitPreview::pixelSize();
    // The real screens depend on the machine, so only the bounds can be checked.
    EXPECT_GE(fromQt, 2048);
    EXPECT_LE(fromQt, 4096);
}

TEST(ImageRotation, RightAnglesAndIdentity)
{
    QImage image(4, 2, QImage::Format_RGBX8888);
    image.fill(Qt::white);
    image.setPixelColor(0, 0, Qt::red); // top left
    // An equal cacheKey means the same pixel data: without a turn to make, the image is handed
    // back and not copied.
    EXPECT_EQ(ImageRotation::applying(0, image).cacheKey(), image.cacheKey());
    EXPECT_EQ(ImageRotation::applying(360, image).cacheKey(), image.cacheKey());
    const QImage r90 = ImageRotation::applying(90, image);
    ASSERT_EQ(r90.size(), QSize(2, 4));
    EXPECT_EQ(r90.pixelColor(1, 0), QColor(Qt::red)); // clockwise: top left goes to top right
    EXPECT_EQ(ImageRotation::applying(-90, image), ImageRotation::applying(270, image));
    const QImage r270 = ImageRotation::applying(270, image);
    // Three quarter turns clockwise take the top left pixel to the bottom left, which is row 3 of
    // the 4 rows.
    EXPECT_EQ(r270.pixelColor(0, 3), QColor(Qt::red));
    const QImage r180 = ImageRotation::applying(180, image);
    EXPECT_EQ(r180.size(), image.size());
    EXPECT_EQ(r180.pixelColor(3, 1), QColor(Qt::red));
    EXPECT_TRUE(ImageRotation::applying(90, QImage()).isNull());
}

TEST(LookMatch, TablesAndMatching)
{
    LookMatch::Histogram flat {};
    flat.fill(10);
    // Matching a histogram to itself must leave the levels where they are, give or take one for
    // rounding.
    const auto identity = LookMatch::matchTable(flat, flat);
    for (int k = 0; k < 256; ++k)
        EXPECT_NEAR(identity[k], k, 1) << k;

    // A dark image matched to a bright reference becomes bright; tables are monotone.
    QImage dark(600, 400, QImage::Format_RGBX8888), bright(600, 400, QImage::Format_RGBX8888);
    for (int y = 0; y < 400; ++y)
        for (int x = 0; x < 600; ++x) {
            dark.setPixelColor(x, y, QColor(x % 64, x % 64, x % 64));
            bright.setPixelColor(x, y, QColor(128 + x % 64, 128 + x % 64, 128 + x % 64));
        }
    const auto h = LookMatch::histograms(dark);
    // The count equals the number of matching pixels, so at this size the histogram skips none.
    EXPECT_EQ(h[0][0], 400u * 10); // x = 0, 64, ..., 576
    const auto table = LookMatch::matchTable(h[0], LookMatch::histograms(bright)[0]);
    for (int k = 1; k < 256; ++k)
        EXPECT_GE(table[k], table[k - 1]);
    const auto matched = LookMatch::match(dark.scaled(1200, 800), bright);
    ASSERT_TRUE(matched);
    EXPECT_EQ(matched->size(), QSize(1200, 800)); // the image's own size
    // Pixel (600, 400) of the doubled image comes from (300, 200), where the dark level is 300 %
    // 64 = 44 and the bright one 172. Matching has to bring 44 close to 172.
    EXPECT_NEAR(matched->pixelColor(600, 400).red(), bright.pixelColor(300, 200).red(), 4);
    // A reference of 511 by 300 is refused, whereas the one of 600 by 400 above is accepted.
    EXPECT_FALSE(LookMatch::match(dark, bright.scaled(511, 300)));
    EXPECT_FALSE(LookMatch::match(QImage(), bright));
}

TEST(RawRenderer, RawExtensions)
{
    EXPECT_TRUE(RawRenderer::isRaw("/a/B.CR3"));
    EXPECT_TRUE(RawRenderer::isRaw("x.rw2"));
    EXPECT_FALSE(RawRenderer::isRaw("x.jpg"));
    // A bare name without a dot has no extension, even if it spells one.
    EXPECT_FALSE(RawRenderer::isRaw("nef"));
    EXPECT_EQ(RawRenderer::rawExtensions().size(), 8);
}

TEST(RawRenderer, FitRenderIsStoredRotatedAndReadBackFromTheCache)
{
    QTemporaryDir dir;
    QImage picture(3000, 2000, QImage::Format_RGB32);
    picture.fill(Qt::darkGreen);
    const QString path = dir.filePath("wide.jpg");
    ASSERT_TRUE(picture.save(path, "JPEG"));
    const ThumbnailLoader::CacheRequest cache { { QString(64, QLatin1Char('f')) }, "wide.jpg", 90 };
    const QImage image = RawRenderer::render(path, 2048, {}, cache).result();
    ASSERT_FALSE(image.isNull());
    // 3000 by 2000 is first fitted to 2048 by 1365; the quarter turn then swaps the sides.
    EXPECT_EQ(image.size(), QSize(1365, 2048)); // rotated by the cache request
    // 2048 pixels shown at a height of 1024 or less mean a device pixel ratio of at least 2.
    EXPECT_LE(image.deviceIndependentSize().height(), 1024.0);
    const auto fit = PreviewCache::fitPath(cache.scope, cache.itemKey, path, 2048, 90);
    ASSERT_TRUE(fit && QFile::exists(*fit));
    // The second render comes from the fit file, without touching the source's pixels: the
    // file is replaced by one of another colour, and that colour comes back, at once.
    QImage marked(1365, 2048, QImage::Format_RGB32);
    marked.fill(Qt::red);
    ASSERT_TRUE(marked.save(*fit, "JPEG"));
    const QFuture<QImage> second = RawRenderer::render(path, 2048, {}, cache);
    // Checked before result(), which would wait: a cached render must be finished on return.
    EXPECT_TRUE(second.isFinished());
    const QImage again = second.result();
    EXPECT_EQ(again.size(), QSize(1365, 2048));
    const QColor centre = again.pixelColor(again.width() / 2, again.height() / 2);
    // JPEG does not keep colours exactly, so limits are tested that the dark green source could
    // not meet.
    EXPECT_GT(centre.red(), 200);
    EXPECT_LT(centre.green(), 60);
    // Without a cache request: no rotation, nothing stored.
    EXPECT_EQ(RawRenderer::render(path, 1000).result().size(), QSize(1000, 667));
}

TEST(RawRenderer, FailuresAreLoggedAndNull)
{
    QTemporaryDir dir;
    const QString missing = dir.filePath("missing.nef");
    EXPECT_TRUE(RawRenderer::render(missing, 2048).result().isNull());
    QFile log(DecodeDiagnostics::logPath());
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QByteArray text = log.readAll();
    // The log may hold reports of other failures; the path inside this temporary folder picks out
    // the right one.
    const qsizetype at = text.indexOf(QFile::encodeName("file: " + missing));
    ASSERT_GE(at, 0) << "no report for the failed render";
    // Searches backwards from the path to the line that opens its report, because the step may be
    // written ahead of the file.
    const QByteArray report = text.mid(text.lastIndexOf("--- ", at), 400);
    EXPECT_TRUE(report.contains("step: RawRenderer.createSource\n")) << report.constData();
    EXPECT_TRUE(report.contains("fileSize: <could not stat")) << report.constData();
}

TEST(HighResRender, RealRawIsDecodedCachedAndServedFromTheCache)
{
    VT_REQUIRE_FIXTURES();
    // The cached render is a HEIC file, so without an encoder there would be nothing to find.
    if (!ImageEncoder::canEncodeHeic())
        GTEST_SKIP() << "no HEVC encoder installed";
    const QString path = vtest::fixture("raw/colorchart.dng");
    const ThumbnailLoader::CacheRequest cache { { QString(64, QLatin1Char('b')) }, "colorchart.dng", 0 };
    const QImage image = HighResRender::decode(path, cache, 0.4, true);
    ASSERT_FALSE(image.isNull());
    EXPECT_GT(image.width(), image.height());
    // No background store was asked for, so the cache file must be there as soon as decode
    // returns.
    EXPECT_TRUE(PreviewCache::containsHQ(cache.scope, cache.itemKey, path, 0));
    EXPECT_EQ(HighResRender::decode(path, cache).size(), image.size());

    // The pruned CR3 has only its 1620-pixel preview: the full decode fails and is logged.
    EXPECT_TRUE(HighResRender::decode(vtest::fixture("raw/Canon-R6-pruned.CR3"), std::nullopt).isNull());
}

// A RAW without an embedded preview is rendered once, in full quality: the result is the first
// try's render, and a viewer gets it before the cache file is written.
TEST(HighResRender, RawWithoutPreviewIsRenderedOnceAndStoredAfterReturning)
{
    VT_REQUIRE_FIXTURES();
    const QString path = vtest::fixture("raw/colorchart.dng");
    auto source = ImageDecode::open(path);
    ASSERT_TRUE(source);
    const QImage firstTry = source->thumbnail({ 6500, ImageDecode::ThumbnailMode::FromImageIfAbsent, true });
    // Proves that the fixture has no preview to fall back on; with one, the comparison below would
    // test something else.
    ASSERT_TRUE(source->lastThumbnailRenderedRaw());
    ASSERT_LT(std::max(firstTry.width(), firstTry.height()), 2048);
    // Both sides are converted to one format, so that only the pixels are compared.
    EXPECT_EQ(HighResRender::decode(path, std::nullopt).convertToFormat(QImage::Format_RGB32),
              firstTry.convertToFormat(QImage::Format_RGB32));

    if (!ImageEncoder::canEncodeHeic())
        GTEST_SKIP() << "no HEVC encoder installed";
    // Each cache test fills its scope with a letter of its own, so it cannot find an entry stored
    // by another.
    const ThumbnailLoader::CacheRequest cache { { QString(64, QLatin1Char('c')) }, "colorchart.dng", 0 };
    ASSERT_FALSE(HighResRender::decode(path, cache, std::nullopt, false, /*storeInBackground=*/true).isNull());
    // The file is written on the utility pool, so its jobs must finish, within a minute, before
    // the cache is checked.
    ThreadPools::utility()->waitForDone(60000);
    EXPECT_TRUE(PreviewCache::containsHQ(cache.scope, cache.itemKey, path, 0));
}
