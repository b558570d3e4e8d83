#pragma once
// File-tree operations for folders that the application cleans (caches): they never follow a
// symbolic link out of the folder they work in, and refuse an empty or relative root.
#include <QByteArray>
#include <QString>
#include <QFile>
#include <QStringList>
#include <optional>

namespace FileTree {

// Whether name is one plain path component (not empty, ".", "..", and without "/" or NUL).
bool isPlainName(const QString& name);

// Removes root/name: a folder with everything below it, a file, or a symbolic link (the link
// itself, never what it points to). Refuses an empty or relative root and a name that is not one
// plain component. Answers true when nothing is left under that name.
bool removeEntry(const QString& root, const QString& name);

// Sum of the sizes of the regular files at and below root/name, links not followed. With
// skipHidden, entries below it whose names start with "." are not counted. 0 when nothing is there.
qint64 entrySize(const QString& root, const QString& name, bool skipHidden = true);

// The names in a folder (hidden ones included, "." and ".." not); nullopt when it cannot be listed.
std::optional<QStringList> list(const QString& dir);

// Opens a file for reading only when it is a regular file. The open itself never blocks: a FIFO
// or device where an image, sidecar or cache file is expected would otherwise hold open() or
// read() forever. Answers a descriptor in blocking mode (close-on-exec), or -1 with errno set:
// ENOENT or ENOTDIR when missing, EINVAL when the path is no regular file. Every reader of
// outside files opens through here, and checks with it before handing a path to a library.
int openRegularFile(const QString& path);
// The same for reading and writing in place (O_RDWR); never creates or truncates.
int openRegularFileForUpdate(const QString& path);
// The same for a QFile, which then owns the descriptor. On failure the file is left closed
// and error (when given) says why.
bool openRegularFile(QFile& file, const QString& path, QString* error = nullptr);
// Whether path can be opened through openRegularFile now.
bool isReadableRegularFile(const QString& path);
// Reads exactly `length` bytes at `offset` of an open file into `out` (pread, retried on EINTR).
// False when the file ends first or a read fails.
bool readAt(int fd, qint64 offset, char* out, qint64 length);

// A whole-file read that tells a missing file from one that exists but cannot be read now (an
// I/O error, permissions, too many open files, not a regular file): callers that rebuild a file
// from what they read must not replace the second kind. TooLarge comes from readBoundedFile only.
enum class ReadStatus { Ok, Missing, Error, TooLarge };
// With maxBytes >= 0, at most that many bytes are read from the start. With Error, `reason`
// (when given) says why, in words for a message.
ReadStatus readFile(const QString& path, QByteArray& out, qint64 maxBytes = -1, QString* reason = nullptr);

// The whole file when it holds at most maxBytes bytes. A larger one answers TooLarge with `out`
// empty and is not read (past maxBytes + 1 bytes when it grows meanwhile): every file the
// program keeps, and every sidecar, has a bound far above anything written to it, and one past
// it is damaged; reading it whole would hold the reader for minutes and gigabytes.
ReadStatus readBoundedFile(const QString& path, QByteArray& out, qint64 maxBytes, QString* reason = nullptr);
// Words for a message about a file past its bound: "it is larger than 64 MiB".
QString tooLargeReason(qint64 maxBytes);

// Moves a damaged file out of the way, to path + ".damaged" (replacing an older one there), so
// that it can be rebuilt while the damaged bytes stay for inspection. Answers the new path, or
// nullopt when it could not be moved.
std::optional<QString> setAside(const QString& path);

// Renames from to to unless to exists already (never replaces). Answers true when moved.
bool moveWithoutReplacing(const QString& from, const QString& to);

} // namespace FileTree
