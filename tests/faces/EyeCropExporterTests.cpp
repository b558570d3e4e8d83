/*
 * Runs the exporter and its rescan over temporary folders and compares exit codes, printed lines
 * and written files with what is expected. Each test fills a Tree with photos and label sidecars,
 * hands the sinks of a Console to the exporter, and checks the captured lines afterwards. The
 * tests whose analyzer has no engine cover searching, counting and messages, so they need no face
 * models. The two at the end use a real portrait and the face engine to check the crops
 * themselves, and skip when either is not there.
 */
#include "faces/EyeCropExporter.h"

#include "FaceEngineForTests.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QBuffer>
#include <QImageReader>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// A sidecar as another program writes it, with the label as an attribute.
QByteArray sidecar(const QString& label)
{
    // The label goes in as it is, without XML escaping, so pass only plain words: an ampersand or
    // a double quote would break the attribute.
    return QStringLiteral("<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
                          "<rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" xmp:Label=\"%1\"/>"
                          "</rdf:RDF></x:xmpmeta>\n")
        .arg(label)
        .toUtf8();
}

// dir must stay the first member: src and out are initialised from it in declaration order. Only
// src is created here; out is left for the exporter to make, which lets a test check that it did.
// The whole tree is deleted with dir.
struct Tree {
    QTemporaryDir dir;
    QString src = dir.filePath("shoot");
    QString out = dir.filePath("crops");
    Tree() { QDir().mkpath(src); }
    // An image file (its bytes do not matter to a tool that finds no faces) with its label.
    void photo(const QString& relative, const std::optional<QString>& label, const QByteArray& bytes = "x")
    {
        vtest::writeFileMakingFolder(src + '/' + relative, bytes);
        if (label) {
            // completeBaseName drops only the last extension, so "sub/d.png" gets "sub/d.xmp" and
            // ".g.jpg" gets ".g.xmp".
            const QFileInfo info(src + '/' + relative);
            vtest::writeFileMakingFolder(info.path() + '/' + info.completeBaseName() + ".xmp", sidecar(*label));
        }
    }
};

// The sinks capture this, so a Console must stay in place and outlive the run that prints into it.
struct Console {
    QStringList out, err;
    // One print may hold several lines; splitting them lets the tests compare line by line,
    // however the exporter groups its output.
    EyeCropExporter::Print outSink() { return [this](const QString& l) { out << l.split('\n'); }; }
    // Not split: one entry is one message, so err.size() counts the reported problems.
    EyeCropExporter::Print errSink() { return [this](const QString& l) { err << l; }; }
};

QStringList doneLines(int labelled, int closed, int open, const QString& out)
{
    // In the two lines below the path is filled in last, so a per cent sign in it cannot be taken
    // for a place marker.
    return { QStringLiteral("[EyeCropExporter] Done. %1 labelled photos found.").arg(labelled),
             QStringLiteral("Wrote %1 eye crops to %2/Closed").arg(closed).arg(out),
             QStringLiteral("Wrote %1 eye crops to %2/Open").arg(open).arg(out) };
}

} // namespace

TEST(EyeCropExporter, EmptyFolderPrintsZeroCounts)
{
    Tree t;
    Console c;
    EyeAnalyzer blind(nullptr);
    // The source is given with a trailing slash, but the expected line names it without one: the
    // path is tidied before it is printed.
    EXPECT_EQ(EyeCropExporter::run(blind, t.src + "/", t.out, c.outSink(), c.errSink()), 0);
    EXPECT_EQ(c.out, QStringList({ "[EyeCropExporter] Scanning " + t.src + "…",
                                   "[EyeCropExporter] Found 0 images. Checking colour labels (Red=closed, Green=open)…" })
                  + doneLines(0, 0, 0, t.out));
    EXPECT_TRUE(c.err.isEmpty());
}

TEST(EyeCropExporter, OnlyRedAndGreenPhotosOutsideHiddenFoldersCount)
{
    Tree t;
    // Of the ten files written here six count as images: the two hidden ones, the text file and
    // the one without an extension drop out. Three of the six are labelled for export: a.JPG,
    // d.png and e.NEF by exact name, b.jpg makes it four with its lower-case "red" unless it is
    // left out.
    t.photo("a.JPG", "Red");
    t.photo("b.jpg", "red");
    t.photo("c.cr3", "Yellow");
    t.photo("sub/d.png", "Green");
    t.photo("sub/deeper/e.NEF", "Green");
    t.photo(".hidden/f.jpg", "Red");
    t.photo(".g.jpg", "Red");
    t.photo("notes.txt", std::nullopt);
    t.photo("h.jpeg", std::nullopt); // no sidecar
    t.photo("noextension", std::nullopt);

    const std::optional<QStringList> images = EyeCropExporter::enumerateImages(t.src);
    ASSERT_TRUE(images);
    QStringList relative;
    // Relative paths keep the temporary folder's name out of the expected list. The comparison
    // also fixes the order of the images.
    for (const QString& path : *images)
        relative << QDir(t.src).relativeFilePath(path);
    EXPECT_EQ(relative, QStringList({ "a.JPG", "b.jpg", "c.cr3", "h.jpeg", "sub/d.png", "sub/deeper/e.NEF" }));

    Console c;
    EyeAnalyzer blind(nullptr);
    EXPECT_EQ(EyeCropExporter::run(blind, t.src, t.out, c.outSink(), c.errSink()), 0);
    // mid(1) leaves out the scanning line, which the empty-folder test compares.
    EXPECT_EQ(c.out.mid(1), QStringList({ "[EyeCropExporter] Found 6 images. Checking colour labels (Red=closed, Green=open)…" })
                                + doneLines(3, 0, 0, t.out));
    // The subfolders are made for labelled photos even when no crop comes out.
    EXPECT_TRUE(QDir(t.out + "/Closed").exists());
    EXPECT_TRUE(QDir(t.out + "/Open").exists());

    Console r;
    // The rescan applies the same label rule and arrives at the same count, but prints no line
    // about the images found.
    EXPECT_EQ(EyeCropExporter::rescanLabelledPhotos(blind, t.src, r.outSink(), r.errSink()), 0);
    EXPECT_EQ(r.out, QStringList({ "[EyeCropExporter] Scanning " + t.src + " for labelled photos to re-analyze…",
                                   "[EyeCropExporter] Done. Re-analyzed 3 labelled photos." }));
}

TEST(EyeCropExporter, ProgressEveryTenthLabelledPhoto)
{
    struct Case {
        int labelled;
        QStringList progress;
    };
    const Case cases[] = {
        { 9, {} },
        { 10, { "10" } },
        { 21, { "10", "20" } },
    };
    for (const Case& k : cases) {
        Tree t;
        for (int i = 0; i < k.labelled; ++i) {
            // The number is padded to two digits, as in p00.jpg. The p and q names matter: a q
            // photo has a stem of its own and so does not pick up the sidecar of a p photo.
            t.photo(QStringLiteral("p%1.jpg").arg(i, 2, 10, QLatin1Char('0')), "Green");
            t.photo(QStringLiteral("q%1.jpg").arg(i, 2, 10, QLatin1Char('0')), std::nullopt); // unlabelled: not counted
        }
        EyeAnalyzer blind(nullptr);
        Console c, r;
        EyeCropExporter::run(blind, t.src, t.out, c.outSink(), c.errSink());
        EyeCropExporter::rescanLabelledPhotos(blind, t.src, r.outSink(), r.errSink());
        QStringList exported, rescanned;
        for (const QString& n : k.progress) {
            exported << "[EyeCropExporter] " + n + " labelled photos processed so far…";
            rescanned << "[EyeCropExporter] Re-analyzed " + n + " labelled photos so far…";
        }
        // Two lines come before the progress and three after it. With 21 labelled photos there are
        // 7 lines, and mid(2, 2) takes the two progress lines; with 9 there are 5 lines and
        // nothing is left between.
        EXPECT_EQ(c.out.mid(2, c.out.size() - 5), exported) << k.labelled;
        // The rescan prints one line before the progress and one after it.
        EXPECT_EQ(r.out.mid(1, r.out.size() - 2), rescanned) << k.labelled;
    }
}

TEST(EyeCropExporter, MissingSourceFolderExitsOne)
{
    Tree t;
    Console c;
    EyeAnalyzer blind(nullptr);
    const QString missing = t.dir.filePath("nowhere");
    // A missing folder does not cut the report short: the zero counts are still printed, and only
    // the exit code and the error line tell it from an empty folder.
    EXPECT_EQ(EyeCropExporter::run(blind, missing, t.out, c.outSink(), c.errSink()), 1);
    EXPECT_EQ(c.out.mid(1), QStringList({ "[EyeCropExporter] Found 0 images. Checking colour labels (Red=closed, Green=open)…" })
                                + doneLines(0, 0, 0, t.out));
    EXPECT_EQ(c.err, QStringList({ "[EyeCropExporter] Cannot read the folder " + missing }));

    Console r;
    EXPECT_EQ(EyeCropExporter::rescanLabelledPhotos(blind, missing, r.outSink(), r.errSink()), 1);
    EXPECT_EQ(r.out.last(), "[EyeCropExporter] Done. Re-analyzed 0 labelled photos.");
}

namespace {
// Gives an empty array when the fixture cannot be opened, which the twins test turns into a
// failure before it uses the bytes.
QByteArray astronautPng()
{
    QFile file(vtest::fixture("faces/astronaut.png"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray asJpeg(const QByteArray& png)
{
    QImage image = QImage::fromData(png);
    QByteArray jpeg;
    // The buffer writes straight into jpeg, so the bytes are complete once save returns.
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 95);
    return jpeg;
}
} // namespace

TEST(EyeCropExporter, TwinsWithOneStemWriteDistinctCropsAndCountWhatWasWritten)
{
    VT_REQUIRE_FIXTURES();
    VT_REQUIRE_FACE_ENGINE();
    Tree t;
    const QByteArray png = astronautPng();
    ASSERT_FALSE(png.isEmpty());
    // A JPEG beside a PNG of the same shot share one stem and one sidecar.
    t.photo("astronaut.png", "Green", png);
    // No label is passed because astronaut.xmp, written for the PNG, already applies to this stem.
    t.photo("astronaut.jpg", std::nullopt, asJpeg(png));
    EyeAnalyzer analyzer(vtest::faceEngine());
    for (int pass = 0; pass < 2; ++pass) { // a second run replaces its own earlier crops
        Console c;
        EXPECT_EQ(EyeCropExporter::run(analyzer, t.src, t.out, c.outSink(), c.errSink()), 0);
        // Two photos with two eye crops each make 4, and the second pass reports 4 again.
        EXPECT_EQ(c.out.mid(2), doneLines(2, 0, 4, t.out));
        EXPECT_TRUE(c.err.isEmpty()) << c.err.join('\n').toStdString();
        // The second twin gets "-2" after the stem, before the eye number. It sorts first because
        // a hyphen comes before an underscore. Still four files after the second pass means that
        // no further suffix was handed out.
        EXPECT_EQ(QDir(t.out + "/Open").entryList(QDir::Files, QDir::Name),
                  QStringList({ "astronaut-2_0.jpg", "astronaut-2_1.jpg", "astronaut_0.jpg", "astronaut_1.jpg" }));
    }
    // The crops as cut, not letterboxed: wider than high, JPEG.
    QImageReader reader(t.out + "/Open/astronaut_0.jpg");
    EXPECT_EQ(reader.format(), "jpeg");
    // An unreadable file would give the invalid size -1 by -1, which fails both checks below.
    const QSize size = reader.size();
    EXPECT_GT(size.width(), size.height());
    EXPECT_GE(size.height(), 20);
}

TEST(EyeCropExporter, UnwritableOutputExitsTwoNamingEachCrop)
{
    VT_REQUIRE_FIXTURES();
    VT_REQUIRE_FACE_ENGINE();
    Tree t;
    t.photo("astronaut.png", "Red", astronautPng());
    // The output folder would lie inside a file: nothing can be made there, even by root.
    vtest::writeFileMakingFolder(t.dir.filePath("file"), "x");
    const QString out = t.dir.filePath("file/crops");
    EyeAnalyzer analyzer(vtest::faceEngine());
    Console c;
    EXPECT_EQ(EyeCropExporter::run(analyzer, t.src, out, c.outSink(), c.errSink()), 2);
    // The photo still counts as labelled; only the crops that reached the disk are counted as
    // written.
    EXPECT_EQ(c.out.mid(2), doneLines(1, 0, 0, out));
    // Must be an ASSERT, as the lines below index both entries.
    ASSERT_EQ(c.err.size(), 2);
    EXPECT_TRUE(c.err[0].startsWith("[EyeCropExporter] Could not write " + out + "/Closed/astronaut_0.jpg: ")) << c.err[0].toStdString();
    EXPECT_TRUE(c.err[1].startsWith("[EyeCropExporter] Could not write " + out + "/Closed/astronaut_1.jpg: ")) << c.err[1].toStdString();
}
