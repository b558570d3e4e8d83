#pragma once
// File-tree operations for folders that the application cleans (caches): they never follow a
// symbolic link out of the folder they work in, and refuse an empty or relative root.
#include <QByteArray>
#include <QString>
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

// A whole-file read that tells a missing file from one that exists but cannot be read now (an
// I/O error, permissions, too many open files, not a regular file): callers that rebuild a file
// from what they read must not replace the second kind.
enum class ReadStatus { Ok, Missing, Error };
ReadStatus readFile(const QString& path, QByteArray& out);

// Renames from to to unless to exists already (never replaces). Answers true when moved.
bool moveWithoutReplacing(const QString& from, const QString& to);

} // namespace FileTree
