#pragma once
// The folder key under which every cache of an opened folder is stored.
// Volume form: "<volume UUID>-<inode>" (survives renames and moves within the volume);
// path form (legacy key): SHA-256 of the folder's path as 64 lower-case hex digits.
#include <QString>

namespace FolderIdentity {
// The path as a file URL gives it: absolute, no trailing "/", links not resolved.
QString urlPath(const QString& path);
QString key(const QString& folderPath);
QString legacyKey(const QString& path);
// Whether text has one of the two forms a key can take (before it is joined into a path).
bool isValidKey(const QString& text);
} // namespace FolderIdentity
