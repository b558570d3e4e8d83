/*
 * Checks how an eye crop becomes an Open or Closed verdict and which model is chosen to give it. A
 * crop is letterboxed, the model turns it into a logit, and a logit above zero reads as Closed.
 * The network tests use a tiny fixture network whose answer is the mean grey, so the expected
 * logits can be worked out by hand. The detector tests depend on OpenCV's cascades being installed
 * and report a skip where they are not.
 */
#include "faces/EyeStateModel.h"

#include "TestSupport.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// A network of the program's contract whose logit is the mean grey of its input / 255 - 0.5
// (made by scripts/make-eye-model-fixture).
QString meanNetwork()
{
    // The macro has to expand to a string literal, as it is joined to the file name at compile
    // time.
    return QStringLiteral(VANTELLE_FACES_TEST_DATA "/eye-mean.onnx");
}

// Loads the detector rather than looking for files, so cascades that are present but cannot be
// loaded count as missing too.
bool haveCascades()
{
    return OpenEyeDetectorModel::load() != nullptr;
}

// A macro and not a function, because GTEST_SKIP returns from the function it stands in: inside a
// helper it would leave the helper and let the test run on.
#define REQUIRE_CASCADES()                                                                       \
    do {                                                                                         \
        if (!haveCascades())                                                                     \
            GTEST_SKIP() << "OpenCV's eye cascades (opencv-data) are not installed";             \
    } while (0)

QImage uniform(QSize size, QColor colour)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

} // namespace

TEST(EyeVerdict, SigmoidOfTheLogitWithTiesOpen)
{
    struct Case {
        double logit;
        const char* label;
        const char* confidence; // as the log prints it
    };
    // The confidence belongs to the label given, not to "closed". Logit 2 gives a sigmoid of
    // 0.881, so Closed at 0.88; logit -2 gives 0.119, so Open at 1 - 0.119 = 0.88. Logit 1e-6
    // shows that the label follows the logit itself, although the confidence prints as 0.50.
    const Case cases[] = {
        { 0, "Open", "0.50" },
        { 2, "Closed", "0.88" },
        { -2, "Open", "0.88" },
        { 1e-6, "Closed", "0.50" },
        { -40, "Open", "1.00" },
    };
    for (const Case& c : cases) {
        const EyeVerdict v = verdictFromLogit(c.logit);
        EXPECT_EQ(v.label, QString::fromLatin1(c.label)) << c.logit;
        EXPECT_EQ(QString::asprintf("%.2f", v.confidence), QString::fromLatin1(c.confidence)) << c.logit;
    }
}

TEST(OnnxEyeStateModel, RunsTheContractOnTheLetterboxedGrey)
{
    QString error;
    const std::unique_ptr<OnnxEyeStateModel> model = OnnxEyeStateModel::load(meanNetwork(), &error);
    ASSERT_TRUE(model) << error.toStdString();

    QImage grey(64, 64, QImage::Format_Grayscale8);
    grey.fill(128);
    const std::optional<double> mid = model->logitOfLetterbox(grey);
    ASSERT_TRUE(mid);
    // The expected value is about 0.002. Had the grey been divided by 255 before it reached the
    // network, the result would be near -0.498.
    EXPECT_NEAR(*mid, 128.0 / 255.0 - 0.5, 1e-4); // the values go in unscaled

    // Through the letterbox: a white square stays 255 everywhere, a white 64 x 16 crop
    // covers a quarter of the square, the rest black bars.
    struct Case {
        QImage crop;
        double logit;
        const char* label;
    };
    // The last crop fills 16 of the 64 rows, so the mean is 255 / 4 and the logit 0.25 - 0.5 =
    // -0.25.
    const Case cases[] = {
        { uniform({ 40, 40 }, Qt::white), 0.5, "Closed" },
        { uniform({ 40, 40 }, Qt::black), -0.5, "Open" },
        { uniform({ 64, 16 }, Qt::white), -0.25, "Open" },
    };
    for (const Case& c : cases) {
        const std::optional<double> logit = model->logit(c.crop);
        ASSERT_TRUE(logit);
        // Looser than the check above, to leave room for rounding when the crop is scaled.
        EXPECT_NEAR(*logit, c.logit, 0.01) << c.crop.width() << "x" << c.crop.height();
        const std::optional<EyeVerdict> verdict = classifyEyeState(model.get(), c.crop);
        ASSERT_TRUE(verdict);
        EXPECT_EQ(verdict->label, QString::fromLatin1(c.label));
    }
    // An input that is not 64 x 64 gives no logit; it is not scaled to fit.
    EXPECT_FALSE(model->logitOfLetterbox(QImage(32, 32, QImage::Format_Grayscale8)));
}

TEST(EyeStateModelChoice, NetworkThenDetectorThenNothing)
{
    QTemporaryDir dir;
    const QString corrupt = dir.filePath("EyeStateCNN.onnx");
    vtest::writeFileMakingFolder(corrupt, QByteArray("not a network at all"));
    // Never created, so a case with only this path has no detector even on a machine with the
    // cascades installed.
    const QString missingCascade = dir.filePath("haarcascade_eye.xml");
    const QStringList cascades = OpenEyeDetectorModel::defaultCascadePaths();
    const bool detector = haveCascades();

    enum Kind { Network, Detector, None };
    struct Case {
        const char* what;
        std::optional<QString> network;
        QStringList cascades;
        Kind kind;
        // Compared as the beginning of the log line; left empty for the network, which must log
        // nothing.
        QString firstLine;
    };
    const QString notFound = "[FaceAnalyzer] EyeStateCNN.onnx not found — judging eyes with the open-eye detector.";
    const QString disabled = "[FaceAnalyzer] EyeStateCNN.onnx not found in bundle — eyes-closed detection disabled.";
    const QString failed = "[FaceAnalyzer] Failed to load EyeStateCNN.onnx: ";
    QList<Case> cases = {
        { "network", meanNetwork(), cascades, Network, {} },
        { "neither", std::nullopt, { missingCascade }, None, disabled },
        { "corrupt network, no cascades", corrupt, { missingCascade }, None, failed },
    };
    // These cases expect a detector, so they are added only where one can be loaded.
    if (detector) {
        cases.append({ "no network", std::nullopt, cascades, Detector, notFound });
        cases.append({ "corrupt network", corrupt, cascades, Detector, failed });
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const EyeStateModelChoice choice = chooseEyeStateModel(c.network, c.cascades);
        switch (c.kind) {
        case Network:
            // The cast tells which kind of model was chosen; a null model fails here as well.
            EXPECT_TRUE(dynamic_cast<const OnnxEyeStateModel*>(choice.model.get()));
            EXPECT_TRUE(choice.log.isEmpty()) << choice.log.join('\n').toStdString();
            break;
        case Detector:
            EXPECT_TRUE(dynamic_cast<const OpenEyeDetectorModel*>(choice.model.get()));
            break;
        case None:
            EXPECT_FALSE(choice.model);
            break;
        }
        if (c.kind != Network) {
            // One line, logged once: the failure alone when the network was there but broken.
            ASSERT_EQ(choice.log.size(), 1) << choice.log.join('\n').toStdString();
            EXPECT_TRUE(choice.log[0].startsWith(c.firstLine)) << choice.log[0].toStdString();
            if (c.firstLine == failed) {
                EXPECT_GT(choice.log[0].size(), failed.size()); // with the reason
            }
        }
    }
    // The skip comes last so that the cases without a detector have already been checked.
    if (!detector)
        GTEST_SKIP() << "OpenCV's eye cascades (opencv-data) are not installed: the detector cases did not run";
}

TEST(OpenEyeDetectorModel, FixedLogitsWithoutAnEye)
{
    REQUIRE_CASCADES();
    const std::unique_ptr<OpenEyeDetectorModel> model = OpenEyeDetectorModel::load();
    // Skin-coloured skin and nothing else: no eye, so "closed" at the fixed confidence.
    const std::optional<EyeVerdict> verdict = classifyEyeState(model.get(), uniform({ 120, 60 }, QColor(210, 170, 150)));
    ASSERT_TRUE(verdict);
    EXPECT_EQ(verdict->label, "Closed");
    EXPECT_EQ(QString::asprintf("%.2f", verdict->confidence), "0.88");
    // Without a model there is no verdict at all, rather than a default of Open.
    EXPECT_FALSE(classifyEyeState(nullptr, uniform({ 120, 60 }, Qt::white)));
}
