/*
 * Moves the EXIF dates inside a RAW file by whole seconds, overwriting the values in place so that
 * the file keeps its length. A growing header read feeds a small TIFF walk, whose positions become
 * byte patches carrying new and old bytes; for some extensions the patches of an embedded XMP
 * packet join them. Everything is checked and sorted before the first write, and after a failure
 * the old bytes are written back. shiftDate does this in one go, while plannedChanges answers the
 * patches without writing and completeShift applies such a list, even one partly written.
 */
#include "files/RawDateWriter.h"

#include "files/ExifReader.h"
#include "files/RawCameraGate.h"
#include "files/XMPManager.h"
#include "platform/FileTree.h"

#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <sys/stat.h>
#include <unistd.h>

namespace RawDateWriter {

namespace {

constexpr quint16 tagExifIFD = 0x8769;
constexpr quint16 tagDateTimeOriginal = 0x9003;
constexpr quint16 tagDateTimeDigitized = 0x9004;
constexpr quint16 typeASCII = 2;
constexpr int valueLength = 20;
constexpr qint64 firstStep = 64 * 1024;

// The TIFF structure of a header buffer, in the byte order of its mark.
class TiffView {
public:
    // Keeps a reference to the buffer, so the buffer must outlive the view and must not change
    // meanwhile.
    TiffView(const QByteArray& bytes, bool bigEndian) : m_bytes(bytes), m_bigEndian(bigEndian) {}

    // Set when a read would pass the end of the buffer, and not cleared again. scanHeader takes it
    // as a sign that a longer header may give more; a walk that fails for another reason leaves it
    // false.
    bool reachedEnd = false;

    // Both number readers answer nullopt outside the buffer. The bytes 87 69 give 0x8769 in
    // big-endian order and 0x6987 in little-endian order.
    std::optional<quint16> u16(qint64 p)
    {
        if (!has(p, 2))
            return std::nullopt;
        const auto* b = byteAt(p);
        return m_bigEndian ? quint16(b[0] << 8 | b[1]) : quint16(b[1] << 8 | b[0]);
    }

    std::optional<quint32> u32(qint64 p)
    {
        if (!has(p, 4))
            return std::nullopt;
        const auto* b = byteAt(p);
        return m_bigEndian ? quint32(b[0]) << 24 | quint32(b[1]) << 16 | quint32(b[2]) << 8 | quint32(b[3])
                           : quint32(b[3]) << 24 | quint32(b[2]) << 16 | quint32(b[1]) << 8 | quint32(b[0]);
    }

    // An IFD is a 2-byte count followed by 12-byte entries: tag, type, count and a 4-byte value
    // field. With p = 8, entry 2 starts at 8 + 2 + 24 = 34 and its field at 42. One entry past the
    // buffer gives nullopt, so a cut-off directory is not taken for a short one.
    std::optional<QList<IFDEntry>> walkIFD(qint64 p)
    {
        const auto n = u16(p);
        if (!n)
            return std::nullopt;
        QList<IFDEntry> entries;
        entries.reserve(*n);
        for (qint64 i = 0; i < *n; ++i) {
            const qint64 e = p + 2 + 12 * i;
            if (!has(e, 8))
                return std::nullopt;
            entries.append({*u16(e), *u16(e + 2), *u32(e + 4), e + 8});
        }
        return entries;
    }

    // Twenty ASCII bytes do not fit in the 4-byte field, so it holds an offset from the TIFF base.
    // Adding base gives a position in the file, since the header buffer begins at file offset 0.
    // An entry whose field lies past the buffer is left out, with reachedEnd set.
    QList<DateField> dateOffsets(const QList<IFDEntry>& entries, qint64 base, bool inExifIFD)
    {
        QList<DateField> out;
        for (const IFDEntry& e : entries) {
            if ((e.tag != tagDateTimeOriginal && e.tag != tagDateTimeDigitized) || e.type != typeASCII
                || e.count != valueLength)
                continue;
            if (const auto offset = u32(e.field))
                out.append({base + qint64(*offset), e.tag, inExifIFD});
        }
        return out;
    }

private:
    bool has(qint64 p, qint64 n)
    {
        if (p < 0)
            return false;
        if (p + n > m_bytes.size()) {
            reachedEnd = true;
            return false;
        }
        return true;
    }
    const unsigned char* byteAt(qint64 p) const { return reinterpret_cast<const unsigned char*>(m_bytes.constData()) + p; }

    const QByteArray& m_bytes;
    const bool m_bigEndian;
};

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// "dddd:dd:dd dd:dd:dd" and a NUL.
bool looksLikeExifDate(const QByteArray& v)
{
    static const char shape[] = "dddd:dd:dd dd:dd:dd";
    if (v.size() != valueLength || v[19] != '\0')
        return false;
    // Only the shape counts: "9999:99:99 99:99:99" passes here and is refused by shiftedValue's
    // calendar check.
    for (int i = 0; i < 19; ++i)
        if (shape[i] == 'd' ? !isDigit(v[i]) : v[i] != shape[i])
            return false;
    return true;
}

// Builds the 20-byte stored form, NUL included. Years outside 1 to 9999 are refused, since the new
// value must fill exactly the bytes of the old one.
std::optional<QByteArray> formatValue(const QDateTime& naive)
{
    const QDate d = naive.date();
    const QTime t = naive.time();
    if (!naive.isValid() || d.year() < 1 || d.year() > 9999)
        return std::nullopt;
    QByteArray out = QString::asprintf("%04d:%02d:%02d %02d:%02d:%02d", d.year(), d.month(), d.day(), t.hour(),
                                       t.minute(), t.second())
                         .toLatin1();
    out.append('\0');
    return out;
}

qint64 writeWithPwrite(int fd, const char* data, qint64 n, qint64 offset)
{
    qint64 done = 0;
    while (done < n) {
        const ssize_t w = ::pwrite(fd, data + done, size_t(n - done), off_t(offset + done));
        if (w < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        // A write of 0 bytes sets no errno of its own, and looping on it might not end; EIO gives
        // applyPatches something to describe.
        if (w == 0) {
            errno = EIO;
            return -1;
        }
        done += w;
    }
    return done;
}

// Bytes read at an offset; shorter at the end of the file, nullopt on a read error.
std::optional<QByteArray> readAt(int fd, qint64 offset, qint64 n)
{
    QByteArray out(n, Qt::Uninitialized);
    qint64 done = 0;
    while (done < n) {
        const ssize_t r = ::pread(fd, out.data() + done, size_t(n - done), off_t(offset + done));
        if (r < 0) {
            if (errno == EINTR)
                continue;
            return std::nullopt;
        }
        if (r == 0)
            break;
        done += r;
    }
    out.truncate(done);
    return out;
}

// Owns the descriptor and closes it on every way out of a function. Copying is barred because a
// second close could hit a descriptor number reused since.
class FileCloser {
public:
    explicit FileCloser(int fd) : m_fd(fd) {}
    ~FileCloser() { ::close(m_fd); }
    FileCloser(const FileCloser&) = delete;
    FileCloser& operator=(const FileCloser&) = delete;

private:
    int m_fd;
};

// The default DateReader. It takes the gate's non-recursive lock, so work already running under
// that lock must not reach it.
std::optional<QDateTime> readCaptureDate(const QString& path)
{
    return RawCameraGate::runSync([&] { return ExifReader::readExifSync(path).captureDate; });
}

// Writes every patch in order, then flushes to disk. On a failure the patches already (or
// partly) written get their old bytes back and the system's description is answered.
std::optional<QString> applyPatches(int fd, const std::vector<XMPManager::BytePatch>& patches, const WriteAt& writeAt)
{
    auto restore = [&](size_t upTo) {
        for (size_t i = 0; i < upTo; ++i)
            writeAt(fd, patches[i].original.constData(), patches[i].original.size(), patches[i].offset);
        ::fsync(fd);
    };
    for (size_t i = 0; i < patches.size(); ++i) {
        const auto& p = patches[i];
        if (writeAt(fd, p.bytes.constData(), p.bytes.size(), p.offset) != p.bytes.size()) {
            // Taken before restore, whose own system calls can overwrite errno.
            const QString why = qt_error_string(errno);
            // i + 1 takes in the failing patch, which may be partly written: if patch 2 fails,
            // patches 0, 1 and 2 are restored.
            restore(i + 1);
            return why;
        }
    }
    if (::fsync(fd) != 0) {
        const QString why = qt_error_string(errno);
        restore(patches.size());
        return why;
    }
    return std::nullopt;
}

} // namespace

// Relabels the local clock reading as UTC without converting it: 14:30 local becomes 14:30 UTC.
// Adding seconds then moves the reading alone, with no daylight-saving jump in between.
QDateTime wallClockReading(const QDateTime& date)
{
    const QDateTime local = date.toLocalTime();
    return QDateTime(local.date(), local.time(), Qt::UTC);
}

// Answers where the TIFF structure starts in the file. For the two marker formats it is the byte
// after the marker's first occurrence: CMT2 found at 1000 gives 1004. Nullopt means the marker is
// not in the bytes read so far; a longer header may still hold it.
std::optional<qint64> locateTIFFBase(const QByteArray& header, const QString& lowerExtension)
{
    auto after = [&](const QByteArray& marker) -> std::optional<qint64> {
        const qsizetype at = header.indexOf(marker);
        if (at < 0)
            return std::nullopt;
        return qint64(at + marker.size());
    };
    if (lowerExtension == QLatin1String("cr3"))
        return after(QByteArrayLiteral("CMT2"));
    // The length is given because the marker contains NUL bytes, at which the plain constructor
    // would stop.
    if (lowerExtension == QLatin1String("raf"))
        return after(QByteArray("Exif\0\0", 6));
    return 0;
}

// Leaves fields null when the structure is not TIFF or IFD0 cannot be read, and empty when IFD0 is
// readable but no date was found. If the Exif IFD lies past the buffer, the dates of IFD0 are
// answered with reachedEnd set, so that scanHeader can try again.
DateFieldScan scanDateFields(const QByteArray& header, qint64 base)
{
    DateFieldScan scan;
    if (base < 0)
        return scan;
    // The byte-order mark, a 2-byte number and the offset of the first IFD make 8 bytes. The
    // number is not tested.
    if (header.size() < base + 8) {
        scan.reachedEnd = true;
        return scan;
    }
    const char a = header[base], b = header[base + 1];
    bool bigEndian;
    if (a == 'M' && b == 'M')
        bigEndian = true;
    else if (a == 'I' && b == 'I')
        bigEndian = false;
    else
        return scan;
    TiffView tiff(header, bigEndian);
    auto done = [&](std::optional<QList<DateField>> fields) {
        scan.fields = std::move(fields);
        scan.reachedEnd = tiff.reachedEnd;
        return scan;
    };
    const auto ifd0Offset = tiff.u32(base + 4);
    if (!ifd0Offset)
        return done(std::nullopt);
    const auto ifd0 = tiff.walkIFD(base + qint64(*ifd0Offset));
    if (!ifd0)
        return done(std::nullopt);
    QList<DateField> fields = tiff.dateOffsets(*ifd0, base, false);
    const auto pointer = std::find_if(ifd0->begin(), ifd0->end(), [](const IFDEntry& e) { return e.tag == tagExifIFD; });
    if (pointer == ifd0->end())
        return done(fields);
    const auto exifOffset = tiff.u32(pointer->field);
    if (!exifOffset)
        return done(fields);
    const auto exif = tiff.walkIFD(base + qint64(*exifOffset));
    if (!exif)
        return done(fields);
    fields += tiff.dateOffsets(*exif, base, true);
    return done(fields);
}

std::optional<QList<qint64>> locateDateFieldOffsets(const QByteArray& header, qint64 tiffBase)
{
    const auto fields = scanDateFields(header, tiffBase).fields;
    if (!fields)
        return std::nullopt;
    QList<qint64> out;
    for (const DateField& f : *fields)
        out.append(f.position);
    return out;
}

// Parses, moves and formats one value: "2023:12:31 23:59:30" with 45 seconds becomes "2024:01:01
// 00:00:15". Nullopt for a wrong shape, an impossible date or time, or a result outside the years
// 1 to 9999. With 0 seconds it serves storedDateText as a plain validity test.
std::optional<QByteArray> shiftedValue(const QByteArray& value, qint64 seconds)
{
    if (!looksLikeExifDate(value))
        return std::nullopt;
    const auto number = [&](int from, int length) { return value.mid(from, length).toInt(); };
    const QDate date(number(0, 4), number(5, 2), number(8, 2));
    const QTime time(number(11, 2), number(14, 2), number(17, 2));
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    return formatValue(QDateTime(date, time, Qt::UTC).addSecs(seconds));
}

namespace {

// The header starts at file offset 0, so a position from the scan counts the same in the buffer
// and in the file.
struct HeaderScan {
    QByteArray header;
    std::optional<qint64> base; // the TIFF structure's start, when found
    DateFieldScan scan;
};

// The header, read in growing steps up to the window while the walk needs more bytes, and its
// date fields; nullopt when the file cannot be read.
std::optional<HeaderScan> scanHeader(int fd, const QString& extension)
{
    HeaderScan out;
    qint64 want = std::min(firstStep, headerWindow);
    for (;;) {
        const auto more = readAt(fd, out.header.size(), want - out.header.size());
        if (!more)
            return std::nullopt;
        out.header += *more;
        const bool complete = out.header.size() < want || want >= headerWindow;
        // Base and fields are worked out anew in each round, since the marker or an IFD may first
        // come into reach now.
        out.base = locateTIFFBase(out.header, extension);
        if (out.base)
            out.scan = scanDateFields(out.header, *out.base);
        // Reading stops early only when the base is known and the walk missed nothing. A missing
        // marker therefore costs the full window, or the whole file if that is shorter.
        if (complete || (out.base && !out.scan.reachedEnd))
            return out;
        want = std::min(want * 4, headerWindow);
    }
}

// The field the capture date is read back from: DateTimeOriginal of the Exif IFD, then of
// IFD0, then DateTimeDigitized (lower is preferred).
int captureRank(const DateField& field)
{
    return field.tag == tagDateTimeOriginal ? (field.inExifIFD ? 0 : 1) : 2;
}

} // namespace

// Answers the stored text, without its NUL, of the value that captureRank prefers. Unreadable,
// misshapen or impossible values are passed over, so a placeholder in the Exif IFD lets a good
// date in IFD0 win; nullopt when none is left.
std::optional<QByteArray> storedDateText(const QString& path)
{
    const int fd = FileTree::openRegularFile(path);
    if (fd < 0)
        return std::nullopt;
    FileCloser closer(fd);
    const auto read = scanHeader(fd, QFileInfo(path).suffix().toLower());
    if (!read || !read->base || !read->scan.fields)
        return std::nullopt;
    const QByteArray& header = read->header;
    std::optional<QByteArray> best;
    int bestRank = 3;
    for (const DateField& field : *read->scan.fields) {
        QByteArray current;
        if (field.position >= 0 && field.position + valueLength <= header.size()) {
            current = header.mid(field.position, valueLength);
        } else if (field.position >= 0) {
            const auto value = readAt(fd, field.position, valueLength);
            if (!value || value->size() != valueLength)
                continue;
            current = *value;
        }
        if (!looksLikeExifDate(current) || !shiftedValue(current, 0))
            continue;
        if (captureRank(field) < bestRank) {
            bestRank = captureRank(field);
            best = current.left(19);
        }
    }
    return best;
}

namespace {

// The EXIF values of a shift and the capture date they give; patches unsorted.
struct Plan {
    std::vector<XMPManager::BytePatch> patches;
    Shifted shifted;
};

// Reads the header of an open file and plans the move of every qualifying EXIF date value;
// every position and value is checked, nothing is written.
std::variant<Plan, RawDateWriteError> planExifPatches(int fd, const QString& extension, qint64 seconds, qint64 fileSize)
{
    const auto scanned = scanHeader(fd, extension);
    if (!scanned || scanned->header.isEmpty())
        return RawDateWriteError::openFailed(QStringLiteral("could not read file header"));
    if (!scanned->base)
        return RawDateWriteError::structureNotRecognized();
    const QByteArray& header = scanned->header;
    const DateFieldScan& scan = scanned->scan;
    if (!scan.fields || scan.fields->isEmpty())
        return RawDateWriteError::structureNotRecognized();

    // Every value checked before the first write: inside the file, and an EXIF date now.
    Plan plan;
    std::optional<QByteArray> resultValue;
    int resultRank = 3;
    for (const DateField& field : *scan.fields) {
        // A position outside the file makes the whole plan fail, while a value that is merely not
        // a date is left alone below.
        if (field.position < 0 || field.position + valueLength > fileSize)
            return RawDateWriteError::structureNotRecognized();
        QByteArray current;
        if (field.position + valueLength <= header.size()) {
            current = header.mid(field.position, valueLength);
        } else {
            const auto read = readAt(fd, field.position, valueLength);
            if (!read)
                return RawDateWriteError::openFailed(QStringLiteral("could not read file header"));
            current = *read;
        }
        if (!looksLikeExifDate(current))
            continue;
        const auto moved = shiftedValue(current, seconds);
        if (!moved) {
            // A real date that cannot be moved (the result would leave the years 1 to 9999).
            if (QDate(current.left(4).toInt(), current.mid(5, 2).toInt(), current.mid(8, 2).toInt()).isValid())
                return RawDateWriteError::structureNotRecognized();
            continue; // a placeholder such as "0000:00:00 00:00:00"
        }
        // A second patch at this offset would fail the overlap check in orderPatches.
        if (std::any_of(plan.patches.begin(), plan.patches.end(), [&](const auto& p) { return p.offset == field.position; }))
            continue; // two entries pointing at one value
        plan.patches.push_back({field.position, *moved, current});
        // The capture date read back.
        if (captureRank(field) < resultRank) {
            resultRank = captureRank(field);
            resultValue = *moved;
        }
    }
    // Past this check resultValue is set: the first patch has a rank of 0 to 2, below the initial
    // 3.
    if (plan.patches.empty())
        return RawDateWriteError::structureNotRecognized();
    plan.shifted.text = QString::fromLatin1(resultValue->left(19));
    plan.shifted.date = ExifReader::parseExifDate(plan.shifted.text).value_or(QDateTime());
    return plan;
}

// Sorts the patches into file order; false when two overlap or one reaches past the end.
bool orderPatches(std::vector<XMPManager::BytePatch>& patches, qint64 fileSize)
{
    // After sorting, comparing neighbours is enough, and the last patch reaches furthest. A
    // 20-byte patch at 100 allows the next one at 120 but not at 119.
    std::sort(patches.begin(), patches.end(), [](const auto& a, const auto& b) { return a.offset < b.offset; });
    for (size_t i = 1; i < patches.size(); ++i)
        if (patches[i - 1].offset + patches[i - 1].bytes.size() > patches[i].offset)
            return false;
    return patches.empty() || patches.back().offset + patches.back().bytes.size() <= fileSize;
}

} // namespace

// Nothing is written until the capture date, the shift, the file and all positions have passed
// their checks. The packet is the exception: if its dates cannot be planned, the EXIF values are
// still moved and embeddedDatesNotUpdated reports it.
Result shiftDate(const QString& path, double delta, const Options& options)
{
    const DateReader& readDate = options.readDate ? options.readDate : DateReader(readCaptureDate);
    const WriteAt& writeAt = options.writeAt ? options.writeAt : WriteAt(writeWithPwrite);

    const auto captureDate = readDate(path);
    if (!captureDate)
        return RawDateWriteError::noOriginalDate();
    // Whole seconds: the value format has no fractions, and "floor" keeps the dropped part of
    // date + delta as the formatter would drop it.
    if (!std::isfinite(delta) || std::fabs(delta) > 1e12)
        return RawDateWriteError::structureNotRecognized();
    // -0.5 becomes -1 and 90.7 becomes 90. The limit above keeps the conversion within qint64; for
    // a NaN or a huge double it would be undefined.
    const qint64 seconds = qint64(std::floor(delta));
    // Tries the shift on the capture date first, so an impossible one is refused before the file
    // is opened for writing.
    if (!formatValue(wallClockReading(*captureDate).addSecs(seconds)))
        return RawDateWriteError::structureNotRecognized();

    const int fd = FileTree::openRegularFileForUpdate(path);
    if (fd < 0)
        return RawDateWriteError::openFailed(QStringLiteral("could not open file for writing"));
    FileCloser closer(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return RawDateWriteError::openFailed(QStringLiteral("could not read file header"));
    const qint64 fileSize = qint64(st.st_size);

    const QString extension = QFileInfo(path).suffix().toLower();
    auto planned = planExifPatches(fd, extension, seconds, fileSize);
    if (const auto* error = std::get_if<RawDateWriteError>(&planned))
        return *error;
    std::vector<XMPManager::BytePatch>& patches = std::get<Plan>(planned).patches;
    Shifted shifted = std::get<Plan>(planned).shifted;

    // A DNG's own packet is edited under the sidecar lock, from its read to the last write.
    std::optional<QMutexLocker<QMutex>> packetLock;
    if (XMPManager::embeddedXMPExtensions().contains(extension)) {
        packetLock.emplace(&XMPManager::writeLock());
        const auto xmp = XMPManager::embeddedDateShift(path, seconds);
        if (xmp)
            patches.insert(patches.end(), xmp->begin(), xmp->end());
        else
            shifted.embeddedDatesNotUpdated = true;
    }
    if (!orderPatches(patches, fileSize))
        return RawDateWriteError::structureNotRecognized();

    if (const auto failure = applyPatches(fd, patches, writeAt))
        return RawDateWriteError::writeFailed(*failure);
    shifted.valuesWritten = int(patches.size());
    return shifted;
}

// The dry run of shiftDate, except that a packet that cannot be planned is passed over without a
// sign. The packet lock is released before the list is answered, so the values may change later;
// completeShift compares them again.
std::optional<QList<FieldChange>> plannedChanges(const QString& path, qint64 seconds)
{
    const int fd = FileTree::openRegularFile(path);
    if (fd < 0)
        return std::nullopt;
    FileCloser closer(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return std::nullopt;
    const qint64 fileSize = qint64(st.st_size);
    const QString extension = QFileInfo(path).suffix().toLower();
    auto planned = planExifPatches(fd, extension, seconds, fileSize);
    if (!std::holds_alternative<Plan>(planned))
        return std::nullopt;
    std::vector<XMPManager::BytePatch>& patches = std::get<Plan>(planned).patches;
    if (XMPManager::embeddedXMPExtensions().contains(extension)) {
        QMutexLocker lock(&XMPManager::writeLock());
        if (const auto xmp = XMPManager::embeddedDateShift(path, seconds))
            patches.insert(patches.end(), xmp->begin(), xmp->end());
    }
    if (!orderPatches(patches, fileSize))
        return std::nullopt;
    QList<FieldChange> out;
    // BytePatch lists new bytes before old ones, FieldChange old before new; completeShift swaps
    // them back.
    for (const auto& p : patches)
        out.append({p.offset, p.original, p.bytes});
    return out;
}

// Finishes a shift from a planned list, and can be repeated. If the first of three values was
// already moved, it equals after and is skipped, the other two equal before and are patched, and
// valuesWritten is 2. All values are compared before the first write, so an unexpected one stops
// the call with nothing changed.
Result completeShift(const QString& path, const QList<FieldChange>& changes, const Options& options)
{
    const WriteAt& writeAt = options.writeAt ? options.writeAt : WriteAt(writeWithPwrite);
    if (changes.isEmpty())
        return RawDateWriteError::structureNotRecognized();
    const int fd = FileTree::openRegularFileForUpdate(path);
    if (fd < 0)
        return RawDateWriteError::openFailed(QStringLiteral("could not open file for writing"));
    FileCloser closer(fd);
    // A DNG's packet may be rewritten by a mark meanwhile: its values are read and written under
    // the sidecar lock.
    std::optional<QMutexLocker<QMutex>> packetLock;
    if (XMPManager::embeddedXMPExtensions().contains(QFileInfo(path).suffix().toLower()))
        packetLock.emplace(&XMPManager::writeLock());
    std::vector<XMPManager::BytePatch> patches;
    for (const FieldChange& change : changes) {
        if (change.before.size() != change.after.size() || change.before.isEmpty() || change.offset < 0)
            return RawDateWriteError::structureNotRecognized();
        const auto current = readAt(fd, change.offset, change.before.size());
        if (!current)
            return RawDateWriteError::openFailed(QStringLiteral("could not read file header"));
        if (*current == change.after)
            continue;
        // A read cut short by the end of the file also lands here, because its length differs from
        // before.
        if (*current != change.before)
            return RawDateWriteError::writeFailed(QStringLiteral("its dates were changed by something else since"));
        patches.push_back({change.offset, change.after, change.before});
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !orderPatches(patches, qint64(st.st_size)))
        return RawDateWriteError::structureNotRecognized();
    // An empty list is a success: every value already had its new bytes.
    if (!patches.empty()) {
        if (const auto failure = applyPatches(fd, patches, writeAt))
            return RawDateWriteError::writeFailed(*failure);
    }
    Shifted shifted;
    shifted.valuesWritten = int(patches.size());
    packetLock.reset();
    // The values are written: the date reported is read back, or else taken from the first EXIF value.
    std::optional<QByteArray> text = storedDateText(path);
    // Skipped when the read-back succeeded; a change of another shape, as XMP dates have, is
    // passed over.
    for (qsizetype i = 0; !text && i < changes.size(); ++i)
        if (looksLikeExifDate(changes[i].after))
            text = changes[i].after.left(19);
    shifted.text = QString::fromLatin1(text.value_or(QByteArray()));
    shifted.date = ExifReader::parseExifDate(shifted.text).value_or(QDateTime());
    return shifted;
}

} // namespace RawDateWriter
