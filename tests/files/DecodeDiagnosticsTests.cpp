// The decode failure log: report format, property dump, appending, concurrent reports.
#include "TestSupport.h"
#include "files/DecodeDiagnostics.h"
#include "platform/ImageDecode.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtConcurrent/QtConcurrent>

namespace {

// Gives the whole log as text, or an empty string when the file cannot be opened, so a log that
// was never written shows up as zero blocks in the size assertions below.
QString logText()
{
    QFile f(DecodeDiagnostics::logPath());
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// A source with fixed answers, so a report's text can be compared word for word. The two statuses
// differ on purpose of the check: Complete for the whole and UnexpectedEOF for index 0 show that
// each report line takes its own value.
struct StubSource : ImageDecode::Source {
    QString typeIdentifier() const override { return "com.nikon.raw-image"; }
    ImageDecode::Status status() const override { return ImageDecode::Status::Complete; }
    ImageDecode::Status statusAtIndex0() const override { return ImageDecode::Status::UnexpectedEOF; }
    QSize pixelSize() const override { return { 6000, 4000 }; }
    int orientation() const override { return 1; }
    QVariantMap properties() const override
    {
        // QVariantMap keeps its keys sorted, so the dump runs Exif, Model, PixelWidth although
        // PixelWidth is listed first here.
        return { { "PixelWidth", 6000 },
                 { "Exif", QVariantMap { { "Photo", QVariantMap { { "ISOSpeedRatings", QVariantList { 100, 200 } },
                                                                  { "FNumber", 2.8 } } } } },
                 { "Model", "NIKON Z 8" } };
    }
    QImage thumbnail(const ImageDecode::ThumbnailOptions&) override { return {}; }
};

} // namespace

TEST(DecodeDiagnostics, StatusNames)
{
    EXPECT_EQ(DecodeDiagnostics::describe(0), "statusComplete");
    EXPECT_EQ(DecodeDiagnostics::describe(-1), "statusIncomplete");
    EXPECT_EQ(DecodeDiagnostics::describe(-2), "statusReadingHeader");
    EXPECT_EQ(DecodeDiagnostics::describe(-3), "statusUnknownType");
    EXPECT_EQ(DecodeDiagnostics::describe(-4), "statusInvalidData");
    EXPECT_EQ(DecodeDiagnostics::describe(-5), "statusUnexpectedEOF (truncated file?)");
    // Codes outside 0 to -5, on either side, keep their number in the text.
    EXPECT_EQ(DecodeDiagnostics::describe(-6), "unknown(-6)");
    EXPECT_EQ(DecodeDiagnostics::describe(7), "unknown(7)");
}

TEST(DecodeDiagnostics, ReportsCreateTheLogAndAppendWithAnEmptyLine)
{
    QFile::remove(DecodeDiagnostics::logPath());
    // With the folder gone as well as the file, the first report has to create both.
    QDir(QFileInfo(DecodeDiagnostics::logPath()).absolutePath()).removeRecursively();
    QTemporaryDir dir;
    // Nothing is ever written at this path, so its size cannot be read.
    const QString gone = dir.filePath("deleted.nef");
    DecodeDiagnostics::logFailure("HighResRender.createSource", gone, nullptr);
    StubSource source;
    DecodeDiagnostics::logFailure("HighResRender.fullDecode", "/photos/a.nef", &source);
    // An empty line ends each report, so this split gives one block per report; skipping empty
    // parts drops the remainder after the last one.
    const QStringList blocks = logText().split("\n\n", Qt::SkipEmptyParts);
    ASSERT_EQ(blocks.size(), 2);
    const QStringList first = blocks[0].split('\n');
    // The checks below index up to first[6], which needs seven lines.
    ASSERT_GE(first.size(), 7);
    EXPECT_TRUE(first[0].startsWith("--- ") && first[0].endsWith(" ---"));
    EXPECT_EQ(first[1], "step: HighResRender.createSource");
    EXPECT_EQ(first[2], "file: " + gone);
    EXPECT_EQ(first[3], "fileSize: <could not stat — permissions or missing file?>");
    EXPECT_TRUE(first[5].startsWith("Vantelle: "));
    EXPECT_TRUE(first[6].startsWith("openSource: returned nothing"));

    const QStringList second = blocks[1].split('\n');
    EXPECT_TRUE(second.contains("sourceType: com.nikon.raw-image"));
    EXPECT_TRUE(second.contains("sourceStatus: statusComplete"));
    EXPECT_TRUE(second.contains("sourceStatusAtIndex(0): statusUnexpectedEOF (truncated file?)"));
    const int at = second.indexOf("properties:");
    ASSERT_GE(at, 0);
    // Comparing everything after the heading also requires the properties to end the report. Each
    // nesting level adds two spaces, so FNumber, under Exif and Photo, has six. A list appears as
    // its type name, without its elements.
    EXPECT_EQ(second.mid(at + 1), (QStringList { "  Exif:", "    Photo:", "      FNumber: 2.8",
                                                "      ISOSpeedRatings: <QVariantList>", "  Model: NIKON Z 8",
                                                "  PixelWidth: 6000" }));
    EXPECT_TRUE(logText().endsWith("\n\n"));
}

TEST(DecodeDiagnostics, ExistingFileSizeAndRealSourceProperties)
{
    VT_REQUIRE_FIXTURES();
    QFile::remove(DecodeDiagnostics::logPath());
    const QString path = vtest::fixture("raw/FujiFilm.raf");
    auto source = ImageDecode::open(path);
    ASSERT_TRUE(source);
    DecodeDiagnostics::logFailure("RawRenderer.thumbnail", path, source.get());
    const QString text = logText();
    EXPECT_TRUE(text.contains("fileSize: 38452 bytes\n"));
    EXPECT_TRUE(text.contains("sourceType: com.fuji.raw-image\n"));
    EXPECT_TRUE(text.contains("\nproperties:\n  Exif:\n"));
    EXPECT_TRUE(text.contains("\n    Image:\n"));
    EXPECT_TRUE(text.contains("\n      Make: FUJIFILM\n"));
}

TEST(DecodeDiagnostics, ConcurrentReportsNeverInterleave)
{
    QFile::remove(DecodeDiagnostics::logPath());
    StubSource source;
    QList<int> jobs;
    for (int i = 0; i < 200; ++i)
        jobs << i;
    // blockingMap returns once every job has run, so the log is complete when read and the
    // captured source outlives its users. The jobs share that source, whose methods change no
    // state.
    QtConcurrent::blockingMap(jobs, [&](int i) {
        DecodeDiagnostics::logFailure("RawRenderer.thumbnail", QStringLiteral("/photos/%1.nef").arg(i), &source);
    });
    const QStringList blocks = logText().split("\n\n", Qt::SkipEmptyParts);
    ASSERT_EQ(blocks.size(), 200);
    QSet<QString> files;
    for (const QString& block : blocks) {
        const QStringList lines = block.split('\n');
        // Seven of the 16 lines are "properties:" and its six rows. Lines mixed in from another
        // report would change the count.
        ASSERT_EQ(lines.size(), 16) << block.toStdString();
        EXPECT_TRUE(lines[0].startsWith("--- "));
        EXPECT_EQ(lines[1], "step: RawRenderer.thumbnail");
        EXPECT_EQ(lines.last(), "  PixelWidth: 6000");
        // The file line is the one that differs between jobs, so 200 distinct values in 200 blocks
        // mean that no report was lost or written twice.
        files.insert(lines[2]);
    }
    EXPECT_EQ(files.size(), 200);
}
