#include "faces/FaceDetection.h"
#include "files/FolderIdentity.h"
#include "platform/ThreadPools.h"

#include "GroupPhoto.h"
#include "FaceEngineForTests.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QPainter>
#include <QSemaphore>
#include <QThreadPool>
#include <QTemporaryDir>
#include <QtConcurrent/QtConcurrentRun>

namespace {

QRectF toPixels(const QRectF& normalised, const QSize& size)
{
    return QRectF(normalised.x() * size.width(), (1.0 - normalised.bottom()) * size.height(),
                  normalised.width() * size.width(), normalised.height() * size.height());
}

QPointF mean(const QList<QPointF>& points, int from, int to)
{
    QPointF sum;
    for (int i = from; i <= to; ++i)
        sum += points[i];
    return sum / double(to - from + 1);
}

} // namespace

TEST(FaceDetection, AstronautHasExactlyOneFaceWithBothEyesInsideItsBox)
{
    VT_REQUIRE_FIXTURES();
    VT_REQUIRE_FACE_ENGINE();
    const QImage image = FaceDetection::loadForDetection(vtest::fixture("faces/astronaut.png"));
    ASSERT_EQ(image.size(), QSize(512, 512));
    const QList<FaceTiling::DetectedFace> faces = FaceDetection::detectWithTiling(*vtest::faceEngine(), image, ThreadPools::faceTiles());
    ASSERT_EQ(faces.size(), 1);
    const QRectF box = toPixels(faces[0].boundingBox, image.size());
    const std::optional<QList<QPointF>> marks = vtest::faceEngine()->landmarks(image, box);
    ASSERT_TRUE(marks.has_value());
    ASSERT_EQ(marks->size(), 68);
    const QPointF rightEye = mean(*marks, 36, 41);
    const QPointF leftEye = mean(*marks, 42, 47);
    EXPECT_TRUE(box.contains(rightEye)) << rightEye.x() << "," << rightEye.y();
    EXPECT_TRUE(box.contains(leftEye)) << leftEye.x() << "," << leftEye.y();
    EXPECT_LT(rightEye.x(), leftEye.x()); // the subject's right eye is on the picture's left

    const QList<FaceResult> crops = FaceDetection::cropFaces(image, faces);
    ASSERT_EQ(crops.size(), 1);
    // The crop is the box grown by 40 % on every side, so it is 1.8 times as large (clipped).
    EXPECT_NEAR(crops[0].cropImage.width(), std::min(512.0, 1.8 * box.width()), 2.0);
    EXPECT_FALSE(crops[0].hasClosedEyes.has_value());
    EXPECT_FALSE(crops[0].sharpness.has_value());
}

TEST(FaceDetection, AFileStoredTurnedIsSearchedUpright)
{
    VT_REQUIRE_FIXTURES();
    VT_REQUIRE_FACE_ENGINE();
    // The same picture, once stored upright and once stored turned with orientation 6.
    const QImage upright = FaceDetection::loadForDetection(vtest::fixture("faces/portrait.jpg"));
    const QImage turned = FaceDetection::loadForDetection(vtest::fixture("faces/portrait-orientation-6.jpg"));
    ASSERT_FALSE(turned.isNull());
    EXPECT_EQ(turned.size(), upright.size());
    const QList<FaceTiling::DetectedFace> reference = FaceDetection::detectWithTiling(*vtest::faceEngine(), upright, ThreadPools::faceTiles());
    const QList<FaceTiling::DetectedFace> faces = FaceDetection::detectWithTiling(*vtest::faceEngine(), turned, ThreadPools::faceTiles());
    ASSERT_FALSE(faces.isEmpty());
    ASSERT_EQ(faces.size(), reference.size());
    const QRectF box = toPixels(faces[0].boundingBox, turned.size());
    EXPECT_LT(QLineF(box.center(), toPixels(reference[0].boundingBox, upright.size()).center()).length(), 20.0);
    // Upright: the eyes lie above the mouth.
    const std::optional<QList<QPointF>> marks = vtest::faceEngine()->landmarks(turned, box);
    ASSERT_TRUE(marks.has_value());
    EXPECT_LT(mean(*marks, 36, 47).y(), mean(*marks, 48, 67).y());
}

TEST(FaceDetection, PlainAndUnreadableImagesHaveNoFaces)
{
    VT_REQUIRE_FACE_ENGINE();
    QImage plain(1200, 800, QImage::Format_RGB32);
    plain.fill(QColor(120, 130, 140));
    QPainter(&plain).fillRect(300, 200, 400, 300, Qt::white);
    EXPECT_TRUE(FaceDetection::detectWithTiling(*vtest::faceEngine(), plain, ThreadPools::faceTiles()).isEmpty());
    EXPECT_TRUE(FaceDetection::detectWithTiling(*vtest::faceEngine(), QImage(), ThreadPools::faceTiles()).isEmpty());

    QTemporaryDir dir;
    QFile broken(dir.filePath("broken.jpg"));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("not a jpeg at all");
    broken.close();
    EXPECT_TRUE(FaceDetection::loadForDetection(broken.fileName()).isNull());
    EXPECT_TRUE(FaceDetection::loadForDetection(dir.filePath("missing.jpg")).isNull());
}

TEST(FaceDetection, AMissingModelGivesOneLogLineAndAnAnalyserThatFindsAndStoresNothing)
{
    VT_REQUIRE_FIXTURES();
    QTemporaryDir dir;
    QStringList lines;
    static QStringList* sink = nullptr;
    sink = &lines;
    const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& text) {
        if (text.startsWith(QStringLiteral("[FaceAnalyzer]")))
            sink->append(text);
    });
    auto backend = std::make_shared<FaceDetectionBackend>(dir.filePath("no-such-model.dat"));
    EXPECT_EQ(backend->engine(), nullptr);
    qInstallMessageHandler(previous);
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].contains(QStringLiteral("no-such-model.dat")));
    EXPECT_FALSE(backend->isAvailable());

    const QString photo = vtest::fixture("faces/astronaut.png");
    EXPECT_FALSE(backend->detectFaces(photo).has_value());
    const PreviewCache::Scope scope { FolderIdentity::key(dir.path()) };
    EXPECT_TRUE(backend->analyzeAndCache(FaceDetection::loadForDetection(photo), photo, scope, "astronaut.png").isEmpty());
    EXPECT_FALSE(FaceCropCache::contains(scope, "astronaut.png", photo)); // not recorded as faceless

    FaceAnalyzer analyzer;
    analyzer.setBackend(backend);
    EXPECT_FALSE(analyzer.canDetect());
    EXPECT_TRUE(analyzer.analyze(photo, std::nullopt).isEmpty());
    EXPECT_EQ(analyzer.cachedCount(), 0); // nothing remembered: a working detector may look again
}

TEST(FaceDetection, TheBackendStoresTheCropsThatTheAnalyserThenReadsFromDisk)
{
    VT_REQUIRE_FIXTURES();
    VT_REQUIRE_FACE_ENGINE();
    QTemporaryDir dir;
    const QString photo = dir.filePath("astronaut.png");
    ASSERT_TRUE(QFile::copy(vtest::fixture("faces/astronaut.png"), photo));
    FaceAnalyzer& analyzer = FaceAnalyzer::shared(); // generateCropsIfMissing works on the shared one
    analyzer.clearMemoryCache();
    analyzer.setBackend(std::make_shared<FaceDetectionBackend>());
    struct Reset {
        ~Reset()
        {
            FaceAnalyzer::shared().setBackend(nullptr);
            FaceAnalyzer::shared().clearMemoryCache();
        }
    } reset;
    const ThumbnailLoader::CacheRequest request { { FolderIdentity::key(dir.path()) }, "astronaut.png", 0 };

    // Detection from the file: one face, remembered, nothing stored.
    const QList<FaceResult> found = analyzer.analyze(photo, request);
    ASSERT_EQ(found.size(), 1);
    EXPECT_FALSE(FaceCropCache::contains(request.scope, request.itemKey, photo));

    // Crops from a "high-resolution" decode go to disk and win over memory from then on.
    const QImage large = FaceDetection::loadForDetection(photo).scaled(1024, 1024);
    EXPECT_TRUE(FaceAnalyzer::generateCropsIfMissing(large, photo, request));
    EXPECT_FALSE(FaceAnalyzer::generateCropsIfMissing(large, photo, request)); // already there
    const QList<FaceResult> stored = analyzer.analyze(photo, request);
    ASSERT_EQ(stored.size(), 1);
    EXPECT_GT(stored[0].cropImage.width(), found[0].cropImage.width()); // the sharper crop
    EXPECT_NE(stored[0].id, found[0].id);
}

// The model is loaded by the backend itself, on a worker, the moment it is made (the
// application makes it at launch): the first folder's face requests find it loading or
// loaded, and requests from several threads share that one load.
TEST(FaceDetection, TheModelLoadsOnceOnAWorkerAsSoonAsTheBackendIsMade)
{
    std::atomic<int> loads = 0;
    std::atomic<bool> onMainThread = false;
    QSemaphore loaded;
    QThread* const mainThread = QThread::currentThread();
    FaceDetectionBackend backend([&] {
        ++loads;
        onMainThread = QThread::currentThread() == mainThread;
        loaded.release();
        return vtest::faceEngine();
    });
    ASSERT_TRUE(loaded.tryAcquire(1, 60000)) << "nothing asked for faces, yet the model must load";
    QThreadPool callers;
    callers.setMaxThreadCount(4);
    QList<QFuture<bool>> requests;
    for (int i = 0; i < 4; ++i)
        requests.append(QtConcurrent::run(&callers, [&backend] { return backend.engine() == vtest::faceEngine(); }));
    for (QFuture<bool>& request : requests)
        EXPECT_TRUE(request.result());
    EXPECT_EQ(loads, 1);
    EXPECT_FALSE(onMainThread);
}

// Ten people at a table in a photo under a megapixel, their faces 22 to 32 pixels wide: the
// tiles are magnified far enough for the detector to see each of them, and nothing else.
TEST(FaceDetection, FindsTheSmallFacesOfAGroupAtATable)
{
    VT_REQUIRE_FIXTURES();
    VT_REQUIRE_FACE_ENGINE();
    const std::vector<vtest::Sticker> stickers = vtest::stickersFrom(*vtest::faceEngine(), vtest::stickerPhotos(vtest::fixture("faces")));
    ASSERT_GE(stickers.size(), 3u);
    const vtest::Group group = vtest::compose("ten, smaller faces", QSize(782, 519), { 5, 5 }, 26, 32, stickers, 7);
    ASSERT_EQ(group.faces.size(), 10);
    const QList<FaceTiling::DetectedFace> found = FaceDetection::detectWithTiling(*vtest::faceEngine(), group.image, ThreadPools::faceTiles());
    EXPECT_GE(vtest::countFound(group.faces, found, group.image.size()), 9);
    EXPECT_LE(found.size(), 10); // no wall, frame or table taken for a face
}
