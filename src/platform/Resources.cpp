/*
 * Finds resource files by trying a relative path under each root folder in turn, and supplies the
 * version text. Both path() forms end in locate() with freshly computed roots, so folders that
 * appear or vanish while the program runs are noticed at the next lookup.
 */
#include "platform/Resources.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#ifndef VANTELLE_VERSION
#define VANTELLE_VERSION ""
#endif
#ifndef VANTELLE_INSTALL_DATADIR
#define VANTELLE_INSTALL_DATADIR ""
#endif
#ifndef VANTELLE_SOURCE_RESOURCES_DIR
#define VANTELLE_SOURCE_RESOURCES_DIR ""
#endif

namespace Resources {

QStringList searchRoots()
{
    QStringList candidates;
    // applicationDirPath() needs the application object, so lookups made before it exists go
    // without this root.
    if (QCoreApplication::instance())
        candidates << QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../share/vantelle"));
    if (const QString installed = QStringLiteral(VANTELLE_INSTALL_DATADIR); !installed.isEmpty())
        candidates << QDir::cleanPath(installed + QStringLiteral("/vantelle"));
    if (const QString source = QStringLiteral(VANTELLE_SOURCE_RESOURCES_DIR); !source.isEmpty())
        candidates << QDir::cleanPath(source);

    QStringList roots;
    for (const QString& dir : std::as_const(candidates)) {
        // Two candidates can name the same folder; as both are cleaned paths, the plain text
        // comparison finds the repeat.
        if (!roots.contains(dir) && QFileInfo(dir).isDir())
            roots << dir;
    }
    return roots;
}

std::optional<QString> locate(const QString& relativePath, const QStringList& roots)
{
    // A resource name never climbs out of its root.
    if (relativePath.isEmpty() || QDir::isAbsolutePath(relativePath)
        || QDir::cleanPath(relativePath).startsWith(QLatin1String("..")))
        return std::nullopt;
    for (const QString& root : roots) {
        const QFileInfo info(QDir(root).filePath(relativePath));
        // A folder of that name does not count, and the search goes on; the first root with a real
        // file wins.
        if (info.isFile())
            return info.absoluteFilePath();
    }
    return std::nullopt;
}

std::optional<QString> path(const QString& relativePath)
{
    return locate(relativePath, searchRoots());
}

std::optional<QString> path(const QString& name, const QString& extension, const QString& subdirectory)
{
    // The name "index" with "html" and the subfolder "Help" becomes "Help/index.html".
    QString file = extension.isEmpty() ? name : name + QLatin1Char('.') + extension;
    if (!subdirectory.isEmpty())
        file = subdirectory + QLatin1Char('/') + file;
    return path(file);
}

QString versionText(const QString& buildVersion)
{
    return buildVersion.isEmpty() ? QStringLiteral("0.96") : buildVersion;
}

QString appVersionString()
{
    return versionText(QStringLiteral(VANTELLE_VERSION));
}

} // namespace Resources
