#include "platform/Clock.h"
#include "platform/Scheduler.h"
#include "platform/UserDefaults.h"
#include "platform/VolumeIdentity.h"
#include "platform/VolumeWatcher.h"
#include "projects/BackupEngine.h"
#include "projects/BackupMonitor.h"
#include "projects/ProjectStore.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace {

void writeFile(const QString& path, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(data);
}

QByteArray mountLine(int id, const QString& mountPoint, const QString& source)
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

} // namespace

TEST(BackupEngine, SidecarsNeverMakeAProjectNotBackedUp)
{
    QTemporaryDir dir;
    const QString src = dir.filePath("Shoot");
    const QString dst = dir.filePath("Drive/Shoot");
    writeFile(src + "/a.cr3", "raw-bytes");
    writeFile(src + "/a.xmp", "new sidecar");
    writeFile(src + "/sub/b.jpg", "jpg");
    writeFile(src + "/.hidden", "x");
    EXPECT_EQ(BackupEngine::check(src, dst), ProjectBackupRecord::State::notBackedUp); // no folder on the drive
    writeFile(dst + "/a.cr3", "raw-bytes");
    writeFile(dst + "/sub/b.jpg", "jpg");
    EXPECT_EQ(BackupEngine::check(src, dst), ProjectBackupRecord::State::backedUp); // only a sidecar missing
    writeFile(dst + "/a.xmp", "older, longer sidecar");
    EXPECT_EQ(BackupEngine::check(src, dst), ProjectBackupRecord::State::backedUp);
    writeFile(dst + "/sub/b.jpg", "jpg of another size");
    EXPECT_EQ(BackupEngine::check(src, dst), ProjectBackupRecord::State::notBackedUp);
    EXPECT_EQ(BackupEngine::check(dir.filePath("gone"), dst), std::nullopt);
}

TEST(BackupEngine, AssignPathCountsUpPastClaimedFolders)
{
    EXPECT_EQ(BackupEngine::assignPath("/d", "Shoot", {}), "/d/Shoot");
    EXPECT_EQ(BackupEngine::assignPath("/d", "Shoot", { "/d/Shoot" }), "/d/Shoot (2)");
    EXPECT_EQ(BackupEngine::assignPath("/d/", "Shoot", { "/d/Shoot", "/d/Shoot (2)" }), "/d/Shoot (3)");
}

TEST(BackupMonitor, DestinationStoredWithItsIdentityAndSwitchDefaultsOn)
{
    Drive d;
    EXPECT_TRUE(d.monitor->isEnabled());
    d.monitor->setDestination(d.mountPoint + "/Backups");
    ASSERT_TRUE(d.monitor->destination());
    EXPECT_EQ(d.monitor->destination()->volumeUUID, "DRIVE-UUID");
    EXPECT_TRUE(d.monitor->destination()->fileSystemID.has_value());
    EXPECT_TRUE(d.monitor->isConnected());
    d.monitor->setEnabled(false);
    auto again = d.newMonitor();
    EXPECT_FALSE(again->isEnabled());
    ASSERT_TRUE(again->destination());
    EXPECT_EQ(*again->destination(), *d.monitor->destination());
    EXPECT_TRUE(again->isConnected());
}

TEST(BackupMonitor, PresentAbsentAndBareMountPointFolder)
{
    for (bool withUUID : { true, false }) {
        SCOPED_TRACE(withUUID ? "volume with a UUID" : "volume without a UUID");
        Drive d;
        d.driveHasUUID = withUUID;
        const QString project = d.root + "/photos/Shoot";
        writeFile(project + "/a.jpg", "jpg");
        d.store->openFolder(project);
        d.monitor->setDestination(d.mountPoint + "/Backups");
        ASSERT_TRUE(d.monitor->isConnected());
        ASSERT_TRUE(d.checked());
        const Project p = d.store->projects()[0];
        EXPECT_EQ(d.monitor->pillState(p), BackupMonitor::PillState::notBackedUp);
        EXPECT_EQ(d.monitor->backupPath(p), d.mountPoint + "/Backups/Shoot");
        EXPECT_TRUE(d.monitor->showsBanner());
        EXPECT_EQ(d.monitor->projectsNeedingBackup().size(), 1);

        writeFile(d.mountPoint + "/Backups/Shoot/a.jpg", "jpg");
        d.monitor->refreshStatuses();
        ASSERT_TRUE(d.checked());
        EXPECT_EQ(d.monitor->pillState(d.store->projects()[0]), BackupMonitor::PillState::backedUp);
        EXPECT_FALSE(d.monitor->showsBanner());

        // The drive goes away but its mount-point folder stays on the system disk.
        d.unmount();
        ASSERT_TRUE(vtest::waitUntil([&] { return !d.monitor->isConnected(); }));
        EXPECT_EQ(d.monitor->pillState(d.store->projects()[0]), BackupMonitor::PillState::unknown);
        EXPECT_TRUE(d.store->projects()[0].backup.has_value()); // the record stays

        // Absent altogether.
        QDir(d.mountPoint).removeRecursively();
        d.monitor->refreshConnection();
        EXPECT_FALSE(d.monitor->isConnected());
    }
}

TEST(BackupMonitor, ARecordOfAnotherDriveIsIgnoredAndNamesDoNotCollide)
{
    Drive d;
    d.monitor->setDestination(d.mountPoint + "/Backups");
    for (const char* parent : { "a", "b", "c" }) {
        const QString folder = d.root + "/" + parent + "/Shoot";
        QDir().mkpath(folder);
        d.store->openFolder(folder);
    }
    ASSERT_TRUE(d.checked());
    d.monitor->refreshStatuses();
    ASSERT_TRUE(d.checked());
    QSet<QString> paths;
    for (const Project& p : d.store->projects()) {
        ASSERT_TRUE(d.monitor->record(p)) << qPrintable(p.folderPath);
        paths.insert(d.monitor->record(p)->path);
    }
    EXPECT_EQ(paths.size(), 3);
    EXPECT_TRUE(paths.contains(d.mountPoint + "/Backups/Shoot (3)"));

    Project other = d.store->projects()[0];
    other.backup->volumeUUID = "OTHER";
    EXPECT_FALSE(d.monitor->record(other));
    EXPECT_EQ(d.monitor->pillState(other), BackupMonitor::PillState::unknown);
}

TEST(BackupMonitor, SwitchingOffStopsTheCheckAndHidesBannerAndButtons)
{
    Drive d;
    const QString project = d.root + "/photos/Shoot";
    writeFile(project + "/a.jpg", "jpg");
    d.store->openFolder(project);
    d.monitor->setDestination(d.mountPoint + "/Backups");
    ASSERT_TRUE(d.checked());
    const Project p = d.store->projects()[0];
    EXPECT_TRUE(d.monitor->showsBackUpButton(p));
    d.monitor->setBannerDismissed(true);
    EXPECT_FALSE(d.monitor->showsBanner());
    d.monitor->refreshStatuses();
    d.monitor->setEnabled(false);
    EXPECT_FALSE(d.monitor->isChecking());
    EXPECT_FALSE(d.monitor->showsBackUpButton(p));
    EXPECT_TRUE(d.monitor->projectsNeedingBackup().isEmpty());
}
