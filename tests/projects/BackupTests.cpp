#include "cardimport/CardImportFileManager.h"
#include "platform/Clock.h"
#include "platform/Scheduler.h"
#include "platform/ThreadPools.h"
#include "platform/UserDefaults.h"
#include "platform/VolumeIdentity.h"
#include "platform/VolumeWatcher.h"
#include "projects/BackupEngine.h"
#include "projects/BackupMonitor.h"
#include "projects/BackupSession.h"
#include "projects/ProjectStore.h"

#include "BackupTestSupport.h"
#include "TestSupport.h"
#include "FileBytes.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <QTimeZone>
#include <QTimer>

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
    // Copies as a backup makes them: the bytes and the modification time.
    auto copyOf = [&](const QString& rel, const QByteArray& data) {
        writeFile(dst + "/" + rel, data);
        QFile f(dst + "/" + rel);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(QFileInfo(src + "/" + rel).lastModified(), QFileDevice::FileModificationTime));
    };
    copyOf("a.cr3", "raw-bytes");
    copyOf("sub/b.jpg", "jpg");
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

// A copy keeps the source's time as finely as its file system can: to 10 ms (exFAT), to 2
// seconds (FAT), to the second.
TEST(BackupEngine, ModificationTimesAreComparedAsFinelyAsTheDriveKeepsThem)
{
    const QDateTime t = QDateTime::fromMSecsSinceEpoch(1700000000000, Qt::UTC); // an even second
    struct Case {
        const char* what;
        qint64 sourceMs; // after t
        qint64 copyMs;
        bool same;
    };
    const Case cases[] = {
        { "the same millisecond", 123, 123, true },
        { "exFAT's 10 ms step", 127, 120, true },
        { "edited 10 ms later on a fine clock", 133, 123, false },
        { "edited long after", 60'000, 123, false },
        { "FAT's 2-second step", 1'999, 0, true },
        { "edited 2 s later on FAT", 2'000, 0, false },
        { "a 1-second clock", 1'999, 1'000, true },
        { "edited on a 1-second clock", 2'000, 1'000, false },
        { "the copy is newer", 0, 60'000, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(CardImportFileManager::sameModificationTime(t.addMSecs(c.sourceMs), t.addMSecs(c.copyMs)), c.same);
    }
    EXPECT_TRUE(CardImportFileManager::sameModificationTime(std::nullopt, t));
}

// What was changed in place after a backup goes to the drive again: marks written into a
// DNG's own packet or a sidecar (same size, even with the old time kept), a shifted capture
// date (same size, new time), an edit that changed the size. Untouched files stay.
TEST(BackupEngine, FilesChangedInPlaceAreCopiedAgain)
{
    QTemporaryDir dir;
    const QString src = dir.filePath("Shoot");
    const QString dst = dir.filePath("Drive/Shoot");
    struct Case {
        const char* file;
        QByteArray before;
        QByteArray after; // empty: untouched
        bool keepTime;    // the edit leaves the modification time as it was
        bool copiedAgain;
    };
    const Case cases[] = {
        { "IMG_0001.dng", "DNG<xmp:Rating>1</xmp:Rating>", "DNG<xmp:Rating>5</xmp:Rating>", true, true },
        { "IMG_0002.xmp", "<xmp:Rating>1</xmp:Rating>", "<xmp:Rating>4</xmp:Rating>", true, true },
        { "IMG_0003.nef", "NEF 2023:05:01 10:00:00", "NEF 2023:05:01 11:00:00", false, true },
        { "IMG_0004.cr3", "CR3 raw", "CR3 raw, edited longer", false, true },
        { "IMG_0005.cr3", "CR3 untouched", "", false, false },
        { "IMG_0006.dng", "DNG untouched", "", false, false },
    };
    const QDateTime backedUpAt = QDateTime::currentDateTimeUtc().addSecs(-3600);
    for (const Case& c : cases) {
        for (const QString& root : { src, dst }) {
            writeFile(root + "/" + c.file, c.before);
            QFile f(root + "/" + c.file);
            ASSERT_TRUE(f.open(QIODevice::ReadWrite));
            ASSERT_TRUE(f.setFileTime(backedUpAt, QFileDevice::FileModificationTime));
        }
    }
    auto unchanged = BackupEngine::plan("Shoot", src, dst);
    ASSERT_TRUE(unchanged.ok());
    EXPECT_TRUE(unchanged.value().toCopy.isEmpty());
    EXPECT_TRUE(BackupEngine::isBackedUp(unchanged.value()));

    QSet<QString> expected;
    for (const Case& c : cases) {
        if (c.after.isEmpty())
            continue;
        writeFile(src + "/" + c.file, c.after);
        if (c.keepTime) {
            QFile f(src + "/" + c.file);
            ASSERT_TRUE(f.open(QIODevice::ReadWrite));
            ASSERT_TRUE(f.setFileTime(backedUpAt, QFileDevice::FileModificationTime));
        }
        if (c.copiedAgain)
            expected.insert(c.file);
    }
    const auto planned = BackupEngine::plan("Shoot", src, dst);
    ASSERT_TRUE(planned.ok());
    const CardImportPlan& p = planned.value();
    QSet<QString> toCopy;
    for (const CardFile& f : p.toCopy)
        toCopy.insert(f.relativePath);
    EXPECT_EQ(toCopy, expected);
    EXPECT_EQ(p.overwrites, expected) << "the drive's older copies are replaced";
    EXPECT_TRUE(p.conflicts.isEmpty());
    EXPECT_FALSE(BackupEngine::isBackedUp(p));

    // Copied and verified, the project is backed up again with every new byte on the drive.
    const auto outcome = CardImportFileManager::copyAll(p, {}, {});
    ASSERT_FALSE(outcome.error) << outcome.error->errorDescription().toStdString();
    EXPECT_TRUE(CardImportFileManager::verifyContents(p, outcome.digests).isEmpty());
    for (const Case& c : cases)
        EXPECT_EQ(vtest::readFile(dst + "/" + c.file), c.after.isEmpty() ? c.before : c.after) << c.file;
    const auto again = BackupEngine::plan("Shoot", src, dst);
    ASSERT_TRUE(again.ok());
    EXPECT_TRUE(BackupEngine::isBackedUp(again.value()));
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
    ASSERT_TRUE(d.choose(d.mountPoint + "/Backups"));
    ASSERT_TRUE(d.monitor->destination());
    EXPECT_EQ(d.monitor->destination()->volumeUUID, "DRIVE-UUID");
    EXPECT_TRUE(d.monitor->destination()->fileSystemID.has_value());
    EXPECT_TRUE(d.monitor->isConnected());
    d.monitor->setEnabled(false);
    auto again = d.newMonitor();
    EXPECT_FALSE(again->isEnabled());
    ASSERT_TRUE(again->destination());
    EXPECT_EQ(*again->destination(), *d.monitor->destination());
    EXPECT_TRUE(vtest::waitUntil([&] { return again->isConnected(); }));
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
        ASSERT_TRUE(d.choose(d.mountPoint + "/Backups"));
        ASSERT_TRUE(d.monitor->isConnected());
        ASSERT_TRUE(d.checked());
        const Project p = d.store->projects()[0];
        EXPECT_EQ(d.monitor->pillState(p), BackupMonitor::PillState::notBackedUp);
        EXPECT_EQ(d.monitor->backupPath(p), d.mountPoint + "/Backups/Shoot");
        EXPECT_TRUE(d.monitor->showsBanner());
        EXPECT_EQ(d.monitor->projectsNeedingBackup().size(), 1);

        ASSERT_EQ(BackupEngine::claim(d.mountPoint + "/Backups/Shoot", p.id), std::nullopt);
        writeFile(d.mountPoint + "/Backups/Shoot/a.jpg", "jpg");
        { // a backup's copy carries the file's modification time
            QFile copy(d.mountPoint + "/Backups/Shoot/a.jpg");
            ASSERT_TRUE(copy.open(QIODevice::ReadWrite));
            ASSERT_TRUE(copy.setFileTime(QFileInfo(project + "/a.jpg").lastModified(), QFileDevice::FileModificationTime));
        }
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
        ASSERT_TRUE(d.answered());
        EXPECT_FALSE(d.monitor->isConnected());
    }
}

TEST(BackupMonitor, ARecordOfAnotherDriveIsIgnoredAndNamesDoNotCollide)
{
    Drive d;
    ASSERT_TRUE(d.choose(d.mountPoint + "/Backups"));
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
    ASSERT_TRUE(d.choose(d.mountPoint + "/Backups"));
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

// A record counts for the current drive only when its folder lies inside the drive's folder and
// it was made on the same volume: by UUID where both have one, else by mount where both have
// one. A volume known by neither matches nothing.
TEST(BackupMonitor, ARecordBelongsToTheDriveByFolderAndVolume)
{
    Drive d;
    const QString mount = "/dev/sdz1|ext4|/|" + d.mountPoint; // the drive's mount identity
    const QString inside = d.mountPoint + "/Backups/Shoot";
    const QString elsewhere = d.root + "/media/Old/Backups/Shoot";
    using Id = std::optional<QString>;
    struct Case {
        const char* name;
        Id driveUUID, driveMount;  // the destination's stored identity
        QString path;              // the record's
        Id recordUUID, recordMount;
        bool belongs;
    };
    const Id none;
    const Case cases[] = {
        { "same folder, same UUID", "DRIVE-UUID", mount, inside, "DRIVE-UUID", none, true },
        { "same folder, other UUID", "DRIVE-UUID", mount, inside, "OTHER-UUID", mount, false },
        { "other drive's folder, same UUID", "DRIVE-UUID", mount, elsewhere, "DRIVE-UUID", mount, false },
        { "the chosen folder itself", "DRIVE-UUID", mount, d.mountPoint + "/Backups", "DRIVE-UUID", mount, false },
        { "a sibling named alike", "DRIVE-UUID", mount, d.mountPoint + "/Backups2/Shoot", "DRIVE-UUID", mount, false },
        { "same folder, no UUIDs, same mount", none, mount, inside, none, mount, true },
        { "same folder, no UUIDs, other mount", none, mount, inside, none, "/dev/sdy1|ext4|/|" + d.mountPoint, false },
        { "other drive's folder, no UUIDs", none, mount, elsewhere, none, none, false },
        { "record of unknown volume", none, mount, inside, none, none, false },
        { "both unknown", none, none, inside, none, none, false },
        { "record known, drive unknown", none, none, inside, "DRIVE-UUID", mount, false },
        { "record by UUID only, drive by mount only", none, mount, inside, "DRIVE-UUID", none, false },
        { "drive by UUID, record by the same mount", "DRIVE-UUID", mount, inside, none, mount, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BackupDestination dest;
        dest.path = d.mountPoint + "/Backups";
        dest.volumeName = "Backup drive"; // not the mount folder's name: an unknown drive stays unknown
        dest.volumeUUID = c.driveUUID;
        dest.fileSystemID = c.driveMount;
        d.defaults->set(BackupMonitor::kDestinationKey, dest.toJson());
        const auto monitor = d.newMonitor();
        ASSERT_TRUE(vtest::waitUntil([&] { return !monitor->isCheckingConnection(); }));
        ASSERT_EQ(monitor->destination(), dest);
        Project p;
        p.id = QUuid::createUuid();
        p.folderPath = d.root;
        ProjectBackupRecord r;
        r.path = c.path;
        r.volumeUUID = c.recordUUID;
        r.fileSystemID = c.recordMount;
        r.state = ProjectBackupRecord::State::backedUp;
        p.backup = r;
        EXPECT_EQ(monitor->record(p).has_value(), c.belongs);
        // A record of another drive neither gives the pill nor the folder: a new one is assigned.
        if (!c.belongs && monitor->isConnected()) {
            EXPECT_EQ(monitor->pillState(p), BackupMonitor::PillState::unknown);
            EXPECT_NE(monitor->backupPath(p), c.path);
        }
    }
}

// The user chooses a new, empty drive: the old drive's records are not about it, the first check
// replaces them, and the old drive's folder is neither read for a verdict nor written.
TEST(BackupMonitor, ANewDriveIsNotBackedUpByTheOldDrivesRecords)
{
    for (bool withUUIDs : { false, true }) {
        SCOPED_TRACE(withUUIDs ? "drives with UUIDs" : "drives without UUIDs");
        Drive d;
        d.driveHasUUID = withUUIDs;
        const QString project = d.root + "/photos/Shoot";
        writeFile(project + "/a.jpg", "jpg");
        d.store->openFolder(project);
        ASSERT_TRUE(d.choose(d.mountPoint + "/Backups"));
        ASSERT_TRUE(d.checked());
        // Backed up on the old drive.
        const QString old = d.mountPoint + "/Backups/Shoot";
        ASSERT_EQ(BackupEngine::claim(old, d.store->projects()[0].id), std::nullopt);
        QFile::copy(project + "/a.jpg", old + "/a.jpg");
        {
            QFile copy(old + "/a.jpg");
            ASSERT_TRUE(copy.open(QIODevice::ReadWrite));
            ASSERT_TRUE(copy.setFileTime(QFileInfo(project + "/a.jpg").lastModified(), QFileDevice::FileModificationTime));
        }
        d.monitor->refreshStatuses();
        ASSERT_TRUE(d.checked());
        ASSERT_EQ(d.monitor->pillState(d.store->projects()[0]), BackupMonitor::PillState::backedUp);

        const QString fresh = d.mountOther("Fresh", "/dev/sdy1", withUUIDs ? std::optional<QString>("FRESH-UUID") : std::nullopt);
        QDir().mkpath(fresh + "/Backups");
        ASSERT_TRUE(d.choose(fresh + "/Backups"));
        ASSERT_TRUE(d.monitor->isConnected());
        // Unknown until the first check, which may already have ended: never the old drive's verdict.
        EXPECT_NE(d.monitor->pillState(d.store->projects()[0]), BackupMonitor::PillState::backedUp);
        EXPECT_EQ(d.monitor->backupPath(d.store->projects()[0]), fresh + "/Backups/Shoot");
        ASSERT_TRUE(d.checked());
        const Project p = d.store->projects()[0];
        EXPECT_EQ(d.monitor->pillState(p), BackupMonitor::PillState::notBackedUp);
        ASSERT_TRUE(p.backup);
        EXPECT_EQ(p.backup->path, fresh + "/Backups/Shoot");
        EXPECT_EQ(p.backup->lastBackupAt, std::nullopt); // nothing was ever backed up there
        EXPECT_EQ(d.monitor->projectsNeedingBackup().size(), 1);
    }
}

// The drive's lookups block (a disk spinning up, a share that stopped answering) until the main
// thread itself lets them go: at launch, on choosing the drive and on a mount of another volume,
// the window keeps answering while the check waits, no shared pool's worker waits with it, and
// the drive's state arrives afterwards.
TEST(BackupMonitor, AStalledDriveNeverHoldsTheMainThreadOrAPoolWorker)
{
    struct Case {
        const char* name;
        std::function<void(Drive&)> trigger;
    };
    const Case cases[] = {
        { "launch", [](Drive& d) { d.monitor = d.newMonitor(); } },
        { "choosing the drive", [](Drive& d) { d.monitor->setDestination(d.mountPoint + "/Backups"); } },
        { "another volume mounted", [](Drive& d) { d.mountOther("Card", "/dev/sdx1", QString("CARD-UUID")); } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Drive d;
        ASSERT_TRUE(d.choose(d.mountPoint + "/Backups"));
        ASSERT_TRUE(d.monitor->isConnected());
        const int before = d.lookups;
        d.stall.close();
        bool poolsIdle = false;
        QTimer::singleShot(100, [&] {
            poolsIdle = true;
            for (QThreadPool* pool : { ThreadPools::userInitiated(), ThreadPools::utility(), ThreadPools::fileCopies(),
                                       ThreadPools::background() })
                poolsIdle = poolsIdle && pool->activeThreadCount() == 0;
            d.stall.open();
        });
        c.trigger(d);
        ASSERT_TRUE(vtest::waitUntil([&] { return d.lookups > before && !d.monitor->isCheckingConnection(); }));
        EXPECT_FALSE(d.stall.hadToGiveUp()) << "the main thread waited on the drive";
        EXPECT_TRUE(poolsIdle);
        EXPECT_TRUE(d.monitor->isConnected());
    }
}

// The drive's label, read when it was chosen, stays its name when a folder on it is chosen again
// while the drive does not answer, and when the drive then answers without one.
TEST(BackupMonitor, TheLabelReadOnceIsKept)
{
    Drive d;
    auto withLabel = std::make_shared<std::atomic<bool>>(true);
    d.readDrive = [withLabel](const QString& path, const QString& table, bool asked) {
        DriveReading reading = BackupDestination::read(path, table, false);
        if (asked && *withLabel)
            reading.label = QString("SLOWBK");
        return reading;
    };
    d.monitor = d.newMonitor();
    ASSERT_TRUE(d.choose(d.mountPoint));
    ASSERT_EQ(d.monitor->destination()->volumeName.toStdString(), "SLOWBK");

    d.stall.maxWaitMs = 60000;
    d.stall.close();
    *withLabel = false;
    const int before = d.lookups;
    d.monitor->setDestination(d.mountPoint);
    EXPECT_EQ(d.monitor->destination()->volumeName.toStdString(), "SLOWBK") << "named after its mount folder";
    const auto stored = BackupDestination::fromJson(d.defaults->object(QString::fromLatin1(BackupMonitor::kDestinationKey)).toByteArray());
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->volumeName.toStdString(), "SLOWBK");
    ASSERT_TRUE(vtest::waitUntil([&] { return d.lookups > before; }));

    d.stall.open();
    ASSERT_TRUE(vtest::waitUntil([&] { return !d.monitor->isCheckingConnection() && d.monitor->isConnected(); }));
    EXPECT_EQ(d.monitor->destination()->volumeName.toStdString(), "SLOWBK");
}

// A drive that never answers: the last known state stands while the check waits, then the drive
// counts as not connected and no backup starts on it; asking again and again holds no more
// threads; when the drive answers at last, all goes on.
TEST(BackupMonitor, ADriveThatStopsAnsweringIsNotConnectedAndHoldsOneThread)
{
    Drive d;
    auto scheduler = std::make_shared<ManualScheduler>();
    d.scheduler = scheduler;
    d.monitor = d.newMonitor();
    ASSERT_TRUE(d.choose(d.mountPoint + "/Backups"));
    ASSERT_EQ(d.monitor->connection(), BackupMonitor::Connection::connected);
    const QString project = d.root + "/photos/Shoot";
    writeFile(project + "/a.jpg", "jpg");
    d.store->openFolder(project);
    ASSERT_TRUE(d.checked());

    d.stall.maxWaitMs = 60000;
    d.stall.close();
    const int before = d.lookups;
    d.monitor->refreshConnection();
    ASSERT_TRUE(vtest::waitUntil([&] { return d.lookups == before + 1; }));
    EXPECT_TRUE(d.monitor->isCheckingConnection());
    EXPECT_EQ(d.monitor->connection(), BackupMonitor::Connection::connected); // the last known state
    for (int i = 0; i < 3; ++i)
        d.mountOther(QString("Card %1").arg(i), QString("/dev/sdx%1").arg(i), std::nullopt);
    QTest::qWait(100);

    scheduler->advanceMs(BackupMonitor::kAnswerTimeoutMs);
    EXPECT_EQ(d.monitor->connection(), BackupMonitor::Connection::notAnswering);
    EXPECT_FALSE(d.monitor->isConnected());
    EXPECT_EQ(d.monitor->pillState(d.store->projects()[0]), BackupMonitor::PillState::unknown);

    auto session = BackupSession::create(d.store->projects(), *d.monitor);
    session->begin();
    QTest::qWait(50);
    scheduler->advanceMs(BackupMonitor::kAnswerTimeoutMs);
    ASSERT_TRUE(vtest::waitUntil([&] { return session->phase() == BackupSession::Phase::waitingForDrive; }));
    EXPECT_EQ(d.lookups, before + 1); // one thread waits on the drive, however often it was asked
    EXPECT_FALSE(QFileInfo::exists(d.mountPoint + "/Backups/Shoot/a.jpg"));

    d.stall.open();
    ASSERT_TRUE(vtest::waitUntil([&] { return d.monitor->isConnected(); }));
    EXPECT_FALSE(d.stall.hadToGiveUp());
    ASSERT_TRUE(vtest::waitUntil([&] {
        return session->phase() == BackupSession::Phase::succeeded || session->phase() == BackupSession::Phase::finished;
    }, 60000));
    EXPECT_EQ(session->phase(), BackupSession::Phase::succeeded);
    EXPECT_TRUE(QFileInfo::exists(d.mountPoint + "/Backups/Shoot/a.jpg"));
}

// A destination stored without any identity of its volume (written by hand, by another
// version, or when the mount table could not be read) is never taken on its path alone: it is
// tied to its drive at the first check that clearly finds it (a volume of its own whose mount
// folder bears the stored name), and until then it is not connected and nothing is written.
TEST(BackupMonitor, ADestinationWithoutIdentityIsTiedToItsDriveOrNeverWritten)
{
    using C = BackupMonitor::Connection;
    struct Case {
        const char* name;
        bool plugged;
        bool driveHasUUID;
        const char* volumeName;
        C connection;
        bool identified;
    };
    const Case cases[] = {
        { "drive unplugged, its mount folder left on the system disk", false, true, "Drive", C::unidentified, false },
        { "drive plugged in", true, true, "Drive", C::connected, true },
        { "drive without a UUID plugged in", true, false, "Drive", C::connected, true },
        { "a volume of another name at the path", true, true, "Photos SSD", C::unidentified, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Drive d;
        d.driveHasUUID = c.driveHasUUID;
        if (!c.plugged) {
            d.unplug();
            QDir().mkpath(d.mountPoint + "/Backups"); // the bare folder, as an earlier write left it
        }
        const QString path = d.mountPoint + "/Backups";
        d.defaults->set(BackupMonitor::kDestinationKey,
                        QString(R"({"path":"%1","volumeName":"%2"})").arg(path, c.volumeName).toUtf8());
        d.monitor = d.newMonitor();
        ASSERT_TRUE(d.answered());
        EXPECT_EQ(d.monitor->connection(), c.connection);
        EXPECT_EQ(d.monitor->isConnected(), c.connection == C::connected);
        ASSERT_TRUE(d.monitor->destination());
        EXPECT_EQ(d.monitor->destination()->isIdentified(), c.identified);
        EXPECT_EQ(d.monitor->destination()->volumeUUID.has_value(), c.identified && c.driveHasUUID);
        // The identity found is kept for the next launch.
        const auto stored = BackupDestination::fromJson(d.defaults->object(QString::fromLatin1(BackupMonitor::kDestinationKey)).toByteArray());
        ASSERT_TRUE(stored);
        EXPECT_EQ(*stored, *d.monitor->destination());
        // Writing is refused until then, also by the check made right before each write.
        EXPECT_EQ(d.monitor->destination()->refusalToWrite(path + "/Shoot", d.table).has_value(), !c.identified);
        if (c.identified)
            continue;

        const QString project = d.root + "/photos/Shoot";
        writeFile(project + "/a.jpg", "jpg");
        d.store->openFolder(project);
        auto session = BackupSession::create(d.store->projects(), *d.monitor);
        session->begin();
        ASSERT_TRUE(vtest::waitUntil([&] { return session->phase() == BackupSession::Phase::waitingForDrive; }));
        QTest::qWait(100);
        EXPECT_EQ(session->phase(), BackupSession::Phase::waitingForDrive);
        EXPECT_EQ(QDir(path).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
        session->cancel();
    }
}

// An unknown identity never matches, whatever the folder at the path.
TEST(BackupDestination, AFolderChosenWithoutAnyIdentityIsOnNoVolume)
{
    BackupDestination d { "/media/u/Drive/Backups", std::nullopt, "Drive", std::nullopt };
    EXPECT_FALSE(d.isOnChosenVolume(std::nullopt, std::nullopt));
    EXPECT_FALSE(d.isOnChosenVolume(QString("1234-ABCD"), QString("/dev/sdb1|ext4|/|/media/u/Drive")));
}
