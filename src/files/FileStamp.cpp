/*
 * Reads a file's modification time and size through stat() and compares such a stamp with the
 * values stored in a cache record.
 */
#include "files/FileStamp.h"

#include <cstdlib>
#include <QFile>
#include <sys/stat.h>

std::optional<FileStamp> FileStamp::of(const QString& path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return std::nullopt;
    const qint64 ms = qint64(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000;
    // Sub-millisecond precision is not representable in QDateTime; the stamp test allows 1 ms.
    return FileStamp { QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC), qint64(st.st_size) };
}

bool FileStamp::recordMatches(const std::optional<FileStamp>& file, const std::optional<QDateTime>& recordedDate,
                              const std::optional<qint64>& recordedSize)
{
    if (!file || !recordedDate || !recordedSize)
        return true;
    if (file->size != *recordedSize)
        return false;
    // msecsTo() is signed, so the absolute value accepts a recorded date 1 ms earlier or later; 2
    // ms already fails.
    return std::llabs(file->modified.msecsTo(*recordedDate)) <= 1;
}
