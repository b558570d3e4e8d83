#pragma once
// The one form of a folder's path that the library, the caches, the user-defaults keys and the
// project list all use, applied where a path enters: absolute, with "." and ".." and symbolic
// links resolved and no trailing slash, so that one folder is one path however it was reached.
#include <QString>

namespace FolderPath {

// A path or a file URL in that form. A folder that cannot be resolved now (missing, unreadable
// parent) keeps its cleaned absolute path; empty stays empty. Resolving asks the file system.
QString canonical(const QString& pathOrFileURL);

} // namespace FolderPath
