/*
 * Keeps a record of a capture-time shift on disk, so that a run cut off midway can be judged file
 * by file and finished. begin() writes the old and new values as JSON beside a marks file, whose
 * lock shows that the run is alive; markDone() appends an index per finished file, and finish()
 * removes both. After a stop, leftBehind() finds records nobody holds, claim() locks one and
 * resume() carries on under that lock. classify() weighs the values on disk against record and
 * marks, and message() and details() put the result into words.
 */
#include "library/TimeShiftJournal.h"

#include "files/RawDateWriter.h"
#include "files/XMPManager.h"
#include "library/ImageStore.h"
#include "library/Log.h"
#include "platform/AppPaths.h"
#include "platform/AtomicFile.h"
#include "platform/FileOps.h"
#include "platform/FileTree.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QUuid>
#include <cerrno>
#include <cstring>
#include <cmath>
#include <functional>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Both files of a run carry its id as base name, so either name leads to the other.
const QString recordSuffix = QStringLiteral(".json");
const QString marksSuffix = QStringLiteral(".done");
// The names a group of the alert lists before "and n more".
constexpr int listedNames = 20;

// Opens (creating) the marks file and takes its lock without waiting; -1 with errno when either
// fails (EWOULDBLOCK: a running process holds it; EINVAL: no regular file). The open never
// blocks: a FIFO in its place would hold it for ever.
int openLocked(const QString& path, bool create)
{
    // O_APPEND puts new marks after the old ones when a run is resumed. O_EXCL makes creation fail
    // if the name is taken, so a new run cannot adopt existing marks, and O_NOFOLLOW refuses a
    // symbolic link.
    const int flags = O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | (create ? O_CREAT | O_EXCL : 0);
    const int fd = ::open(QFile::encodeName(path).constData(), flags, 0600);
    if (fd < 0)
        return -1;
    // A FIFO that has a reader does open for writing, so the type is checked on the descriptor
    // itself. O_NONBLOCK was needed for the open alone and is cleared again.
    struct stat st {};
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    const int mode = ::fcntl(fd, F_GETFL);
    if (!regular || mode == -1 || ::fcntl(fd, F_SETFL, mode & ~O_NONBLOCK) == -1) {
        ::close(fd);
        // Set after close(), which may overwrite errno.
        errno = EINVAL;
        return -1;
    }
    // The lock belongs to this open of the file: a second open conflicts even within the same
    // process, and the kernel drops the lock when the last descriptor sharing it closes, also when
    // the process dies.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int saved = errno;
        ::close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}

// Whether a name in the folder is something other than a regular file (links not followed).
bool isOtherThanFile(const QString& path)
{
    // A missing name answers false too, since lstat fails.
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && !S_ISREG(st.st_mode);
}

// Latin-1 gives each byte the character of the same code, so readRecord gets the same bytes back
// through toLatin1().
QString encodeValue(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes);
}

// What a RAW's values hold now against the record.
enum class RawValues { allOld, allNew, mixed, other };

// Reads each recorded place in the RAW and compares it with the old and the new value. A value
// that is neither, or a file that cannot be opened or read that far, ends the check with other. An
// empty list would come out as allNew, so the caller has to rule it out first.
RawValues readRawValues(const QString& path, const QList<RawDateWriter::FieldChange>& fields)
{
    const int fd = FileTree::openRegularFile(path);
    if (fd < 0)
        return RawValues::other;
    bool anyOld = false, anyNew = false;
    for (const RawDateWriter::FieldChange& field : fields) {
        QByteArray now(field.before.size(), Qt::Uninitialized);
        qint64 done = 0;
        // pread may deliver less than asked, so the loop goes on until the value is whole. End of
        // file or a real error leaves done short, which the test below catches.
        while (done < now.size()) {
            const ssize_t r = ::pread(fd, now.data() + done, size_t(now.size() - done), off_t(field.offset + done));
            if (r < 0 && errno == EINTR)
                continue;
            if (r <= 0)
                break;
            done += r;
        }
        if (done != now.size()) {
            ::close(fd);
            return RawValues::other;
        }
        // A value the shift leaves as it is counts as moved.
        if (now == field.after)
            anyNew = true;
        else if (now == field.before)
            anyOld = true;
        else {
            ::close(fd);
            return RawValues::other;
        }
    }
    ::close(fd);
    if (anyOld && anyNew)
        return RawValues::mixed;
    return anyOld ? RawValues::allOld : RawValues::allNew;
}

// The id becomes part of a path, so it must parse as a UUID and also be a plain file name.
bool isRecordId(const QString& id)
{
    return !QUuid::fromString(id).isNull() && FileTree::isPlainName(id);
}

QString fileName(const QString& path)
{
    return QFileInfo(path).fileName();
}

// File-name order as the grid sorts: runs of digits by value ("D2" before "D10"), case-insensitive.
bool naturalLess(const QString& a, const QString& b)
{
    return ImageStore::compareFilenames(a, b) < 0;
}

} // namespace

QString TimeShiftJournal::directory()
{
    return AppPaths::applicationSupport() + QStringLiteral("/TimeShiftJournal");
}

QString TimeShiftJournal::recordPath(const QString& id)
{
    return directory() + QLatin1Char('/') + id + recordSuffix;
}

QString TimeShiftJournal::marksPath(const QString& id)
{
    return directory() + QLatin1Char('/') + id + marksSuffix;
}

qint64 TimeShiftJournal::wholeSeconds(double delta)
{
    // As the writer: whole seconds, the fraction dropped toward the past.
    if (!std::isfinite(delta) || std::fabs(delta) > 1e12)
        return 0;
    // Floor, not truncation: 1.5 gives 1 and -1.5 gives -2. The limit above keeps the value well
    // within qint64.
    return qint64(std::floor(delta));
}

// Turns the EXIF form "2024:05:01 10:20:30" into "2024-05-01T10:20:30", the form compared with a
// sidecar's date. A shorter text is returned without these changes.
QByteArray TimeShiftJournal::sidecarValue(const QByteArray& exifText)
{
    QByteArray v = exifText.left(19);
    if (v.size() == 19) {
        v[4] = '-';
        v[7] = '-';
        v[10] = 'T';
    }
    return v;
}

// Dates and fields stay empty when the RAW gives no stored date or that date cannot be shifted;
// classify() then has nothing but the mark to go by.
TimeShiftJournal::File TimeShiftJournal::describe(const QString& path, double delta)
{
    const qint64 seconds = wholeSeconds(delta);
    File file { path, {}, {}, {} };
    if (const auto before = RawDateWriter::storedDateText(path)) {
        // The date is handed over with a closing NUL, and the result is cut back to the 19
        // characters that classify() requires.
        if (const auto after = RawDateWriter::shiftedValue(*before + '\0', seconds)) {
            file.before = *before;
            file.after = after->left(19);
            // If the planned changes cannot be listed, the empty list makes classify() compare the
            // one stored date instead.
            file.fields = RawDateWriter::plannedChanges(path, seconds).value_or(QList<RawDateWriter::FieldChange>());
        }
    }
    return file;
}

// Reads the dates as they stand now, so it must run before the first file is changed; later, a new
// date would be recorded as the old one.
std::unique_ptr<TimeShiftJournal> TimeShiftJournal::begin(const std::optional<QString>& folder, double delta,
                                                          const QStringList& paths, QString* error)
{
    QList<File> files;
    for (const QString& path : paths)
        files.append(describe(path, delta));
    return begin(folder, delta, files, error);
}

// Locks the marks, writes the record and syncs the folder, in that order. A failure after the lock
// takes the marks away again and returns nullptr, with the cause in error if the caller passed
// one.
std::unique_ptr<TimeShiftJournal> TimeShiftJournal::begin(const std::optional<QString>& folder, double delta,
                                                          const QList<File>& files, QString* error)
{
    Record record;
    // Without braces because the id serves as a file name; isRecordId() accepts this form.
    record.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    record.folder = folder;
    record.delta = delta;
    record.started = QDateTime::currentDateTimeUtc();
    record.files = files;

    if (!QDir().mkpath(directory())) {
        if (error)
            *error = QStringLiteral("cannot create folder %1").arg(directory());
        return nullptr;
    }
    // The lock first: from the moment the record exists, it is known to be running.
    const int fd = openLocked(marksPath(record.id), true);
    if (fd < 0) {
        if (error)
            *error = QString::fromLocal8Bit(std::strerror(errno));
        return nullptr;
    }
    QJsonArray entries;
    for (const File& file : record.files) {
        QJsonArray fields;
        // JSON numbers are read back as doubles, which hold whole numbers exactly up to 2^53,
        // about 9.007e15; readRecord therefore accepts offsets below 9.0e15.
        for (const RawDateWriter::FieldChange& field : file.fields)
            fields.append(QJsonObject { { "offset", double(field.offset) },
                                        { "before", encodeValue(field.before) },
                                        { "after", encodeValue(field.after) } });
        entries.append(QJsonObject { { "path", file.path },
                                     { "before", QString::fromLatin1(file.before) },
                                     { "after", QString::fromLatin1(file.after) },
                                     { "fields", fields } });
    }
    QJsonObject head { { "version", 2 },
                       { "id", record.id },
                       { "delta", delta },
                       { "started", record.started.toString(Qt::ISODateWithMs) } };
    if (folder)
        head.insert("folder", *folder);
    // The files last: a record cut off still shows its folder and its shift.
    QByteArray text = QJsonDocument(head).toJson(QJsonDocument::Compact);
    // The compact head ends in a brace. Chopping it off lets the files follow as the last key, and
    // the brace is added back after them.
    text.chop(1);
    text += ",\"files\":" + QJsonDocument(entries).toJson(QJsonDocument::Compact) + '}';
    // The record and the marks' name reach the disk before the first file is touched.
    const auto removeMarks = [&] {
        ::unlink(QFile::encodeName(marksPath(record.id)).constData());
        ::close(fd);
    };
    if (!AtomicFile::write(recordPath(record.id), text, error)) {
        removeMarks();
        return nullptr;
    }
    // A file's name is stored in its folder, so without this sync a power cut could lose the names
    // although the contents had been written.
    if (const FileOps::Status synced = FileOps::syncDirectory(directory()); !synced.ok()) {
        if (error)
            *error = synced.message;
        // Removed while the lock is still held, so that another process does not take it for a
        // record left behind.
        QFile::remove(recordPath(record.id));
        removeMarks();
        return nullptr;
    }
    return std::unique_ptr<TimeShiftJournal>(new TimeShiftJournal(fd, std::move(record)));
}

// The duplicate shares the claim's open file, so claim and journal may be destroyed in either
// order and the lock lasts until both descriptors are closed. The marks read by claim() come along
// in the record.
std::unique_ptr<TimeShiftJournal> TimeShiftJournal::resume(const Claim& claim, QString* error)
{
    // The same open marks file, so the claim's lock is this journal's too.
    const int fd = claim.m_fd >= 0 ? ::fcntl(claim.m_fd, F_DUPFD_CLOEXEC, 0) : -1;
    if (fd < 0) {
        if (error)
            *error = QString::fromLocal8Bit(std::strerror(errno));
        return nullptr;
    }
    return std::unique_ptr<TimeShiftJournal>(new TimeShiftJournal(fd, claim.record()));
}

// Closes without removing anything: a journal dropped without finish() leaves its files on disk,
// and leftBehind() finds them once no descriptor holds the lock.
TimeShiftJournal::~TimeShiftJournal()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

// To be called when a file's changes are complete, because classify() takes a mark as proof of
// that unless old values turn up. Answers false for an index outside the record and after
// finish().
bool TimeShiftJournal::markDone(int index)
{
    QMutexLocker lock(&m_mutex);
    if (m_fd < 0 || m_finished || index < 0 || index >= m_record.files.size())
        return false;
    const QByteArray line = QByteArray::number(index) + '\n';
    // One write: a cut-off line has no newline and is not read as a mark.
    const ssize_t written = ::write(m_fd, line.constData(), size_t(line.size()));
    // True is returned only after the line was written whole and synced. Without a mark,
    // classify() judges the file by its values on disk.
    if (written != line.size() || ::fdatasync(m_fd) != 0) {
        qCWarning(lcImageStore, "[ImageStore] Could not note %s as done in the shift's record",
                  qUtf8Printable(fileName(m_record.files[index].path)));
        return false;
    }
    m_record.done.insert(index);
    return true;
}

void TimeShiftJournal::finish()
{
    QMutexLocker lock(&m_mutex);
    // A second call does nothing. The flag also makes markDone() refuse from here on.
    if (m_finished)
        return;
    m_finished = true;
    // The record first: marks without a record mean nothing.
    QFile::remove(recordPath(m_record.id));
    QFile::remove(marksPath(m_record.id));
    // Closed last, so the lock covers both removals and a scan between them still finds the run
    // held. The -1 left behind keeps the destructor from closing the same number again.
    if (m_fd >= 0)
        ::close(std::exchange(m_fd, -1));
}

// Gives the whole record or nothing. One bad entry rejects it, because marks refer to files by
// position and skipping an entry would move the later ones onto the wrong files.
std::optional<TimeShiftJournal::Record> TimeShiftJournal::readRecord(const QString& path, QString* reason)
{
    QByteArray bytes;
    QString why;
    const auto damaged = [reason](const QString& text) {
        if (reason)
            *reason = text;
        return std::nullopt;
    };
    switch (FileTree::readBoundedFile(path, bytes, maxRecordBytes, &why)) {
    case FileTree::ReadStatus::Ok:
        break;
    case FileTree::ReadStatus::Missing:
        return damaged(QStringLiteral("it is gone"));
    case FileTree::ReadStatus::Error:
    case FileTree::ReadStatus::TooLarge:
        return damaged(QStringLiteral("it cannot be read: %1").arg(why));
    }
    const QJsonDocument document = QJsonDocument::fromJson(bytes);
    if (!document.isObject())
        return damaged(bytes.isEmpty() ? QStringLiteral("it is empty") : QStringLiteral("it is cut off or garbled"));
    const QJsonObject root = document.object();
    Record record;
    record.id = root.value("id").toString();
    // A missing or non-numeric shift becomes NaN, which the check below rejects; a default of 0
    // would pass as a real value.
    record.delta = root.value("delta").toDouble(std::nan(""));
    record.started = QDateTime::fromString(root.value("started").toString(), Qt::ISODateWithMs);
    // begin() writes this key only when a folder was open, so its absence is no damage.
    if (root.value("folder").isString())
        record.folder = root.value("folder").toString();
    // Both versions are parsed alike: an entry without "fields" gives an empty list, and
    // classify() then compares the stored date alone.
    const int version = root.value("version").toInt();
    if ((version != 1 && version != 2) || !isRecordId(record.id) || !std::isfinite(record.delta)
        || !root.value("files").isArray())
        return damaged(QStringLiteral("it is incomplete"));
    for (const QJsonValue& value : root.value("files").toArray()) {
        const QJsonObject f = value.toObject();
        File file { f.value("path").toString(), f.value("before").toString().toLatin1(),
                    f.value("after").toString().toLatin1(), {} };
        if (file.path.isEmpty())
            return damaged(QStringLiteral("it is incomplete"));
        for (const QJsonValue& v : f.value("fields").toArray()) {
            const QJsonObject o = v.toObject();
            const QString before = o.value("before").toString();
            const QString after = o.value("after").toString();
            // A missing offset becomes -1 and fails the range check, where 0 would pass.
            const double offset = o.value("offset").toDouble(-1);
            // Values are bytes (Latin-1); anything else was not written here.
            const auto latin1 = [](const QString& t) {
                return std::all_of(t.cbegin(), t.cend(), [](QChar c) { return c.unicode() < 256; });
            };
            // Old and new value must have the same size, since readRawValues reads once and
            // compares the bytes with both.
            if (!(offset >= 0 && offset < 9.0e15 && offset == std::floor(offset)) || before.isEmpty()
                || before.size() != after.size() || !latin1(before) || !latin1(after))
                return damaged(QStringLiteral("it is incomplete"));
            file.fields.append({ qint64(offset), before.toLatin1(), after.toLatin1() });
        }
        record.files.append(file);
    }
    return record;
}

namespace {

// The folder and the shift of a record that cannot be parsed whole, where its bytes still show them.
void salvage(const QString& path, TimeShiftJournal::Damaged& damaged)
{
    // Searches the raw bytes, as a record cut off midway is no valid JSON. Whatever is not found
    // stays unset in damaged.
    QByteArray bytes;
    // Both come near the start of the record.
    if (FileTree::readFile(path, bytes, 64 * 1024) != FileTree::ReadStatus::Ok)
        return;
    // Where the value of "key" starts (blanks around its colon allowed), or -1.
    const auto valueOf = [&](const QByteArray& key) -> qsizetype {
        // The first match is taken: begin() writes the head before the files, so the head's own
        // key comes first.
        qsizetype at = bytes.indexOf("\"" + key + "\"");
        if (at < 0)
            return -1;
        // Steps over the key and its two quotes. In {"delta":60} the key is found at 1, and 1 + 5
        // + 2 = 8 is the place of the colon.
        at += key.size() + 2;
        const auto skipBlanks = [&] {
            while (at < bytes.size() && QByteArray(" \t\r\n").contains(bytes[at]))
                ++at;
        };
        skipBlanks();
        if (at >= bytes.size() || bytes[at] != ':')
            return -1;
        ++at;
        skipBlanks();
        return at;
    };
    const auto stringAfter = [&](const QByteArray& key) -> std::optional<QString> {
        const qsizetype at = valueOf(key);
        if (at < 0 || at >= bytes.size() || bytes[at] != '"')
            return std::nullopt;
        const qsizetype from = at + 1;
        qsizetype end = from;
        // A backslash takes the next byte with it, so an escaped quote does not end the string.
        // The step of 2 can pass the end of the bytes, hence the >= below.
        while (end < bytes.size() && bytes[end] != '"')
            end += bytes[end] == '\\' ? 2 : 1;
        // No closing quote means that the record ends inside the value; half a folder name is not
        // reported.
        if (end >= bytes.size())
            return std::nullopt;
        // The JSON parser undoes the escapes. The brackets are there because fromJson accepts only
        // an array or an object at the top.
        const QJsonDocument one = QJsonDocument::fromJson("[\"" + bytes.mid(from, end - from) + "\"]");
        if (!one.isArray() || !one.array().at(0).isString())
            return std::nullopt;
        return one.array().at(0).toString();
    };
    damaged.folder = stringAfter("folder");
    const qsizetype at = valueOf("delta");
    if (at >= 0) {
        qsizetype end = at;
        while (end < bytes.size() && (std::isdigit(uchar(bytes[end])) || QByteArray("+-.eE").contains(bytes[end])))
            ++end;
        bool ok = false;
        const double delta = bytes.mid(at, end - at).toDouble(&ok);
        if (ok && std::isfinite(delta))
            damaged.delta = delta;
    }
}

} // namespace

// Each complete line is an index into the record's files. Order does not matter, and repeated
// marks fall together in the set. Marks that cannot be read give an empty set, which leaves the
// verdict to the values on disk.
QSet<int> TimeShiftJournal::readMarks(const QString& id, int fileCount)
{
    QSet<int> done;
    QByteArray bytes;
    // Ten bytes at most per file; anything beyond is not a mark.
    if (FileTree::readFile(marksPath(id), bytes, qint64(fileCount + 1) * 12) != FileTree::ReadStatus::Ok)
        return done;
    // What follows the last newline is a mark cut off in writing: "3\n1" yields 3 but not 1, which
    // may have been the start of 12.
    const qsizetype end = bytes.lastIndexOf('\n');
    if (end < 0)
        return done;
    for (const QByteArray& line : bytes.left(end).split('\n')) {
        bool ok = false;
        const int index = line.toInt(&ok);
        // markDone() writes bare digits, so a line with a sign is not one of its marks. An index
        // at or beyond fileCount names no file of the record.
        if (ok && !line.isEmpty() && line.at(0) != '-' && line.at(0) != '+' && index < fileCount)
            done.insert(index);
    }
    return done;
}

// A run can come up twice, by its marks and by its record: the first entry only clears marks that
// have no record, the second reads the record. Where marks exist to be locked, the lock is held
// for the whole step, so nobody claims the run meanwhile. With damaged null, an unreadable record
// is logged and stays in place.
QList<TimeShiftJournal::Record> TimeShiftJournal::leftBehind(const std::optional<QString>& folder, QList<Damaged>* damaged)
{
    QList<Record> out;
    const auto names = FileTree::list(directory());
    if (!names)
        return out;
    const QSet<QString> present(names->cbegin(), names->cend());
    // With no folder asked for, every record matches; with one, a record that names none does not.
    // cleanPath makes "/a/b/" and "/a/b" equal.
    const auto sameFolder = [&](const std::optional<QString>& other) {
        return !folder || (other && QDir::cleanPath(*other) == QDir::cleanPath(*folder));
    };
    for (const QString& name : *names) {
        const bool isMarks = name.endsWith(marksSuffix);
        if (!isMarks && !name.endsWith(recordSuffix))
            continue;
        const QString id = name.chopped(isMarks ? marksSuffix.size() : recordSuffix.size());
        if (!isRecordId(id))
            continue;
        // Marks that are no file (a FIFO, a folder) were never written by a run: they go, and
        // the record is read without them.
        if (present.contains(id + marksSuffix) && isOtherThanFile(marksPath(id))) {
            qCWarning(lcImageStore, "[ImageStore] %s in the shift records is not a file; removed",
                      qUtf8Printable(id + marksSuffix));
            FileTree::removeEntry(directory(), id + marksSuffix);
        }
        // Held by a running process (this one included): not left behind.
        const int fd = openLocked(marksPath(id), false);
        // Kept at once, before another call can change errno.
        const int openError = fd < 0 ? errno : 0;
        // Marks this process may not open (no permission, immutable) are no run's: a run makes
        // its own. The record is left, and which of its files were finished cannot be told.
        const bool marksRefused = openError == EACCES || openError == EPERM;
        // Missing marks are a run that never wrote them or a record being finished; any other
        // failure (held, out of descriptors) is no proof that the record was left.
        if (fd < 0 && openError != ENOENT && !marksRefused)
            continue;
        if (isMarks) {
            // A run between taking its lock and writing its record looks the same, but its lock
            // made openLocked fail above.
            if (!present.contains(id + recordSuffix))
                FileTree::removeEntry(directory(), name); // a run that ended between its two removals
        } else {
            QString reason;
            auto record = readRecord(recordPath(id), &reason);
            // Later steps build their paths from record->id, so a record under a foreign name
            // would lead them to another shift's files.
            if (record && record->id != id) {
                record.reset();
                reason = QStringLiteral("it names another shift");
            } else if (record && marksRefused) {
                record.reset();
                reason = QStringLiteral("the list of its finished images cannot be opened: %1")
                             .arg(QString::fromLocal8Bit(std::strerror(openError)));
            }
            struct stat st {};
            if (record) {
                if (sameFolder(record->folder)) {
                    record->done = readMarks(id, int(record->files.size()));
                    out.append(*record);
                }
            } else if (::lstat(QFile::encodeName(recordPath(id)).constData(), &st) != 0 && errno == ENOENT) {
                // Removed since the folder was listed: a run that ended, or one finished or left.
            } else if (!damaged) {
                qCWarning(lcImageStore, "[ImageStore] The shift record %s cannot be read (%s)", qUtf8Printable(name),
                          qUtf8Printable(reason));
            } else {
                Damaged d { id, reason, {}, {}, {} };
                salvage(recordPath(id), d);
                // A record whose folder cannot be told is reported whichever folder was asked for,
                // as it may belong to it. One that names a different folder is left alone.
                if (!d.folder || sameFolder(d.folder)) {
                    d.keptAt = FileTree::setAside(recordPath(id));
                    // Marks are mere positions in the record's list and say nothing once that list
                    // cannot be read.
                    if (present.contains(id + marksSuffix))
                        FileTree::removeEntry(directory(), id + marksSuffix);
                    qCWarning(lcImageStore, "[ImageStore] The shift record %s cannot be read (%s); kept at %s",
                              qUtf8Printable(name), qUtf8Printable(reason), qUtf8Printable(d.keptAt.value_or(QString())));
                    damaged->append(d);
                }
            }
        }
        if (fd >= 0)
            ::close(fd);
    }
    // Oldest run first.
    std::sort(out.begin(), out.end(), [](const Record& a, const Record& b) { return a.started < b.started; });
    return out;
}

// Takes a left record over for this process. Answers nullptr when the id is malformed, the lock is
// held elsewhere or the record cannot be read. The lock lasts as long as the claim or a journal
// resumed from it.
std::shared_ptr<TimeShiftJournal::Claim> TimeShiftJournal::claim(const QString& id)
{
    if (!isRecordId(id))
        return nullptr;
    int fd = openLocked(marksPath(id), false);
    // A record whose marks are gone is left behind all the same: its lock is taken anew.
    if (fd < 0 && errno == ENOENT && QFileInfo::exists(recordPath(id)))
        fd = openLocked(marksPath(id), true);
    // Also reached by the loser when two processes recreate missing marks at once: O_EXCL lets one
    // of them succeed.
    if (fd < 0)
        return nullptr;
    // Checked under the lock: a claim that ended a moment ago removed the record.
    auto record = readRecord(recordPath(id));
    if (!record || record->id != id) {
        ::close(fd);
        return nullptr;
    }
    // Read under the lock, when no other run can still be adding marks.
    record->done = readMarks(id, int(record->files.size()));
    return std::shared_ptr<Claim>(new Claim(fd, std::move(*record)));
}

// Only lets go of this descriptor; unless the record was removed, both files stay for a later
// leftBehind().
TimeShiftJournal::Claim::~Claim()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

// Forgets the shift without touching an image. The record goes first, as in finish(): if the
// second removal does not happen, leftBehind() clears the lone marks. The lock stays until the
// claim is destroyed.
void TimeShiftJournal::Claim::remove()
{
    QFile::remove(recordPath(m_record.id));
    QFile::remove(marksPath(m_record.id));
}

// Weighs the RAW's values, the sidecar's date and the mark. The RAW is written before its sidecar,
// so a new RAW beside an old sidecar is a shift cut off between the two. The flags after the state
// tell which part is behind: the sidecar first, then the RAW.
TimeShiftJournal::Classified TimeShiftJournal::classify(const File& file, bool marked)
{
    // describe() leaves the dates empty when it could not determine them. There is nothing to
    // compare then, and the mark alone decides.
    if (file.before.size() != 19 || file.after.size() != 19)
        return { marked ? FileState::shifted : FileState::unknown, false };
    bool rawNew = false, rawOld = false;
    if (!file.fields.isEmpty()) {
        // Every value the writer moves: a RAW cut off between two of its writes holds both.
        switch (readRawValues(file.path, file.fields)) {
        case RawValues::allNew:
            rawNew = true;
            break;
        case RawValues::allOld:
            rawOld = true;
            break;
        case RawValues::mixed:
            // Outranks a mark: a RAW that holds both old and new values is half done even if it
            // was noted as finished.
            return { FileState::halfDone, false, true };
        case RawValues::other:
            // Changed since, or unreadable: with a mark the shift is known to have been completed,
            // without one nothing can be said.
            return { marked ? FileState::shifted : FileState::unknown, false };
        }
    } else {
        const auto raw = RawDateWriter::storedDateText(file.path);
        // The new date is tested first. With a shift of 0 seconds both dates are equal, and the
        // file counts as shifted.
        rawNew = raw && *raw == file.after;
        rawOld = raw && !rawNew && *raw == file.before;
    }
    const XMPManager::SidecarDate sidecar = XMPManager::readSidecarDate(file.path);
    // A mark holds unless the RAW reads its old date again (put back from a copy since) or the
    // sidecar still holds exactly the old one (its new copy lost to a power cut on its drive):
    // a sidecar rewritten by another program since is no reason to doubt it.
    if (marked && !rawOld) {
        const bool sidecarOld = sidecar.status == XMPManager::SidecarDate::Status::read
            && sidecar.value == sidecarValue(file.before);
        // A marked file with a new RAW and an old sidecar is half done, with the sidecar behind. A
        // marked RAW that shows neither date, possible here when no fields were recorded, remains
        // shifted.
        return sidecarOld && rawNew ? Classified { FileState::halfDone, true } : Classified { FileState::shifted, false };
    }
    // Reached without a mark, or with one whose RAW is back at its old date; that file is judged
    // from here as if it had no mark.
    if (!rawNew && !rawOld)
        return { FileState::unknown, false };
    switch (sidecar.status) {
    case XMPManager::SidecarDate::Status::noSidecar:
        return { rawNew ? FileState::shifted : FileState::notShifted, false };
    // The sidecar flag stays false even when the RAW is new, so a sidecar that cannot be read is
    // not counted among those to finish.
    case XMPManager::SidecarDate::Status::unreadable:
        // The sidecar is written after the RAW: with the RAW old it was not reached.
        return { rawNew ? FileState::halfDone : FileState::notShifted, false };
    case XMPManager::SidecarDate::Status::read:
        break;
    }
    // Anything but the exact new date counts as not new. A third date beside an old RAW thus gives
    // notShifted, beside a new RAW halfDone.
    const bool sidecarNew = sidecar.value == sidecarValue(file.after);
    if (rawNew == sidecarNew)
        return { rawNew ? FileState::shifted : FileState::notShifted, false };
    // With the RAW new, the sidecar is the part behind. With the RAW old and the sidecar new, no
    // flag is set, and message() lists the file as disagreeing.
    return { FileState::halfDone, rawNew };
}

// Entry i of the report belongs to file i of the record. The values are read from disk during this
// call, so the report shows that moment and does not follow later changes.
TimeShiftJournal::Report TimeShiftJournal::classify(const Record& record)
{
    Report report { record, {} };
    for (int i = 0; i < record.files.size(); ++i)
        report.files.append(classify(record.files[i], record.done.contains(i)));
    return report;
}

// Keeps the record's order, whereas message() sorts its names.
QStringList TimeShiftJournal::Report::names(FileState state) const
{
    QStringList out;
    for (int i = 0; i < files.size() && i < record.files.size(); ++i)
        if (files[i].state == state)
            out.append(fileName(record.files[i].path));
    return out;
}

int TimeShiftJournal::Report::count(FileState state) const
{
    return int(std::count_if(files.cbegin(), files.cend(), [state](const Classified& c) { return c.state == state; }));
}

// A half-done file counts here, in rawsBehind() or in neither, as when RAW and sidecar disagree
// the other way round.
int TimeShiftJournal::Report::sidecarsBehind() const
{
    return int(std::count_if(files.cbegin(), files.cend(), [](const Classified& c) { return c.sidecarBehind; }));
}

int TimeShiftJournal::Report::rawsBehind() const
{
    return int(std::count_if(files.cbegin(), files.cend(), [](const Classified& c) { return c.rawBehind; }));
}

QString TimeShiftJournal::formatShift(double delta)
{
    const qint64 seconds = wholeSeconds(delta);
    qint64 rest = seconds < 0 ? -seconds : seconds;
    const qint64 days = rest / 86400;
    rest %= 86400;
    QStringList parts;
    if (days)
        parts << QStringLiteral("%1 day%2").arg(days).arg(days == 1 ? QString() : QStringLiteral("s"));
    if (rest / 3600)
        parts << QStringLiteral("%1 h").arg(rest / 3600);
    if (rest % 3600 / 60)
        parts << QStringLiteral("%1 min").arg(rest % 3600 / 60);
    if (rest % 60 || parts.isEmpty())
        parts << QStringLiteral("%1 s").arg(rest % 60);
    return (seconds < 0 ? QStringLiteral("\u2212") : QStringLiteral("+")) + parts.join(QLatin1Char(' '));
}

QString TimeShiftJournal::title()
{
    return QStringLiteral("A Capture-Time Shift Did Not Finish");
}

// Says what ran, then lists the files by state, then tells what finishing would do. The conditions
// of the groups exclude each other, so a file is listed once, and a group without files is left
// out.
QString TimeShiftJournal::message(const Report& report)
{
    const Record& r = report.record;
    const int total = int(r.files.size());
    const QString started = QLocale().toString(r.started.toLocalTime(), QLocale::ShortFormat);
    QString text = QStringLiteral("Vantelle stopped while it shifted the capture time of %1 image%2 by %3")
                       .arg(total)
                       .arg(total == 1 ? QString() : QStringLiteral("s"))
                       .arg(formatShift(r.delta));
    if (r.folder)
        text += QStringLiteral(" in \u201C%1\u201D").arg(*r.folder);
    text += QStringLiteral(" (started %1). Where each image stands:").arg(started);

    // Names in file-name order, so that a file is easy to find.
    const auto group = [&](const QString& heading, const std::function<bool(const Classified&)>& belongs) {
        QStringList names;
        for (int i = 0; i < report.files.size() && i < r.files.size(); ++i)
            if (belongs(report.files[i]))
                names.append(fileName(r.files[i].path));
        if (names.isEmpty())
            return;
        std::sort(names.begin(), names.end(), naturalLess);
        // Of 23 names the first 20 are shown, followed by "and 3 more"; the heading still gives
        // 23.
        QString list = names.mid(0, listedNames).join(QStringLiteral(", "));
        if (names.size() > listedNames)
            list += QStringLiteral(" and %1 more").arg(names.size() - listedNames);
        // The heading's own placeholder takes the count first. The two-argument arg() then fills
        // both places in one pass, so a "%1" inside a file name is left as it is.
        text += QStringLiteral("\n\n%1: %2").arg(heading.arg(names.size()), list);
    };
    const auto in = [](FileState state) { return [state](const Classified& c) { return c.state == state; }; };
    group(QStringLiteral("Shifted (%1)"), in(FileState::shifted));
    group(QStringLiteral("Not shifted (%1)"), in(FileState::notShifted));
    group(QStringLiteral("Half done (%1), the RAW has the new date but its sidecar not"),
          [](const Classified& c) { return c.state == FileState::halfDone && c.sidecarBehind; });
    group(QStringLiteral("Half done (%1), some of the RAW\u2019s dates are new, others not"),
          [](const Classified& c) { return c.state == FileState::halfDone && c.rawBehind; });
    // Either the RAW is old and the sidecar new, or the RAW is new and the sidecar cannot be read.
    group(QStringLiteral("Half done (%1), the RAW\u2019s date and its sidecar\u2019s disagree"),
          [](const Classified& c) { return c.state == FileState::halfDone && !c.sidecarBehind && !c.rawBehind; });
    // Files whose dates could not be recorded at the start and that have no mark end up here too.
    group(QStringLiteral("Not checked (%1), missing, unreadable or with another date"), in(FileState::unknown));

    // These three counts also decide finishButtonTitle(), so the title is not empty whenever the
    // text below quotes it. Disagreeing and unknown files are not part of them.
    const int toShift = report.count(FileState::notShifted);
    const int behind = report.sidecarsBehind();
    const int rawsBehind = report.rawsBehind();
    QStringList finishing;
    if (toShift)
        finishing << QStringLiteral("shifts the %1 image%2 not shifted yet by %3")
                         .arg(toShift)
                         .arg(toShift == 1 ? QString() : QStringLiteral("s"))
                         .arg(formatShift(r.delta));
    if (rawsBehind)
        finishing << QStringLiteral("moves the dates still old in %1 image%2 shifted in part, and only those")
                         .arg(rawsBehind)
                         .arg(rawsBehind == 1 ? QString() : QStringLiteral("s"));
    if (behind)
        finishing << QStringLiteral("gives %1 sidecar%2 the new date %3 RAW already has")
                         .arg(behind)
                         .arg(behind == 1 ? QString() : QStringLiteral("s"))
                         .arg(behind == 1 ? QStringLiteral("its") : QStringLiteral("their"));
    if (!finishing.isEmpty())
        text += QStringLiteral("\n\n\u201C%1\u201D %2. Images already shifted are not shifted again.")
                    .arg(finishButtonTitle(report), finishing.join(QStringLiteral(" and ")));
    else
        text += QStringLiteral("\n\nNothing is left that Vantelle can finish. Do not shift these images again.");
    return text;
}

// Gives each file a line with its full path and state, without the limit on names that message()
// applies.
QString TimeShiftJournal::details(const Report& report)
{
    const Record& r = report.record;
    const auto stateText = [](const Classified& c) {
        switch (c.state) {
        case FileState::shifted:
            return QStringLiteral("shifted");
        case FileState::notShifted:
            return QStringLiteral("not shifted");
        case FileState::halfDone:
            if (c.rawBehind)
                return QStringLiteral("half done: some of the RAW\u2019s dates are new, others not");
            return c.sidecarBehind ? QStringLiteral("half done: the RAW has the new date, its sidecar not")
                                   : QStringLiteral("half done: the RAW\u2019s date and its sidecar\u2019s disagree");
        case FileState::unknown:
            break;
        }
        return QStringLiteral("not checked: missing, unreadable or with another date");
    };
    // Path and state are paired before sorting, since the order no longer matches the record's
    // afterwards.
    QList<std::pair<QString, QString>> lines;
    for (int i = 0; i < report.files.size() && i < r.files.size(); ++i)
        lines.append({ r.files[i].path, stateText(report.files[i]) });
    // Sorted by file name, not by path; files with the same name in different folders compare
    // equal and may come in either order.
    std::sort(lines.begin(), lines.end(),
              [](const auto& a, const auto& b) { return naturalLess(fileName(a.first), fileName(b.first)); });
    QStringList text;
    for (const auto& [path, state] : lines)
        text << QStringLiteral("%1: %2").arg(path, state);
    return text.join(QLatin1Char('\n'));
}

// Empty when neither an unshifted file nor one with a part behind exists. Unknown and disagreeing
// files do not bring up the button, so it can be absent although some files are unresolved.
QString TimeShiftJournal::finishButtonTitle(const Report& report)
{
    return report.count(FileState::notShifted) || report.sidecarsBehind() || report.rawsBehind()
        ? QStringLiteral("Finish Shift")
        : QString();
}

// Works with whatever salvage() recovered and leaves out the rest. As no image's state is known,
// it names none and offers no finishing, but warns against a second shift.
QString TimeShiftJournal::message(const Damaged& damaged)
{
    QString text = QStringLiteral("Vantelle stopped while it shifted capture times");
    if (damaged.delta)
        text += QStringLiteral(" by %1").arg(formatShift(*damaged.delta));
    if (damaged.folder)
        text += QStringLiteral(" in \u201C%1\u201D").arg(*damaged.folder);
    // arg() is applied to this literal before it is appended, so a "%1" in the folder's name above
    // is not replaced.
    text += QStringLiteral(", and the record it kept of that shift is damaged (%1), so it cannot tell which images "
                           "were shifted.")
                .arg(damaged.reason);
    text += QStringLiteral("\n\nCheck the capture times of %1 before you shift them again: an image shifted "
                           "already would move twice.")
                .arg(damaged.folder ? QStringLiteral("those images") : QStringLiteral("the images you shifted last"));
    // Without a path from setting the record aside, the sentence is dropped.
    if (damaged.keptAt)
        text += QStringLiteral(" The record was set aside as \u201C%1\u201D.").arg(*damaged.keptAt);
    return text;
}
