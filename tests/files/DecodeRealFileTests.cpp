// Thumbnails of real camera files, orientation of real and synthetic JPEGs, and failures of
// damaged files (which never crash; the renderer's failures leave a decode-log report).
#include "TestSupport.h"
#include "files/DecodeDiagnostics.h"
#include "files/RawRenderer.h"
#include "files/ThumbnailLoader.h"
#include "platform/DecoderPool.h"
#include "platform/ImageDecode.h"

#include <QCryptographicHash>
#include <QFile>
#include <QScopeGuard>
#include <QSet>
#include <QTemporaryDir>
#include <mutex>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>
#pragma GCC diagnostic pop

namespace {

std::atomic<bool> notCancelled { false };

ThumbnailResult thumb(const QString& path, int size = 400)
{
    return ThumbnailLoader::decode(path, size, std::nullopt, notCancelled);
}

// Mean absolute difference of two images of one size, 0...255.
double difference(const QImage& a, const QImage& b)
{
    const QImage x = a.convertToFormat(QImage::Format_RGB888), y = b.convertToFormat(QImage::Format_RGB888);
    if (x.size() != y.size())
        return 255;
    double sum = 0;
    for (int row = 0; row < x.height(); ++row) {
        const uchar* p = x.constScanLine(row);
        const uchar* q = y.constScanLine(row);
        for (int i = 0; i < x.width() * 3; ++i)
            sum += std::abs(int(p[i]) - int(q[i]));
    }
    return sum / (double(x.width()) * x.height() * 3);
}

QByteArray logText()
{
    QFile f(DecodeDiagnostics::logPath());
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

TEST(DecodeRealFiles, RawThumbnailsComeFromTheEmbeddedPreviews)
{
    VT_REQUIRE_FIXTURES();
    struct Row {
        const char* file;
        QSize size;
    };
    for (const Row& row : { Row { "raw/Issue_247-1.nef", { 266, 400 } },   // LibRaw opens it, 425x640 preview
                            Row { "raw/Canon-R6-pruned.CR3", { 400, 267 } }, // Exiv2's preview of a pruned CR3
                            Row { "raw/FujiFilm.raf", { 160, 120 } },      // the real EXIF thumbnail, not the 8x8 stand-in
                            Row { "raw/fixture-sony-zv-e10.arw", { 120, 160 } }, // orientation 6 applied
                            Row { "raw/colorchart.dng", { 400, 267 } } }) {      // no preview: full decode
        SCOPED_TRACE(row.file);
        const auto r = thumb(vtest::fixture(row.file));
        ASSERT_TRUE(r.isImage());
        EXPECT_EQ(r.image.size(), row.size);
    }
}

// Every RAW file of the shared fixtures gives the picture it gave when LibRaw ran in the
// program (the values below were taken from that build): the same embedded preview, the same
// orientation, the same rendering of its sensor data, the same failures. The embedded previews
// are now picked in the program without LibRaw; a file whose preview serves never reaches a
// decoder process, and neither does one known damaged (sensor data claimed but not held).
TEST(DecodeRealFiles, EveryRawFixtureGivesThePictureItGaveBefore)
{
    VT_REQUIRE_FIXTURES();
    // The first 10 hexadecimal digits of the SHA-1 of the picture's RGB bytes, with its size.
    const auto fingerprint = [](const ThumbnailResult& r) -> std::string {
        if (!r.isImage())
            return r.isFailed() ? "failed" : "superseded";
        const QImage c = r.image.convertToFormat(QImage::Format_RGB888);
        QCryptographicHash h(QCryptographicHash::Sha1);
        for (int y = 0; y < c.height(); ++y)
            h.addData(QByteArrayView(reinterpret_cast<const char*>(c.constScanLine(y)), c.width() * 3));
        return QStringLiteral("%1x%2 %3").arg(c.width()).arg(c.height()).arg(QString::fromLatin1(h.result().toHex().left(10))).toStdString();
    };
    struct Row {
        const char* file;
        int orientation;
        const char* jpeg; // the embedded JPEG the loader stores a preview from: its SHA-1's first digits
        const char* at400;
        const char* at1300;
        bool decoderAt400; // whether a decoder is asked for the 400-pixel thumbnail
    };
    const Row rows[] = {
        { "Canon-R6-pruned.CR3", 1, "524a07f179", "400x267 bf61c67986", "1300x867 f1618fba00", false },
        { "CanonRaw.cr2", 1, "", "failed", "failed", false },
        { "CanonRaw.cr3", 1, "", "failed", "failed", false },
        { "DNG.dng", 1, "", "failed", "failed", false },
        { "FujiFilm.raf", 1, "665c9fcafd", "160x120 189962ca2d", "160x120 189962ca2d", false },
        { "IMG_1361.dng", 6, "", "failed", "failed", false },
        { "Issue_247-1.nef", 1, "e45656f417", "266x400 f525426e75", "425x640 86814c2ff0", false },
        { "Nikon.nef", 1, "", "failed", "failed", false },
        { "Panasonic.rw2", 1, "edbf426d09", "8x8 60e975366b", "8x8 60e975366b", false },
        { "colorchart.dng", 1, "", "400x267 89eb537e9f", "1300x867 4017dd53ad", true },
        { "fixture-sony-zv-e10.arw", 6, "936518d39a", "120x160 bdb0bb127c", "120x160 bdb0bb127c", true },
        { "fixture.orf", 1, "", "failed", "failed", false },
    };
    std::mutex lock;
    QSet<QString> asked;
    DecoderPool::shared().setRequestObserverForTests([&](const DecoderPool::Request& request) {
        const std::lock_guard guard(lock);
        asked.insert(request.path);
    });
    const auto stopObserving = qScopeGuard([] { DecoderPool::shared().setRequestObserverForTests({}); });
    for (const Row& row : rows) {
        SCOPED_TRACE(row.file);
        const QString path = vtest::fixture(QStringLiteral("raw/") + QLatin1String(row.file));
        if (auto source = ImageDecode::open(path)) {
            EXPECT_EQ(source->orientation(), row.orientation);
            const QByteArray jpeg = source->thumbnailJpeg(1300);
            EXPECT_EQ(jpeg.isEmpty() ? QByteArray() : QCryptographicHash::hash(jpeg, QCryptographicHash::Sha1).toHex().left(10),
                      QByteArray(row.jpeg));
        }
        EXPECT_EQ(fingerprint(thumb(path, 400)), row.at400);
        {
            const std::lock_guard guard(lock);
            EXPECT_EQ(asked.contains(path), row.decoderAt400);
        }
        EXPECT_EQ(fingerprint(thumb(path, 1300)), row.at1300);
    }
}

TEST(DecodeRealFiles, FullRawDecodeOfColorchart)
{
    VT_REQUIRE_FIXTURES();
    auto source = ImageDecode::open(vtest::fixture("raw/colorchart.dng"));
    ASSERT_TRUE(source);
    const QImage full = source->thumbnail({ 0, ImageDecode::ThumbnailMode::FromImageAlways, true });
    ASSERT_FALSE(full.isNull());
    EXPECT_EQ(std::max(full.width(), full.height()), std::max(source->pixelSize().width(), source->pixelSize().height()));
    // A real photograph: not a flat image.
    const QImage small = full.scaled(8, 8);
    EXPECT_GT(difference(small, QImage(small.size(), small.format())), 10.0);

    // The rotated iPhone DNG reads as portrait; its tile offsets point past its end (the sensor
    // data was cut away), so a full decode has nothing of its own to show. (A whole rotated DNG
    // decoding upright: DecodeSynthetic.DngPreviewIsUsedWhenLargeEnoughAndTheRawIsDecodedOtherwise.)
    auto rotated = ImageDecode::open(vtest::fixture("raw/IMG_1361.dng"));
    ASSERT_TRUE(rotated);
    EXPECT_EQ(rotated->orientation(), 6);
    EXPECT_GT(rotated->orientedPixelSize().height(), rotated->orientedPixelSize().width());
    EXPECT_TRUE(rotated->thumbnail({ 1000, ImageDecode::ThumbnailMode::FromImageAlways, true }).isNull());
}

TEST(DecodeRealFiles, JpegFixturesComeOutUprightForEveryOrientation)
{
    VT_REQUIRE_FIXTURES();
    const auto reference = thumb(vtest::fixture("jpeg/orientation/Landscape_1.jpg"));
    ASSERT_TRUE(reference.isImage());
    EXPECT_EQ(reference.image.size(), QSize(400, 267));
    for (int n = 0; n <= 8; ++n) {
        SCOPED_TRACE(n);
        const auto r = thumb(vtest::fixture(QStringLiteral("jpeg/orientation/Landscape_%1.jpg").arg(n)));
        ASSERT_TRUE(r.isImage());
        ASSERT_EQ(r.image.size(), reference.image.size());
        EXPECT_LT(difference(r.image, reference.image), 12.0);
    }
    for (const char* f : { "jpeg/Reagan.jpg", "jpeg/exiv2-nikon-d70.jpg", "jpeg/Pentax.jpg", "jpeg/nikon-e2100.jpg",
                           "jpeg/Nokia_Lumia_800.jpg" }) {
        SCOPED_TRACE(f);
        EXPECT_TRUE(thumb(vtest::fixture(f)).isImage());
    }
    EXPECT_EQ(thumb(vtest::fixture("jpeg/nikon-e2100.jpg")).image.size(), QSize(300, 400)); // orientation 8
}

TEST(DecodeRealFiles, SyntheticJpegWithExifOrientationSix)
{
    QTemporaryDir dir;
    QImage image(600, 300, QImage::Format_RGB32);
    image.fill(Qt::white);
    for (int y = 0; y < 300; ++y)
        for (int x = 0; x < 100; ++x)
            image.setPixel(x, y, qRgb(255, 0, 0)); // red band on the stored left
    const QString path = dir.filePath("tagged.jpg");
    ASSERT_TRUE(image.save(path, "JPEG", 95));
    {
        auto file = Exiv2::ImageFactory::open(std::string(QFile::encodeName(path).constData()));
        file->readMetadata();
        file->exifData()["Exif.Image.Orientation"] = uint16_t(6);
        file->writeMetadata();
    }
    const auto r = thumb(path, 300);
    ASSERT_TRUE(r.isImage());
    ASSERT_EQ(r.image.size(), QSize(150, 300));
    // Orientation 6: the stored left edge ends up on top.
    const QColor top = r.image.pixelColor(75, 10), bottom = r.image.pixelColor(75, 290);
    EXPECT_GT(top.red(), 200);
    EXPECT_LT(top.green(), 80);
    EXPECT_GT(bottom.green(), 200);
}

TEST(DecodeRealFiles, DamagedFilesFailAndOnlyTheRenderersFailureIsLogged)
{
    QTemporaryDir dir;
    QImage image(800, 600, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    const QString good = dir.filePath("good.jpg");
    ASSERT_TRUE(image.save(good, "JPEG"));
    QFile in(good);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    const QByteArray bytes = in.readAll();

    struct Row {
        QString name;
        QByteArray content;
    };
    std::vector<Row> rows { { "header-only.jpg", bytes.left(60) },
                            { "garbage.nef", QByteArray(5000, '\x5a') },
                            { "empty.cr3", QByteArray() },
                            { "text.png", QByteArray("not a png at all") } };
    if (!vtest::fixturesDir().isEmpty()) {
        QFile dng(vtest::fixture("raw/colorchart.dng"));
        dng.open(QIODevice::ReadOnly);
        rows.push_back({ "truncated.dng", dng.read(20000) });
    }
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name.toStdString());
        const QString path = dir.filePath(row.name);
        QFile out(path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(row.content);
        out.close();
        // The thumbnail loader reports nothing of its own; the renderer's failure is one report.
        const auto r = thumb(path);
        EXPECT_TRUE(r.isFailed());
        EXPECT_FALSE(logText().contains(QFile::encodeName("file: " + path)));
        EXPECT_TRUE(RawRenderer::renderNow(path, 400, std::nullopt, std::nullopt).isNull());
        EXPECT_EQ(logText().count(QFile::encodeName("file: " + path)), 1);
    }
    EXPECT_FALSE(logText().contains("step: ThumbnailLoader"));
    // A JPEG cut in its scan data still shows what arrived, as other viewers do.
    const QString cut = dir.filePath("cut.jpg");
    QFile out(cut);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(bytes.left(bytes.size() / 2));
    out.close();
    EXPECT_FALSE(thumb(cut).isSuperseded());
}

TEST(DecodeRealFiles, ThumbnailSizedRawDecodeMatchesTheFullRender)
{
    VT_REQUIRE_FIXTURES();
    const QString path = vtest::fixture("raw/colorchart.dng");
    auto quick = ImageDecode::open(path);
    auto full = ImageDecode::open(path);
    ASSERT_TRUE(quick && full);
    const QImage small = quick->thumbnail({ 400, ImageDecode::ThumbnailMode::FromImageAlways, true });
    const QImage reference =
        ImageDecode::scaledToFit(full->thumbnail({ 0, ImageDecode::ThumbnailMode::FromImageAlways, true }), 400);
    ASSERT_EQ(small.size(), reference.size());
    EXPECT_LT(difference(small, reference), 12.0);
}
