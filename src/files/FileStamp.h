#pragma once
// One version of a source file's content: its modification date and byte size.
#include <QDateTime>
#include <QString>
#include <optional>

struct FileStamp {
    QDateTime modified;
    qint64 size = 0;

    bool operator==(const FileStamp& other) const { return modified == other.modified && size == other.size; }
    bool operator!=(const FileStamp& other) const { return !(*this == other); }

    // The stamp of a file as the file system reports it now (nanosecond modification time);
    // nullopt when the file cannot be queried.
    static std::optional<FileStamp> of(const QString& path);

    // The stamp test of a cached record: with a file stamp and both recorded values present,
    // the record matches only with the same size and dates at most 0.001 s apart. Without a
    // file stamp or a recorded value there is nothing to compare and the record passes.
    static bool recordMatches(const std::optional<FileStamp>& file, const std::optional<QDateTime>& recordedDate,
                              const std::optional<qint64>& recordedSize);
};
