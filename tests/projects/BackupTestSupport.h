#pragma once
// A home with project folders and a backup drive on a mount table of our own, for the backup
// tests.
#include "platform/Clock.h"
#include "platform/Scheduler.h"
#include "platform/UserDefaults.h"
#include "platform/VolumeIdentity.h"
#include "platform/VolumeWatcher.h"
#include "projects/BackupMonitor.h"
#include "projects/ProjectStore.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QTemporaryDir>
#include <atomic>
#include <condition_variable>
#include <mutex>

namespace backuptest {


inline void writeFile(const QString& path, const QByteArray& data) { vtest::writeFileMakingFolder(path, data); }

inline QByteArray mountLine(int id, const QString& mountPoint, const QString& source)
{
    return QString("%1 1 8:%1 / %2 rw - ext4 %3 rw\n").arg(id).arg(mountPoint, source).toUtf8();
}

// Holds the volume lookups of the drive while closed, as a drive that stopped answering does,
// at most maxWaitMs so that no test hangs. Records whether it had to give up waiting.
struct Stall {
    std::mutex mutex;
    std::condition_variable opened;
    bool closed = false;
    bool gaveUp = false;
    int maxWaitMs = 5000;

    void close()
    {
        std::lock_guard lock(mutex);
        closed = true;
        gaveUp = false;
    }
    void open()
    {
        {
            std::lock_guard lock(mutex);
            closed = false;
        }
        opened.notify_all();
    }
    void pass()
    {
        std::unique_lock lock(mutex);
        if (!opened.wait_for(lock, std::chrono::milliseconds(maxWaitMs), [&] { return !closed; }))
            gaveUp = true;
    }
    bool hadToGiveUp()
    {
        std::lock_guard lock(mutex);
        return gaveUp;
    }
};

// A home with a project folder and a drive mount point, a mount table of our own and volume
// UUIDs that follow it.
struct Drive {
    QTemporaryDir dir;
    QString root;
    QString table;
    QString mountPoint;
    std::unique_ptr<VolumeWatcher> volumes;
    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<ProjectStore> store;
    std::unique_ptr<BackupMonitor> monitor;
    bool driveHasUUID = true;
    bool driveMounted = true;
    // Drives mounted besides: their mount lines and, by source, their UUIDs.
    QByteArray otherLines;
    QHash<QString, std::optional<QString>> otherUUIDs;
    // The drive's UUID lookups so far, and what holds them.
    std::atomic<int> lookups = 0;
    Stall stall;
    std::shared_ptr<Scheduler> scheduler; // the monitors' time limits; the event loop's when null
    BackupMonitor::ReadDrive readDrive;   // the monitors' reads of the drive; the system's when null

    Drive()
    {
        root = QDir(dir.path()).canonicalPath();
        table = root + "/mountinfo";
        mountPoint = root + "/media/Drive";
        QDir().mkpath(mountPoint + "/Backups");
        writeFile(table, mountLine(1, "/", "/dev/sda1") + mountLine(2, mountPoint, "/dev/sdz1"));
        volumes = std::make_unique<VolumeWatcher>(table);
        VolumeIdentity::setResolverForTesting([this](const QString& path) -> std::optional<QString> {
            const auto v = VolumeWatcher::volumeInTable(table, path); // read afresh: called from workers too
            if (!v)
                return std::nullopt;
            if (v->source == "/dev/sdz1") {
                ++lookups;
                stall.pass();
            }
            if (v->source == "/dev/sdz1")
                return driveHasUUID ? std::optional<QString>("DRIVE-UUID") : std::nullopt;
            if (otherUUIDs.contains(v->source))
                return otherUUIDs.value(v->source);
            return QString("ROOT-UUID");
        });
        defaults = std::make_unique<UserDefaults>(root + "/defaults.json");
        ProjectStore::Options o;
        o.saveURL = root + "/support/projects.plist";
        o.scheduler = std::make_shared<ManualScheduler>();
        o.defaults = defaults.get();
        o.preloadThumbnails = false;
        store = std::make_unique<ProjectStore>(o);
        monitor = newMonitor();
    }
    ~Drive()
    {
        stall.open();
        // No read of the drive outlives the resolver it calls.
        if (monitor)
            vtest::waitUntil([&] { return !monitor->isCheckingConnection(); });
        VolumeIdentity::setResolverForTesting({});
    }

    std::unique_ptr<BackupMonitor> newMonitor()
    {
        BackupMonitor::Options o;
        o.defaults = defaults.get();
        o.volumes = volumes.get();
        o.scheduler = scheduler;
        o.readDrive = readDrive;
        auto m = std::make_unique<BackupMonitor>(o);
        m->setProjectStore(store.get());
        return m;
    }
    void writeTable()
    {
        writeFile(table, mountLine(1, "/", "/dev/sda1") + (driveMounted ? mountLine(2, mountPoint, "/dev/sdz1") : QByteArray())
                             + otherLines);
        volumes->rescan();
    }
    void mount()
    {
        driveMounted = true;
        writeTable();
    }
    void unmount()
    {
        driveMounted = false;
        writeTable();
    }
    // Mounts another drive at media/name; answers its mount point.
    QString mountOther(const QString& name, const QString& source, std::optional<QString> uuid)
    {
        const QString point = root + "/media/" + name;
        QDir().mkpath(point);
        otherUUIDs.insert(source, uuid);
        otherLines += mountLine(10 + int(otherUUIDs.size()), point, source);
        writeTable();
        return point;
    }
    // The drive's files leave with it: what stays at its mount point is an empty folder on the
    // system disk. Answers where the drive's files are kept meanwhile.
    QString unplug()
    {
        const QString kept = root + "/unplugged-drive";
        QDir().rename(mountPoint, kept);
        QDir().mkpath(mountPoint);
        unmount();
        return kept;
    }
    // The drive's check answered (or its time ran out).
    bool answered()
    {
        return vtest::waitUntil([&] { return !monitor->isCheckingConnection(); });
    }
    // Chooses the drive's folder and waits for its identity.
    bool choose(const QString& folder)
    {
        monitor->setDestination(folder);
        return answered();
    }
    bool checked()
    {
        return vtest::waitUntil([&] { return !monitor->isChecking(); });
    }
};

} // namespace backuptest
