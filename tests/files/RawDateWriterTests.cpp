/*
 * Checks that shifting the capture date of a RAW file rewrites its date values in place and leaves
 * the other bytes alone. The first tests take single steps on bytes in memory: finding the TIFF
 * header, walking the directories, moving one value. The later ones write files to a temporary
 * folder, shift them, read them back and compare at the positions the TIFF builder recorded.
 * Option hooks replace the date reader and the write call, to fix the date, fail a write or order
 * two threads.
 */
#include "files/ExifReader.h"
#include "files/RawDateWriter.h"
#include "files/XMPManager.h"

#include "TestSupport.h"
#include "TiffBuilder.h"

#include <QDir>
#include <QMutexLocker>
#include <QSemaphore>
#include <QtConcurrent/QtConcurrentRun>
#include <QFileInfo>
#include <QTemporaryDir>
#include <sys/stat.h>

using namespace tifftest;
using vtest::readFile;
using vtest::writeFile;

namespace {

// EXIF tags DateTimeOriginal and DateTimeDigitized; exiftool prints the second one as CreateDate.
constexpr quint16 DTO = 0x9003;
constexpr quint16 DTD = 0x9004;
constexpr qint64 MiB = 1024 * 1024;

// A reader that answers a fixed date without touching the file.
RawDateWriter::Options reading(const char* exifText)
{
    RawDateWriter::Options o;
    const auto date = ExifReader::parseExifDate(QString::fromLatin1(exifText));
    // Captured by value, because the lambda outlives this function. As the file is not consulted,
    // even bytes without readable EXIF get past the check for a capture date.
    o.readDate = [date](const QString&) { return date; };
    return o;
}

// The 19 characters of the 20-byte value at a position.
QByteArray valueAt(const QByteArray& bytes, qint64 position)
{
    // The closing NUL is left out so that results compare with plain literals. Past the end, mid()
    // returns a shorter array and the comparison fails.
    return bytes.mid(position, 19);
}

// Positions where two equally long byte strings differ.
QList<qint64> differences(const QByteArray& a, const QByteArray& b)
{
    QList<qint64> out;
    // Bytes beyond the shorter array go unreported, so callers compare the sizes separately.
    for (qint64 i = 0; i < std::min(a.size(), b.size()); ++i)
        if (a[i] != b[i])
            out.append(i);
    return out;
}

bool insideAny(qint64 p, const QList<std::pair<qint64, qint64>>& ranges)
{
    return std::any_of(ranges.begin(), ranges.end(), [p](const auto& r) { return p >= r.first && p < r.second; });
}

QString errorText(const RawDateWriter::Result& r)
{
    if (const auto* e = std::get_if<RawDateWriteError>(&r))
        return QStringLiteral("error %1 %2").arg(int(e->kind)).arg(e->detail);
    return QStringLiteral("shifted to ") + std::get<RawDateWriter::Shifted>(r).text;
}

} // namespace

// The base is where the TIFF header starts, right after the marker. In cr3, CMT2 stands at 20 and
// the header at 24; in raf, Exif stands at 16 and its two NULs end at 21, giving 22. Both samples
// repeat the marker, so the first one has to win. The jpg and nef rows get 0 whatever their bytes
// are, which leaves it to the directory walk to turn a JPEG away.
TEST(RawDateWriter, TIFFBaseByExtension)
{
    const QByteArray cr3 = QByteArray("....ftypcrx CMT1") + "xxxxCMT2II*\0" + "CMT2";
    // The explicit length keeps the embedded NULs. A plain literal ends at its first NUL, so the
    // short Exif row below holds four bytes and no complete marker.
    const QByteArray raf = QByteArray("FUJIFILMCCD-RAW Exif") + QByteArray("\0\0MM\0*", 6) + QByteArray("Exif\0\0", 6);
    struct Case {
        QByteArray bytes;
        const char* ext;
        std::optional<qint64> base;
    } cases[] = {
        {cr3, "cr3", 24},
        {"no marker here", "cr3", std::nullopt},
        {raf, "raf", 22},
        {"Exif\0", "raf", std::nullopt},
        {"\xFF\xD8\xFF\xE0", "jpg", 0},
        {"anything", "nef", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RawDateWriter::locateTIFFBase(c.bytes, QString::fromLatin1(c.ext)), c.base) << c.ext << " " << c.bytes.constData();
}

// The tag alone does not make a field qualify: a count of 19 or type 7 drops it, and DateTime
// (0x0132) is passed over. A readable structure without qualifying fields gives an empty list,
// while nullopt means the structure could not be walked.
TEST(RawDateWriter, FieldOffsetsFollowTheWalk)
{
    const Entry dto = date(DTO, "2020:01:02 03:04:05");
    const Entry dtd = date(DTD, "2020:01:02 03:04:06");
    struct Case {
        const char* name;
        Built tiff;
        std::optional<int> count; // qualifying fields; nullopt: the structure cannot be read
    } cases[] = {
        {"little-endian, Exif IFD", build(false, {}, {dto, dtd}), 2},
        {"big-endian, Exif IFD", build(true, {}, {dto, dtd}), 2},
        {"IFD0 and Exif IFD", build(false, {dto}, {dto, dtd}), 3},
        {"count 19 and type 7", build(true, {date(DTO, "2020:01:02 03:04:05", 19)}, {date(DTD, "2020:01:02 03:04:05", {}, 7)}), 0},
        {"only DateTime", build(false, {date(0x0132, "2020:01:02 03:04:05")}), 0},
        {"ORF magic", build(false, {dto}, {}, 8, -1, 0, "RO"), 1},
        {"RW2 magic", build(false, {dto}, {}, 8, -1, 0, QByteArray("U\0", 2)), 1},
    };
    for (const Case& c : cases) {
        const auto offsets = RawDateWriter::locateDateFieldOffsets(c.tiff.bytes, 0);
        ASSERT_EQ(offsets.has_value(), c.count.has_value()) << c.name;
        if (!offsets)
            continue;
        // Stops on a wrong count, since the loop below uses one index for both lists.
        ASSERT_EQ(offsets->size(), *c.count) << c.name;
        for (int i = 0; i < offsets->size(); ++i)
            EXPECT_EQ((*offsets)[i], c.tiff.valuePositions[i]) << c.name; // IFD0's first, in entry order
    }
    // Not TIFF, or cut before IFD0 ends.
    EXPECT_FALSE(RawDateWriter::locateDateFieldOffsets("\xFF\xD8\xFF\xE0\0\0\0\0\0\0", 0));
    // Cut after 26 bytes: header, entry count, the first entry and 4 bytes of the second. One
    // entry is complete, yet a directory that cannot be read to its end yields no offsets.
    const QByteArray whole = build(false, {dto, dtd}).bytes;
    EXPECT_FALSE(RawDateWriter::locateDateFieldOffsets(whole.left(8 + 2 + 12 + 4), 0));
    EXPECT_TRUE(RawDateWriter::scanDateFields(whole.left(8 + 2 + 12 + 4), 0).reachedEnd);
}

// Moves are calendar arithmetic without a time zone: 01:30 plus 3600 seconds is 02:30 on 31 March
// 2024, an hour that clocks in much of Europe skip. Results past the year 9999 or before the year
// 1 give nullopt, and so do values that are no real date, such as 30 February, zeros or blanks.
// The last row is a valid date, but a space in place of the closing NUL is enough to refuse it.
TEST(RawDateWriter, ShiftedValues)
{
    struct Case {
        QByteArray value;
        qint64 seconds;
        std::optional<QByteArray> out;
    } cases[] = {
        {QByteArray("2024:03:31 01:30:00\0", 20), 3600, QByteArray("2024:03:31 02:30:00\0", 20)}, // a naive reading
        {QByteArray("2023:12:31 23:59:59\0", 20), 1, QByteArray("2024:01:01 00:00:00\0", 20)},
        {QByteArray("9999:12:31 23:00:00\0", 20), 7200, std::nullopt},
        {QByteArray("0001:01:01 00:00:00\0", 20), -1, std::nullopt},
        {QByteArray("0000:00:00 00:00:00\0", 20), 60, std::nullopt},
        {QByteArray("2024:02:30 10:00:00\0", 20), 60, std::nullopt},
        {QByteArray("    :  :     :  :  \0", 20), 60, std::nullopt},
        {QByteArray("2024:03:31 01:30:00 ", 20), 60, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RawDateWriter::shiftedValue(c.value, c.seconds), c.out) << c.value.constData();
}

TEST(RawDateWriter, SyntheticFilesChangeOnlyTheirDateValues)
{
    QTemporaryDir dir;
    const Entry dto = date(DTO, "2020:06:01 10:00:00");
    const Entry dtdSame = date(DTD, "2020:06:01 10:00:00");
    const Entry dtdOther = date(DTD, "2020:06:01 09:59:30");
    // The literal is split before ftyp because its f is a hex digit and would be read into the
    // escape. The prefix is 16 + 40 + 4 bytes, so the TIFF header sits at 60.
    const QByteArray cr3Prefix = QByteArray("\0\0\0\x18" "ftypcrx \0\0\0\x01", 16) + QByteArray(40, 'x') + "CMT2";
    const QByteArray rafPrefix = QByteArray("FUJIFILMCCD-RAW 0201") + QByteArray(80, '\0') + QByteArray("Exif\0\0", 6);

    struct Case {
        const char* name;
        const char* file;
        QByteArray prefix;
        Built tiff;
        QList<QByteArray> expected; // new values in entry order
        double delta = 3600;
    } cases[] = {
        {"LE Exif IFD", "le.nef", {}, build(false, {}, {dto, dtdSame}), {"2020:06:01 11:00:00", "2020:06:01 11:00:00"}},
        {"BE Exif IFD", "be.dng", {}, build(true, {}, {dto, dtdSame}), {"2020:06:01 11:00:00", "2020:06:01 11:00:00"}},
        {"IFD0 only", "ifd0.arw", {}, build(false, {dto}), {"2020:06:01 11:00:00"}},
        {"both IFDs", "both.nef", {}, build(true, {dto}, {dtdSame}), {"2020:06:01 11:00:00", "2020:06:01 11:00:00"}},
        {"differing digitized", "apart.cr2", {}, build(false, {}, {dto, dtdOther}), {"2020:06:01 11:00:00", "2020:06:01 10:59:30"}},
        {"fraction dropped", "frac.nef", {}, build(false, {}, {dto}), {"2020:06:01 11:00:00"}, 3600.7},
        {"backwards", "back.nef", {}, build(false, {}, {dto}), {"2020:05:31 22:00:00"}, -43200},
        {"CR3 after CMT2", "canon.cr3", cr3Prefix, build(false, {dto, dtdSame}), {"2020:06:01 11:00:00", "2020:06:01 11:00:00"}},
        {"RAF after Exif", "fuji.raf", rafPrefix, build(true, {}, {dto}), {"2020:06:01 11:00:00"}},
        {"placeholder digitized kept", "zero.nef", {}, build(false, {}, {dto, date(DTD, "0000:00:00 00:00:00")}),
         {"2020:06:01 11:00:00", "0000:00:00 00:00:00"}},
        {"Exif IFD beyond the first step", "far.nef", {}, build(false, {}, {dto}, 8, 3 * MiB), {"2020:06:01 11:00:00"}},
    };
    for (const Case& c : cases) {
        const QString path = dir.filePath(QString::fromLatin1(c.file));
        const QByteArray before = c.prefix + c.tiff.bytes;
        ASSERT_TRUE(writeFile(path, before));
        const auto result = RawDateWriter::shiftDate(path, c.delta, reading("2020:06:01 10:00:00"));
        ASSERT_TRUE(std::holds_alternative<RawDateWriter::Shifted>(result)) << c.name << ": " << errorText(result).toStdString();
        const auto& shifted = std::get<RawDateWriter::Shifted>(result);
        // In each row the first field is an original date, and its new value is the one reported.
        EXPECT_EQ(shifted.text, QString::fromLatin1(c.expected.first())) << c.name;
        EXPECT_EQ(shifted.date, ExifReader::parseExifDate(shifted.text)) << c.name;

        const QByteArray after = readFile(path);
        ASSERT_EQ(after.size(), before.size()) << c.name;
        QList<std::pair<qint64, qint64>> values;
        for (int i = 0; i < c.expected.size(); ++i) {
            // The builder counts from the TIFF header, so the prefix length is added to get a file
            // position.
            const qint64 at = c.prefix.size() + c.tiff.valuePositions[i];
            EXPECT_EQ(valueAt(after, at), c.expected[i]) << c.name << " field " << i;
            // The range stops before the NUL, so a changed terminator counts as a stray change.
            values.append({at, at + 19});
        }
        for (qint64 p : differences(before, after))
            EXPECT_TRUE(insideAny(p, values)) << c.name << ": byte " << p << " changed outside a date value";
    }
}

// A refused file must stay as it was, even if one of its dates could have moved. The fixed reader
// supplies a date in the rows about structure, so their error comes from the bytes. In the 9999
// row the only value cannot move, since 23:30 plus an hour passes the last year.
TEST(RawDateWriter, RefusedFilesStayByteIdentical)
{
    QTemporaryDir dir;
    const Entry dto = date(DTO, "2020:06:01 10:00:00");
    const Entry dtd = date(DTD, "2020:06:01 10:00:00");
    using Kind = RawDateWriteError::Kind;

    // A value whose 20 bytes pass the end of the file: cut the file inside the last value.
    Built pastEnd = build(false, {}, {dto, dtd});
    // Keeps 10 of the last value's 20 bytes. The first value is whole, but it is not moved on its
    // own.
    pastEnd.bytes.truncate(pastEnd.valuePositions[1] + 10);
    // IFD0 whose last entry crosses the 8 MiB window.
    const qint64 ifd0At = RawDateWriter::headerWindow - 2 - 12 - 4;
    const Built cutIFD0 = build(false, {dto, dtd}, {}, ifd0At);

    struct Case {
        const char* name;
        const char* file;
        QByteArray bytes;
        const char* readerDate;
        Kind kind;
    } cases[] = {
        {"JPEG", "photo.jpg", QByteArray("\xFF\xD8\xFF\xE0\0\x10JFIF", 10) + QByteArray(100, '\0'), "2020:06:01 10:00:00", Kind::structureNotRecognized},
        {"HEIC", "photo.heic", QByteArray("\0\0\0\x18" "ftypheic", 12) + QByteArray(100, '\0'), "2020:06:01 10:00:00", Kind::structureNotRecognized},
        {"CR3 without CMT2", "x.cr3", QByteArray("\0\0\0\x18" "ftypcrx ", 12) + QByteArray(1000, 'x'), "2020:06:01 10:00:00", Kind::structureNotRecognized},
        {"count 19 and type 7", "odd.nef", build(false, {date(DTO, "2020:06:01 10:00:00", 19)}, {date(DTD, "2020:06:01 10:00:00", {}, 7)}).bytes, "2020:06:01 10:00:00", Kind::structureNotRecognized},
        {"only DateTime", "dt.nef", build(false, {date(0x0132, "2020:06:01 10:00:00")}).bytes, "2020:06:01 10:00:00", Kind::structureNotRecognized},
        {"value past the end", "short.nef", pastEnd.bytes, "2020:06:01 10:00:00", Kind::structureNotRecognized},
        {"IFD0 cut at 8 MiB", "cut.nef", cutIFD0.bytes, "2020:06:01 10:00:00", Kind::structureNotRecognized},
        {"past the year 9999", "late.nef", build(false, {}, {date(DTO, "9999:12:31 23:30:00")}).bytes, "9999:12:31 23:30:00", Kind::structureNotRecognized},
        {"no capture date", "none.nef", build(false, {}, {dto}).bytes, "", Kind::noOriginalDate},
        {"empty file", "empty.nef", QByteArray(), "2020:06:01 10:00:00", Kind::openFailed},
    };
    for (const Case& c : cases) {
        const QString path = dir.filePath(QString::fromLatin1(c.file));
        ASSERT_TRUE(writeFile(path, c.bytes)) << c.name;
        const auto result = RawDateWriter::shiftDate(path, 3600, reading(c.readerDate));
        const auto* error = std::get_if<RawDateWriteError>(&result);
        ASSERT_TRUE(error) << c.name << ": " << errorText(result).toStdString();
        EXPECT_EQ(error->kind, c.kind) << c.name;
        EXPECT_TRUE(readFile(path) == c.bytes) << c.name << ": file changed";
    }
    // Uses the file the loop above wrote. It opens but has no header to read; the kind is
    // openFailed in both situations, and the detail tells them apart.
    const auto empty = RawDateWriter::shiftDate(dir.filePath("empty.nef"), 3600, reading("2020:06:01 10:00:00"));
    EXPECT_EQ(std::get<RawDateWriteError>(empty).detail, "could not read file header");
    // Missing, a folder, and a FIFO (which must not hold the open).
    const QString fifo = dir.filePath("pipe.nef");
    // Nobody holds the other end of the pipe, so a blocking one-way open would wait for ever and
    // hang the test instead of failing it.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    for (const QString& path : {dir.filePath("missing.nef"), dir.path(), fifo}) {
        const auto missing = RawDateWriter::shiftDate(path, 3600, reading("2020:06:01 10:00:00"));
        EXPECT_EQ(std::get<RawDateWriteError>(missing), RawDateWriteError::openFailed("could not open file for writing")) << path.toStdString();
    }
}

TEST(RawDateWriter, ExifIFDCutAtTheWindowLeavesIFD0sFieldsWritten)
{
    QTemporaryDir dir;
    // The window ends after the first entry of the Exif IFD. That entry could be read, but a
    // directory cut short is dropped as a whole, so neither of its values moves. IFD0 cut the same
    // way refuses the file.
    const qint64 exifAt = RawDateWriter::headerWindow - 2 - 12;
    const Built tiff = build(false, {date(DTO, "2020:06:01 10:00:00")}, {date(DTO, "2020:06:01 10:00:00"), date(DTD, "2020:06:01 10:00:00")}, 8, exifAt);
    const QString path = dir.filePath("cut.nef");
    ASSERT_TRUE(writeFile(path, tiff.bytes));
    const auto result = RawDateWriter::shiftDate(path, 60, reading("2020:06:01 10:00:00"));
    ASSERT_TRUE(std::holds_alternative<RawDateWriter::Shifted>(result)) << errorText(result).toStdString();
    const QByteArray after = readFile(path);
    // Directory entries have to lie inside the window, but the values they point to need not.
    EXPECT_EQ(valueAt(after, tiff.valuePositions[0]), "2020:06:01 10:01:00"); // IFD0's, beyond the window
    EXPECT_EQ(valueAt(after, tiff.valuePositions[1]), "2020:06:01 10:00:00");
    EXPECT_EQ(valueAt(after, tiff.valuePositions[2]), "2020:06:01 10:00:00");
}

TEST(RawDateWriter, AFailedWriteRestoresTheFieldsAlreadyWritten)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("seam.nef");
    const QByteArray before = build(true, {date(DTO, "2020:06:01 10:00:00")}, {date(DTO, "2020:06:01 10:00:00"), date(DTD, "2020:06:01 10:00:00")}).bytes;
    ASSERT_TRUE(writeFile(path, before));
    auto options = reading("2020:06:01 10:00:00");
    int calls = 0;
    options.writeAt = [&](int fd, const char* data, qint64 n, qint64 offset) -> qint64 {
        // Three fields are due, so one value is already new when this call fails. Later calls
        // succeed, and a restoring write that takes the same hook gets through.
        if (++calls == 2) {
            // Set as a failing pwrite would set it, because the error's detail must be the text
            // for this errno.
            errno = ENOSPC;
            return -1;
        }
        return ::pwrite(fd, data, size_t(n), off_t(offset));
    };
    const auto result = RawDateWriter::shiftDate(path, 3600, options);
    const auto* error = std::get_if<RawDateWriteError>(&result);
    ASSERT_TRUE(error) << errorText(result).toStdString();
    EXPECT_EQ(error->kind, RawDateWriteError::Kind::writeFailed);
    EXPECT_EQ(error->detail, qt_error_string(ENOSPC));
    EXPECT_TRUE(readFile(path) == before);

    // A retry moves the dates once.
    const auto retry = RawDateWriter::shiftDate(path, 3600, reading("2020:06:01 10:00:00"));
    ASSERT_TRUE(std::holds_alternative<RawDateWriter::Shifted>(retry));
    EXPECT_EQ(std::get<RawDateWriter::Shifted>(retry).text, "2020:06:01 11:00:00");
}

// A value moves only if the result fits the form it already has. A zone suffix or a fraction is
// carried over and plays no part in the sum: 18:59:18-04:00 plus an hour is 19:59:18-04:00.
// Without a seconds part, 18:59 can move by 3600 but not by 30, and a date without a time cannot
// move at all.
TEST(RawDateWriter, XMPDatesMoveAtTheirOwnLength)
{
    struct Case {
        const char* value;
        qint64 seconds;
        const char* out; // nullptr: cannot be moved
    } cases[] = {
        {"2005-08-03T18:59:18-04:00", 3600, "2005-08-03T19:59:18-04:00"},
        {"2005-08-03T23:59:18Z", 60, "2005-08-04T00:00:18Z"},
        {"2005-08-03T18:59:18.25", -3600, "2005-08-03T17:59:18.25"},
        {"2005-08-03T18:59+02:00", 3600, "2005-08-03T19:59+02:00"},
        {"2005-08-03T18:59", 30, nullptr},
        {"2005-08-03", 3600, nullptr},
        {"9999-12-31T23:00:00", 7200, nullptr},
        {"not a date", 60, nullptr},
    };
    for (const Case& c : cases) {
        const auto moved = XMPManager::shiftedXMPDate(c.value, c.seconds);
        EXPECT_EQ(moved, c.out ? std::optional<QByteArray>(c.out) : std::nullopt) << c.value;
    }

    // Has a date in double quotes, one in single quotes with a zone, and one as element text.
    // tiff:DateTime must stay, just as DateTime does not qualify in the EXIF walk.
    const QByteArray packet = "<?xpacket begin='x'?><rdf:Description exif:DateTimeOriginal=\"2020-01-01T10:00:00\"\n"
                              " xmp:CreateDate='2020-01-01T10:00:00+01:00'>\n"
                              " <exif:DateTimeDigitized>2020-01-01T09:00:00</exif:DateTimeDigitized>\n"
                              " <tiff:DateTime>2020-01-01T10:00:00</tiff:DateTime></rdf:Description>";
    const auto edits = XMPManager::shiftPacketDates(packet, 3600);
    ASSERT_TRUE(edits);
    QByteArray out = packet;
    // Applied from the back, so that a replacement cannot displace the positions of the edits
    // before it.
    for (auto it = edits->rbegin(); it != edits->rend(); ++it)
        out.replace(it->first.first, it->first.second - it->first.first, it->second);
    // The quotes and angle brackets tie each pattern to one value; the time in tiff:DateTime
    // matches none of them.
    EXPECT_EQ(out, QByteArray(packet)
                       .replace("\"2020-01-01T10:00:00\"", "\"2020-01-01T11:00:00\"")
                       .replace("'2020-01-01T10:00:00+01:00'", "'2020-01-01T11:00:00+01:00'")
                       .replace(">2020-01-01T09:00:00<", ">2020-01-01T10:00:00<"));
    // A capture date that cannot move fails the whole packet instead of giving an empty list of
    // edits.
    EXPECT_FALSE(XMPManager::shiftPacketDates("<exif:DateTimeOriginal>2020-01-01</exif:DateTimeOriginal>", 3600));
}

// ---- real camera files ----

namespace {

struct ExifDates {
    QStringList exif; // every IFD0/ExifIFD DateTimeOriginal and CreateDate, "group:tag=value"
    QString xmpOriginal;
};

// Reads the dates with a tool independent of the code under test. A line such as "[ExifIFD]
// CreateDate : 2020:06:01 10:00:00" is split at the bracket and at its first colon, so the colons
// inside the date survive.
ExifDates exiftoolDates(const QString& path)
{
    ExifDates d;
    // The -a option keeps duplicates, so the same tag in IFD0 and in the Exif IFD shows up twice;
    // -G3:1 puts the document ahead of the group, which the Doc test below relies on.
    const auto r = vtest::runTool("exiftool", {"-a", "-G3:1", "-s", "-DateTimeOriginal", "-CreateDate", "-XMP-exif:DateTimeOriginal", path});
    for (const QString& line : QString::fromUtf8(r.out).split('\n', Qt::SkipEmptyParts)) {
        // The main document only: the EXIF of an embedded JPEG (an RW2's JpgFromRaw) is its own.
        if (line.startsWith("[Doc"))
            continue;
        const QString group = line.section(']', 0, 0).mid(1).trimmed();
        const QString tag = line.section(']', 1).section(':', 0, 0).trimmed();
        const QString value = line.section(':', 1).trimmed();
        if (group == "XMP-exif" && tag == "DateTimeOriginal")
            d.xmpOriginal = value;
        else if (group == "IFD0" || group == "ExifIFD")
            d.exif << group + ":" + tag + "=" + value;
    }
    d.exif.sort();
    return d;
}

// Builds the text exiftool should show after the shift, keeping what follows the 19 date
// characters, such as a zone. Text that is no date comes back unchanged, which covers placeholders
// and files without an XMP date.
QString plusHour(const QString& exifText)
{
    const auto date = QDateTime::fromString(exifText.left(19), "yyyy:MM:dd HH:mm:ss");
    return date.isValid() ? date.addSecs(3600).toString("yyyy:MM:dd HH:mm:ss") + exifText.mid(19) : exifText;
}

} // namespace

// Checks each shift by the bytes changed, by the dates exiftool reads and by the program's own
// readers. shiftDate gets no options, so its default reader and writer are at work.
TEST(RawDateWriter, RealCameraFilesMoveByOneHour)
{
    VT_REQUIRE_FIXTURES();
    VT_REQUIRE_TOOL("exiftool");
    QTemporaryDir dir;
    for (const char* name : {"CanonRaw.cr2", "CanonRaw.cr3", "Canon-R6-pruned.CR3", "Nikon.nef", "FujiFilm.raf",
                             "Panasonic.rw2", "DNG.dng", "IMG_1361.dng", "fixture-sony-zv-e10.arw"}) {
        const QString path = dir.filePath(QString::fromLatin1(name));
        ASSERT_TRUE(QFile::copy(vtest::fixture(QStringLiteral("raw/") + name), path));
        // QFile::copy carries the permissions over, and a read-only fixture would make the shift
        // fail at the open.
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
        const QByteArray before = readFile(path);
        const ExifDates old = exiftoolDates(path);
        ASSERT_FALSE(old.exif.isEmpty()) << name;

        // Where the edits may fall: the EXIF values and the packet's date values.
        QList<std::pair<qint64, qint64>> allowed;
        const QString ext = QFileInfo(path).suffix().toLower();
        const auto base = RawDateWriter::locateTIFFBase(before.left(RawDateWriter::headerWindow), ext);
        ASSERT_TRUE(base) << name;
        // These positions already count from the start of the file, base included.
        for (qint64 p : RawDateWriter::locateDateFieldOffsets(before.left(RawDateWriter::headerWindow), *base).value_or(QList<qint64>()))
            allowed.append({p, p + 19});
        // Asked before the shift, while the packet still holds the old dates the patches are
        // computed from.
        for (const auto& patch : XMPManager::embeddedDateShift(path, 3600).value_or(std::vector<XMPManager::BytePatch>()))
            allowed.append({patch.offset, patch.offset + patch.bytes.size()});

        const auto storedBefore = RawDateWriter::storedDateText(path);
        ASSERT_TRUE(storedBefore) << name;
        const auto result = RawDateWriter::shiftDate(path, 3600);
        ASSERT_TRUE(std::holds_alternative<RawDateWriter::Shifted>(result)) << name << ": " << errorText(result).toStdString();
        EXPECT_FALSE(std::get<RawDateWriter::Shifted>(result).embeddedDatesNotUpdated) << name;
        // The read-only reader names the field the shift reports, before and after.
        const QByteArray reported = std::get<RawDateWriter::Shifted>(result).text.toLatin1();
        // shiftedValue wants the closing NUL, so it is added here and cut off again. A value that
        // cannot move turns into an empty array and fails the comparison.
        EXPECT_EQ(RawDateWriter::shiftedValue(*storedBefore + '\0', 3600).value_or(QByteArray()).left(19), reported) << name;
        EXPECT_EQ(RawDateWriter::storedDateText(path), reported) << name;

        const QByteArray after = readFile(path);
        EXPECT_EQ(after.size(), before.size()) << name;
        const QList<qint64> changed = differences(before, after);
        // Without this, a shift that wrote nothing would pass the loop below.
        EXPECT_FALSE(changed.isEmpty()) << name;
        for (qint64 p : changed)
            EXPECT_TRUE(insideAny(p, allowed)) << name << ": byte " << p << " changed outside a date value";

        const ExifDates now = exiftoolDates(path);
        QStringList expected;
        for (const QString& entry : old.exif)
            expected << entry.section('=', 0, 0) + "=" + plusHour(entry.section('=', 1));
        EXPECT_EQ(now.exif.join(", ").toStdString(), expected.join(", ").toStdString()) << name;
        EXPECT_EQ(now.xmpOriginal, plusHour(old.xmpOriginal)) << name;
        // The date given back is the file's new capture date as the reader reads it.
        EXPECT_EQ(std::get<RawDateWriter::Shifted>(result).date, ExifReader::readExifSync(path).captureDate) << name;
    }
}

// The original date of the Exif IFD comes first, then IFD0's, then the digitized date. The first
// row lists the digitized entry ahead of the original, so entry order cannot decide. Zeros are
// passed over as if the field were absent.
TEST(RawDateWriter, StoredDateTextPrefersTheFieldTheShiftReports)
{
    QTemporaryDir dir;
    struct Case {
        const char* name;
        QList<Entry> ifd0;
        QList<Entry> exif;
        const char* expected; // nullptr: none
    } cases[] = {
        {"Exif original first", {date(DTO, "2001:01:01 01:01:01")}, {date(DTD, "2003:03:03 03:03:03"), date(DTO, "2002:02:02 02:02:02")},
         "2002:02:02 02:02:02"},
        {"IFD0 original next", {date(DTO, "2001:01:01 01:01:01")}, {date(DTD, "2003:03:03 03:03:03")}, "2001:01:01 01:01:01"},
        {"digitized last", {}, {date(DTD, "2003:03:03 03:03:03")}, "2003:03:03 03:03:03"},
        {"a placeholder is no date", {date(DTO, "2001:01:01 01:01:01")}, {date(DTO, "0000:00:00 00:00:00")}, "2001:01:01 01:01:01"},
        {"no date field", {}, {}, nullptr},
    };
    int n = 0;
    for (const Case& c : cases) {
        const QString path = dir.filePath(QStringLiteral("c%1.nef").arg(n++));
        ASSERT_TRUE(writeFile(path, build(false, c.ifd0, c.exif).bytes));
        const auto text = RawDateWriter::storedDateText(path);
        EXPECT_EQ(text, c.expected ? std::optional(QByteArray(c.expected)) : std::nullopt) << c.name;
        // After a real shift the stored text must equal the reported one, so both have to pick the
        // same field.
        if (c.expected) {
            const auto shifted = RawDateWriter::shiftDate(path, 60, reading(c.expected));
            ASSERT_TRUE(std::holds_alternative<RawDateWriter::Shifted>(shifted)) << c.name;
            EXPECT_EQ(RawDateWriter::storedDateText(path), std::get<RawDateWriter::Shifted>(shifted).text.toLatin1()) << c.name;
        }
    }
    EXPECT_FALSE(RawDateWriter::storedDateText(dir.filePath("missing.nef")));
}

// Content decides, not the extension: JPEG data is refused under a RAW name too. No reader is
// injected, so the blank date is met by the default one and gives noOriginalDate.
TEST(RawDateWriter, RealFilesThatCannotBeShiftedStayByteIdentical)
{
    VT_REQUIRE_FIXTURES();
    QTemporaryDir dir;
    using Kind = RawDateWriteError::Kind;
    struct Case {
        const char* fixture;
        std::optional<Kind> kind; // any refusal when absent
    } cases[] = {
        {"raw/Issue_247-1.nef", Kind::structureNotRecognized}, // a JPEG under a RAW name
        {"jpeg/Reagan.jpg", Kind::structureNotRecognized},
        {"raw/fixture.orf", std::nullopt},
        {"raw/colorchart.dng", Kind::noOriginalDate}, // blank date
    };
    for (const Case& c : cases) {
        const QString path = dir.filePath(QFileInfo(c.fixture).fileName());
        ASSERT_TRUE(QFile::copy(vtest::fixture(c.fixture), path));
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
        const QByteArray before = readFile(path);
        const auto result = RawDateWriter::shiftDate(path, 3600);
        const auto* error = std::get_if<RawDateWriteError>(&result);
        ASSERT_TRUE(error) << c.fixture;
        if (c.kind) {
            EXPECT_EQ(error->kind, *c.kind) << c.fixture;
        }
        EXPECT_TRUE(readFile(path) == before) << c.fixture;
    }
}

// Forces one order on two threads: this one takes the write lock, the shift starts and reads its
// date, the mark is written, and only then may the shift write. Both changes must be in the file
// at the end, the tag and rating as well as the moved dates.
TEST(RawDateWriter, APacketDatePatchWaitsForAMarkWriteIntoTheSamePacket)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("marks.dng");
    // The mark write takes xmp:Rating out of the description, so every date after it moves.
    const QByteArray packet = "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
                              "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
                              " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
                              "  <rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\"\n"
                              "    xmlns:exif=\"http://ns.adobe.com/exif/1.0/\"\n"
                              "   xmp:Rating=\"1\"\n"
                              "   exif:DateTimeOriginal=\"2020-06-01T10:00:00\"\n"
                              "   xmp:CreateDate=\"2020-06-01T10:00:00+02:00\"/>\n"
                              " </rdf:RDF>\n"
                              "</x:xmpmeta>\n"
                              + QByteArray(600, ' ') + "\n<?xpacket end=\"w\"?>";
    // Tag 0x02bc holds the XMP packet in IFD0. The 600 spaces of padding give the mark write room
    // to change the content while the file keeps its size.
    const QByteArray before = build(false, {{0x02bc, 7, quint32(packet.size()), packet}}, {date(DTO, "2020:06:01 10:00:00")}).bytes;
    ASSERT_TRUE(writeFile(path, before));

    // The writer reads the date, then (were it not for the lock) the packet, and writes only
    // once the mark is in: a patch computed from the packet before the mark would land astray.
    QSemaphore dateRead, markWritten;
    auto options = reading("2020:06:01 10:00:00");
    // Copied before the hook is replaced; calling options.readDate from the new lambda would
    // recurse without end.
    const auto readDate = options.readDate;
    options.readDate = [&](const QString& p) {
        dateRead.release();
        return readDate(p);
    };
    options.writeAt = [&](int fd, const char* data, qint64 n, qint64 offset) -> qint64 {
        // Acquiring and giving back at once makes the semaphore a gate: writes wait until the mark
        // is in, then each one passes, although the test releases it only once.
        markWritten.acquire();
        markWritten.release();
        return ::pwrite(fd, data, size_t(n), off_t(offset));
    };
    std::optional<RawDateWriter::Result> result;
    {
        QMutexLocker held(&XMPManager::writeLock());
        QFuture<void> shift = QtConcurrent::run([&] { result = RawDateWriter::shiftDate(path, 3600, options); });
        // Makes sure the shift is under way before the mark is written; otherwise the two might
        // not overlap.
        dateRead.acquire();
        const bool marked = bool(XMPManager::writeEmbedded(true, false, std::nullopt, 4, std::nullopt, path));
        markWritten.release();
        held.unlock();
        ASSERT_TRUE(marked);
        // The other thread fills in result, so it must be done before result is read below.
        shift.waitForFinished();
    }
    ASSERT_TRUE(result && std::holds_alternative<RawDateWriter::Shifted>(*result)) << (result ? errorText(*result).toStdString() : "");
    const QByteArray after = readFile(path);
    ASSERT_EQ(after.size(), before.size());
    const QByteArray text = after.mid(after.indexOf("<?xpacket begin"));
    const XMPManager::SidecarState marks = XMPManager::parse(text);
    EXPECT_TRUE(marks.isTagged);
    EXPECT_EQ(marks.rating, 4);
    EXPECT_TRUE(text.contains("exif:DateTimeOriginal=\"2020-06-01T11:00:00\"")) << text.constData();
    EXPECT_TRUE(text.contains("xmp:CreateDate=\"2020-06-01T11:00:00+02:00\"")) << text.constData();
}

// A shift cut off between its writes is completed from the values planned before it: only the
// values still old move, none twice; one changed otherwise refuses the file untouched.
TEST(RawDateWriter, CompletingAShiftMovesOnlyTheValuesStillOld)
{
    QTemporaryDir dir;
    const QByteArray oldDate("2020:06:01 10:00:00\0", 20);
    const QByteArray newDate("2020:06:01 11:00:00\0", 20);
    const Built tiff = build(true, {date(DTO, "2020:06:01 10:00:00")},
                             {date(DTO, "2020:06:01 10:00:00"), date(DTD, "2020:06:01 10:00:00")});
    // completeShift compares each position with the plan: new bytes are skipped, old ones are
    // written and counted, and others refuse the file. The second row holds 11:00, 10:00 and
    // 10:00, so it takes 2 writes.
    struct Case {
        const char* name;
        QList<QByteArray> now;       // the three values before completing
        int written;                 // values completing writes; -1: refused
    } cases[] = {
        {"none moved", {oldDate, oldDate, oldDate}, 3},
        {"the first moved", {newDate, oldDate, oldDate}, 2},
        {"the last left", {newDate, newDate, oldDate}, 1},
        {"all moved", {newDate, newDate, newDate}, 0},
        {"one changed by something else", {newDate, QByteArray("2021:01:01 00:00:00\0", 20), oldDate}, -1},
    };
    const QString path = dir.filePath("f.nef");
    ASSERT_TRUE(writeFile(path, tiff.bytes));
    // Made once while the file holds its old values, then reused for each row. An entry holds a
    // position, the bytes expected there and their replacement.
    const auto plan = RawDateWriter::plannedChanges(path, 3600);
    ASSERT_TRUE(plan);
    ASSERT_EQ(plan->size(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ((*plan)[i], (RawDateWriter::FieldChange { tiff.valuePositions[i], oldDate, newDate }));
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray bytes = tiff.bytes;
        for (int i = 0; i < 3; ++i)
            bytes.replace(tiff.valuePositions[i], 20, c.now[i]);
        ASSERT_TRUE(writeFile(path, bytes));
        const auto result = RawDateWriter::completeShift(path, *plan);
        // The third value is still old and could move, but the foreign one before it must keep the
        // whole file unchanged.
        if (c.written < 0) {
            // If the result is no error, openFailed stands in, so the check fails instead of
            // std::get throwing.
            EXPECT_EQ(std::get_if<RawDateWriteError>(&result) ? std::get<RawDateWriteError>(result).kind
                                                              : RawDateWriteError::Kind::openFailed,
                      RawDateWriteError::Kind::writeFailed);
            EXPECT_EQ(readFile(path), bytes);
            continue;
        }
        ASSERT_TRUE(std::holds_alternative<RawDateWriter::Shifted>(result)) << errorText(result).toStdString();
        EXPECT_EQ(std::get<RawDateWriter::Shifted>(result).valuesWritten, c.written);
        // The new date is reported even if nothing was left to write.
        EXPECT_EQ(std::get<RawDateWriter::Shifted>(result).text, "2020:06:01 11:00:00");
        QByteArray expected = tiff.bytes;
        for (int i = 0; i < 3; ++i)
            expected.replace(tiff.valuePositions[i], 20, newDate);
        EXPECT_EQ(readFile(path), expected);
    }
}
