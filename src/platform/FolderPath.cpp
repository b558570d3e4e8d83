#include "platform/FolderPath.h"

#include <QDir>
#include <QFileInfo>
#include <QUrl>

namespace FolderPath {

QString canonical(const QString& pathOrFileURL)
{
    QString path = pathOrFileURL;
    if (path.startsWith(QLatin1String("file:"))) {
        const QUrl url(path);
        if (url.isLocalFile())
            path = url.toLocalFile();
    }
    if (path.isEmpty())
        return {};
    const QFileInfo info(path);
    const QString resolved = info.canonicalFilePath();
    return resolved.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : resolved;
}

} // namespace FolderPath
