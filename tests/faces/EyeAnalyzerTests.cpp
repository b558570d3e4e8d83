/*
 * Runs the eye analyzer on fixture photos and checks its landmarks, the verdict on closed eyes,
 * the eye crops and the log lines. An analyzer is given the face engine, a function that supplies
 * the eye model and a sink for its lines, so most tests judge a run by the lines collected in
 * memory. Tests skip when the fixtures, the face engine or the eye cascades they need are not
 * installed. The last test covers the log file on disk.
 */
#include "faces/EyeAnalyzer.h"

#include "FaceEngineForTests.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <iostream>

namespace {

const EyeStateModel* detector()
{
    // Loaded once and kept for the whole run, so the raw pointer handed out stays valid. It is
    // null when the model could not be loaded, which callers check in order to skip.
    static const std::shared_ptr<const EyeStateModel> model = OpenEyeDetectorModel::load();
    return model.get();
}

struct Logged {
    QStringList lines;
    EyeAnalyzer::LogSink sink()
    {
        // The sink holds a pointer to this object, so the object must stay in place and outlive
        // the analyzer. The tests declare it first, which makes it the last to be destroyed.
        return [this](const QString& line) { lines << line; };
    }
};

// The list must not be empty, as its size is the divisor.
QPointF centre(const QList<QPointF>& points)
{
    QPointF sum;
    for (const QPointF& p : points)
        sum += p;
    return sum / double(points.size());
}

} // namespace

TEST(EyeAnalyzer, LeftEyeIsTheSubjectsOwnOnThePicturesRight)
{
    VT_REQUIRE_FIXTURES();
    VT_REQUIRE_FACE_ENGINE();
    const QImage image(vtest::fixture("faces/astronaut.png"));
    ASSERT_FALSE(image.isNull());
    EyeAnalyzer analyzer(vtest::faceEngine());
    // The first tile region of a 512 by 512 picture is used, and the one face must be found in it.
    const QList<EyeGeometry::TileLandmarkObservation> found = analyzer.runLandmarks(image, FaceTiling::tileRegions(512, 512)[0]);
    ASSERT_EQ(found.size(), 1);
    ASSERT_TRUE(found[0].landmarks);
    ASSERT_TRUE(found[0].landmarks->leftEye && found[0].landmarks->rightEye);
    // Six outline points per eye.
    EXPECT_EQ(found[0].landmarks->leftEye->size(), 6);
    // Normalised to the face box, x grows to the picture's right and y upwards.
    EXPECT_GT(centre(*found[0].landmarks->leftEye).x(), centre(*found[0].landmarks->rightEye).x());
    EXPECT_GT(centre(*found[0].landmarks->leftEye).y(), 0.4); // eyes in the upper half of the box
}

TEST(EyeAnalyzer, AstronautGivesTwoOpenEyesAndTwoCrops)
{
    VT_REQUIRE_FIXTURES();
    VT_REQUIRE_FACE_ENGINE();
    if (!detector())
        GTEST_SKIP() << "OpenCV's eye cascades (opencv-data) are not installed";
    Logged log;
    EyeAnalyzer analyzer(vtest::faceEngine(), nullptr, &detector, log.sink());
    const QString path = vtest::fixture("faces/astronaut.png");
    const GroupPhotoSummary summary = analyzer.analyzeGroupPhoto(path);
    EXPECT_FALSE(summary.anyEyesClosed);
    ASSERT_EQ(log.lines.size(), 1);
    // The two EAR values may vary from run to run of the engine, so just their form with three
    // decimals is fixed, while the model's answer must match to the digit.
    const QRegularExpression line(
        "^astronaut\\.png face#0 leftEAR=\\d\\.\\d{3} rightEAR=\\d\\.\\d{3} leftEyeModel=Open\\(0\\.88\\) rightEyeModel=Open\\(0\\.88\\) eyesClosed=false$");
    EXPECT_TRUE(line.match(log.lines[0]).hasMatch()) << log.lines[0].toStdString();

    const QList<QImage> crops = analyzer.eyeCrops(path);
    ASSERT_EQ(crops.size(), 2);
    for (const QImage& crop : crops) {
        EXPECT_GE(crop.width(), 40);
        EXPECT_GE(crop.height(), 20);
        EXPECT_GT(crop.width(), crop.height()); // 3.4 eye widths by 4 eye heights
    }
}

TEST(EyeAnalyzer, WithoutAModelEveryLineEndsUnjudged)
{
    VT_REQUIRE_FIXTURES();
    VT_REQUIRE_FACE_ENGINE();
    Logged log;
    int asked = 0;
    // Supplies no model but counts the requests, so the test can tell a model that was asked for
    // and not there from one that was not asked for at all.
    EyeAnalyzer analyzer(vtest::faceEngine(), nullptr, [&]() -> const EyeStateModel* { ++asked; return nullptr; }, log.sink());
    for (int run = 0; run < 2; ++run)
        EXPECT_FALSE(analyzer.analyzeGroupPhoto(vtest::fixture("faces/astronaut.png")).anyEyesClosed);
    // Two runs over the same photo give two lines, so the second run logs again.
    ASSERT_EQ(log.lines.size(), 2);
    for (const QString& line : log.lines) {
        EXPECT_FALSE(line.contains("Model=")) << line.toStdString();
        EXPECT_TRUE(line.endsWith(" eyesClosed=false")) << line.toStdString();
    }
    EXPECT_GT(asked, 0);
}

TEST(EyeAnalyzer, PhotoWithoutFacesLogsNothing)
{
    VT_REQUIRE_FACE_ENGINE();
    QTemporaryDir dir;
    const QString path = dir.filePath("wall.png");
    QImage wall(640, 480, QImage::Format_RGB32);
    wall.fill(QColor(180, 170, 160));
    // A plain wall in one colour: a readable picture in which no face can be found.
    ASSERT_TRUE(wall.save(path));
    Logged log;
    EyeAnalyzer analyzer(vtest::faceEngine(), nullptr, &detector, log.sink());
    EXPECT_FALSE(analyzer.analyzeGroupPhoto(path).anyEyesClosed);
    EXPECT_TRUE(analyzer.eyeCrops(path).isEmpty());
    // A file that does not exist gives the same quiet answer as a photo without faces.
    EXPECT_FALSE(analyzer.analyzeGroupPhoto(dir.filePath("missing.jpg")).anyEyesClosed);
    EXPECT_TRUE(log.lines.isEmpty());
    EXPECT_EQ(analyzer.landmarkRuns(), 0); // no face, no landmarks pass
}

TEST(EyeAnalyzer, FixtureFacesWithTheOpenEyeDetector)
{
    VT_REQUIRE_FIXTURES();
    VT_REQUIRE_FACE_ENGINE();
    if (!detector())
        GTEST_SKIP() << "OpenCV's eye cascades (opencv-data) are not installed";
    // What the rescan writes for every fixture face, and the crop sizes the export would cut.
    // The eyes of these four are open; the faces of the other two (a sleeping baby and a man
    // looking down, a man in three-quarter profile) are not found by the frontal detector.
    const QStringList openEyed = { "Issue_116.jpg", "astronaut.png", "portrait-orientation-6.jpg", "portrait.jpg" };
    const QDir faces(vtest::fixture("faces"));
    for (const QString& name : faces.entryList({ "*.jpg", "*.png" }, QDir::Files, QDir::Name)) {
        // A new log and analyzer for each photo, so its lines and crops do not mix with those of
        // the one before.
        Logged log;
        EyeAnalyzer analyzer(vtest::faceEngine(), nullptr, &detector, log.sink());
        const QString path = faces.filePath(name);
        analyzer.analyzeGroupPhoto(path);
        QStringList sizes;
        for (const EyeAnalyzer::FaceEyes& face : analyzer.examine(path)) {
            // Left comes before right for each face, and a dash marks an eye without a crop, so
            // the sizes can be read in pairs.
            for (const EyeAnalyzer::Eye* eye : { &face.left, &face.right })
                sizes << (eye->crop.isNull() ? QStringLiteral("-") : QStringLiteral("%1x%2").arg(eye->crop.width()).arg(eye->crop.height()));
        }
        for (const QString& line : log.lines)
            std::cout << line.toStdString() << '\n';
        std::cout << "  crops (left, right per face): " << sizes.join(' ').toStdString() << '\n';
        // Stores the same text in the test report, where it can be compared between runs.
        RecordProperty(name.toStdString(), (log.lines.join(" | ") + " | crops " + sizes.join(' ')).toStdString());
        // Photos outside the list are still analyzed and printed, but nothing is asserted about
        // them.
        if (!openEyed.contains(name))
            continue;
        SCOPED_TRACE(name.toStdString());
        // Without this an open-eyed photo in which no face was found would pass, as the loop below
        // would have no line to check.
        ASSERT_FALSE(log.lines.isEmpty());
        for (const QString& line : log.lines) {
            EXPECT_TRUE(line.contains(" leftEyeModel=Open(0.88) rightEyeModel=Open(0.88) eyesClosed=false")) << line.toStdString();
        }
    }
}

TEST(EyeAnalyzer, DebugLogIsCreatedThenAppendedTo)
{
    const QString path = EyeAnalyzer::debugLogPath();
    ASSERT_FALSE(path.isEmpty());
    EXPECT_TRUE(path.startsWith(vtest::testHome())) << path.toStdString();
    EXPECT_EQ(QFileInfo(path).fileName(), "group-photo-debug.log");
    QFile::remove(path);
    // The folder goes as well as the file, so the first call has to create both.
    QDir(QFileInfo(path).absolutePath()).removeRecursively();
    EyeAnalyzer::debugLog("first face#0 eyesClosed=false");
    EyeAnalyzer::debugLog("second face#0 eyesClosed=true");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Comparing the whole content shows that the second call appended, that the order was kept and
    // that each line ends in a line break.
    EXPECT_EQ(file.readAll(), QByteArray("first face#0 eyesClosed=false\nsecond face#0 eyesClosed=true\n"));
}
