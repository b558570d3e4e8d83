#include "Cr3Builder.h"
#include "XmpTestHelpers.h"
#include "files/EmbeddedOrientation.h"
#include "files/ExifReader.h"
#include "files/RawCameraGate.h"
#include "files/ThumbnailLoader.h"
#include "platform/Exiv2Setup.h"
#include "platform/ImageDecode.h"

#include "ScopedTimeZone.h"
#include "TestSupport.h"

#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtConcurrent/QtConcurrentRun>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>
#pragma GCC diagnostic pop

TEST(ExifReader, DisplayTexts)
{
    const std::pair<double, const char*> shutter[] = {
        {0.004, "1/250s"}, {0.3333, "1/3s"}, {0.5, "1/2s"}, {1, "1.0s"}, {2, "2.0s"}, {30, "30.0s"},
        {0.0166389, "1/60s"}, {0, ""}, {-1, ""}, {1e-30, ""},
    };
    for (auto [t, text] : shutter)
        EXPECT_EQ(ExifReader::shutterSpeedText(t), QString(text)) << t;
    EXPECT_EQ(ExifReader::apertureText(2.8), "f/2.8");
    EXPECT_EQ(ExifReader::apertureText(8), "f/8.0");
}

TEST(ExifReader, DatesFollowFixedRules)
{
    QLocale::setDefault(QLocale(QLocale::Arabic, QLocale::Egypt));
    const auto d = ExifReader::parseExifDate("2005:08:03 18:59:18");
    QLocale::setDefault(QLocale::c());
    ASSERT_TRUE(d);
    EXPECT_EQ(d->date(), QDate(2005, 8, 3));
    EXPECT_EQ(d->time(), QTime(18, 59, 18));
    EXPECT_EQ(d->timeSpec(), Qt::LocalTime);
    for (const char* bad : {"", "    :  :     :  :  ", "0000:00:00 00:00:00", "2005-08-03 18:59:18", "2005:08:03 18:59:18Z", "2005:13:03 18:59:18"})
        EXPECT_FALSE(ExifReader::parseExifDate(bad)) << bad;
}

TEST(ExifReader, OrientedPixelSize)
{
    ImageSource::Properties p;
    p.pixelWidth = 6000;
    p.pixelHeight = 4000;
    for (int o = 1; o <= 8; ++o) {
        p.orientation = o;
        EXPECT_EQ(ExifReader::orientedPixelSize(p), o >= 5 ? QSizeF(4000, 6000) : QSizeF(6000, 4000)) << o;
    }
    p.pixelHeight = 0;
    EXPECT_EQ(ExifReader::orientedPixelSize(p), QSizeF(0, 0));
}

TEST(ExifReader, SyntheticJpegTaggedWithExiv2)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("tagged.jpg");
    ASSERT_TRUE(QImage(60, 40, QImage::Format_RGB32).save(path, "JPEG"));
    {
        auto image = Exiv2::ImageFactory::open(QFile::encodeName(path).toStdString());
        Exiv2::ExifData& exif = image->exifData();
        exif["Exif.Image.Model"] = "  Test Camera\t";
        exif["Exif.Image.Orientation"] = uint16_t(6);
        exif["Exif.Photo.ExposureTime"] = Exiv2::URational(1, 250);
        exif["Exif.Photo.FNumber"] = Exiv2::URational(28, 10);
        exif["Exif.Photo.ISOSpeedRatings"] = uint16_t(800);
        exif["Exif.Photo.DateTimeOriginal"] = "2023:11:05 07:08:09";
        image->xmpData()["Xmp.xmp.Rating"] = "7";
        image->writeMetadata();
    }
    const auto r = ExifReader::readExifSync(path);
    EXPECT_EQ(r.filename, "tagged.jpg");
    EXPECT_EQ(r.cameraModel, "Test Camera");
    EXPECT_EQ(r.shutterSpeed, "1/250s");
    EXPECT_EQ(r.aperture, "f/2.8");
    EXPECT_EQ(r.iso, "ISO 800");
    EXPECT_EQ(r.captureDate, QDateTime(QDate(2023, 11, 5), QTime(7, 8, 9)));
    EXPECT_EQ(r.pixelSize, QSizeF(40, 60));
    EXPECT_EQ(r.cameraRating, 5);

    // A reject written as rating -1 is no in-camera rating.
    {
        auto image = Exiv2::ImageFactory::open(QFile::encodeName(path).toStdString());
        image->readMetadata();
        image->xmpData()["Xmp.xmp.Rating"] = "-1";
        image->writeMetadata();
    }
    EXPECT_EQ(ExifReader::readExifSync(path).cameraRating, 0);

    // No EXIF: the defaults with the pixel size.
    const QString plain = dir.filePath("plain.png");
    ASSERT_TRUE(QImage(30, 20, QImage::Format_RGB32).save(plain));
    const auto p = ExifReader::readExifSync(plain);
    EXPECT_EQ(p.filename, "plain.png");
    EXPECT_TRUE(p.shutterSpeed.isEmpty() && p.aperture.isEmpty() && p.iso.isEmpty() && p.cameraModel.isEmpty());
    EXPECT_FALSE(p.captureDate);
    EXPECT_EQ(p.pixelSize, QSizeF(30, 20));
    EXPECT_EQ(p.cameraRating, 0);

    // Not an image at all, or missing: the defaults.
    const QString junk = dir.filePath("junk.nef");
    ASSERT_TRUE(xmptest::writeFile(junk, QByteArray(100, 'x')));
    for (const QString& f : {junk, dir.filePath("missing.cr2")}) {
        const auto j = ExifReader::readExifSync(f);
        EXPECT_EQ(j.filename, QFileInfo(f).fileName());
        EXPECT_EQ(j.pixelSize, QSizeF(0, 0));
        EXPECT_FALSE(j.captureDate);
    }
}

// What exiftool reports for the real files: the capture facts must agree.
TEST(ExifReader, RealFilesAgreeWithExiftool)
{
    VT_REQUIRE_FIXTURES();
    VT_REQUIRE_TOOL("exiftool");
    const QStringList files = {
        "raw/Canon-R6-pruned.CR3", "raw/CanonRaw.cr2", "raw/CanonRaw.cr3", "raw/DNG.dng", "raw/FujiFilm.raf",
        "raw/IMG_1361.dng", "raw/Issue_247-1.nef", "raw/Nikon.nef", "raw/Panasonic.rw2", "raw/colorchart.dng",
        "raw/fixture-sony-zv-e10.arw", "jpeg/Nokia_Lumia_800.jpg", "jpeg/Pentax.jpg", "jpeg/Reagan.jpg",
        "jpeg/exiv2-nikon-d70.jpg", "jpeg/nikon-e2100.jpg",
    };
    // exiftool's composite image size of these RAW files comes from other tags than the
    // primary image's dimensions; their pixel size is not compared.
    const QStringList sizeDiffers = {"raw/FujiFilm.raf", "raw/Panasonic.rw2"};
    QStringList args = {"-j", "-n", "-EXIF:Model", "-EXIF:ExposureTime", "-EXIF:FNumber", "-EXIF:ISO",
                        "-EXIF:DateTimeOriginal", "-EXIF:Orientation", "-Composite:ImageSize", "-XMP:Rating"};
    for (const QString& f : files)
        args << vtest::fixture(f);
    const auto out = vtest::runTool("exiftool", args);
    const QJsonArray all = QJsonDocument::fromJson(out.out).array();
    ASSERT_EQ(all.size(), files.size());
    for (int i = 0; i < files.size(); ++i) {
        const QJsonObject t = all[i].toObject();
        const auto r = ExifReader::readExifSync(vtest::fixture(files[i]));
        SCOPED_TRACE(files[i].toStdString());
        EXPECT_EQ(r.cameraModel, t.value("Model").toVariant().toString().trimmed());
        if (t.contains("ExposureTime")) {
            EXPECT_EQ(r.shutterSpeed, ExifReader::shutterSpeedText(t.value("ExposureTime").toDouble()));
        } else {
            EXPECT_TRUE(r.shutterSpeed.isEmpty());
        }
        if (t.contains("FNumber")) {
            EXPECT_EQ(r.aperture, ExifReader::apertureText(t.value("FNumber").toDouble()));
        }
        if (t.contains("ISO")) {
            EXPECT_EQ(r.iso, QStringLiteral("ISO %1").arg(t.value("ISO").toInteger()));
        } else {
            EXPECT_TRUE(r.iso.isEmpty());
        }
        EXPECT_EQ(r.captureDate, ExifReader::parseExifDate(t.value("DateTimeOriginal").toString()));
        if (!sizeDiffers.contains(files[i]) && t.contains("ImageSize")) {
            const QStringList wh = t.value("ImageSize").toString().split(' ');
            QSizeF expected(wh[0].toDouble(), wh[1].toDouble());
            const int o = t.value("Orientation").toInt(1);
            if (o >= 5 && o <= 8)
                expected.transpose();
            EXPECT_EQ(r.pixelSize, expected);
        }
        EXPECT_EQ(r.cameraRating, std::clamp<qint64>(t.value("Rating").toInteger(0), 0, 5));
    }
}

TEST(ExifReader, AReadingInASpringForwardGapKeepsItsDate)
{
    if (!vtest::ScopedTimeZone::available("Europe/Berlin"))
        GTEST_SKIP() << "time zone data not installed";
    vtest::ScopedTimeZone berlin("Europe/Berlin");
    // 02:30 does not exist on 2024-03-31 in Berlin: read with the winter offset, it is 01:30 UTC.
    const auto gap = ExifReader::parseExifDate("2024:03:31 02:30:00");
    ASSERT_TRUE(gap);
    EXPECT_EQ(gap->toUTC(), QDateTime(QDate(2024, 3, 31), QTime(1, 30), Qt::UTC));
    const auto before = ExifReader::parseExifDate("2024:03:31 01:30:00");
    ASSERT_TRUE(before);
    EXPECT_EQ(before->toUTC(), QDateTime(QDate(2024, 3, 31), QTime(0, 30), Qt::UTC));
    EXPECT_FALSE(ExifReader::parseExifDate("2024:03:31 24:30:00"));
}

// The folder load's reader takes the RAW decoder gate only around the RAW decoder: a file
// that needs no RAW decoder is read while the gate is held elsewhere, and every file reads the
// same as through the gate.
TEST(ExifReader, ReaderOutsideTheGateAnswersAlikeAndPassesAHeldGate)
{
    QTemporaryDir dir;
    const QString jpeg = dir.filePath("tagged.jpg");
    ASSERT_TRUE(QImage(60, 40, QImage::Format_RGB32).save(jpeg, "JPEG"));
    {
        auto image = Exiv2::ImageFactory::open(QFile::encodeName(jpeg).toStdString());
        image->exifData()["Exif.Image.Model"] = "Gate Test";
        image->exifData()["Exif.Photo.DateTimeOriginal"] = "2024:01:02 03:04:05";
        image->writeMetadata();
    }
    QStringList files { jpeg };
    if (!vtest::fixturesDir().isEmpty())
        for (const char* f : { "raw/Canon-R6-pruned.CR3", "raw/CanonRaw.cr3", "raw/DNG.dng", "raw/FujiFilm.raf",
                               "raw/Nikon.nef", "raw/Panasonic.rw2", "raw/colorchart.dng", "raw/fixture.orf",
                               "jpeg/Nokia_Lumia_800.jpg" })
            files << vtest::fixture(QString::fromLatin1(f));
    for (const QString& f : files) {
        SCOPED_TRACE(f.toStdString());
        const auto gated = RawCameraGate::runSync([&] { return ExifReader::readExifSync(f); });
        const auto own = ExifReader::readExifTakingGate(f);
        EXPECT_EQ(own.filename, gated.filename);
        EXPECT_EQ(own.cameraModel, gated.cameraModel);
        EXPECT_EQ(own.shutterSpeed, gated.shutterSpeed);
        EXPECT_EQ(own.aperture, gated.aperture);
        EXPECT_EQ(own.iso, gated.iso);
        EXPECT_EQ(own.captureDate, gated.captureDate);
        EXPECT_EQ(own.pixelSize, gated.pixelSize);
        EXPECT_EQ(own.cameraRating, gated.cameraRating);
    }

    QMutexLocker held(&RawCameraGate::lock());
    QFuture<ExifReader::Result> read = QtConcurrent::run([&] { return ExifReader::readExifTakingGate(jpeg); });
    const bool finished = vtest::waitUntil([&] { return read.isFinished(); }, 30000);
    held.unlock();
    ASSERT_TRUE(finished);
    EXPECT_EQ(read.result().cameraModel, "Gate Test");
}

namespace {

// A JPEG by Qt with the camera model in its EXIF and the given XMP packet, written as it stands.
QString jpegWithXmpPacket(const QString& path, const std::string& packet)
{
    if (!QImage(60, 40, QImage::Format_RGB32).save(path, "JPEG"))
        return {};
    auto image = Exiv2::ImageFactory::open(QFile::encodeName(path).toStdString());
    image->exifData()["Exif.Image.Model"] = "Packet Test";
    image->writeXmpFromPacket(true);
    image->setXmpPacket(packet);
    image->writeMetadata();
    return path;
}

std::string ratingPacket(const char* rating)
{
    return std::string("<?xpacket begin='\xEF\xBB\xBF' id='W5M0MpCehiHzreSzNTczkc9d'?>"
                       "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
                       "<rdf:Description rdf:about='' xmlns:xap='http://ns.adobe.com/xap/1.0/' xap:Rating='")
        + rating + "'/></rdf:RDF></x:xmpmeta><?xpacket end='w'?>";
}

} // namespace

// An XMP packet that does not parse leaves the rating unknown, which the reader says, so that
// nothing keeps "no rating" for the file; a packet that parses, or none, is a whole answer.
TEST(ExifReader, AnXmpPacketThatDoesNotParseIsReportedNotTakenForNoRating)
{
    QTemporaryDir dir;
    struct Case {
        const char* name;
        std::optional<std::string> packet;
        qint64 rating;
        bool unreadable;
    };
    const Case cases[] = {
        { "rated.jpg", ratingPacket("3"), 3, false },
        { "unrated.jpg", std::string("<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF "
                                     "xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'/></x:xmpmeta>"),
          0, false },
        { "none.jpg", std::nullopt, 0, false },
        { "broken.jpg", ratingPacket("3"), 0, true }, // its element left open below
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QString::fromLatin1(c.name));
        if (c.packet) {
            ASSERT_FALSE(jpegWithXmpPacket(path, *c.packet).isEmpty());
        } else {
            ASSERT_TRUE(QImage(60, 40, QImage::Format_RGB32).save(path, "JPEG"));
        }
        if (c.unreadable) {
            // Exiv2 writes no packet that does not parse: the bytes are changed in place.
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::ReadWrite));
            QByteArray bytes = f.readAll();
            ASSERT_TRUE(bytes.contains("'/></rdf:RDF>"));
            bytes.replace("'/></rdf:RDF>", "' ></rdf:RDF>");
            ASSERT_TRUE(f.seek(0) && f.write(bytes) == bytes.size());
        }
        const auto r = ExifReader::readExifTakingGate(path);
        EXPECT_EQ(r.cameraRating, c.rating);
        EXPECT_EQ(r.xmpUnreadable, c.unreadable);
    }
}

// Ratings held only in a file's XMP, read on many threads at once in fresh processes, as the
// folder loader's readers start: every read gives the rating. (A race in setting up the XMP
// toolkit lost ratings or crashed the process in some of the runs.)
TEST(ExifReader, XmpRatingsReadOnManyThreadsAtOnceInAFreshProcess)
{
    QTemporaryDir dir;
    QStringList args;
    for (int i = 0; i < 4; ++i) {
        const QString path = jpegWithXmpPacket(dir.filePath(QStringLiteral("xmp-only-%1.jpg").arg(i)), ratingPacket("3"));
        ASSERT_FALSE(path.isEmpty());
        args << QStringLiteral("3:") + path;
    }
    if (!vtest::fixturesDir().isEmpty()) {
        args << QStringLiteral("3:") + vtest::fixture("jpeg/Nokia_Lumia_800.jpg"); // xap:Rating by Lightroom, no EXIF rating
        args << QStringLiteral("2:") + vtest::fixture("jpeg/nikon-e2100.jpg"); // digiKam's XMP, its own namespaces
        args << QStringLiteral("0:") + vtest::fixture("jpeg/Reagan.jpg"); // Photoshop Elements' XMP, no rating
    }
    int failed = 0;
    QStringList why;
    for (int run = 0; run < 40; ++run) {
        QProcess child;
        child.start(QStringLiteral(VANTELLE_XMP_READ_CHILD), args);
        ASSERT_TRUE(child.waitForStarted(10000));
        if (!child.waitForFinished(60000)) {
            child.kill();
            child.waitForFinished(5000);
            ADD_FAILURE() << "the child did not finish";
            return;
        }
        if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0) {
            ++failed;
            why << (child.exitStatus() == QProcess::CrashExit ? QStringLiteral("crash")
                                                              : QString::fromLocal8Bit(child.readAllStandardError()).trimmed());
        }
    }
    EXPECT_EQ(failed, 0) << why.join(QStringLiteral("; ")).toStdString();
}

// Reading a file's facts enters the XMP toolkit (and waits for its lock) only where Exiv2 would
// parse a packet inside its read: a JPEG's packet, a CR3's XMP box and a RAW without a packet in
// its first IFD are read while another thread holds the toolkit.
TEST(ExifReader, FilesAreReadWhileTheXmpToolkitIsBusy)
{
    QTemporaryDir dir;
    const QString rated = jpegWithXmpPacket(dir.filePath(QStringLiteral("rated.jpg")), ratingPacket("3"));
    ASSERT_FALSE(rated.isEmpty());
    // The same file with 192 KiB of other segments before its EXIF and XMP ones: more than the
    // first read of the head holds.
    const QString far = dir.filePath(QStringLiteral("far.jpg"));
    {
        QFile in(rated);
        ASSERT_TRUE(in.open(QIODevice::ReadOnly));
        QByteArray bytes = in.readAll();
        QByteArray segments;
        for (int i = 0; i < 3; ++i)
            segments += QByteArray("\xFF\xE9\xFF\xFF", 4) + QByteArray(0xFFFF - 2, char('a' + i));
        bytes.insert(2, segments);
        QFile out(far);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        ASSERT_EQ(out.write(bytes), bytes.size());
    }
    struct Case {
        QString path;
        QString model;
        qint64 rating;
    };
    std::vector<Case> cases { { rated, QStringLiteral("Packet Test"), 3 }, { far, QStringLiteral("Packet Test"), 3 } };
    if (!vtest::fixturesDir().isEmpty())
        for (const char* f : { "jpeg/Nokia_Lumia_800.jpg", "jpeg/nikon-e2100.jpg", "jpeg/Reagan.jpg", "raw/Nikon.nef",
                               "raw/Canon-R6-pruned.CR3", "raw/colorchart.dng", "raw/CanonRaw.cr2" }) {
            const QString path = vtest::fixture(QString::fromLatin1(f));
            const auto r = ExifReader::readExifSync(path);
            cases.push_back({ path, r.cameraModel, r.cameraRating });
        }
    ASSERT_EQ(ExifReader::readExifSync(vtest::fixturesDir().isEmpty() ? rated : vtest::fixture("jpeg/Nokia_Lumia_800.jpg")).cameraRating, 3);

    std::optional<Exiv2Setup::XmpLock> busy;
    busy.emplace();
    QFuture<std::vector<ExifReader::Result>> reads = QtConcurrent::run([&] {
        std::vector<ExifReader::Result> results;
        for (const Case& c : cases)
            results.push_back(ExifReader::readExifSync(c.path));
        return results;
    });
    const bool finished = vtest::waitUntil([&] { return reads.isFinished(); }, 30000);
    busy.reset();
    ASSERT_TRUE(finished) << "the reads waited for the XMP toolkit's lock";
    const auto results = reads.result();
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].path.toStdString());
        EXPECT_EQ(results[i].cameraModel, cases[i].model);
        EXPECT_EQ(results[i].cameraRating, cases[i].rating);
        EXPECT_FALSE(results[i].xmpUnreadable);
    }
}

namespace {

QByteArray ratingPacketWith(const char* description)
{
    return QByteArray("<?xpacket begin='\xEF\xBB\xBF' id='W5M0MpCehiHzreSzNTczkc9d'?>"
                      "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
                      "<rdf:Description rdf:about='' xmlns:xmp='http://ns.adobe.com/xap/1.0/'")
        + description + "</rdf:RDF></x:xmpmeta><?xpacket end='w'?>";
}

// A copy of the R6 fixture whose XMP box holds `packet` (padded with blanks to the box's size).
bool cr3WithPacket(const QString& path, const QByteArray& packet)
{
    QFile f(vtest::fixture("raw/Canon-R6-pruned.CR3"));
    if (!f.open(QIODevice::ReadOnly))
        return false;
    QByteArray bytes = f.readAll();
    const qsizetype uuid = bytes.indexOf(QByteArray::fromHex("be7acfcb97a942e89c71999491e3afac"));
    if (uuid < 8)
        return false;
    const auto* b = reinterpret_cast<const uchar*>(bytes.constData()) + uuid - 8;
    const qsizetype length = qsizetype((quint32(b[0]) << 24) | (quint32(b[1]) << 16) | (quint32(b[2]) << 8) | b[3]) - 24;
    if (packet.size() > length)
        return false;
    bytes.replace(uuid + 16, length, packet + QByteArray(length - packet.size(), ' '));
    vtest::writeFileMakingFolder(path, bytes);
    return true;
}

} // namespace

// The rating a file's own XMP holds, in each form the XMP toolkit and exiftool read, gives the
// same stars in every kind of file: a JPEG's XMP segment, a TIFF-based RAW's packet (read by
// Exiv2) and a CR3's XMP box, as in a sidecar.
TEST(ExifReader, RatingsReadAlikeInEveryKindOfFile)
{
    QTemporaryDir dir;
    const struct {
        const char* name;
        const char* description; // the rest of the rdf:Description
        qint64 rating;
        bool unreadable;
        bool sidecarReads; // the sidecar reader reads this form too
        std::optional<double> exiftool; // what exiftool reads, where it reads a number
    } cases[] = {
        // What exiftool writes for -XMP-xmp:Rating=5.0 (XMP's Real type).
        { "real", " xmp:Rating='5.0'/>", 5, false, true, 5 },
        { "real-element", "><xmp:Rating>4.0</xmp:Rating></rdf:Description>", 4, false, true, 4 },
        { "whole", " xmp:Rating='2'/>", 2, false, true, 2 },
        { "fraction", " xmp:Rating='2.5'/>", 0, false, true, 2.5 },
        // XMP's numbers may carry a sign; a reject (-1) is no rating.
        { "signed", " xmp:Rating='+2'/>", 2, false, false, 2 },
        { "signed-real-element", "><xmp:Rating> +4.0 </xmp:Rating></rdf:Description>", 4, false, false, 4 },
        { "rejected", " xmp:Rating='-1'/>", 0, false, true, -1 },
        { "bag", "><xmp:Rating><rdf:Bag><rdf:li>3</rdf:li></rdf:Bag></xmp:Rating></rdf:Description>", 3, false, false, 3 },
        { "qualified", "><xmp:Rating rdf:parseType='Resource'><rdf:value>3</rdf:value><xmp:Label>q</xmp:Label>"
                       "</xmp:Rating></rdf:Description>", 3, false, false, 3 },
        // The XMP toolkit refuses a packet with a document type declaration: its rating is unknown.
        { "entity", " xmp:Rating='&r;'/>", 0, true, false, std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray packet = ratingPacketWith(c.description);
        if (QByteArray(c.name) == "entity")
            packet.replace("<x:xmpmeta", "<!DOCTYPE x:xmpmeta [<!ENTITY r '4'>]><x:xmpmeta");
        // Exiv2 writes no packet its toolkit refuses: a stand-in of the same length is written,
        // then replaced in place.
        const QByteArray doctype = "<!DOCTYPE x:xmpmeta [<!ENTITY r '4'>]>";
        QByteArray standIn = packet;
        standIn.replace(doctype, "<!--" + QByteArray(doctype.size() - 7, ' ') + "-->").replace("&r;", "1  ");
        const QString jpeg = jpegWithXmpPacket(dir.filePath(QStringLiteral("%1.jpg").arg(c.name)), standIn.toStdString());
        ASSERT_FALSE(jpeg.isEmpty());
        if (standIn != packet) {
            QByteArray bytes = xmptest::readFile(jpeg);
            ASSERT_TRUE(bytes.contains(standIn));
            ASSERT_TRUE(xmptest::writeFile(jpeg, bytes.replace(standIn, packet)));
        }
        const QString dng = dir.filePath(QStringLiteral("%1.dng").arg(c.name));
        ASSERT_TRUE(xmptest::makeDng(dng, packet));
        QStringList files { jpeg, dng };
        if (!vtest::fixturesDir().isEmpty()) {
            const QString cr3 = dir.filePath(QStringLiteral("%1.CR3").arg(c.name));
            ASSERT_TRUE(cr3WithPacket(cr3, packet));
            files << cr3;
        }
        for (const QString& file : files) {
            SCOPED_TRACE(file.toStdString());
            const auto r = ExifReader::readExifSync(file);
            EXPECT_EQ(r.cameraRating, c.rating);
            EXPECT_EQ(r.xmpUnreadable, c.unreadable);
        }
        if (c.sidecarReads) {
            const QString image = dir.filePath(QStringLiteral("%1-sidecar.jpg").arg(c.name));
            ASSERT_TRUE(xmptest::writeFile(XMPManager::sidecarPath(image), packet));
            EXPECT_EQ(XMPManager::readSidecar(image, false).rating.value_or(0), c.rating);
        }
        if (c.exiftool && vtest::haveTool(QStringLiteral("exiftool"))) {
            const auto out = vtest::runTool(QStringLiteral("exiftool"), { "-j", "-n", "-XMP-xmp:Rating", jpeg });
            const QJsonArray read = QJsonDocument::fromJson(out.out).array();
            ASSERT_EQ(read.size(), 1);
            // A signed number comes as the text it is ("+2").
            EXPECT_EQ(read[0].toObject().value("Rating").toVariant().toDouble(), *c.exiftool);
        }
    }
}

namespace {

// A CR3 file's bytes with its top-level XMP box holding `packet` instead (the box added after the
// movie box when the file has none); the chunk offsets of the movie box's tracks move with the
// bytes after the box, so the file stays whole.
QByteArray cr3WithXmpBox(const QByteArray& file, const QByteArray& packet)
{
    const QByteArray uuid = QByteArray::fromHex("be7acfcb97a942e89c71999491e3afac");
    const auto be32 = [&](qsizetype at) { return qFromBigEndian<quint32>(file.constData() + at); };
    qsizetype moov = -1, xmp = -1, xmpSize = 0, after = -1;
    for (qsizetype at = 0; at + 8 <= file.size() && be32(at) >= 8;) {
        const QByteArray type = file.mid(at + 4, 4);
        if (type == "moov") {
            moov = at;
            after = at + be32(at);
        } else if (type == "uuid" && file.mid(at + 8, 16) == uuid) {
            xmp = at;
            xmpSize = be32(at);
        }
        at += be32(at);
    }
    if (moov < 0)
        return {};
    const QByteArray box = cr3test::box("uuid", uuid + packet);
    const qsizetype at = xmp >= 0 ? xmp : after;
    QByteArray out = file.left(at) + box + file.mid(at + xmpSize);
    const qint64 shift = box.size() - xmpSize;
    for (qsizetype co = out.indexOf("co64", moov); co >= 0 && co < after; co = out.indexOf("co64", co + 4)) {
        const quint32 count = qFromBigEndian<quint32>(out.constData() + co + 8);
        for (quint32 i = 0; i < count; ++i) {
            char* entry = out.data() + co + 12 + 8 * qsizetype(i);
            qToBigEndian(qFromBigEndian<quint64>(entry) + quint64(shift), entry);
        }
    }
    return out;
}

} // namespace

// A CR3 whose XMP box holds 100,000 attributes (1.4 MB; the box may hold up to 16 MiB) gives its
// facts as a sound one does, in about the time a sound one takes (see bench/xmp_rating_bench):
// its rating where it sits before the attributes, and where it sits among them a rating that is
// not known (not kept in the metadata cache, so the next load reads again). Neither its facts nor
// its thumbnail hand the box to the XMP toolkit, which took minutes over it under its lock.
TEST(ExifReader, ACr3WhoseXmpBoxHoldsAFloodOfAttributesStillGivesItsFacts)
{
    Exiv2Setup::setLockAccounting(true);
    const auto accounting = qScopeGuard([] { Exiv2Setup::setLockAccounting(false); });
    QTemporaryDir dir;
    QByteArray flood;
    for (int i = 0; i < 100000; ++i)
        flood += " xmp:P" + QByteArray::number(i) + "='v'";
    const QByteArray before = ratingPacketWith(" xmp:Rating='3'/><rdf:Description rdf:about='' xmlns:xmp='http://ns.adobe.com/xap/1.0/'" + flood + "/>");
    const QByteArray among = ratingPacketWith(" xmp:Rating='3'" + flood + "/>");
    struct Source {
        const char* name;
        QByteArray file;
        QString model;
        QSizeF size;
    };
    std::vector<Source> sources {
        { "synthetic", cr3test::cr3WithPreview(QByteArray(), 0, 0, 1, 6000, 4000), QString(), QSizeF(6000, 4000) },
    };
    if (!vtest::fixturesDir().isEmpty())
        sources.push_back({ "CanonRaw.cr3", xmptest::readFile(vtest::fixture("raw/CanonRaw.cr3")), QStringLiteral("Canon EOS M50"),
                            ExifReader::readExifSync(vtest::fixture("raw/CanonRaw.cr3")).pixelSize });
    for (const Source& source : sources) {
        SCOPED_TRACE(source.name);
        const struct {
            const char* name;
            QByteArray packet;
            qint64 rating;
            bool unreadable;
        } cases[] = {
            { "sound.CR3", ratingPacketWith(" xmp:Rating='3'/>"), 3, false },
            { "rating-before.CR3", before, 3, false },
            { "rating-among.CR3", among, 0, true },
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            const QByteArray file = cr3WithXmpBox(source.file, c.packet);
            ASSERT_FALSE(file.isEmpty());
            const QString path = dir.filePath(QStringLiteral("%1-%2").arg(source.name, c.name));
            ASSERT_TRUE(xmptest::writeFile(path, file));
            const long long holds = Exiv2Setup::lockStats().holds;
            const auto r = ExifReader::readExifSync(path);
            EXPECT_EQ(r.cameraRating, c.rating);
            EXPECT_EQ(r.xmpUnreadable, c.unreadable);
            EXPECT_EQ(r.cameraModel, source.model);
            EXPECT_EQ(r.pixelSize, source.size);
            const std::atomic<bool> cancelled { false };
            (void)ThumbnailLoader::decode(path, 400, std::nullopt, cancelled);
            if (QByteArray(c.name) != "sound.CR3") {
                EXPECT_EQ(Exiv2Setup::lockStats().holds, holds);
            }
        }
    }
}

// A packet our reader refuses goes to the XMP toolkit, under its process-wide lock, only while it
// is small: the toolkit's time grows with the square of a description's properties, and a large
// packet held the lock, and every other reader with it, for seconds.
TEST(ExifReader, OnlyASmallPacketOurReaderRefusesGoesToTheXmpToolkit)
{
    QTemporaryDir dir;
    // XML 1.1: Qt's reader refuses it, the toolkit reads it.
    auto packet = [](int properties) {
        QByteArray attributes;
        for (int i = 0; i < properties; ++i)
            attributes += " xmp:P" + QByteArray::number(i) + "='v'";
        return "<?xml version='1.1'?>" + ratingPacketWith(attributes + " xmp:Rating='3'/>");
    };
    const struct {
        const char* name;
        QByteArray packet;
        qint64 rating;
        bool unreadable;
        long long holds;
    } cases[] = {
        { "small.jpg", packet(10), 3, false, 1 },
        { "large.jpg", packet(4000), 0, true, 0 },
    };
    Exiv2Setup::setLockAccounting(true);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_LT(c.packet.size(), 65000);
        const QString path = jpegWithXmpPacket(dir.filePath(QString::fromLatin1(c.name)), c.packet.toStdString());
        ASSERT_FALSE(path.isEmpty());
        const long long before = Exiv2Setup::lockStats().holds;
        const auto r = ExifReader::readExifSync(path);
        EXPECT_EQ(Exiv2Setup::lockStats().holds - before, c.holds);
        EXPECT_EQ(r.cameraRating, c.rating);
        EXPECT_EQ(r.xmpUnreadable, c.unreadable);
        EXPECT_EQ(r.cameraModel, QStringLiteral("Packet Test"));
    }
    Exiv2Setup::setLockAccounting(false);
}

// Markers without a length (TEM, RST0-RST7), fill bytes before a marker and stuffed zeros
// (0xFF 0x00, which is no marker) are passed over, as libjpeg, Exiv2 and exiftool pass them: the
// EXIF, the rating and the size after them are read, and the decoder opens the file.
TEST(ExifReader, JpegBytesThatAreNotSegmentsArePassedOver)
{
    QTemporaryDir dir;
    const QString plain = jpegWithXmpPacket(dir.filePath(QStringLiteral("plain.jpg")), ratingPacket("4"));
    ASSERT_FALSE(plain.isEmpty());
    {
        auto image = Exiv2::ImageFactory::open(QFile::encodeName(plain).toStdString());
        image->readMetadata();
        image->exifData()["Exif.Image.Orientation"] = uint16_t(6);
        image->writeMetadata();
    }
    const QByteArray bytes = xmptest::readFile(plain);
    ASSERT_TRUE(bytes.startsWith("\xFF\xD8\xFF"));
    const struct {
        const char* name;
        QByteArray inserted; // after the start of image, before the first segment
    } cases[] = {
        { "tem.jpg", QByteArray("\xFF\x01", 2) },
        { "rst.jpg", QByteArray("\xFF\xD0\xFF\xD7", 4) },
        { "fill.jpg", QByteArray("\xFF\xFF\xFF", 3) },
        { "all.jpg", QByteArray("\xFF\x01\xFF\xD3\xFF\xFF", 6) },
        // The start marker's 0xFF, then 0x00: "FF D8 FF 00" and then the first segment.
        { "stuffed-zero.jpg", QByteArray("\xFF\x00", 2) },
        { "stuffed-zeros-and-fill.jpg", QByteArray("\xFF\x00\xFF\xFF\x00\xFF\x01", 7) },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray changed = bytes;
        changed.insert(2, c.inserted);
        const QString path = dir.filePath(QString::fromLatin1(c.name));
        ASSERT_TRUE(xmptest::writeFile(path, changed));
        const auto r = ExifReader::readExifSync(path);
        EXPECT_EQ(r.cameraModel, QStringLiteral("Packet Test"));
        EXPECT_EQ(r.cameraRating, 4);
        EXPECT_EQ(r.pixelSize, QSizeF(40, 60)); // 60x40 stored, orientation 6
        EXPECT_EQ(EmbeddedOrientation::headerValue(path), 6);
        EXPECT_EQ(ImageDecode::jpegOrientation(changed), 6);
        // The decoder reads the same stream.
        EXPECT_EQ(QImage(path).size(), QSize(60, 40));
        const auto source = ImageDecode::open(path);
        ASSERT_TRUE(source);
        EXPECT_EQ(source->orientedPixelSize(), QSize(40, 60));
        EXPECT_EQ(source->thumbnail({ 0, ImageDecode::ThumbnailMode::FromImageAlways, true }).size(), QSize(40, 60));
        if (vtest::haveTool(QStringLiteral("exiftool"))) {
            const auto out = vtest::runTool(QStringLiteral("exiftool"), { "-j", "-n", "-Model", "-Orientation", path });
            const QJsonArray read = QJsonDocument::fromJson(out.out).array();
            ASSERT_EQ(read.size(), 1);
            EXPECT_EQ(read[0].toObject().value("Model").toString(), QStringLiteral("Packet Test"));
            EXPECT_EQ(read[0].toObject().value("Orientation").toInt(), 6);
        }
    }
}

// The pixel size of a JPEG is the one its decoder reads: a frame header it refuses (0 rows and
// columns, a lossless frame) gives no size, whether a later frame header follows or not, and
// however far the segments before it run (past 1 MiB the file is read by Exiv2, which passes over
// a frame of 0 rows and takes the next).
TEST(ExifReader, AJpegHasTheSizeItsDecoderReads)
{
    QTemporaryDir dir;
    const QString plain = dir.filePath(QStringLiteral("plain.jpg"));
    ASSERT_TRUE(QImage(100, 50, QImage::Format_RGB32).save(plain, "JPEG"));
    const QByteArray bytes = xmptest::readFile(plain);
    const qsizetype sof = bytes.indexOf("\xFF\xC0");
    ASSERT_GT(sof, 0);
    const QByteArray frame = bytes.mid(sof, 2 + ((uchar(bytes[sof + 2]) << 8) | uchar(bytes[sof + 3])));
    const QByteArray empty = frame.left(5) + QByteArray(4, '\0') + frame.mid(9);
    const QByteArray lossless = "\xFF\xC3" + frame.mid(2);
    QByteArray far; // 1.1 MiB of application segments
    for (int i = 0; i < 18; ++i)
        far += QByteArray("\xFF\xE9\xFF\xFF", 4) + QByteArray(0xFFFF - 2, 'a');
    auto with = [&](const QByteArray& before, const QByteArray& frames) {
        return bytes.left(2) + before + bytes.mid(2, sof - 2) + frames + bytes.mid(sof + frame.size());
    };
    const struct {
        const char* name;
        QByteArray file;
        QSizeF size;
    } cases[] = {
        { "sound.jpg", with({}, frame), QSizeF(100, 50) },
        { "sound-far.jpg", with(far, frame), QSizeF(100, 50) },
        { "empty-frame.jpg", with({}, empty + frame), QSizeF(0, 0) },
        { "empty-frame-far.jpg", with(far, empty + frame), QSizeF(0, 0) },
        { "lossless.jpg", with({}, lossless), QSizeF(0, 0) },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QString::fromLatin1(c.name));
        ASSERT_TRUE(xmptest::writeFile(path, c.file));
        EXPECT_EQ(ExifReader::readExifSync(path).pixelSize, c.size);
        const auto decoded = ImageDecode::open(path);
        EXPECT_EQ(decoded ? QSizeF(decoded->pixelSize()) : QSizeF(0, 0), c.size);
    }
}
