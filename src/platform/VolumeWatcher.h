#pragma once
// Volumes as they come and go, from the system mount table (/proc/self/mountinfo). The table
// is watched: the kernel flags the file when a mount or unmount happens, and the watcher then
// reads it again and reports each mount that appeared or went away. A watcher built on another
// file (tests) watches that file for changes instead; rescan() reads it at once.
//
// VolumeWatcher::shared() is the process's watcher, used by everything that follows volumes
// (the backup drive's monitor, the card-insert monitor). Main thread only.
#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <memory>
#include <optional>

class QFileSystemWatcher;
class QSocketNotifier;

// One line of the mount table.
struct MountedVolume {
    int mountId = 0;
    QString device;     // "major:minor" of the file system
    QString root;       // the folder of the file system mounted here ("/" for the whole of it)
    QString mountPoint; // absolute path, octal escapes of the table decoded
    QString fsType;     // "ext4", "vfat", "exfat", "fuseblk", ...
    QString source;     // "/dev/sdb1", "//nas/share", "tmpfs", ...

    // An identity of the mounted file system that does not depend on its volume UUID (for
    // volumes without one: network shares, tmpfs): its source, type, root and mount point.
    QString fileSystemIdentity() const;
    bool operator==(const MountedVolume&) const = default;
};

class VolumeWatcher : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kSystemMountTable = "/proc/self/mountinfo";

    // Reads the table at mountTablePath now and starts watching it.
    explicit VolumeWatcher(QString mountTablePath = QString::fromLatin1(kSystemMountTable),
                           QObject* parent = nullptr);
    ~VolumeWatcher() override;

    // The process's watcher of the system table, created on first use (main thread).
    static VolumeWatcher& shared();

    QString mountTablePath() const { return m_path; }
    // The mounts as last read, in table order.
    const QList<MountedVolume>& mounts() const { return m_mounts; }

    // Reads the table again and emits the changes since the last read. An unreadable table
    // keeps the previous list.
    void rescan();

    // The mount that holds path: the one whose mount point is the longest leading part of the
    // path (symbolic links resolved as far as the path exists); the last such line wins, as
    // later mounts hide earlier ones. nullopt when none matches.
    std::optional<MountedVolume> volumeFor(const QString& path) const;

    // Parses mount-table text; malformed lines are skipped.
    static QList<MountedVolume> parse(const QByteArray& text);
    // Pure form of volumeFor() over a given list and an already resolved absolute path.
    static std::optional<MountedVolume> volumeFor(const QList<MountedVolume>& mounts, const QString& absolutePath);
    // volumeFor() over the table at mountTablePath, read now; safe from any thread.
    static std::optional<MountedVolume> volumeInTable(const QString& mountTablePath, const QString& path);

    // A volume appeared in the table (a mount).
    Q_SIGNAL void volumeMounted(const MountedVolume& volume);
    // A volume left the table (an unmount).
    Q_SIGNAL void volumeUnmounted(const MountedVolume& volume);
    // Emitted once after the changes of one read, when there were any.
    Q_SIGNAL void mountsChanged();

private:
    void startWatching();

    QString m_path;
    QList<MountedVolume> m_mounts;
    int m_fd = -1;
    QSocketNotifier* m_notifier = nullptr;
    QFileSystemWatcher* m_fileWatcher = nullptr;
};

Q_DECLARE_METATYPE(MountedVolume)
