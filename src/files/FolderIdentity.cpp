/*
 * Derives the cache key of a folder from its volume where that can be identified, and from the
 * folder's path otherwise. identify() asks for the volume UUID, then the inode, then the mount,
 * and each failed step selects a fallback. The file system type decides between the inode form and
 * the form hashed from the path inside the volume. keyBelow() makes the same choice for a
 * subfolder from a known identity, and volumeOfKey() takes a key apart again. The two test hooks
 * share one mutex.
 */
#include "files/FolderIdentity.h"

#include "platform/Hashing.h"
#include "platform/VolumeIdentity.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QRegularExpression>
#include <sys/stat.h>

namespace {

QMutex resolverMutex;
FolderIdentity::MountResolver& resolverSlot()
{
    static FolderIdentity::MountResolver r;
    return r;
}

std::optional<MountedVolume> mountOf(const QString& path)
{
    // The resolver is copied under the lock and called after it, because a mount lookup may block
    // and must not hold up a setter on another thread.
    FolderIdentity::MountResolver resolver;
    {
        QMutexLocker lock(&resolverMutex);
        resolver = resolverSlot();
    }
    return resolver ? resolver(path) : VolumeIdentity::mountOf(path);
}

FolderIdentity::DriveRead& driveReadSlot()
{
    static FolderIdentity::DriveRead r;
    return r;
}

const QRegularExpression& inodeKeyPattern()
{
    // The first group is greedy and takes the UUID's own dashes, so only the digits after the last
    // dash are the inode.
    static const QRegularExpression re(QStringLiteral("^([0-9A-Za-z-]+)-([0-9]+)$"));
    return re;
}

const QRegularExpression& volumePathKeyPattern()
{
    static const QRegularExpression re(QStringLiteral("^([0-9A-Za-z-]+)-p([0-9a-f]{64})$"));
    return re;
}

} // namespace

namespace FolderIdentity {

QString urlPath(const QString& path)
{
    QString p = QDir::isAbsolutePath(path) ? path : QDir::current().absoluteFilePath(path);
    // Stops at one character so that the root stays "/"; "/a/b//" becomes "/a/b", and both
    // spellings hash alike.
    while (p.size() > 1 && p.endsWith(QLatin1Char('/')))
        p.chop(1);
    return p;
}

QString legacyKey(const QString& path)
{
    return Hashing::sha256Hex(urlPath(path).toUtf8());
}

bool inodesSurviveRemount(const QString& fsType)
{
    const QString t = fsType.toLower();
    return !(t == QLatin1String("vfat") || t == QLatin1String("msdos") || t == QLatin1String("umsdos")
             || t == QLatin1String("fat") || t == QLatin1String("exfat") || t == QLatin1String("fuse")
             || t == QLatin1String("fuseblk") || t.startsWith(QLatin1String("fuse.")));
}

std::optional<QString> pathInVolume(const QString& canonicalPath, const QString& mountPoint, const QString& mountRoot)
{
    if (!canonicalPath.startsWith(QLatin1Char('/')) || !mountPoint.startsWith(QLatin1Char('/')))
        return std::nullopt;
    // With mount point "/mnt/usb", "/mnt/usb/a" leaves "/a" and the mount point itself leaves
    // nothing. The slash added in the comparison keeps "/mnt/usb2" from passing as a folder inside
    // it.
    QString below;
    if (mountPoint == QLatin1String("/"))
        below = canonicalPath;
    else if (canonicalPath == mountPoint)
        below = QString();
    else if (canonicalPath.startsWith(mountPoint + QLatin1Char('/')))
        below = canonicalPath.mid(mountPoint.size());
    else
        return std::nullopt;
    if (below == QLatin1String("/"))
        below.clear();
    QString root = mountRoot.isEmpty() ? QStringLiteral("/") : mountRoot;
    if (root.endsWith(QLatin1Char('/')))
        root.chop(1);
    // A mount root of "/data" turns "/a" into "/data/a". A root of "/" has been cut to nothing by
    // now, so it adds no second slash.
    const QString joined = root + below;
    return joined.isEmpty() ? QStringLiteral("/") : joined;
}

QString volumeKey(const QString& uuid, const QString& fsType, quint64 inode, const QString& pathInVolume)
{
    if (inodesSurviveRemount(fsType))
        return uuid + QLatin1Char('-') + QString::number(inode);
    // The "p" keeps this form apart from an inode key, whose last part is digits only.
    return uuid + QStringLiteral("-p") + Hashing::sha256Hex(pathInVolume.toUtf8());
}

std::optional<QString> keyBelow(const Identity& above, const QString& relative, quint64 inode)
{
    const std::optional<QString> uuid = volumeOfKey(above.key);
    if (!uuid)
        return std::nullopt;
    // A volume-path key is made only where inodes do not survive a remount, an inode key only
    // where they do: the folder below takes the form of the one above.
    if (!above.volumePath)
        return *uuid + QLatin1Char('-') + QString::number(inode);
    const QString& top = *above.volumePath;
    // A top of "/" already ends in the separator: "/" and "a" must give "/a", since "//a" would
    // hash to a different key than identify() makes.
    const QString inside = top.endsWith(QLatin1Char('/')) ? top + relative : top + QLatin1Char('/') + relative;
    return *uuid + QStringLiteral("-p") + Hashing::sha256Hex(inside.toUtf8());
}

Identity identify(const QString& folderPath)
{
    const QString path = urlPath(folderPath);
    FolderIdentity::DriveRead driveRead;
    {
        QMutexLocker lock(&resolverMutex);
        driveRead = driveReadSlot();
    }
    if (driveRead)
        driveRead(path);
    const auto uuid = VolumeIdentity::uuidString(path);
    if (!uuid)
        return { legacyKey(path), std::nullopt, std::nullopt };
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return { legacyKey(path), std::nullopt, std::nullopt };
    const QString inodeKey = *uuid + QLatin1Char('-') + QString::number(quint64(st.st_ino));
    // Without its mount line the file system's type is unknown: the inode form, as before.
    const std::optional<MountedVolume> mount = mountOf(path);
    if (!mount || inodesSurviveRemount(mount->fsType))
        return { inodeKey, std::nullopt, std::nullopt };
    // Mount points are compared as text, so links in the path have to be resolved first.
    const std::optional<QString> inside = pathInVolume(QFileInfo(path).canonicalFilePath(), mount->mountPoint, mount->root);
    // An inode here may name another folder after a remount: the path form rather than that.
    if (!inside)
        return { legacyKey(path), std::nullopt, std::nullopt };
    // Only this result fills all three fields; keyBelow() reads volumePath to tell which form to
    // make.
    return { volumeKey(*uuid, mount->fsType, quint64(st.st_ino), *inside), inside, inodeKey };
}

QString key(const QString& folderPath)
{
    return identify(folderPath).key;
}

bool isValidKey(const QString& text)
{
    static const QRegularExpression legacy(QStringLiteral("^[0-9a-f]{64}$"));
    return legacy.match(text).hasMatch() || volumeOfKey(text).has_value();
}

bool isVolumePathKey(const QString& key)
{
    const auto m = volumePathKeyPattern().match(key);
    return m.hasMatch() && VolumeIdentity::isValidIdentifier(m.captured(1));
}

std::optional<QString> volumeOfKey(const QString& key)
{
    // No key matches both patterns, so their order does not matter. The group accepts any run of
    // letters, digits and dashes, and isValidIdentifier() decides whether it is a UUID.
    for (const QRegularExpression* re : { &volumePathKeyPattern(), &inodeKeyPattern() }) {
        const auto m = re->match(key);
        if (m.hasMatch() && VolumeIdentity::isValidIdentifier(m.captured(1)))
            return m.captured(1);
    }
    return std::nullopt;
}

void setMountResolverForTesting(MountResolver resolver)
{
    QMutexLocker lock(&resolverMutex);
    resolverSlot() = std::move(resolver);
}

void setDriveReadForTesting(DriveRead read)
{
    QMutexLocker lock(&resolverMutex);
    driveReadSlot() = std::move(read);
}

} // namespace FolderIdentity
