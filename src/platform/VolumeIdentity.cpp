/*
 * Finds the UUID, label and mount of the file system holding a path. holderOf turns the path into
 * a device number and its entry in the mount table; udev's links are searched for that number
 * first, and libblkid reads the superblock of the mount's source when no link matches. A resolver
 * set for testing replaces the UUID lookup and makes both label functions answer nothing, while
 * mountOf and probe ignore it.
 */
#include "platform/VolumeIdentity.h"

#include "platform/VolumeWatcher.h"

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QRegularExpression>
#include <blkid/blkid.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace {

QMutex resolverMutex;
// Call with resolverMutex held, and keep it for as long as the reference is used.
VolumeIdentity::Resolver& resolverSlot()
{
    static VolumeIdentity::Resolver r;
    return r;
}

// The mount of the file system holding path, with the device number to look for in udev's
// links: the source's block device when the mount has one (btrfs subvolumes and the like
// report another st_dev), else st_dev itself.
struct Holder {
    std::optional<MountedVolume> mount;
    dev_t device = 0;
};

// Answers nullopt only when the path cannot be examined. Without a matching mount the device
// number is still filled in, so the links can be tried.
std::optional<Holder> holderOf(const QString& path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return std::nullopt;
    Holder h;
    h.device = st.st_dev;
    QFile f(QString::fromLatin1(VolumeWatcher::kSystemMountTable));
    if (f.open(QIODevice::ReadOnly)) {
        const QString wanted = QString::number(major(st.st_dev)) + QLatin1Char(':') + QString::number(minor(st.st_dev));
        for (const MountedVolume& m : VolumeWatcher::parse(f.readAll())) {
            if (m.device == wanted) {
                h.mount = m;
                break;
            }
        }
    }
    struct stat src {};
    // st_rdev is the device a node stands for, st_dev the one its own file lies on. A btrfs path
    // may report 0:45 while its source /dev/sda2 is 8:2, and udev's links lead to 8:2.
    if (h.mount && h.mount->source.startsWith(QLatin1String("/dev/"))
        && ::stat(QFile::encodeName(h.mount->source).constData(), &src) == 0 && S_ISBLK(src.st_mode))
        h.device = src.st_rdev;
    return h;
}

// The name of udev's link in folder that points at device.
std::optional<QString> udevLink(const QString& folder, dev_t device)
{
    const QDir dir(folder);
    // QDir lists links to device nodes only with the System filter. stat then follows each link,
    // so device numbers are compared and not names.
    for (const QString& name : dir.entryList(QDir::System | QDir::Files | QDir::NoDotAndDotDot)) {
        struct stat linkStat {};
        if (::stat(QFile::encodeName(dir.filePath(name)).constData(), &linkStat) == 0 && S_ISBLK(linkStat.st_mode)
            && linkStat.st_rdev == device)
            return VolumeIdentity::unescapeLinkName(name);
    }
    return std::nullopt;
}

// The superblock of the mount's source when that is a block device or an image file.
VolumeIdentity::Superblock superblockOf(const MountedVolume& mount)
{
    if (!mount.source.startsWith(QLatin1Char('/')))
        return {};
    struct stat st {};
    if (::stat(QFile::encodeName(mount.source).constData(), &st) != 0 || !(S_ISBLK(st.st_mode) || S_ISREG(st.st_mode)))
        return {};
    // Read afresh each time: a drive swapped at the same folder may get the same mount id and
    // device numbers, so nothing that names a mount identifies its file system.
    return VolumeIdentity::probe(mount.source);
}

std::optional<QString> systemLookup(const QString& path)
{
    const std::optional<Holder> h = holderOf(path);
    if (!h)
        return std::nullopt;
    // The links answer without opening the device, which usually takes rights an ordinary user
    // lacks, so the superblock is the fallback.
    if (auto linked = udevLink(QStringLiteral("/dev/disk/by-uuid"), h->device))
        return linked;
    if (!h->mount)
        return std::nullopt;
    return superblockOf(*h->mount).uuid;
}

} // namespace

namespace VolumeIdentity {

Superblock probe(const QString& deviceOrImage)
{
    Superblock out;
    blkid_probe pr = blkid_new_probe_from_filename(QFile::encodeName(deviceOrImage).constData());
    if (!pr)
        return out;
    blkid_probe_enable_superblocks(pr, 1);
    blkid_probe_set_superblocks_flags(pr, BLKID_SUBLKS_TYPE | BLKID_SUBLKS_UUID | BLKID_SUBLKS_LABEL);
    // Only 0 means one clear result. Nothing recognised, conflicting signatures or a read error
    // leave the fields empty.
    if (blkid_do_safeprobe(pr) == 0) {
        auto value = [&](const char* name) -> std::optional<QString> {
            const char* text = nullptr;
            if (blkid_probe_lookup_value(pr, name, &text, nullptr) == 0 && text && *text)
                return QString::fromUtf8(text);
            return std::nullopt;
        };
        out.uuid = value("UUID");
        out.label = value("LABEL");
        out.type = value("TYPE");
        if (out.type)
            out.type = out.type->toLower();
    }
    blkid_free_probe(pr);
    return out;
}

// At least one letter, digit or hyphen: 1234-ABCD passes, an empty text or one with a space does
// not.
bool isValidIdentifier(const QString& text)
{
    static const QRegularExpression re(QStringLiteral("^[0-9A-Za-z-]+$"));
    return re.match(text).hasMatch();
}

std::optional<QString> uuidString(const QString& path)
{
    // Copied under the lock and called outside it, so a resolver may itself use these functions
    // without deadlock.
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

std::optional<QString> label(const QString& path)
{
    {
        // The tests' volumes have no labels: the machine's own must not leak into them.
        QMutexLocker lock(&resolverMutex);
        if (resolverSlot())
            return std::nullopt;
    }
    const std::optional<Holder> h = holderOf(path);
    if (!h)
        return std::nullopt;
    if (auto linked = udevLink(QStringLiteral("/dev/disk/by-label"), h->device))
        return linked;
    if (!h->mount)
        return std::nullopt;
    return superblockOf(*h->mount).label;
}

// Starts from the mount itself, so the mount table is not read again. An image file skips the
// links and goes straight to its superblock.
std::optional<QString> labelOfMount(const MountedVolume& mount)
{
    {
        QMutexLocker lock(&resolverMutex);
        if (resolverSlot())
            return std::nullopt;
    }
    struct stat src {};
    if (mount.source.startsWith(QLatin1String("/dev/")) && ::stat(QFile::encodeName(mount.source).constData(), &src) == 0
        && S_ISBLK(src.st_mode)) {
        if (auto linked = udevLink(QStringLiteral("/dev/disk/by-label"), src.st_rdev))
            return linked;
    }
    return superblockOf(mount).label;
}

std::optional<MountedVolume> mountOf(const QString& path)
{
    const std::optional<Holder> h = holderOf(path);
    return h ? h->mount : std::nullopt;
}

void setResolverForTesting(Resolver resolver)
{
    QMutexLocker lock(&resolverMutex);
    resolverSlot() = std::move(resolver);
}

QString unescapeLinkName(const QString& name)
{
    // Escapes stand for bytes, not characters: \xc3\xa9 is two of them but one letter, so the
    // bytes are gathered first and decoded as UTF-8 at the end.
    const QByteArray raw = QFile::encodeName(name);
    QByteArray out;
    for (qsizetype i = 0; i < raw.size(); ++i) {
        // Both hex digits must be there: My\x20Disk becomes My Disk, while a name ending in \x2
        // keeps it as it is.
        if (raw[i] == '\\' && i + 3 < raw.size() && raw[i + 1] == 'x') {
            bool ok = false;
            const int value = raw.mid(i + 2, 2).toInt(&ok, 16);
            if (ok) {
                out.append(char(value));
                i += 3;
                continue;
            }
        }
        out.append(raw[i]);
    }
    return QString::fromUtf8(out);
}

} // namespace VolumeIdentity
