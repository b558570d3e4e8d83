// Files that change while they are read: Exiv2 reads through a reader of our own that never maps
// the file, so a file cut short at its first read gives a failed read, never SIGBUS, and a folder
// load finishes with that file shown as broken. The reads run in a child process, where a signal
// ends the child and fails the test rather than ending the test binary. The reader's lazy reads
// give what a map of the whole file gives, reading only the bytes the parse needs.
#include "TestSupport.h"
#include "platform/Exiv2PreadIo.h"
#include "platform/Exiv2Setup.h"

#include "../support/FileBytes.h"
#include "../support/TiffBuilder.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <fcntl.h>
#include <sstream>
#include <unistd.h>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>
#pragma GCC diagnostic pop

namespace {

// A DNG whose EXIF directory lies 300 KiB into a 400 KiB file, as a camera's lies past its
// sensor data: IFD0 (make, model, DNG version) right after the header.
QByteArray dngBytes()
{
    using tifftest::Entry;
    const QList<Entry> ifd0 = { { 0x010f, 2, 6, QByteArray("Maker", 6) },
                                { 0x0110, 2, 10, QByteArray("Synthetic", 10) },
                                { 0xc612, 1, 4, QByteArray("\x01\x04\x00\x00", 4) } };
    const QList<Entry> exif = { tifftest::date(0x9003, "2024:06:01 08:00:00") };
    return tifftest::build(false, ifd0, exif, 8, 300 * 1024, 400 * 1024).bytes;
}

struct Subject {
    const char* name;
    QByteArray bytes;
};

// The synthetic DNG, and the real ARW and NEF when the fixtures are there.
QList<Subject> subjects()
{
    QList<Subject> out = { { "synthetic.dng", dngBytes() } };
    if (!vtest::fixturesDir().isEmpty())
        for (const char* name : { "fixture-sony-zv-e10.arw", "Nikon.nef" })
            out.append({ name, vtest::readFile(vtest::fixturesDir() + "/raw/" + name) });
    return out;
}

struct ChildRun {
    bool finished = false;
    bool crashed = false;
    int exitCode = -1;
    QString output;
};

ChildRun runChild(const QString& mode, qint64 cutTo, const QString& path)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QStringLiteral(VANTELLE_SHRINK_READ_CHILD), { mode, QString::number(cutTo), path });
    ChildRun run;
    if (!child.waitForStarted())
        return run;
    run.finished = child.waitForFinished(120000);
    if (!run.finished) {
        child.kill();
        child.waitForFinished();
    }
    run.crashed = child.exitStatus() == QProcess::CrashExit;
    run.exitCode = child.exitCode();
    run.output = QString::fromLocal8Bit(child.readAllStandardOutput()).trimmed();
    return run;
}

std::string describe(const Exiv2::XmpData& xmp)
{
    std::ostringstream out;
    for (const auto& d : xmp)
        out << d.key() << '=' << d.toString() << '\n';
    return out.str();
}

// The metadata Exiv2 read; with `withPacket` false, without the XMP packet (IFD0's packet tag and
// what the toolkit parsed), which the program's reads keep out of Exiv2's parse.
std::string describe(const Exiv2::Image& image, bool withPacket = true)
{
    std::ostringstream out;
    for (const auto& d : image.exifData())
        if (withPacket || d.key() != "Exif.Image.XMLPacket")
            out << d.key() << '=' << d.toString() << '\n';
    if (withPacket)
        out << describe(image.xmpData());
    out << image.pixelWidth() << 'x' << image.pixelHeight();
    return out.str();
}

// Every preview's bytes, in Exiv2's order.
std::vector<std::string> previews(Exiv2::Image& image)
{
    std::vector<std::string> out;
    Exiv2::PreviewManager manager(image);
    Exiv2::PreviewPropertiesList list;
    Exiv2Setup::settle(image, [&] { list = manager.getPreviewProperties(); });
    for (const auto& properties : list) {
        std::optional<Exiv2::PreviewImage> preview;
        Exiv2Setup::settle(image, [&] { preview.emplace(manager.getPreviewImage(properties)); });
        out.emplace_back(reinterpret_cast<const char*>(preview->pData()), size_t(preview->size()));
    }
    return out;
}

std::string grownPath;

} // namespace

TEST(ShortenedFile, AFileCutShortAtItsFirstReadGivesAFailedReadAndTheProcessGoesOn)
{
    for (const Subject& subject : subjects()) {
        ASSERT_FALSE(subject.bytes.isEmpty()) << subject.name;
        for (const qint64 cutTo : { 0, 4096 }) {
            for (const char* mode : { "exiv2", "properties", "decode" }) {
                SCOPED_TRACE(std::string(subject.name) + ", cut to " + std::to_string(cutTo) + ", " + mode);
                QTemporaryDir tmp;
                const QString path = tmp.path() + '/' + subject.name;
                ASSERT_TRUE(vtest::writeFile(path, subject.bytes));
                const ChildRun run = runChild(mode, cutTo, path);
                ASSERT_TRUE(run.finished);
                EXPECT_FALSE(run.crashed) << "the read ended the process";
                EXPECT_EQ(run.exitCode, 0);
                EXPECT_EQ(QFileInfo(path).size(), cutTo) << "the file was not cut during the read";
                // Exiv2's read of the file as it was at open fails; a whole read of what is left
                // of the file fails too when nothing is left.
                if (QString(mode) == "exiv2" || cutTo == 0)
                    EXPECT_EQ(run.output.toStdString(), "failed");
                else
                    EXPECT_TRUE(run.output == "read" || run.output == "failed") << run.output.toStdString();
            }
        }
    }
}

TEST(ShortenedFile, AFolderLoadFinishesWithTheFileCutShortShownAsBroken)
{
    for (const Subject& subject : subjects()) {
        for (const qint64 cutTo : { 0, 4096 }) {
            SCOPED_TRACE(std::string(subject.name) + ", cut to " + std::to_string(cutTo));
            QTemporaryDir tmp;
            const QString path = tmp.path() + '/' + subject.name;
            ASSERT_TRUE(vtest::writeFile(path, subject.bytes));
            QImage other(64, 48, QImage::Format_RGB32);
            other.fill(Qt::darkCyan);
            ASSERT_TRUE(other.save(tmp.path() + "/other.jpg", "JPEG"));
            const ChildRun run = runChild("load", cutTo, path);
            ASSERT_TRUE(run.finished);
            EXPECT_FALSE(run.crashed) << "the load ended the process";
            EXPECT_EQ(run.exitCode, 0);
            EXPECT_EQ(QFileInfo(path).size(), cutTo) << "the file was not cut during the load";
            EXPECT_EQ(run.output.toStdString(), "loaded 2\nthumbnail failed");
        }
    }
}

// A file that grows while it is read changed under the read: the read fails rather than mixing
// two versions.
TEST(ShortenedFile, AFileThatGrowsDuringTheReadGivesAFailedRead)
{
    QTemporaryDir tmp;
    const QString path = tmp.path() + "/grown.dng";
    ASSERT_TRUE(vtest::writeFile(path, dngBytes()));
    grownPath = QFile::encodeName(path).toStdString();
    Exiv2PreadIo::setBeforeFirstRead([](const std::string& read, int) {
        if (read != grownPath)
            return;
        QFile file(QString::fromStdString(read));
        if (file.open(QIODevice::Append))
            file.write(QByteArray(4096, 'x'));
    });
    struct Unhook {
        ~Unhook() { Exiv2PreadIo::setBeforeFirstRead(nullptr); }
    } unhook;
    bool failed = false;
    try {
        auto image = Exiv2Setup::open(path);
        ASSERT_TRUE(image);
        Exiv2Setup::readMetadata(*image, path);
    } catch (const Exiv2::AnyError&) {
        failed = true;
    }
    EXPECT_TRUE(failed);
    EXPECT_EQ(QFileInfo(path).size(), dngBytes().size() + 4096) << "the file did not grow during the read";
}

// The reader's pages, read as a parse touches them, give the metadata and previews a map of the
// whole file gives; a DNG's metadata costs a few of its pages, not the file.
TEST(ShortenedFile, LazyReadsGiveWhatAMapOfTheWholeFileGives)
{
    QTemporaryDir tmp;
    QStringList files;
    const QString dng = tmp.path() + "/synthetic.dng";
    ASSERT_TRUE(vtest::writeFile(dng, dngBytes()));
    files << dng;
    if (!vtest::fixturesDir().isEmpty()) {
        for (const QString& folder : { QStringLiteral("raw"), QStringLiteral("jpeg") })
            for (const QFileInfo& info : QDir(vtest::fixturesDir() + '/' + folder).entryInfoList(QDir::Files, QDir::Name))
                files << info.filePath();
    }
    int compared = 0;
    for (const QString& path : files) {
        SCOPED_TRACE(path.toStdString());
        std::string mapped, mappedWithoutPacket, mappedXmp;
        std::vector<std::string> mappedPreviews, readPreviews;
        try {
            auto image = Exiv2::ImageFactory::open(QFile::encodeName(path).toStdString());
            {
                const Exiv2Setup::XmpLock lock;
                image->readMetadata();
            }
            mapped = describe(*image);
            mappedWithoutPacket = describe(*image, false);
            mappedXmp = describe(image->xmpData());
            mappedPreviews = previews(*image);
        } catch (const Exiv2::AnyError&) {
            continue; // Exiv2 refuses it either way
        }
        auto image = Exiv2Setup::open(path);
        ASSERT_TRUE(image);
        std::optional<Exiv2Setup::HeldPacket> held;
        ASSERT_NO_THROW(held = Exiv2Setup::readMetadata(*image, path));
        const auto* io = dynamic_cast<const Exiv2PreadIo*>(&image->io());
        ASSERT_TRUE(io);
        const uint64_t metadataBytes = io->bytesRead();
        if (held) {
            // The packet was read by us and kept from Exiv2: it says what Exiv2 read from it, and
            // everything else reads alike.
            Exiv2::XmpData xmp;
            std::string packet = held->bytes.toStdString();
            packet.erase(0, std::min(packet.find('<'), packet.size()));
            {
                const Exiv2Setup::XmpLock lock;
                Exiv2::XmpParser::decode(xmp, packet);
            }
            EXPECT_EQ(describe(xmp), mappedXmp);
            EXPECT_EQ(describe(*image, false), mappedWithoutPacket);
        } else {
            EXPECT_EQ(describe(*image), mapped);
        }
        EXPECT_EQ(previews(*image), mappedPreviews);
        ++compared;
        if (path == dng || path.endsWith("colorchart.dng")) {
            EXPECT_LE(metadataBytes, 64u * 1024) << "of " << QFileInfo(path).size();
        }
    }
    EXPECT_GE(compared, 1);
}
