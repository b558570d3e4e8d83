// The eye batch tools as a user runs them: the real program, no display.
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

struct ProgramRun {
    // Stays -1 when the run gives no usable exit code: the program never started, ran past the
    // time limit or crashed. None of these can pass for a real exit of 0 or 1.
    int exitCode = -1;
    QString out;
    QString err;
};

// Runs the program to its end and returns both output streams, which stay empty if the wait fails.
// The arguments go as a list without a shell, so paths need no quoting.
ProgramRun runProgram(const QStringList& arguments, const QString& dataHome)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The child would otherwise inherit the test session's display or Qt platform choice, and a
    // tool that needs a display could pass unnoticed.
    for (const char* name : { "DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM" })
        env.remove(QString::fromLatin1(name));
    // Keeps the program's data inside the test's temporary folder, where the rescan's log is read
    // back afterwards.
    env.insert("XDG_DATA_HOME", dataHome);
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(VANTELLE_PROGRAM), arguments);
    ProgramRun run;
    // Five minutes in milliseconds. The wait also fails at once if the program could not be
    // started.
    if (!process.waitForFinished(300000)) {
        process.kill();
        // Lets the killed child end before its QProcess is destroyed.
        process.waitForFinished();
        return run;
    }
    // After a crash exitCode() means nothing, so it is read only for a normal exit.
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

QByteArray greenSidecar()
{
    return "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
           "<rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\"><xmp:Label>Green</xmp:Label>"
           "</rdf:Description></rdf:RDF></x:xmpmeta>\n";
}

} // namespace

TEST(EyeToolsProgram, MissingFolderExitsOneWithoutADisplay)
{
    QTemporaryDir dir;
    const ProgramRun run = runProgram({ "--rescan-eye-state", dir.filePath("nowhere") }, dir.filePath("data"));
    EXPECT_EQ(run.exitCode, 1) << run.err.toStdString();
    // The summary is still printed in full, with a count of 0; only the exit code and the error
    // stream tell of the failure.
    EXPECT_EQ(run.out, "[EyeCropExporter] Scanning " + dir.filePath("nowhere") + " for labelled photos to re-analyze…\n"
                           "[EyeCropExporter] Done. Re-analyzed 0 labelled photos.\n");
    EXPECT_TRUE(run.err.contains("[EyeCropExporter] Cannot read the folder " + dir.filePath("nowhere"))) << run.err.toStdString();
}

TEST(EyeToolsProgram, GreenAstronautExportsTwoOpenCropsAndRescansAsOpen)
{
    VT_REQUIRE_FIXTURES();
    if (!QFileInfo::exists("/usr/share/dlib/shape_predictor_68_face_landmarks.dat"))
        GTEST_SKIP() << "the 68-point landmark model (libdlib-data) is not installed";
    QTemporaryDir dir;
    const QString shoot = dir.filePath("shoot");
    QDir().mkpath(shoot);
    ASSERT_TRUE(QFile::copy(vtest::fixture("faces/astronaut.png"), shoot + "/astronaut.png"));
    // The sidecar lies beside the photo under the same base name, and its Green label marks the
    // eyes as open.
    vtest::writeFileMakingFolder(shoot + "/astronaut.xmp", greenSidecar());
    const QString out = dir.filePath("crops");

    const ProgramRun exported = runProgram({ "--export-eye-crops", shoot, out }, dir.filePath("data"));
    ASSERT_EQ(exported.exitCode, 0) << exported.err.toStdString();
    EXPECT_EQ(exported.out, "[EyeCropExporter] Scanning " + shoot + "…\n"
                                "[EyeCropExporter] Found 1 images. Checking colour labels (Red=closed, Green=open)…\n"
                                "[EyeCropExporter] Done. 1 labelled photos found.\n"
                                "Wrote 0 eye crops to " + out + "/Closed\n"
                                "Wrote 2 eye crops to " + out + "/Open\n");
    // Sorted by name to fix the order; an extra file fails the comparison too.
    EXPECT_EQ(QDir(out + "/Open").entryList(QDir::Files, QDir::Name), QStringList({ "astronaut_0.jpg", "astronaut_1.jpg" }));

    const ProgramRun rescanned = runProgram({ "--rescan-eye-state", shoot }, dir.filePath("data"));
    ASSERT_EQ(rescanned.exitCode, 0) << rescanned.err.toStdString();
    EXPECT_TRUE(rescanned.out.endsWith("[EyeCropExporter] Done. Re-analyzed 1 labelled photos.\n")) << rescanned.out.toStdString();
    QFile log(dir.filePath("data/Vantelle/group-photo-debug.log"));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QString line = QString::fromUtf8(log.readAll());
    // Without the multiline option, ^ and $ bind the whole log, so a second face line, from either
    // run, fails the match.
    const QRegularExpression expected(
        "^astronaut\\.png face#0 leftEAR=[0-9.]+ rightEAR=[0-9.]+ leftEyeModel=Open\\(0\\.\\d\\d\\) rightEyeModel=Open\\(0\\.\\d\\d\\) eyesClosed=false\n$");
    EXPECT_TRUE(expected.match(line).hasMatch()) << line.toStdString();
}
