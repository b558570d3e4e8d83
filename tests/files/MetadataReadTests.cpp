// The metadata read of TIFF-based RAW files: the XMP packet of IFD0 is read by our own reader and
// kept out of Exiv2's parse, so the read takes no XMP lock and parses the packet once however many
// rounds the parse takes; the bytes the parse reads are read before it runs, so a sound file takes
// one round; and the ratings read equal exiftool's, for files rated by another program too.
#include "XmpTestHelpers.h"
#include "files/ExifReader.h"
#include "files/XMPManager.h"
#include "platform/Exiv2PreadIo.h"
#include "platform/Exiv2Setup.h"

#include "TestSupport.h"
#include "../support/TiffBuilder.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtEndian>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>
#pragma GCC diagnostic pop

namespace {

using tifftest::Field;
using tifftest::Layout;

QByteArray ascii(const char* text)
{
    return QByteArray(text) + '\0';
}

QByteArray packetRated(int rating, const QByteArray& extra = {})
{
    return "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>"
           "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
           "<rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" xmp:Rating=\""
        + QByteArray::number(rating) + "\"" + extra + "/></rdf:RDF></x:xmpmeta><?xpacket end=\"w\"?>";
}

// A camera's file as the parse meets it: IFD0 (make, model, the packet far into the file), a
// SubIFD, the EXIF directory past the sensor data, and a maker note of the make's kind whose
// values lie apart from it. 640 KiB.
QByteArray cameraFile(bool little, const QByteArray& make, const QByteArray& packet)
{
    Layout f(little, 640 * 1024);
    const qint64 exifAt = 300 * 1024, subAt = 500 * 1024, noteAt = 400 * 1024;
    QList<Field> note;
    QByteArray header;
    qint64 noteIfd = noteAt, base = 0;
    if (make.startsWith("NIKON")) {
        // "Nikon", version 2, then a TIFF header of its own: offsets count from that header.
        header = QByteArray("Nikon\0\x02\x10\0\0", 10) + (little ? QByteArray("II*\0\x08\0\0\0", 8) : QByteArray("MM\0*\0\0\0\x08", 8));
        base = noteAt + 10;
        noteIfd = noteAt + 18;
    } else if (make.startsWith("SONY")) {
        header = QByteArray("SONY DSC \0\0\0", 12);
        noteIfd = noteAt + 12;
    }
    f.place(noteAt, header);
    note = { { 0x0004, 2, 0, ascii("FINE quality"), 450 * 1024, base },
             { 0x0099, 7, 0, QByteArray(300, 'n'), 460 * 1024, base } };
    const qint64 noteBytes = (noteIfd - noteAt) + 2 + 12 * note.size() + 4;
    f.directory(noteIfd, note);
    const QByteArray noteValue = f.bytes().mid(noteAt, noteBytes);
    f.directory(exifAt, { { 0x829a, 5, 1, QByteArray("\x01\0\0\0\xfa\0\0\0", 8), exifAt + 200 },
                          { 0x9003, 2, 0, ascii("2024:06:01 08:00:00"), exifAt + 220 },
                          { 0x927c, 7, 0, noteValue, noteAt } });
    f.directory(subAt, { { 0x0100, 4, 1, QByteArray("\x10\0\0\0", 4) }, { 0x0101, 4, 1, QByteArray("\x10\0\0\0", 4) } });
    QList<Field> ifd0 = { { 0x010f, 2, 0, ascii(make.constData()), 256 },
                          { 0x0110, 2, 0, ascii("Synthetic Camera"), 288 },
                          f.pointer(0x014a, quint32(subAt)),
                          { 0x0132, 2, 0, ascii("2024:06:01 08:00:00"), 320 } };
    if (!packet.isEmpty())
        ifd0.append({ 0x02bc, 1, 0, packet, 200 * 1024 });
    ifd0.append(f.pointer(0x8769, quint32(exifAt)));
    f.directory(8, ifd0);
    return f.bytes();
}

struct Read {
    int parses = 0;
    long long holds = 0;
    std::optional<Exiv2Setup::HeldPacket> held;
    bool ok = false;
};

// Exiv2's metadata read of the file as the program runs it, with the rounds it took and the XMP
// lock's holds during it.
Read readThroughExiv2(const QString& path)
{
    Read r;
    Exiv2Setup::setLockAccounting(true);
    const long long before = Exiv2Setup::lockStats().holds;
    try {
        auto image = Exiv2Setup::open(path);
        if (image) {
            r.held = Exiv2Setup::readMetadata(*image, path);
            r.parses = dynamic_cast<const Exiv2PreadIo&>(image->io()).parses();
            r.ok = true;
        }
    } catch (const Exiv2::AnyError&) {
    }
    r.holds = Exiv2Setup::lockStats().holds - before;
    Exiv2Setup::setLockAccounting(false);
    return r;
}

// exiftool's XMP rating of each file (0 when it reads none), for files it reads.
QList<qint64> exiftoolRatings(const QStringList& files)
{
    QStringList args = { "-j", "-n", "-XMP-xmp:Rating" };
    args += files;
    const QJsonArray all = QJsonDocument::fromJson(vtest::runTool("exiftool", args).out).array();
    QList<qint64> out;
    for (const auto& v : all)
        out.append(v.toObject().value("Rating").toInteger(0));
    return out;
}

} // namespace

// A sound file's metadata is read in one parse round, without the XMP lock: the packet of IFD0 is
// our reader's, and the bytes the parse reads (directories after the sensor data, a maker note's
// values apart from it) are read before it runs.
TEST(MetadataRead, ASoundTiffBasedFileTakesOneRoundAndNoXmpLock)
{
    QTemporaryDir dir;
    struct Case {
        QString name;
        QByteArray bytes;
        std::optional<qint64> rating;
        QString model = QStringLiteral("Synthetic Camera");
    };
    QList<Case> cases = {
        { "nikon-le.nef", cameraFile(true, "NIKON CORPORATION", packetRated(4)), 4 },
        { "nikon-be.nef", cameraFile(false, "NIKON CORPORATION", packetRated(2)), 2 },
        { "sony.arw", cameraFile(true, "SONY", packetRated(5)), 5 },
        { "canon.cr2", cameraFile(true, "Canon", packetRated(1)), 1 },
        { "unrated.dng", cameraFile(false, "Canon", {}), std::nullopt },
    };
    {
        const QString dng = dir.filePath("made.dng");
        ASSERT_TRUE(xmptest::makeDng(dng, packetRated(3)));
        cases.append({ "made.dng", vtest::readFile(dng), 3, QStringLiteral("Test DNG") });
    }
    for (Case& c : cases)
        ASSERT_TRUE(vtest::writeFile(dir.filePath(c.name), c.bytes));
    QStringList files;
    for (const Case& c : cases)
        files << dir.filePath(c.name);
    if (!vtest::fixturesDir().isEmpty()) {
        for (const char* name : { "fixture-sony-zv-e10.arw", "DNG.dng", "IMG_1361.dng", "colorchart.dng", "Nikon.nef",
                                  "Issue_247-1.nef", "CanonRaw.cr2" })
            files << vtest::fixture(QStringLiteral("raw/") + name);
    }
    for (int i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(files[i].toStdString());
        const Read r = readThroughExiv2(files[i]);
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.parses, 1);
        EXPECT_EQ(r.holds, 0);
        const auto info = ExifReader::readExifSync(files[i]);
        EXPECT_FALSE(info.xmpUnreadable);
        if (i < cases.size()) {
            EXPECT_EQ(info.cameraRating, cases[i].rating.value_or(0));
            EXPECT_EQ(r.held.has_value(), cases[i].rating.has_value());
            EXPECT_EQ(info.cameraModel, cases[i].model);
        }
    }
}

// A packet is parsed once however many rounds the parse takes: one whose values lie where no
// walk ahead of the parse looks (a maker note of entries of unknown types) takes a second round,
// and a packet our reader refuses but the toolkit reads still goes to the toolkit once; a large
// packet our reader reads goes to it not at all.
TEST(MetadataRead, APacketIsParsedOnceHoweverManyRoundsTheParseTakes)
{
    QTemporaryDir dir;
    // The toolkit reads XML 1.1; Qt's reader does not.
    const QByteArray toolkitOnly = "<?xml version='1.1'?>" + packetRated(3);
    // Large (6,000 properties), yet in the shape of a sound packet: as elements, not as attributes
    // of one element, which the reader reads only up to a bound.
    QByteArray many = ">";
    for (int i = 0; i < 6000; ++i)
        many += "<xmp:P" + QByteArray::number(i) + ">v</xmp:P" + QByteArray::number(i) + ">";
    many += "</rdf:Description><rdf:Description rdf:about=''";
    const struct {
        const char* name;
        QByteArray packet;
        long long holds;
    } cases[] = {
        { "toolkit.dng", toolkitOnly, 1 },
        { "large.dng", packetRated(3, many), 0 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Layout f(true, 900 * 1024);
        // Entries of type 99 (unknown: one byte each, as Exiv2 takes them) far apart: the walk
        // ahead of the parse leaves a directory of mostly unknown types alone.
        const qint64 noteAt = 300 * 1024;
        f.directory(noteAt, { { 0x0001, 99, 0, QByteArray(64, 'a'), 500 * 1024 },
                              { 0x0002, 99, 0, QByteArray(64, 'b'), 700 * 1024 },
                              { 0x0003, 3, 1, QByteArray("\x01\0", 2) } });
        const QByteArray note = f.bytes().mid(noteAt, 2 + 12 * 3 + 4);
        const qint64 exifAt = 200 * 1024;
        f.directory(exifAt, { { 0x9003, 2, 0, ascii("2024:06:01 08:00:00"), exifAt + 100 }, { 0x927c, 7, 0, note, noteAt } });
        f.directory(8, { { 0x010f, 2, 0, ascii("Canon"), 256 },
                         { 0x0110, 2, 0, ascii("Crafted"), 288 },
                         { 0x02bc, 1, 0, c.packet, 800 * 1024 },
                         f.pointer(0x8769, quint32(exifAt)) });
        const QString path = dir.filePath(QString::fromLatin1(c.name));
        ASSERT_TRUE(vtest::writeFile(path, f.bytes()));
        const Read r = readThroughExiv2(path);
        ASSERT_TRUE(r.ok);
        EXPECT_GE(r.parses, 2) << "the crafted file no longer needs a second round: the test shows nothing";
        ASSERT_TRUE(r.held);
        Exiv2Setup::setLockAccounting(true);
        const long long before = Exiv2Setup::lockStats().holds;
        const auto info = ExifReader::readExifSync(path);
        EXPECT_EQ(Exiv2Setup::lockStats().holds - before, c.holds);
        Exiv2Setup::setLockAccounting(false);
        EXPECT_EQ(info.cameraRating, 3);
        EXPECT_FALSE(info.xmpUnreadable);
        EXPECT_EQ(info.cameraModel, QStringLiteral("Crafted"));
    }
}

// Files another program rated (exiftool writes the rating into the file's own XMP: IFD0's packet
// in a TIFF-based RAW, the XMP segment of a JPEG and of a RAF's preview, the XMP box of a CR3) read
// the rating exiftool reads, without the XMP lock. A fixture exiftool will not write (a file cut
// short) has the rating its camera wrote replaced in place.
TEST(MetadataRead, FilesRatedByAnotherProgramReadTheRatingExiftoolReads)
{
    VT_REQUIRE_FIXTURES();
    VT_REQUIRE_TOOL("exiftool");
    QTemporaryDir dir;
    QStringList rated;
    int rating = 0;
    const QStringList sources = { "raw/fixture-sony-zv-e10.arw", "raw/DNG.dng", "raw/colorchart.dng", "raw/Nikon.nef",
                                  "raw/CanonRaw.cr2", "raw/Panasonic.rw2", "raw/CanonRaw.cr3", "raw/FujiFilm.raf",
                                  "jpeg/Reagan.jpg", "jpeg/Pentax.jpg" };
    for (const QString& source : sources) {
        SCOPED_TRACE(source.toStdString());
        const QString copy = dir.filePath(QFileInfo(source).fileName());
        ASSERT_TRUE(QFile::copy(vtest::fixture(source), copy));
        QFile::setPermissions(copy, QFile::ReadOwner | QFile::WriteOwner);
        rating = rating % 5 + 1;
        const auto written = vtest::runTool("exiftool", { "-q", "-m", "-overwrite_original",
                                                          QStringLiteral("-XMP-xmp:Rating=%1").arg(rating), copy });
        if (written.exitCode != 0) {
            QByteArray bytes = vtest::readFile(copy);
            const QByteArray camera = "<xmp:Rating>0</xmp:Rating>";
            ASSERT_TRUE(bytes.contains(camera)) << "exiftool wrote no rating: " << written.err.toStdString();
            bytes.replace(camera, "<xmp:Rating>" + QByteArray::number(rating) + "</xmp:Rating>");
            ASSERT_TRUE(vtest::writeFile(copy, bytes));
        }
        rated << copy;
    }
    const QList<qint64> expected = exiftoolRatings(rated);
    ASSERT_EQ(expected.size(), rated.size());
    for (int i = 0; i < rated.size(); ++i) {
        SCOPED_TRACE(rated[i].toStdString());
        EXPECT_GT(expected[i], 0) << "no rating was written";
        Exiv2Setup::setLockAccounting(true);
        const long long before = Exiv2Setup::lockStats().holds;
        const auto info = ExifReader::readExifSync(rated[i]);
        EXPECT_EQ(Exiv2Setup::lockStats().holds - before, 0);
        Exiv2Setup::setLockAccounting(false);
        EXPECT_EQ(info.cameraRating, std::clamp<qint64>(expected[i], 0, 5));
        EXPECT_FALSE(info.xmpUnreadable);
    }
}

namespace {

// How many of the file's bytes sit in the page cache.
qint64 residentBytes(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat st {};
    qint64 resident = -1;
    if (::fstat(fd, &st) == 0 && st.st_size > 0) {
        void* map = ::mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_SHARED, fd, 0);
        if (map != MAP_FAILED) {
            const long page = ::sysconf(_SC_PAGESIZE);
            std::vector<unsigned char> present(size_t((st.st_size + page - 1) / page));
            if (::mincore(map, size_t(st.st_size), present.data()) == 0) {
                resident = 0;
                for (unsigned char p : present)
                    resident += (p & 1) ? page : 0;
            }
            ::munmap(map, size_t(st.st_size));
        }
    }
    ::close(fd);
    return resident;
}

// Drops the file's pages from the page cache (written back first); false where the file system
// keeps them (a RAM-backed one).
bool dropFromPageCache(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    ::fdatasync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
    return residentBytes(path) == 0;
}

} // namespace

// What a folder load reads of a RAW file (its facts, and for a DNG its packet for the marks) is
// its header, IFD0 and what they point to, never the sensor data or the maker note: a DNG of 6 MB
// whose IFD0 and packet lie after its sensor data, and a camera file with a 3 MiB maker note, are
// each read for less than 256 KiB, read-ahead included.
TEST(MetadataRead, ARawFileIsReadForItsFactsNotWhole)
{
    QTemporaryDir dir;
    const QString dng = dir.filePath("large.dng");
    ASSERT_TRUE(xmptest::makeDng(dng, packetRated(2), 1, 3000, 2000));
    const QString nef = dir.filePath("large-note.nef");
    {
        Layout f(true, 4 << 20);
        const qint64 exifAt = 4096, noteAt = 1 << 20;
        f.directory(exifAt, { { 0x9003, 2, 0, ascii("2024:06:01 08:00:00"), exifAt + 100 },
                              { 0x927c, 7, 3 << 20, QByteArray("Nikon\0\x02\x10\0\0II*\0\x08\0\0\0", 18), noteAt } });
        f.directory(8, { { 0x010f, 2, 0, ascii("NIKON CORPORATION"), 256 },
                         { 0x0110, 2, 0, ascii("Noted"), 288 },
                         { 0x02bc, 1, 0, packetRated(2), 512 },
                         f.pointer(0x8769, quint32(exifAt)) });
        ASSERT_TRUE(vtest::writeFile(nef, f.bytes()));
    }
    for (const QString& path : { dng, nef }) {
        SCOPED_TRACE(path.toStdString());
        if (!dropFromPageCache(path))
            GTEST_SKIP() << "the temporary folder's file system keeps files in memory";
        const auto info = ExifReader::readExifSync(path);
        const auto marks = XMPManager::readSidecar(path, true);
        EXPECT_EQ(info.cameraRating, 2);
        EXPECT_FALSE(info.cameraModel.isEmpty());
        if (path == dng) {
            EXPECT_EQ(marks.rating, 2);
        }
        const qint64 resident = residentBytes(path);
        EXPECT_GT(resident, 0);
        EXPECT_LT(resident, 256 * 1024) << "of " << QFileInfo(path).size();
    }
}
