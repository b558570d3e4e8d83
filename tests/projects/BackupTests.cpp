#include "platform/Clock.h"
#include "platform/Scheduler.h"
#include "platform/UserDefaults.h"
#include "platform/VolumeIdentity.h"
#include "platform/VolumeWatcher.h"
#include "projects/BackupEngine.h"
#include "projects/BackupMonitor.h"
#include "projects/ProjectStore.h"

#include "BackupTestSupport.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace backuptest;

TEST(BackupEngine, AProjectIsBackedUpOnlyWithEveryFileAndCurrentSidecarOnTheDrive)
{
    QTemporaryDir dir;
    const QUuid id = QUuid::createUuid();
    const QString src = dir.filePath("Shoot");
    const QString dst = dir.filePath("Drive/Shoot");
    writeFile(src + "/a.cr3", "raw-bytes");
    writeFile(src + "/a.xmp", "<marks rating=3/>");
    writeFile(src + "/sub/b.jpg", "jpg");
    writeFile(src + "/.hidden", "x");
    using S = ProjectBackupRecord::State;
    EXPECT_EQ(BackupEngine::check(src, dst, id), S::notBackedUp); // no folder on the drive
    ASSERT_EQ(BackupEngine::claim(dst, id), std::nullopt);
    writeFile(dst + "/a.cr3", "raw-bytes");
    writeFile(dst + "/sub/b.jpg", "jpg");
    EXPECT_EQ(BackupEngine::check(src, dst, id), S::notBackedUp); // the marks are not there yet
    writeFile(dst + "/a.xmp", "<marks rating=1/>");
    EXPECT_EQ(BackupEngine::check(src, dst, id), S::notBackedUp); // older marks of the same size
    const auto plan = BackupEngine::plan("Shoot", src, dst);
    ASSERT_TRUE(plan.ok());
    EXPECT_EQ(BackupEngine::sidecarUpdates(plan.value()), QStringList { "a.xmp" });
    EXPECT_EQ(plan.value().overwrites, QSet<QString> { "a.xmp" });
    writeFile(dst + "/a.xmp", "<marks rating=3/>");
    EXPECT_EQ(BackupEngine::check(src, dst, id), S::backedUp);
    EXPECT_EQ(BackupEngine::check(src, dst, QUuid::createUuid()), S::notBackedUp); // another project's folder
    writeFile(dst + "/sub/b.jpg", "jpg of another size");
    EXPECT_EQ(BackupEngine::check(src, dst, id), S::notBackedUp);
    EXPECT_EQ(BackupEngine::check(dir.filePath("gone"), dst, id), std::nullopt);
}

TEST(BackupEngine, AssignPathCountsUpPastClaimedAndForeignFolders)
{
    EXPECT_EQ(BackupEngine::assignPath("/d", "Shoot", {}), "/d/Shoot");
    EXPECT_EQ(BackupEngine::assignPath("/d", "Shoot", { "/d/Shoot" }), "/d/Shoot (2)");
    EXPECT_EQ(BackupEngine::assignPath("/d/", "Shoot", { "/d/Shoot", "/d/Shoot (2)" }), "/d/Shoot (3)");

    // On the disk: a folder of someone else's files, one owned by another project, an empty one.
    QTemporaryDir dir;
    const QString root = dir.path();
    const QUuid me = QUuid::createUuid();
    writeFile(root + "/Shoot/IMG_1.CR3", "not ours");
    ASSERT_EQ(BackupEngine::claim(root + "/Shoot (2)", QUuid::createUuid()), std::nullopt);
    QDir().mkpath(root + "/Shoot (3)");
    EXPECT_EQ(BackupEngine::assignPath(root, "Shoot", {}, me), root + "/Shoot (3)");
    EXPECT_TRUE(BackupEngine::claim(root + "/Shoot", me).has_value()); // refused, nothing written
    EXPECT_FALSE(QFileInfo::exists(root + "/Shoot/" + BackupEngine::kOwnerFileName));
    ASSERT_EQ(BackupEngine::claim(root + "/Shoot (3)", me), std::nullopt);
    EXPECT_EQ(BackupEngine::ownerOf(root + "/Shoot (3)"), me);
    EXPECT_EQ(BackupEngine::resolveTarget(root + "/Shoot (3)", root, "Shoot", {}, me), root + "/Shoot (3)");
    EXPECT_EQ(BackupEngine::resolveTarget(root + "/Shoot", root, "Shoot", {}, me), root + "/Shoot (3)");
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

        ASSERT_EQ(BackupEngine::claim(d.mountPoint + "/Backups/Shoot", p.id), std::nullopt);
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
