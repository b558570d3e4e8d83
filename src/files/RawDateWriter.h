#pragma once
// Moves the capture date stored inside one image file by a number of seconds, in place: the
// 20-byte EXIF DateTimeOriginal (0x9003) and DateTimeDigitized (0x9004) values of the file's
// TIFF structure are overwritten where they lie, and in a DNG so are the dates of its own XMP
// packet. No other byte changes, the length stays, nothing is copied.
//
// The TIFF structure starts at byte 0 (TIFF-based RAW formats, TIFF), after the first "CMT2"
// of a CR3, or after the first "Exif\0\0" of a RAF. Only IFD0 and the Exif IFD are searched,
// within the first 8 MiB of the file (read in growing steps, so a small header costs little).
//
// Dates are wall-clock readings: each field's own text is parsed, moved and formatted as a
// naive time, so every file moves by the same wall-clock amount across a daylight-saving
// change. Every position and value is checked before the first write; a failed write puts the
// bytes already written back, so a failed file is unchanged and a retry never shifts twice.
//
// Stateless: calls on different files may run at once on any threads.
#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <functional>
#include <optional>
#include <variant>

struct RawDateWriteError {
    enum class Kind {
        openFailed,             // cannot be opened for update, or the header cannot be read
        writeFailed,            // a write (or the flush to disk) failed; the file was restored
        noOriginalDate,         // the EXIF reader found no capture date
        structureNotRecognized, // no TIFF structure, no date field that qualifies, or no 20-byte date
    };
    Kind kind = Kind::structureNotRecognized;
    QString detail; // openFailed: a short reason; writeFailed: the system's description

    static RawDateWriteError openFailed(QString why) { return {Kind::openFailed, std::move(why)}; }
    static RawDateWriteError writeFailed(QString why) { return {Kind::writeFailed, std::move(why)}; }
    static RawDateWriteError noOriginalDate() { return {Kind::noOriginalDate, {}}; }
    static RawDateWriteError structureNotRecognized() { return {Kind::structureNotRecognized, {}}; }
    bool operator==(const RawDateWriteError&) const = default;
};

namespace RawDateWriter {

// A successful shift.
struct Shifted {
    QString text;   // the new capture-date text ("yyyy:MM:dd HH:mm:ss") as written to the file
    QDateTime date; // that text read back as the EXIF reader reads it
    // A DNG whose own XMP packet holds capture dates that could not be moved in place (the
    // EXIF dates were written all the same).
    bool embeddedDatesNotUpdated = false;
    int valuesWritten = 0; // completeShift: the values it wrote (0 when all had moved already)
};
using Result = std::variant<Shifted, RawDateWriteError>;

// The file's capture date as the EXIF reader gives it; nullopt when it has none.
using DateReader = std::function<std::optional<QDateTime>(const QString& path)>;
// Writes n bytes at an offset of an open descriptor; answers the bytes written or -1 with errno.
using WriteAt = std::function<qint64(int fd, const char* data, qint64 n, qint64 offset)>;

struct Options {
    DateReader readDate;  // default: ExifReader::readExifSync under RawCameraGate::runSync
    WriteAt writeAt;      // default: pwrite
};

inline constexpr qint64 headerWindow = 8 * 1024 * 1024;

// Reads the file's capture date, then moves every qualifying date field of the file by delta
// seconds (fractions of the result dropped). Never throws.
Result shiftDate(const QString& path, double delta, const Options& options = {});

// One value a shift moves: where it lies in the file and its bytes before and after (an EXIF
// date with its NUL, or a date of a DNG's own XMP packet at its own length).
struct FieldChange {
    qint64 offset = 0;
    QByteArray before;
    QByteArray after;
    bool operator==(const FieldChange&) const = default;
};

// Every value a shiftDate of this file by whole seconds would write, in the order it writes them
// (by offset), computed from the file as it is now without writing; nullopt when shiftDate would
// refuse the file. A DNG whose packet dates cannot be moved answers its EXIF values alone.
std::optional<QList<FieldChange>> plannedChanges(const QString& path, qint64 seconds);

// Completes a shift that was cut off between its writes: every value that still holds its
// `before` bytes gets its `after` bytes, one that holds `after` already is left, so no value
// moves twice. Every value is checked before the first write; one holding neither refuses the
// file untouched (writeFailed). Written values are flushed to disk; a failed write puts the
// bytes back. `text` of the answer is the capture date the file then carries.
Result completeShift(const QString& path, const QList<FieldChange>& changes, const Options& options = {});

// The capture-date text a shift of this file reports ("yyyy:MM:dd HH:mm:ss"), read from the
// same fields in the same order of preference, without writing: DateTimeOriginal of the Exif
// IFD, then of IFD0, then DateTimeDigitized. nullopt when the file or its fields cannot be read.
std::optional<QByteArray> storedDateText(const QString& path);

// The local wall-clock reading of a date, as a naive time (carried in UTC) for arithmetic that
// ignores daylight-saving changes.
QDateTime wallClockReading(const QDateTime& date);

// ---- the TIFF walk, pure functions on the header bytes (byte 0 = the file's first byte) ----

// The TIFF base: after the first "CMT2" for "cr3", after the first "Exif\0\0" for "raf", 0
// for every other extension; nullopt when the marker is not in the bytes.
std::optional<qint64> locateTIFFBase(const QByteArray& header, const QString& lowerExtension);

struct IFDEntry {
    quint16 tag = 0;
    quint16 type = 0;
    quint32 count = 0;
    qint64 field = 0; // position of the entry's value-or-offset field in the header
};

struct DateField {
    qint64 position = 0; // absolute position of the 20-byte value in the file
    quint16 tag = 0;
    bool inExifIFD = false;
};

struct DateFieldScan {
    std::optional<QList<DateField>> fields; // nullopt: the structure cannot be read
    // Some read needed bytes past the end of the header: a longer header may answer otherwise.
    bool reachedEnd = false;
};

// The DateTimeOriginal/DateTimeDigitized entries of type ASCII and count 20 in IFD0 and then
// in the Exif IFD, each in entry order. A truncated Exif IFD leaves IFD0's fields alone.
DateFieldScan scanDateFields(const QByteArray& header, qint64 tiffBase);
// The positions of scanDateFields, or nullopt.
std::optional<QList<qint64>> locateDateFieldOffsets(const QByteArray& header, qint64 tiffBase);

// A 20-byte EXIF date value ("dddd:dd:dd dd:dd:dd" and NUL) moved by whole seconds of wall-clock
// time; nullopt when the bytes are not a valid date or the result leaves the years 1 to 9999.
std::optional<QByteArray> shiftedValue(const QByteArray& value, qint64 seconds);

} // namespace RawDateWriter
