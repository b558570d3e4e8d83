#include "platform/VolumeIdentity.h"

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QRegularExpression>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace {

QMutex resolverMutex;
VolumeIdentity::Resolver& resolverSlot()
{
    static VolumeIdentity::Resolver r;
    return r;
}

// The mount source of a device number from the mount table, for file systems whose st_dev
// is not the block device itself (btrfs subvolumes and the like).
QString mountSourceFor(dev_t dev)
{
    QFile f(QStringLiteral("/proc/self/mountinfo"));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray wanted = QByteArray::number(major(dev)) + ':' + QByteArray::number(minor(dev));
    for (const QByteArray& line : f.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() < 10 || fields[2] != wanted)
            continue;
        const int sep = fields.indexOf("-");
        if (sep >= 0 && sep + 2 < fields.size())
            return QFile::decodeName(fields[sep + 2]);
    }
    return {};
}

std::optional<QString> systemLookup(const QString& path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return std::nullopt;
    dev_t device = st.st_dev;
    const QString source = mountSourceFor(st.st_dev);
    struct stat srcStat {};
    if (source.startsWith(QLatin1String("/dev/")) && ::stat(QFile::encodeName(source).constData(), &srcStat) == 0
        && S_ISBLK(srcStat.st_mode))
        device = srcStat.st_rdev;

    const QDir byUuid(QStringLiteral("/dev/disk/by-uuid"));
    const QStringList names = byUuid.entryList(QDir::System | QDir::Files | QDir::NoDotAndDotDot);
    for (const QString& name : names) {
        struct stat linkStat {};
        if (::stat(QFile::encodeName(byUuid.filePath(name)).constData(), &linkStat) == 0 && S_ISBLK(linkStat.st_mode)
            && linkStat.st_rdev == device)
            return name;
    }
    return std::nullopt;
}

} // namespace

namespace VolumeIdentity {

bool isValidIdentifier(const QString& text)
{
    static const QRegularExpression re(QStringLiteral("^[0-9A-Za-z-]+$"));
    return re.match(text).hasMatch();
}

std::optional<QString> uuidString(const QString& path)
{
    Resolver resolver;
    {
        QMutexLocker lock(&resolverMutex);
        resolver = resolverSlot();
    }
    std::optional<QString> id = resolver ? resolver(path) : systemLookup(path);
    if (!id || !isValidIdentifier(*id))
        return std::nullopt;
    return id;
}

void setResolverForTesting(Resolver resolver)
{
    QMutexLocker lock(&resolverMutex);
    resolverSlot() = std::move(resolver);
}

} // namespace VolumeIdentity
