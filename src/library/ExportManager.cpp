/*
 * Refuses paths that cannot be written as file names, then leaves the copy to the shared file
 * primitives and turns their status into an optional error text.
 */
#include "library/ExportManager.h"

#include <QFile>

namespace ExportManager {

bool isRepresentable(const QString& path)
{
    // An embedded NUL would cut the name short wherever it is read as a C string.
    if (path.isEmpty() || path.contains(QChar(0)))
        return false;
    return QFile::decodeName(QFile::encodeName(path)) == path;
}

std::optional<QString> cloneOrCopyError(const QString& from, const QString& to, FileOps::Placement placement)
{
    if (!isRepresentable(from) || !isRepresentable(to))
        return QStringLiteral("Path could not be represented on disk");
    const FileOps::Status status = FileOps::copyThroughPartial(from, to, placement);
    if (status.ok())
        return std::nullopt;
    return status.message;
}

bool isSameFile(const QString& a, const QString& b) { return FileOps::isSameFile(a, b); }

} // namespace ExportManager
