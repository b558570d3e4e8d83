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
#include <QTemporaryDir>

namespace backuptest {


inline void writeFile(const QString& path, const QByteArray& data) { vtest::writeFileMakingFolder(path, data); }

inline QByteArray mountLine(int id, const QString& mountPoint, const QString& source)
{
    return QString("%1 1 8:%1 / %2 rw - ext4 %3 rw\n").arg(id).arg(mountPoint, source).toUtf8();
}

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

    Drive()
    {
        root = QDir(dir.path()).canonicalPath();
        table = root + "/mountinfo";
        mountPoint = root + "/media/Drive";
        QDir().mkpath(mountPoint + "/Backups");
        writeFile(table, mountLine(1, "/", "/dev/sda1") + mountLine(2, mountPoint, "/dev/sdz1"));
        volumes = std::make_unique<VolumeWatcher>(table);
        VolumeIdentity::setResolverForTesting([this](const QString& path) -> std::optional<QString> {
            const auto v = volumes->volumeFor(path);
            if (!v)
                return std::nullopt;
            if (v->source == "/dev/sdz1")
                return driveHasUUID ? std::optional<QString>("DRIVE-UUID") : std::nullopt;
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
    ~Drive() { VolumeIdentity::setResolverForTesting({}); }

    std::unique_ptr<BackupMonitor> newMonitor()
    {
        BackupMonitor::Options o;
        o.defaults = defaults.get();
        o.volumes = volumes.get();
        auto m = std::make_unique<BackupMonitor>(o);
        m->setProjectStore(store.get());
        return m;
    }
    void mount()
    {
        writeFile(table, mountLine(1, "/", "/dev/sda1") + mountLine(2, mountPoint, "/dev/sdz1"));
        volumes->rescan();
    }
    void unmount()
    {
        writeFile(table, mountLine(1, "/", "/dev/sda1"));
        volumes->rescan();
    }
    bool checked()
    {
        return vtest::waitUntil([&] { return !monitor->isChecking(); });
    }
};

} // namespace backuptest
