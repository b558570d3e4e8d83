/*
 * Finds volumes that look like camera cards, and decides whether two copy sources may be read at
 * the same time. connectedCards walks the mount table and hands each volume to card, which drops
 * it at the first failed test and leaves the recursive scan of DCIM until last. Both halves reach
 * the hardware the same way: from the mount's source to a device name, then to its sysfs folder,
 * then to the whole disk. Nothing is kept between calls.
 */
#include "cardimport/CameraCardDetector.h"

#include "platform/ImageDecode.h"
#include "platform/VolumeIdentity.h"

#include <QCollator>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QMap>
#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

// In bytes. A volume of exactly this size still passes the test in card.
constexpr qint64 kLargestCard = 2'000'000'000'000;

// Trims the newline that sysfs puts at the end, so callers can compare with "0" or "1" directly. A
// file that can't be opened gives the same empty string as an empty one.
QString readSmallFile(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.read(4096)).trimmed();
}

QString baseName(const QString& path)
{
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? path : path.mid(slash + 1);
}

// The block device's name ("sdb1") behind a mount's source, when it is one.
QString deviceName(const MountedVolume& mount, const SystemRoot& system)
{
    // Network shares, tmpfs and the like have no device node as their source.
    if (!mount.source.startsWith(QLatin1String("/dev/")))
        return {};
    // The leading slash goes because SystemRoot::path supplies its own: "/dev/sdb1" is asked for
    // as "dev/sdb1". Links such as those under /dev/mapper resolve to the kernel's name, which is
    // the one sysfs lists. A node that isn't there keeps the last component of the source.
    const QString resolved = QFileInfo(system.path(mount.source.mid(1))).canonicalFilePath();
    return baseName(resolved.isEmpty() ? mount.source : resolved);
}

// The device's folder in sysfs (…/block/sdb/sdb1), or empty.
QString sysDeviceDir(const MountedVolume& mount, const SystemRoot& system)
{
    const QString name = deviceName(mount, system);
    if (!name.isEmpty()) {
        // Entries in sys/class/block are links into the device tree. The resolved path is needed
        // because isInternal reads the buses from it.
        const QString dir = QFileInfo(system.path(QStringLiteral("sys/class/block/") + name)).canonicalFilePath();
        if (!dir.isEmpty())
            return dir;
    }
    // Major number 0 stands for mounts without a block device, so "0:45" has no entry to look up.
    if (!mount.device.isEmpty() && !mount.device.startsWith(QLatin1String("0:")))
        return QFileInfo(system.path(QStringLiteral("sys/dev/block/") + mount.device)).canonicalFilePath();
    return {};
}

// The whole disk's sysfs folder: a partition's parent, else the device itself.
QString sysDiskDir(const QString& deviceDir)
{
    if (deviceDir.isEmpty())
        return {};
    // The kernel puts a file named "partition" only into a partition's folder, so …/block/sdb/sdb1
    // leads to …/block/sdb.
    if (QFileInfo::exists(deviceDir + QStringLiteral("/partition")))
        return QFileInfo(deviceDir).absolutePath();
    return deviceDir;
}

std::optional<MountedVolume> mountHolding(const QString& path, const SystemRoot& system)
{
    // Links are resolved first, so the volume found is the one that really holds the data. A path
    // that doesn't exist gives nullopt.
    const QString canonical = QFileInfo(path).canonicalFilePath();
    if (canonical.isEmpty())
        return std::nullopt;
    return VolumeWatcher::volumeFor(CameraCardDetector::mounts(system), canonical);
}

// Takes ownership of dirFd: closedir closes it at the end, and the early exit closes it by hand.
// Entries that can't be examined or opened are passed over, so a damaged folder lowers the count
// but does not stop the scan. One descriptor per level stays open during the recursion.
void walkRaws(int dirFd, QMap<QDate, int>& days, int& count)
{
    DIR* dir = ::fdopendir(dirFd);
    if (!dir) {
        ::close(dirFd);
        return;
    }
    const QSet<QString>& raws = ImageDecode::rawExtensions();
    while (const dirent* entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name.startsWith('.'))
            continue;
        struct stat st {};
        // Links are examined as links, so they are neither folders nor regular files below and
        // drop out. That keeps the recursion from running in circles.
        if (::fstatat(::dirfd(dir), name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISDIR(st.st_mode)) {
            const int child = ::openat(::dirfd(dir), name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child >= 0)
                walkRaws(child, days, count);
            continue;
        }
        const int dot = name.lastIndexOf('.');
        // The extension starts after the last dot and is compared in lower case: "IMG_1.CR3" is
        // looked up as "cr3".
        if (dot < 0 || !S_ISREG(st.st_mode) || !raws.contains(QString::fromUtf8(name.mid(dot + 1)).toLower()))
            continue;
        ++count;
        // Days are split at local midnight, so files written at 23:30 and 00:30 belong to
        // different shoot days.
        const QDateTime modified = QDateTime::fromSecsSinceEpoch(st.st_mtim.tv_sec).toLocalTime();
        days[modified.date()] += 1;
    }
    ::closedir(dir);
}

} // namespace

QString SystemRoot::path(const QString& relative) const
{
    QString base = root.isEmpty() ? QStringLiteral("/") : root;
    if (!base.endsWith(QLatin1Char('/')))
        base += QLatin1Char('/');
    return base + relative;
}

QString CameraCard::summary() const
{
    if (!latestShootDay)
        return QStringLiteral("No RAW files found");
    const QLocale locale;
    const QString shortFormat = locale.dateFormat(QLocale::ShortFormat);
    // Only the order of day and month comes from the locale's short format. In "dd/MM/yyyy" the d
    // is at 0 and the M at 3, giving "14 Dec"; "M/d/yy" gives "Dec 14".
    const bool dayFirst = shortFormat.indexOf(QLatin1Char('d')) < shortFormat.indexOf(QLatin1Char('M'));
    const QString day = locale.toString(latestShootDay->date(), dayFirst ? QStringLiteral("d MMM") : QStringLiteral("MMM d"));
    QString text = QStringLiteral("Latest shoot: ") + day + QStringLiteral(" · ") + locale.toString(latestShootCount)
        + QStringLiteral(" RAW file") + (latestShootCount == 1 ? QString() : QStringLiteral("s"));
    // With a single shoot day both counts agree, and the total would only repeat the number.
    if (latestShootCount != rawCount)
        text += QStringLiteral(" (") + locale.toString(rawCount) + QStringLiteral(" on card)");
    return text;
}

namespace CameraCardDetector {

QList<MountedVolume> mounts(const SystemRoot& system)
{
    QFile f(system.path(QStringLiteral("proc/self/mountinfo")));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QList<MountedVolume> result;
    for (const MountedVolume& entry : VolumeWatcher::parse(f.readAll())) {
        // A later mount on the same point hides the earlier one.
        result.removeIf([&](const MountedVolume& m) { return m.mountPoint == entry.mountPoint; });
        result.append(entry);
    }
    return result;
}

std::optional<QString> fileSystemType(const MountedVolume& mount, const SystemRoot& system)
{
    QString type = mount.fsType.toLower();
    if (type == QLatin1String("fuseblk")) {
        // The FUSE driver hides the real type; udev's probe of the device knows it.
        QString device = readSmallFile(sysDeviceDir(mount, system) + QStringLiteral("/dev"));
        // The number is major:minor, which also names udev's record: "8:17" leads to
        // run/udev/data/b8:17. The mount table's number stands in when sysfs has none.
        if (device.isEmpty())
            device = mount.device;
        QFile data(system.path(QStringLiteral("run/udev/data/b") + device));
        type.clear();
        if (data.open(QIODevice::ReadOnly)) {
            for (const QByteArray& line : data.readAll().split('\n')) {
                // The prefix is 13 characters long, so "E:ID_FS_TYPE=exfat" leaves "exfat".
                if (line.startsWith("E:ID_FS_TYPE="))
                    type = QString::fromUtf8(line.mid(13)).trimmed().toLower();
            }
        }
        if (type.isEmpty() && mount.source.startsWith(QLatin1String("/dev/"))) {
            // No udev database (or no entry): the device's own superblock.
            type = probedFileSystemType(system.path(mount.source.mid(1))).value_or(QString());
        }
        if (type.isEmpty())
            return std::nullopt;
    }
    // The names for FAT fold into one, so card has a single value to test for.
    if (type == QLatin1String("vfat") || type == QLatin1String("msdos") || type == QLatin1String("fat"))
        return QStringLiteral("msdos");
    if (type.isEmpty())
        return std::nullopt;
    return type;
}

std::optional<QString> probedFileSystemType(const QString& path)
{
    return VolumeIdentity::probe(path).type;
}

std::optional<bool> isInternal(const MountedVolume& mount, const SystemRoot& system)
{
    const QString deviceDir = sysDeviceDir(mount, system);
    // Device-mapper volumes and other virtual devices say nothing here about the hardware beneath
    // them.
    if (deviceDir.isEmpty() || deviceDir.contains(QLatin1String("/devices/virtual/")))
        return std::nullopt;
    const QString disk = sysDiskDir(deviceDir);
    if (baseName(disk).startsWith(QLatin1String("loop")))
        return std::nullopt;
    // The resolved path names the buses on the way, as in …/usb1/1-2/…/block/sdb/sdb1. This finds
    // USB disks that don't report themselves as removable.
    for (const QString& part : deviceDir.split(QLatin1Char('/'))) {
        if (part.startsWith(QLatin1String("usb")) || part.startsWith(QLatin1String("mmc")))
            return false;
    }
    // The flag belongs to the whole disk; a partition's folder does not have it.
    if (readSmallFile(disk + QStringLiteral("/removable")) == QLatin1String("1"))
        return false;
    return true;
}

RawScan scanRAWs(const QString& dcim)
{
    RawScan result;
    const int fd = ::open(QFile::encodeName(dcim).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return result;
    QMap<QDate, int> days;
    // walkRaws closes fd, so it must not be used or closed after this call.
    walkRaws(fd, days, result.count);
    if (!days.isEmpty()) {
        // QMap keeps its keys in order, so the last one is the newest day: 12 Dec with 712 files
        // and 14 Dec with 312 give 14 Dec and 312.
        result.latestDay = days.lastKey().startOfDay();
        result.latestDayCount = days.last();
    }
    return result;
}

std::optional<CameraCard> card(const MountedVolume& mount, const SystemRoot& system)
{
    // nullopt does not equal true, so a volume of unknown kind goes on to the other tests.
    if (isInternal(mount, system) == true)
        return std::nullopt;
    const std::optional<QString> type = fileSystemType(mount, system);
    if (!type || (*type != QLatin1String("msdos") && *type != QLatin1String("exfat")))
        return std::nullopt;
    std::optional<qint64> capacity;
    // A set totalCapacity replaces statvfs altogether. If either one gives no size, the size test
    // is skipped and the volume stays in the running.
    if (system.totalCapacity) {
        capacity = system.totalCapacity(mount.mountPoint);
    } else {
        struct statvfs st {};
        if (::statvfs(QFile::encodeName(mount.mountPoint).constData(), &st) == 0)
            capacity = qint64(st.f_blocks) * qint64(st.f_frsize);
    }
    if (capacity && *capacity > kLargestCard)
        return std::nullopt;
    // Keeps a volume mounted at "/" from giving "//DCIM".
    const QString root = mount.mountPoint == QLatin1String("/") ? QString() : mount.mountPoint;
    const QString dcim = root + QStringLiteral("/DCIM");
    struct stat st {};
    // lstat refuses a DCIM that is a link, which could lead the scan off the card.
    if (::lstat(QFile::encodeName(dcim).constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return std::nullopt;
    const RawScan raws = scanRAWs(dcim);
    if (raws.count < 1)
        return std::nullopt;

    CameraCard result;
    result.volumeURL = mount.mountPoint;
    result.dcimURL = dcim;
    result.rawCount = raws.count;
    result.latestShootDay = raws.latestDay;
    result.latestShootCount = raws.latestDayCount;
    const QString device = deviceName(mount, system);
    const QDir labels(system.path(QStringLiteral("dev/disk/by-label")));
    if (!device.isEmpty()) {
        // The links lead to device nodes, not regular files, hence QDir::System. udev escapes
        // special characters in the link's name, a space as \x20, so the name is unescaped before
        // use.
        for (const QFileInfo& link : labels.entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot)) {
            if (link.isSymLink() && baseName(link.symLinkTarget()) == device) {
                result.volumeName = VolumeIdentity::unescapeLinkName(link.fileName());
                break;
            }
        }
    }
    if (result.volumeName.isEmpty() && mount.source.startsWith(QLatin1String("/dev/"))) {
        // No udev link: the label in the device's own superblock.
        result.volumeName = VolumeIdentity::probe(system.path(mount.source.mid(1))).label.value_or(QString());
    }
    if (result.volumeName.isEmpty())
        result.volumeName = baseName(mount.mountPoint);
    result.id = VolumeIdentity::uuidString(mount.mountPoint).value_or(mount.mountPoint);
    return result;
}

QList<CameraCard> connectedCards(const SystemRoot& system)
{
    QList<CameraCard> cards;
    for (const MountedVolume& m : mounts(system)) {
        if (auto c = card(m, system))
            cards.append(*c);
    }
    // The C locale's collation cannot count: names are then ordered as in English.
    QCollator collator(QLocale().language() == QLocale::C ? QLocale(QLocale::English) : QLocale());
    collator.setNumericMode(true);
    // Cards with equal names keep the order of the mount table.
    std::stable_sort(cards.begin(), cards.end(),
                     [&](const CameraCard& a, const CameraCard& b) { return collator.compare(a.volumeName, b.volumeName) < 0; });
    return cards;
}

} // namespace CameraCardDetector

namespace DriveDetector {

std::optional<QString> bsdDiskName(const QString& path, const SystemRoot& system)
{
    const std::optional<MountedVolume> mount = mountHolding(path, system);
    if (!mount)
        return std::nullopt;
    const QString disk = sysDiskDir(sysDeviceDir(*mount, system));
    if (disk.isEmpty())
        return std::nullopt;
    return baseName(disk);
}

std::optional<bool> isSSD(const QString& path, const SystemRoot& system)
{
    const std::optional<QString> disk = bsdDiskName(path, system);
    if (!disk)
        return std::nullopt;
    // The kernel keeps this flag for the whole disk, which is why the partition's name would not
    // do here.
    const QString rotational = readSmallFile(system.path(QStringLiteral("sys/block/") + *disk + QStringLiteral("/queue/rotational")));
    if (rotational == QLatin1String("0"))
        return true;
    if (rotational == QLatin1String("1"))
        return false;
    return std::nullopt;
}

CopyStrategy copyStrategy(const QString& sourceA, const QString& sourceB, const QString& destination,
                          const SystemRoot& system)
{
    const std::optional<bool> ssd = isSSD(destination, system);
    const std::optional<QString> a = bsdDiskName(sourceA, system);
    const std::optional<QString> b = bsdDiskName(sourceB, system);
    const std::optional<QString> d = bsdDiskName(destination, system);
    // Two unknown names do not count as the same disk, and an unknown ssd is not false, so
    // whatever can't be told does not hold back parallel copying. Sources on sdb and sdc with a
    // destination on nvme0n1 pass all three tests. Their order decides only which reason is given.
    auto same = [](const std::optional<QString>& x, const std::optional<QString>& y) { return x && y && *x == *y; };
    if (same(a, b))
        return { false, QStringLiteral("Both sources are on the same device, so they are copied one after the other.") };
    if (ssd == false)
        return { false, QStringLiteral("The destination is a spinning hard drive, so sources are copied one after the other.") };
    if (same(a, d) || same(b, d))
        return { false, QStringLiteral("A source shares a device with the destination, so sources are copied one after the other.") };
    return { true, QStringLiteral("Sources are on separate devices, so both are copied at the same time.") };
}

} // namespace DriveDetector
