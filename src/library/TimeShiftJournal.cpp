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
#include <cmath>
#include <functional>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

const QString recordSuffix = QStringLiteral(".json");
const QString marksSuffix = QStringLiteral(".done");
// The names a group of the alert lists before "and n more".
constexpr int listedNames = 20;

// Opens (creating) the marks file and takes its lock without waiting; -1 when either fails.
int openLocked(const QString& path, bool create)
{
    const int flags = O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW | (create ? O_CREAT | O_EXCL : 0);
    const int fd = ::open(QFile::encodeName(path).constData(), flags, 0600);
    if (fd < 0)
        return -1;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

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
    return qint64(std::floor(delta));
}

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

std::unique_ptr<TimeShiftJournal> TimeShiftJournal::begin(const std::optional<QString>& folder, double delta,
                                                          const QStringList& paths, QString* error)
{
    Record record;
    record.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    record.folder = folder;
    record.delta = delta;
    record.started = QDateTime::currentDateTimeUtc();
    const qint64 seconds = wholeSeconds(delta);
    for (const QString& path : paths) {
        File file { path, {}, {} };
        if (const auto before = RawDateWriter::storedDateText(path)) {
            if (const auto after = RawDateWriter::shiftedValue(*before + '\0', seconds)) {
                file.before = *before;
                file.after = after->left(19);
            }
        }
        record.files.append(file);
    }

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
    QJsonArray files;
    for (const File& file : record.files)
        files.append(QJsonObject { { "path", file.path },
                                   { "before", QString::fromLatin1(file.before) },
                                   { "after", QString::fromLatin1(file.after) } });
    QJsonObject root { { "version", 1 },
                       { "id", record.id },
                       { "delta", delta },
                       { "started", record.started.toString(Qt::ISODateWithMs) },
                       { "files", files } };
    if (folder)
        root.insert("folder", *folder);
    // The record and the marks' name reach the disk before the first file is touched.
    const auto removeMarks = [&] {
        ::unlink(QFile::encodeName(marksPath(record.id)).constData());
        ::close(fd);
    };
    if (!AtomicFile::write(recordPath(record.id), QJsonDocument(root).toJson(QJsonDocument::Compact), error)) {
        removeMarks();
        return nullptr;
    }
    if (const FileOps::Status synced = FileOps::syncDirectory(directory()); !synced.ok()) {
        if (error)
            *error = synced.message;
        QFile::remove(recordPath(record.id));
        removeMarks();
        return nullptr;
    }
    return std::unique_ptr<TimeShiftJournal>(new TimeShiftJournal(fd, std::move(record)));
}

TimeShiftJournal::~TimeShiftJournal()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool TimeShiftJournal::markDone(int index)
{
    QMutexLocker lock(&m_mutex);
    if (m_fd < 0 || m_finished || index < 0 || index >= m_record.files.size())
        return false;
    const QByteArray line = QByteArray::number(index) + '\n';
    // One write: a cut-off line has no newline and is not read as a mark.
    const ssize_t written = ::write(m_fd, line.constData(), size_t(line.size()));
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
    if (m_finished)
        return;
    m_finished = true;
    // The record first: marks without a record mean nothing.
    QFile::remove(recordPath(m_record.id));
    QFile::remove(marksPath(m_record.id));
    if (m_fd >= 0)
        ::close(std::exchange(m_fd, -1));
}

std::optional<TimeShiftJournal::Record> TimeShiftJournal::readRecord(const QString& path)
{
    QByteArray bytes;
    if (FileTree::readBoundedFile(path, bytes, maxRecordBytes) != FileTree::ReadStatus::Ok)
        return std::nullopt;
    const QJsonDocument document = QJsonDocument::fromJson(bytes);
    if (!document.isObject())
        return std::nullopt;
    const QJsonObject root = document.object();
    Record record;
    record.id = root.value("id").toString();
    record.delta = root.value("delta").toDouble(std::nan(""));
    record.started = QDateTime::fromString(root.value("started").toString(), Qt::ISODateWithMs);
    if (root.value("folder").isString())
        record.folder = root.value("folder").toString();
    if (root.value("version").toInt() != 1 || !isRecordId(record.id) || !std::isfinite(record.delta)
        || !root.value("files").isArray())
        return std::nullopt;
    for (const QJsonValue& value : root.value("files").toArray()) {
        const QJsonObject f = value.toObject();
        File file { f.value("path").toString(), f.value("before").toString().toLatin1(),
                    f.value("after").toString().toLatin1() };
        if (file.path.isEmpty())
            return std::nullopt;
        record.files.append(file);
    }
    return record;
}

QSet<int> TimeShiftJournal::readMarks(const QString& id, int fileCount)
{
    QSet<int> done;
    QByteArray bytes;
    // Ten bytes at most per file; anything beyond is not a mark.
    if (FileTree::readFile(marksPath(id), bytes, qint64(fileCount + 1) * 12) != FileTree::ReadStatus::Ok)
        return done;
    const qsizetype end = bytes.lastIndexOf('\n');
    if (end < 0)
        return done;
    for (const QByteArray& line : bytes.left(end).split('\n')) {
        bool ok = false;
        const int index = line.toInt(&ok);
        if (ok && !line.isEmpty() && line.at(0) != '-' && line.at(0) != '+' && index < fileCount)
            done.insert(index);
    }
    return done;
}

QList<TimeShiftJournal::Record> TimeShiftJournal::leftBehind(const std::optional<QString>& folder)
{
    QList<Record> out;
    const auto names = FileTree::list(directory());
    if (!names)
        return out;
    const QSet<QString> present(names->cbegin(), names->cend());
    for (const QString& name : *names) {
        const bool isMarks = name.endsWith(marksSuffix);
        if (!isMarks && !name.endsWith(recordSuffix))
            continue;
        const QString id = name.chopped(isMarks ? marksSuffix.size() : recordSuffix.size());
        if (!isRecordId(id))
            continue;
        // Held by a running process (this one included): not left behind.
        const int fd = openLocked(marksPath(id), false);
        if (fd < 0 && present.contains(id + marksSuffix))
            continue;
        if (isMarks) {
            if (!present.contains(id + recordSuffix))
                QFile::remove(marksPath(id)); // a run that ended between its two removals
        } else if (auto record = readRecord(recordPath(id)); record && record->id == id) {
            if (!folder || (record->folder && QDir::cleanPath(*record->folder) == QDir::cleanPath(*folder))) {
                record->done = readMarks(id, int(record->files.size()));
                out.append(*record);
            }
        } else {
            qCWarning(lcImageStore, "[ImageStore] The shift record %s cannot be read; it is left as it is",
                      qUtf8Printable(name));
        }
        if (fd >= 0)
            ::close(fd);
    }
    std::sort(out.begin(), out.end(), [](const Record& a, const Record& b) { return a.started < b.started; });
    return out;
}

std::shared_ptr<TimeShiftJournal::Claim> TimeShiftJournal::claim(const QString& id)
{
    if (!isRecordId(id))
        return nullptr;
    const int fd = openLocked(marksPath(id), false);
    if (fd < 0)
        return nullptr;
    // Checked under the lock: a claim that ended a moment ago removed the record.
    auto record = readRecord(recordPath(id));
    if (!record || record->id != id) {
        ::close(fd);
        return nullptr;
    }
    record->done = readMarks(id, int(record->files.size()));
    return std::shared_ptr<Claim>(new Claim(fd, std::move(*record)));
}

TimeShiftJournal::Claim::~Claim()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

void TimeShiftJournal::Claim::remove()
{
    QFile::remove(recordPath(m_record.id));
    QFile::remove(marksPath(m_record.id));
}

TimeShiftJournal::Classified TimeShiftJournal::classify(const File& file, bool marked)
{
    if (file.before.size() != 19 || file.after.size() != 19)
        return { marked ? FileState::shifted : FileState::unknown, false };
    const auto raw = RawDateWriter::storedDateText(file.path);
    const bool rawNew = raw && *raw == file.after;
    const bool rawOld = raw && !rawNew && *raw == file.before;
    const XMPManager::SidecarDate sidecar = XMPManager::readSidecarDate(file.path);
    // A mark holds unless the RAW reads its old date again (put back from a copy since) or the
    // sidecar still holds exactly the old one (its new copy lost to a power cut on its drive):
    // a sidecar rewritten by another program since is no reason to doubt it.
    if (marked && !rawOld) {
        const bool sidecarOld = sidecar.status == XMPManager::SidecarDate::Status::read
            && sidecar.value == sidecarValue(file.before);
        return sidecarOld && rawNew ? Classified { FileState::halfDone, true } : Classified { FileState::shifted, false };
    }
    if (!rawNew && !rawOld)
        return { FileState::unknown, false };
    switch (sidecar.status) {
    case XMPManager::SidecarDate::Status::noSidecar:
        return { rawNew ? FileState::shifted : FileState::notShifted, false };
    case XMPManager::SidecarDate::Status::unreadable:
        // The sidecar is written after the RAW: with the RAW old it was not reached.
        return { rawNew ? FileState::halfDone : FileState::notShifted, false };
    case XMPManager::SidecarDate::Status::read:
        break;
    }
    const bool sidecarNew = sidecar.value == sidecarValue(file.after);
    if (rawNew == sidecarNew)
        return { rawNew ? FileState::shifted : FileState::notShifted, false };
    return { FileState::halfDone, rawNew };
}

TimeShiftJournal::Report TimeShiftJournal::classify(const Record& record)
{
    Report report { record, {} };
    for (int i = 0; i < record.files.size(); ++i)
        report.files.append(classify(record.files[i], record.done.contains(i)));
    return report;
}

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

int TimeShiftJournal::Report::sidecarsBehind() const
{
    return int(std::count_if(files.cbegin(), files.cend(), [](const Classified& c) { return c.sidecarBehind; }));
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
        QString list = names.mid(0, listedNames).join(QStringLiteral(", "));
        if (names.size() > listedNames)
            list += QStringLiteral(" and %1 more").arg(names.size() - listedNames);
        text += QStringLiteral("\n\n%1: %2").arg(heading.arg(names.size()), list);
    };
    const auto in = [](FileState state) { return [state](const Classified& c) { return c.state == state; }; };
    group(QStringLiteral("Shifted (%1)"), in(FileState::shifted));
    group(QStringLiteral("Not shifted (%1)"), in(FileState::notShifted));
    group(QStringLiteral("Half done (%1), the RAW has the new date but its sidecar not"),
          [](const Classified& c) { return c.state == FileState::halfDone && c.sidecarBehind; });
    group(QStringLiteral("Half done (%1), the RAW\u2019s date and its sidecar\u2019s disagree"),
          [](const Classified& c) { return c.state == FileState::halfDone && !c.sidecarBehind; });
    group(QStringLiteral("Not checked (%1), missing, unreadable or with another date"), in(FileState::unknown));

    const int toShift = report.count(FileState::notShifted);
    const int behind = report.sidecarsBehind();
    QStringList finishing;
    if (toShift)
        finishing << QStringLiteral("shifts the %1 image%2 not shifted yet by %3")
                         .arg(toShift)
                         .arg(toShift == 1 ? QString() : QStringLiteral("s"))
                         .arg(formatShift(r.delta));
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
            return c.sidecarBehind ? QStringLiteral("half done: the RAW has the new date, its sidecar not")
                                   : QStringLiteral("half done: the RAW\u2019s date and its sidecar\u2019s disagree");
        case FileState::unknown:
            break;
        }
        return QStringLiteral("not checked: missing, unreadable or with another date");
    };
    QList<std::pair<QString, QString>> lines;
    for (int i = 0; i < report.files.size() && i < r.files.size(); ++i)
        lines.append({ r.files[i].path, stateText(report.files[i]) });
    std::sort(lines.begin(), lines.end(),
              [](const auto& a, const auto& b) { return naturalLess(fileName(a.first), fileName(b.first)); });
    QStringList text;
    for (const auto& [path, state] : lines)
        text << QStringLiteral("%1: %2").arg(path, state);
    return text.join(QLatin1Char('\n'));
}

QString TimeShiftJournal::finishButtonTitle(const Report& report)
{
    return report.count(FileState::notShifted) || report.sidecarsBehind() ? QStringLiteral("Finish Shift") : QString();
}
