/*
 * Parses the mount table into volumes, reports what changed between two reads, and finds the
 * volume that holds a path. The constructor fills m_mounts without signals and starts the watch;
 * each notification then runs rescan(), which swaps the list and emits the differences. Path
 * lookups resolve symbolic links first, then compare mount points as text.
 */
#include "platform/VolumeWatcher.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QSet>
#include <QSocketNotifier>
#include <fcntl.h>
#include <unistd.h>

namespace {

// The table escapes space, tab, newline and backslash as three octal digits.
QString decodeField(const QByteArray& field)
{
    QByteArray out;
    out.reserve(field.size());
    for (int i = 0; i < field.size(); ++i) {
        // Three characters must follow the backslash: "\040" gives 32, a space. A backslash
        // without three octal digits behind it is kept as it stands.
        if (field[i] == '\\' && i + 3 < field.size()) {
            const QByteArray digits = field.mid(i + 1, 3);
            bool ok = digits.size() == 3;
            for (char c : digits)
                ok = ok && c >= '0' && c <= '7';
            if (ok) {
                out.append(char(digits.toInt(nullptr, 8)));
                i += 3;
                continue;
            }
        }
        out.append(field[i]);
    }
    return QFile::decodeName(out);
}

// The path with symbolic links resolved as far as it exists; the missing rest is appended.
QString resolvedPath(const QString& path)
{
    QString existing = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    QStringList rest;
    // For /media/usb/a/b with only /media/usb there, rest becomes [a, b]. The test for "/" ends
    // the climb, as the root is its own parent.
    while (!QFileInfo::exists(existing) && existing != QLatin1String("/")) {
        rest.prepend(QFileInfo(existing).fileName());
        existing = QFileInfo(existing).path();
    }
    QString base = QFileInfo(existing).canonicalFilePath();
    if (base.isEmpty())
        base = existing;
    for (const QString& part : rest)
        base = base == QLatin1String("/") ? base + part : base + QLatin1Char('/') + part;
    return base;
}

// The kernel may reuse a mount ID after an unmount, so device and mount point belong to the key. A
// line that differs only in other fields raises no signal.
QString keyOf(const MountedVolume& v)
{
    return QString::number(v.mountId) + QLatin1Char('|') + v.device + QLatin1Char('|') + v.mountPoint;
}

} // namespace

// Mount ID and device number are left out because they can differ at the next mount.
// BackupDestination stores this string and compares it whole, so another order or separator would
// stop stored values from matching.
QString MountedVolume::fileSystemIdentity() const
{
    return source + QLatin1Char('|') + fsType + QLatin1Char('|') + root + QLatin1Char('|') + mountPoint;
}

VolumeWatcher::VolumeWatcher(QString mountTablePath, QObject* parent) : QObject(parent), m_path(std::move(mountTablePath))
{
    qRegisterMetaType<MountedVolume>();
    QFile f(m_path);
    if (f.open(QIODevice::ReadOnly))
        m_mounts = parse(f.readAll());
    startWatching();
}

VolumeWatcher::~VolumeWatcher()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

VolumeWatcher& VolumeWatcher::shared()
{
    static VolumeWatcher* watcher = new VolumeWatcher(); // lives for the process
    return *watcher;
}

void VolumeWatcher::startWatching()
{
    if (m_path.startsWith(QLatin1String("/proc/"))) {
        // The kernel marks the table with an exceptional condition (POLLPRI) on every change.
        m_fd = ::open(QFile::encodeName(m_path).constData(), O_RDONLY | O_CLOEXEC);
        // Nothing is watched then, but m_fd stays -1 and rescan() still reads the table by its
        // path.
        if (m_fd < 0)
            return;
        m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Exception, this);
        connect(m_notifier, &QSocketNotifier::activated, this, [this] { rescan(); });
        return;
    }
    m_fileWatcher = new QFileSystemWatcher(this);
    m_fileWatcher->addPath(m_path);
    m_fileWatcher->addPath(QFileInfo(m_path).absolutePath()); // a table replaced by a rename
    connect(m_fileWatcher, &QFileSystemWatcher::fileChanged, this, [this] { rescan(); });
    connect(m_fileWatcher, &QFileSystemWatcher::directoryChanged, this, [this] { rescan(); });
}

void VolumeWatcher::rescan()
{
    QByteArray text;
    // The descriptor stays open for the notifier, so each rescan reads from offset 0 with pread(),
    // whatever the file position. A call may return part of the table; only 0 marks its end.
    if (m_fd >= 0) {
        char buffer[65536];
        off_t offset = 0;
        for (;;) {
            const ssize_t n = ::pread(m_fd, buffer, sizeof buffer, offset);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                return;
            }
            if (n == 0)
                break;
            text.append(buffer, int(n));
            offset += n;
        }
    } else {
        QFile f(m_path);
        if (!f.open(QIODevice::ReadOnly))
            return;
        text = f.readAll();
        // QFileSystemWatcher drops a file that was removed or replaced; without this, later edits
        // in place would go unnoticed.
        if (m_fileWatcher && !m_fileWatcher->files().contains(m_path))
            m_fileWatcher->addPath(m_path);
    }
    const QList<MountedVolume> now = parse(text);

    QSet<QString> before;
    for (const MountedVolume& v : m_mounts)
        before.insert(keyOf(v));
    QSet<QString> after;
    for (const MountedVolume& v : now)
        after.insert(keyOf(v));

    // Swapped before any signal, so a slot that calls mounts() sees the new table. Departures go
    // first: a volume remounted in place with ID 41 instead of 36 is reported as unmounted, then
    // as mounted.
    const QList<MountedVolume> old = std::exchange(m_mounts, now);
    bool changed = false;
    for (const MountedVolume& v : old) {
        if (!after.contains(keyOf(v))) {
            changed = true;
            emit volumeUnmounted(v);
        }
    }
    for (const MountedVolume& v : now) {
        if (!before.contains(keyOf(v))) {
            changed = true;
            emit volumeMounted(v);
        }
    }
    if (changed)
        emit mountsChanged();
}

QList<MountedVolume> VolumeWatcher::parse(const QByteArray& text)
{
    // mountID parentID major:minor root mountPoint options [optional fields...] - fsType source superOptions
    QList<MountedVolume> out;
    for (const QByteArray& line : text.split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        // The number of optional fields varies, so type and source are counted from the lone "-".
        // In "36 25 8:17 / /media/usb rw shared:1 - ext4 /dev/sdb1 rw" it is field 7, and they are
        // fields 8 and 9.
        const qsizetype sep = fields.indexOf(QByteArray("-"));
        if (fields.size() < 6 || sep < 6 || sep + 2 >= fields.size())
            continue;
        MountedVolume v;
        bool ok = false;
        v.mountId = fields[0].toInt(&ok);
        if (!ok || !fields[2].contains(':'))
            continue;
        v.device = QString::fromLatin1(fields[2]);
        v.root = decodeField(fields[3]);
        v.mountPoint = decodeField(fields[4]);
        if (!v.mountPoint.startsWith(QLatin1Char('/')))
            continue;
        v.fsType = decodeField(fields[sep + 1]);
        v.source = decodeField(fields[sep + 2]);
        out.append(v);
    }
    return out;
}

std::optional<MountedVolume> VolumeWatcher::volumeFor(const QList<MountedVolume>& mounts, const QString& absolutePath)
{
    std::optional<MountedVolume> best;
    qsizetype bestLength = -1;
    for (const MountedVolume& v : mounts) {
        const QString& mp = v.mountPoint;
        // The slash test keeps /media/usb from covering /media/usb2. at() stays in range, since a
        // path that starts with mp but differs from it is longer.
        const bool covers = mp == QLatin1String("/") || absolutePath == mp
                            || (absolutePath.startsWith(mp) && absolutePath.at(mp.size()) == QLatin1Char('/'));
        if (covers && mp.size() >= bestLength) {
            best = v;
            bestLength = mp.size();
        }
    }
    return best;
}

std::optional<MountedVolume> VolumeWatcher::volumeFor(const QString& path) const
{
    if (path.isEmpty())
        return std::nullopt;
    return volumeFor(m_mounts, resolvedPath(path));
}

std::optional<MountedVolume> VolumeWatcher::volumeInTable(const QString& mountTablePath, const QString& path)
{
    QFile f(mountTablePath);
    if (path.isEmpty() || !f.open(QIODevice::ReadOnly))
        return std::nullopt;
    return volumeFor(parse(f.readAll()), resolvedPath(path));
}
