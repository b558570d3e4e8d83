#include "projects/BackupEngine.h"
#include "projects/BackupSession.h"

#include "BackupTestSupport.h"
#include "TestSupport.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QLocale>
#include <atomic>

using namespace backuptest;

namespace {

// An upper bound for waits on whole runs; a wait returns as soon as its condition holds, so a high
// value costs time only when a test fails.
constexpr int kWaitMs = 60000;

// Every visible file under root, by relative path, with its SHA-256 and modification time.
QMap<QString, QByteArray> digests(const QString& root)
{
    QMap<QString, QByteArray> out;
    QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = QDir(root).relativeFilePath(path);
        // Dot files are left out so that a project and its copy can compare equal even though one
        // side holds hidden files the other lacks, such as the .DS_Store in the fixture test. Use
        // entries() where hidden files matter.
        if (relative.split('/').last().startsWith('.'))
            continue;
        QFile f(path);
        // A file that can't be opened gets no entry, so in a comparison it looks the same as a
        // missing file.
        if (!f.open(QIODevice::ReadOnly))
            continue;
        // With the time in the value, equal digests of source and copy also prove that the copy
        // kept the modification date to the millisecond, not just the bytes.
        out.insert(relative, QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256).toHex() + " "
                                 + QByteArray::number(QFileInfo(path).lastModified().toMSecsSinceEpoch()));
    }
    return out;
}

QByteArray read(const QString& path)
{
    QFile f(path);
    // The marker keeps a file that can't be opened apart from an empty one, and shows up readably
    // in a failed EXPECT_EQ.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// A drive with "Backups" chosen as destination, projects under photos/, and the session's
// services recorded: the free space answered, the logs written, the keep-awake tokens held.
struct Backup : Drive {
    QString destination;
    // Empty until a test sets it, which tells the session that the free space is unknown. Most
    // tests leave it so and their backups still go ahead.
    std::optional<qint64> free;
    QList<QStringList> logs;
    // Tokens held right now. It is shared because each token's deleter keeps its own reference, so
    // a token released late still has a counter to lower, and atomic so that the release may come
    // from another thread.
    std::shared_ptr<std::atomic<int>> awake = std::make_shared<std::atomic<int>>(0);
    // Counts every token ever handed out and is not lowered on release, so a test can tell "taken
    // and released" from "not taken".
    int awakeTaken = 0;

    Backup()
    {
        // Sizes in the expected messages, such as "2.0 kB", depend on the default locale, so it is
        // pinned here and set to the C locale on destruction.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        destination = mountPoint + "/Backups";
        // A constructor can't use the ASSERT macros, as they return from the function; a failure
        // here is reported but the test body still runs.
        EXPECT_TRUE(choose(destination));
    }
    ~Backup() { QLocale::setDefault(QLocale::c()); }

    QString project(const QString& relative, const QMap<QString, QByteArray>& files)
    {
        const QString folder = root + "/photos/" + relative;
        // Made explicitly so that the folder exists even when no files are given. Both the
        // relative path and the file names may contain subfolders, as in "x/Shoot" or "sub/b.jpg".
        QDir().mkpath(folder);
        for (auto it = files.cbegin(); it != files.cend(); ++it)
            writeFile(folder + "/" + it.key(), it.value());
        store->openFolder(folder);
        return folder;
    }
    // Dereferences the lookup unchecked, so the folder must already be in the store. The result is
    // a snapshot: fetch it again after a run to see the new backup record, as recordOf() does.
    Project byFolder(const QString& folder) const { return *store->projectForFolder(folder); }
    QList<Project> all() const { return store->projects(); }

    std::shared_ptr<BackupSession> session(const QList<Project>& projects)
    {
        BackupSession::Environment env;
        // Captures the fixture by pointer. Tests declare their Backup before their sessions, so
        // the local session pointers are released first.
        env.availableBytes = [this](const QString&) { return free; };
        env.writeLog = [this](const QString& prefix, const QStringList& lines) -> std::optional<QString> {
            EXPECT_EQ(prefix, "Backup");
            logs.append(lines);
            // The number is the count after appending: the first log is Backup-1.txt, and
            // numbering starts over once a test clears the list.
            return QString("/logs/Backup-%1.txt").arg(logs.size());
        };
        env.keepAwake = [this](const QString& reason) -> std::shared_ptr<void> {
            EXPECT_EQ(reason, "Backing up projects");
            ++awakeTaken;
            ++*awake;
            auto counter = awake;
            // A shared_ptr built from null with a deleter still runs that deleter when its last
            // owner lets go, so this token counts correctly although it points to nothing and
            // tests as false.
            return std::shared_ptr<void>(nullptr, [counter](void*) { --*counter; });
        };
        return BackupSession::create(projects, *monitor, env);
    }
    static bool ended(const BackupSession& s)
    {
        return s.phase() == BackupSession::Phase::succeeded || s.phase() == BackupSession::Phase::finished;
    }
    bool settled(const BackupSession& s)
    {
        // Confirming counts as settled because the session stays there until run() is called;
        // waiting for the end alone would use up the whole time limit. After that, checked() lets
        // the monitor finish so that project records are current. The comma drops its result, so a
        // timeout there doesn't make this return false.
        return vtest::waitUntil([&] { return ended(s) || s.phase() == BackupSession::Phase::confirming; }, kWaitMs)
               && (checked(), true);
    }
    std::optional<ProjectBackupRecord> recordOf(const QString& folder) const { return byFolder(folder).backup; }
};

} // namespace

TEST(BackupSession, TitleCountsTheItems)
{
    Backup b;
    const QString one = b.project("One", { { "a.jpg", "a" } });
    b.project("Two", { { "a.jpg", "a" } });
    b.project("Three", { { "a.jpg", "a" } });
    const QString gone = b.project("Gone", { { "a.jpg", "a" } });
    // Removed after it was opened, so the store still lists the project and all() still returns
    // four; the title has to leave it out by itself.
    QDir(gone).removeRecursively();
    // Folders are known missing from the monitor's checks, which run off the main thread.
    b.monitor->refreshStatuses();
    ASSERT_TRUE(vtest::waitUntil([&] { return b.monitor->isSourceKnownMissing(b.byFolder(gone)); }));
    EXPECT_EQ(b.session({ b.byFolder(one) })->title(), "Back up project");
    EXPECT_EQ(b.session(b.all())->title(), "Back up 3 projects"); // the missing folder is no item
    EXPECT_EQ(b.session({})->title(), "Back up 0 projects");
}

TEST(BackupSession, WaitsForTheDriveThenCopiesAFirstBackupWithoutAsking)
{
    Backup b;
    const QString shoot = b.project("Shoot", { { "a.cr3", "raw" }, { "a.xmp", "<x/>" }, { "sub/b.jpg", "jpg" } });
    // This takes the drive out of the mount table but leaves its folder on disk, so the session
    // can't take the folder's existence as proof that the drive is there.
    b.unmount();
    // Without this wait the session could begin while the monitor still reports the drive as
    // connected, and skip the waiting phase.
    ASSERT_TRUE(vtest::waitUntil([&] { return !b.monitor->isConnected(); }));
    auto s = b.session({ b.byFolder(shoot) });
    s->begin();
    ASSERT_TRUE(vtest::waitUntil([&] { return s->phase() == BackupSession::Phase::waitingForDrive; }));
    b.mount();
    ASSERT_TRUE(b.settled(*s));
    EXPECT_EQ(s->phase(), BackupSession::Phase::succeeded); // an empty drive needs no confirmation
    ASSERT_EQ(s->results().size(), 1);
    EXPECT_TRUE(s->results()[0].passed);
    EXPECT_EQ(digests(s->items()[0].target), digests(shoot));
    EXPECT_EQ(BackupEngine::ownerOf(s->items()[0].target), b.byFolder(shoot).id);
    const auto r = b.recordOf(shoot);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->state, ProjectBackupRecord::State::backedUp);
    EXPECT_EQ(r->lastBackupFileCount, 3);
    EXPECT_TRUE(r->lastBackupAt && r->lastCheckedAt);
    ASSERT_EQ(b.logs.size(), 1);
    EXPECT_EQ(s->logFileURL(), "/logs/Backup-1.txt");
    EXPECT_EQ(b.awakeTaken, 2); // planning, then the run
    EXPECT_EQ(*b.awake, 0);
}

TEST(BackupSession, FreeSpaceEqualToTheNeedPassesOneByteLessStops)
{
    // Each pass builds a fresh fixture, so the copy made by the first pass is not on the drive for
    // the second.
    for (qint64 shortBy : { 0, 1 }) {
        SCOPED_TRACE(shortBy);
        Backup b;
        // The need is the plain sum of the file sizes, 1500 + 500 = 2000 bytes. Free space of 2000
        // passes and 1999 stops.
        const QString shoot = b.project("Shoot", { { "a.cr3", QByteArray(1500, 'r') }, { "b.jpg", QByteArray(500, 'j') } });
        b.free = 2000 - shortBy;
        auto s = b.session(b.all());
        s->begin();
        ASSERT_TRUE(b.settled(*s));
        if (shortBy == 0) {
            EXPECT_EQ(s->phase(), BackupSession::Phase::succeeded);
            continue;
        }
        EXPECT_EQ(s->phase(), BackupSession::Phase::finished);
        // Both figures read 2.0 kB because units are powers of 1000 with one decimal: 2000 is 2.0
        // and 1999 rounds to 2.0.
        EXPECT_EQ(s->errorMessage(), "Not enough space on the backup drive. Needs 2.0 kB, only 2.0 kB free.");
        // The row says why nothing was copied, not that it is still waiting.
        const CardImportProgress& progress = *s->items()[0].progress;
        EXPECT_EQ(progress.total(), 2);
        EXPECT_EQ(progress.done(), 0);
        EXPECT_EQ(progress.stage(), CardImportProgress::Stage::failed("Not enough space"));
        EXPECT_FALSE(QFileInfo::exists(s->items()[0].target));
        EXPECT_TRUE(b.logs.isEmpty());
        EXPECT_EQ(*b.awake, 0);
    }
    EXPECT_EQ(BackupSession::spaceMessage(5'300'000'000, 12'000'000),
              "Not enough space on the backup drive. Needs 5.3 GB, only 12.0 MB free.");
}

TEST(BackupSession, NothingToCopyIsAlreadyBackedUpWithoutLog)
{
    Backup b;
    const QString shoot = b.project("Shoot", { { "a.cr3", "raw" }, { "a.xmp", "<x/>" } });
    auto first = b.session(b.all());
    first->begin();
    ASSERT_TRUE(b.settled(*first));
    // Drops the first run's log, so that the check for an empty list below speaks of the second
    // run alone.
    b.logs.clear();

    auto again = b.session(b.all());
    again->begin();
    ASSERT_TRUE(b.settled(*again));
    // Reached without run(): files already on the drive don't lead to a question when there is
    // nothing left to copy.
    EXPECT_EQ(again->phase(), BackupSession::Phase::succeeded);
    EXPECT_TRUE(again->alreadyBackedUp());
    ASSERT_EQ(again->results().size(), 1);
    EXPECT_EQ(again->results()[0].summary, "Already on the backup — 2 files");
    EXPECT_EQ(again->items()[0].progress->stage(), CardImportProgress::Stage::verified());
    EXPECT_TRUE(b.logs.isEmpty());
    EXPECT_EQ(b.recordOf(shoot)->state, ProjectBackupRecord::State::backedUp);
}

TEST(BackupSession, AStopDuringTheFirstItemFailsEveryItemWithFilesToCopy)
{
    Backup b;
    const QString done = b.project("Done", { { "a.jpg", "a" } });
    auto first = b.session({ b.byFolder(done) });
    first->begin();
    ASSERT_TRUE(b.settled(*first));
    b.logs.clear();
    const auto before = b.recordOf(done);

    QStringList folders;
    for (const char* name : { "A", "B", "C" })
        folders << b.project(name, { { "1.cr3", "one" }, { "2.cr3", "two" } });
    QList<Project> projects;
    for (const QString& f : folders)
        projects << b.byFolder(f);
    // The order becomes A, Done, B, C, which is why the failed results below are at indexes 0, 2
    // and 3. Without Done the drive would hold none of these files, and the session would copy
    // without stopping at confirming.
    projects.insert(1, b.byFolder(done)); // on the drive already: the run asks first
    auto s = b.session(projects);
    s->begin();
    ASSERT_TRUE(b.settled(*s));
    ASSERT_EQ(s->phase(), BackupSession::Phase::confirming);
    // The notice names the rule that found the file on the drive: name, size and date.
    EXPECT_EQ(s->counts().value(projects[1].id), "0 to copy, 1 already present (same name, size and date)");
    s->run();
    // Raises the flag instead of calling cancel(), so the started run still reports a result for
    // each item and writes its log. A session cancelled while preparing, as in a later test,
    // leaves neither.
    s->cancelFlag()->cancel();
    ASSERT_TRUE(vtest::waitUntil([&] { return Backup::ended(*s); }, kWaitMs));
    EXPECT_EQ(s->phase(), BackupSession::Phase::finished);
    ASSERT_EQ(s->results().size(), 4);
    for (int i : { 0, 2, 3 }) {
        EXPECT_FALSE(s->results()[i].passed) << i;
        EXPECT_EQ(b.recordOf(projects[i].folderPath)->state, ProjectBackupRecord::State::notBackedUp) << i;
        EXPECT_FALSE(b.recordOf(projects[i].folderPath)->lastBackupAt) << i;
        EXPECT_FALSE(QFileInfo::exists(s->items()[i].target + "/1.cr3")) << i;
    }
    EXPECT_TRUE(s->results()[1].passed); // nothing to copy: passes despite the stop
    EXPECT_EQ(b.recordOf(done)->state, ProjectBackupRecord::State::backedUp);
    ASSERT_EQ(b.logs.size(), 1);
    const QString log = b.logs[0].join('\n');
    // The newline in front requires the name to start a line of its own, and so to come after the
    // log's first line.
    for (const char* name : { "A: ", "Done: ", "B: ", "C: " })
        EXPECT_TRUE(log.contains(QString("\n") + name)) << name;
    // One each for A, B and C; Done had nothing to copy and so is not reported as stopped.
    EXPECT_EQ(log.count("FAILED: Stopped before finishing."), 3);
    EXPECT_TRUE(before->lastBackupAt);
}

// The project's folder on the drive holds its own earlier copies: a file of another size there
// is the project's file before it changed, and is replaced by the current one.
TEST(BackupSession, AFileOfAnotherSizeOnTheDriveIsCopiedAgain)
{
    Backup b;
    const QString shoot = b.project("Shoot", { { "a.cr3", "raw of the project" }, { "b.jpg", "jpg" } });
    const QUuid id = b.byFolder(shoot).id;
    // Marks the folder as this project's own; nullopt means the claim succeeded. An unclaimed
    // "Shoot" would count as foreign and the backup would go to "Shoot (2)" instead.
    ASSERT_EQ(BackupEngine::claim(b.destination + "/Shoot", id), std::nullopt);
    // 11 bytes against the project's 18, so the size alone shows the difference. The files in the
    // loop differ in the same way, 7 bytes in the project and 12 on the drive.
    writeFile(b.destination + "/Shoot/a.cr3", "another raw");
    for (int i = 0; i < 7; ++i) {
        writeFile(QString("%1/photos/Shoot/c%2.cr3").arg(b.root).arg(i), "project");
        writeFile(QString("%1/Shoot/c%2.cr3").arg(b.destination).arg(i), "drive's copy");
    }
    auto s = b.session(b.all());
    s->begin();
    ASSERT_TRUE(b.settled(*s));
    if (s->phase() == BackupSession::Phase::confirming) {
        // Older copies in a folder the project owns are updates, not conflicts that need a
        // decision.
        EXPECT_EQ(s->conflictCount(), 0);
        s->run();
    }
    ASSERT_TRUE(vtest::waitUntil([&] { return Backup::ended(*s); }, kWaitMs));
    EXPECT_EQ(s->phase(), BackupSession::Phase::succeeded);
    EXPECT_TRUE(s->results()[0].passed);
    EXPECT_EQ(read(b.destination + "/Shoot/a.cr3"), "raw of the project");
    EXPECT_EQ(read(b.destination + "/Shoot/c3.cr3"), "project");
    EXPECT_EQ(read(b.destination + "/Shoot/b.jpg"), "jpg");
    EXPECT_EQ(b.recordOf(shoot)->state, ProjectBackupRecord::State::backedUp);
    // On a string list, contains() looks for a whole equal line, so the indent and the wording
    // must match exactly.
    EXPECT_TRUE(b.logs[0].contains("  UPDATED (changed since the last backup): a.cr3"));
}

TEST(BackupSession, ProjectsOfOneNameGetTheirOwnFoldersAndForeignFoldersAreLeftAlone)
{
    Backup b;
    writeFile(b.destination + "/Shoot/notes.txt", "someone else's");
    const auto foreign = digests(b.destination + "/Shoot");
    const QString x = b.project("x/Shoot", { { "a.jpg", "from x" } });
    const QString y = b.project("y/Shoot", { { "a.jpg", "from y" } });
    auto s = b.session(b.all());
    s->begin();
    ASSERT_TRUE(b.settled(*s));
    ASSERT_EQ(s->phase(), BackupSession::Phase::succeeded);
    QSet<QString> targets { s->items()[0].target, s->items()[1].target };
    // Compared as a set because it doesn't matter which project gets which number. "Shoot" is
    // taken by the foreign folder, so the two projects get (2) and (3).
    EXPECT_EQ(targets, (QSet<QString> { b.destination + "/Shoot (2)", b.destination + "/Shoot (3)" }));
    EXPECT_EQ(digests(b.destination + "/Shoot"), foreign);
    // Looked up by name because digests() passes over dot files and could miss an owner file left
    // in the foreign folder.
    EXPECT_FALSE(QFileInfo::exists(b.destination + "/Shoot/" + BackupEngine::kOwnerFileName));
    // Goes through each project's own record, so the check holds whichever number the project was
    // given, and also proves that the two records were not swapped.
    EXPECT_EQ(read(b.recordOf(x)->path + "/a.jpg"), "from x");
    EXPECT_EQ(read(b.recordOf(y)->path + "/a.jpg"), "from y");
}

TEST(BackupSession, AChangedSidecarIsUpdatedAndNoOtherDriveFileChanges)
{
    Backup b;
    const QString shoot = b.project("Shoot", { { "a.cr3", "raw" }, { "a.xmp", "<rating 1/>" }, { "b.jpg", "jpg" } });
    auto first = b.session(b.all());
    first->begin();
    ASSERT_TRUE(b.settled(*first));
    const QString target = first->items()[0].target;
    writeFile(target + "/extra.txt", "only on the drive");
    writeFile(shoot + "/a.xmp", "<rating 5/>"); // same size, new marks
    writeFile(shoot + "/c.jpg", "new");
    // Taken after extra.txt was added, so the comparison further down also shows that a file found
    // only on the drive is not deleted.
    QMap<QString, QByteArray> before = digests(target);
    b.monitor->refreshStatuses();
    ASSERT_TRUE(b.checked());
    EXPECT_EQ(b.recordOf(shoot)->state, ProjectBackupRecord::State::notBackedUp);

    b.logs.clear();
    auto s = b.session(b.all());
    s->begin();
    ASSERT_TRUE(b.settled(*s));
    ASSERT_EQ(s->phase(), BackupSession::Phase::confirming);
    s->run();
    ASSERT_TRUE(vtest::waitUntil([&] { return Backup::ended(*s); }, kWaitMs));
    EXPECT_EQ(s->phase(), BackupSession::Phase::succeeded);
    EXPECT_EQ(read(target + "/a.xmp"), "<rating 5/>");
    QMap<QString, QByteArray> after = digests(target);
    // The two expected changes are taken out: a.xmp from both sides as it was updated, c.jpg from
    // the later one as it is new. What remains must match in content and date.
    after.remove("a.xmp");
    after.remove("c.jpg");
    before.remove("a.xmp");
    EXPECT_EQ(after, before);
    EXPECT_TRUE(b.logs[0].contains("  UPDATED SIDECAR: a.xmp"));
    EXPECT_EQ(b.recordOf(shoot)->state, ProjectBackupRecord::State::backedUp);
}

TEST(BackupSession, CancelWhilePreparingCopiesRecordsAndLogsNothing)
{
    Backup b;
    const QString shoot = b.project("Shoot", { { "a.jpg", "a" } });
    const auto before = b.recordOf(shoot);
    auto s = b.session(b.all());
    s->begin();
    // Comes straight after begin(), before the session has reached a phase that copies, so the
    // record must stay exactly as it was.
    s->cancel();
    ASSERT_TRUE(vtest::waitUntil([&] { return Backup::ended(*s); }, kWaitMs));
    EXPECT_TRUE(s->results().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(s->items()[0].target));
    EXPECT_TRUE(b.logs.isEmpty());
    EXPECT_EQ(b.recordOf(shoot), before);
    EXPECT_EQ(*b.awake, 0);
}

TEST(BackupSession, AProjectFolderGoneBeforePlanningEndsTheRunAndReleasesTheKeepAwake)
{
    Backup b;
    const QString shoot = b.project("Shoot", { { "a.jpg", "a" } });
    b.project("Other", { { "b.jpg", "b" } });
    auto s = b.session(b.all());
    // The session is created while both folders exist, so both become items. Removing Shoot
    // earlier could have left it out of the items, as in the title test.
    ASSERT_EQ(s->items().size(), 2);
    QDir(shoot).removeRecursively();
    s->begin();
    ASSERT_TRUE(b.settled(*s));
    EXPECT_EQ(s->phase(), BackupSession::Phase::finished);
    EXPECT_EQ(s->errorMessage(), "Couldn't read Shoot.");
    // Planning reads the projects before the first copy starts, so one unreadable project stops
    // the others too.
    EXPECT_FALSE(QFileInfo::exists(s->items()[1].target)); // nothing copied for the other one either
    // No row is left waiting: the project that could not be read says why, the other that it never started.
    for (const BackupSession::Item& item : s->items())
        EXPECT_EQ(item.progress->stage(), CardImportProgress::Stage::failed(item.name == "Shoot" ? "Couldn't read Shoot."
                                                                                                : "Not started"))
            << item.name.toStdString();
    // Only planning took a token; a run that goes on to copy takes a second one, as the
    // first-backup test counts.
    EXPECT_EQ(b.awakeTaken, 1);
    EXPECT_EQ(*b.awake, 0);
    EXPECT_TRUE(b.logs.isEmpty());
}

TEST(BackupSession, AFixtureProjectLandsWholeOnTheDriveWithItsLog)
{
    VT_REQUIRE_FIXTURES();
    Backup b;
    const QString shoot = b.root + "/photos/Wedding";
    QDir().mkpath(shoot + "/card2");
    // Only the file name is kept, so these three land side by side in the project's top folder,
    // while the DNG goes into card2 to cover a subfolder.
    for (const char* f : { "raw/Canon-R6-pruned.CR3", "raw/Nikon.nef", "jpeg/Pentax.jpg" })
        QFile::copy(vtest::fixture(f), shoot + "/" + QFileInfo(f).fileName());
    QFile::copy(vtest::fixture("raw/DNG.dng"), shoot + "/card2/DNG.dng");
    writeFile(shoot + "/Nikon.xmp", "<x:xmpmeta/>");
    writeFile(shoot + "/.DS_Store", "hidden");
    b.store->openFolder(shoot);
    auto s = b.session(b.all());
    s->begin();
    ASSERT_TRUE(b.settled(*s));
    ASSERT_EQ(s->phase(), BackupSession::Phase::succeeded);
    const QString target = s->items()[0].target;
    EXPECT_EQ(digests(target), digests(shoot));
    EXPECT_FALSE(QFileInfo::exists(target + "/.DS_Store"));
    ASSERT_EQ(b.logs.size(), 1);
    const QStringList& log = b.logs[0];
    // Guards the indexing below, which would otherwise read past the end of a log that was cut
    // short.
    ASSERT_GE(log.size(), 8);
    EXPECT_TRUE(log[0].startsWith("Vantelle project backup — "));
    EXPECT_EQ(log[1], "Backup drive: " + b.monitor->destination()->volumeName + " (" + b.destination + ")");
    EXPECT_EQ(log[2], "");
    EXPECT_EQ(log[3], "Wedding: " + shoot);
    EXPECT_EQ(log[4], "  → " + target);
    // Three images, the DNG in card2 and the sidecar make 5; the hidden .DS_Store is not counted.
    EXPECT_EQ(log[5], "  5 files on source: 5 to copy, 0 already present (same name, size and date).");
    EXPECT_EQ(log[6], "  VERIFIED: all 5 filenames present at destination.");
}

TEST(BackupSession, ADrivePulledMidRunFailsTheItemAndLeavesTheProjectAlone)
{
    Backup b;
    const QString shoot = b.project("Shoot", { { "a.jpg", "a" }, { "b.jpg", "b" } });
    const auto projectBefore = digests(shoot);
    auto s = b.session(b.all());
    s->begin();
    ASSERT_TRUE(b.answered()); // the drive answered: planning is under way
    // The drive's folder vanishes under the run: the folder is replaced by a file.
    QDir(b.destination).removeRecursively();
    // With a plain file in its place the folder can't simply be created again. The mount table is
    // untouched, so the drive still reads as mounted and the failure has to come from the file
    // operations.
    writeFile(b.destination, "not a folder");
    ASSERT_TRUE(vtest::waitUntil([&] { return Backup::ended(*s); }, kWaitMs));
    EXPECT_EQ(s->phase(), BackupSession::Phase::finished);
    // How far the session got when the folder vanished depends on timing. If copying had begun
    // there is a failed result with a reason; if planning was hit, there are no results and the
    // session carries the error.
    if (!s->results().isEmpty()) {
        EXPECT_FALSE(s->results()[0].passed);
        EXPECT_FALSE(s->results()[0].summary.isEmpty());
        EXPECT_EQ(b.recordOf(shoot)->state, ProjectBackupRecord::State::notBackedUp);
    } else {
        EXPECT_TRUE(s->errorMessage().has_value());
    }
    EXPECT_EQ(digests(shoot), projectBefore);
    EXPECT_EQ(*b.awake, 0);
}

namespace {

// Every entry under root, hidden ones included, as find lists them.
QStringList entries(const QString& root)
{
    QStringList out;
    // Unlike digests(), this also lists folders and dot files, so it notices an empty folder or a
    // hidden owner file left behind.
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext())
        out << QDir(root).relativeFilePath(it.next());
    // QDirIterator promises no order, so two listings are comparable only once sorted.
    out.sort();
    return out;
}

} // namespace

// After a change of drive the backup goes to the new drive, whether the old one is still
// mounted or gone (its bare mount-point folder left on the system disk), and nothing of the
// old drive's folder is read as the new drive's backup or written.
TEST(BackupSession, AfterAChangeOfDriveTheNewDriveReceivesTheBackup)
{
    for (bool withUUIDs : { false, true }) {
        for (bool oldDriveMounted : { true, false }) {
            SCOPED_TRACE(QString("%1, old drive %2").arg(withUUIDs ? "UUIDs" : "no UUIDs", oldDriveMounted ? "mounted" : "gone").toStdString());
            Backup b;
            b.driveHasUUID = withUUIDs;
            // The fixture's constructor already chose this folder while the drive had a UUID.
            // Choosing it again makes the monitor take the drive's identity under the setting of
            // this pass.
            ASSERT_TRUE(b.choose(b.destination));
            const QString shoot = b.project("Shoot", { { "a.cr3", "raw" }, { "a.xmp", "<x/>" }, { "sub/b.jpg", "jpg" } });
            auto first = b.session(b.all());
            first->begin();
            ASSERT_TRUE(b.settled(*first));
            ASSERT_EQ(first->phase(), BackupSession::Phase::succeeded);
            ASSERT_EQ(first->items()[0].target, b.destination + "/Shoot");

            // Where the old drive's files can be found: still at the mount point, or in the folder
            // that unplug() moved them to.
            QString oldFiles = b.mountPoint;
            if (!oldDriveMounted)
                oldFiles = b.unplug();
            const QMap<QString, QByteArray> oldDigests = digests(oldFiles);
            const QStringList oldEntries = entries(oldFiles);
            // While the old drive is mounted this equals oldEntries; after unplug() it is the
            // empty folder left at the mount point, which has to stay empty.
            const QStringList bareEntries = entries(b.mountPoint);

            // Passing nullopt still registers the source, so the lookup answers "no UUID" for it
            // instead of falling through to the root disk's UUID.
            const QString fresh = b.mountOther("Fresh", "/dev/sdy1", withUUIDs ? std::optional<QString>("FRESH-UUID") : std::nullopt);
            QDir().mkpath(fresh + "/Backups");
            ASSERT_TRUE(b.choose(fresh + "/Backups"));
            ASSERT_TRUE(b.monitor->isConnected());
            ASSERT_TRUE(b.checked());
            b.logs.clear();

            auto s = b.session(b.all());
            s->begin();
            ASSERT_TRUE(b.settled(*s));
            EXPECT_EQ(s->phase(), BackupSession::Phase::succeeded) << s->errorMessage().value_or("").toStdString();
            // The project's record still comes from the first drive; taking it as valid for the
            // new one would end the session with nothing copied.
            EXPECT_FALSE(s->alreadyBackedUp());
            ASSERT_EQ(s->items().size(), 1);
            EXPECT_EQ(s->items()[0].target, fresh + "/Backups/Shoot");
            EXPECT_EQ(digests(fresh + "/Backups/Shoot"), digests(shoot));
            const auto r = b.recordOf(shoot);
            ASSERT_TRUE(r);
            EXPECT_EQ(r->path, fresh + "/Backups/Shoot");
            EXPECT_EQ(r->state, ProjectBackupRecord::State::backedUp);
            // The old drive's folder, and the bare folder where it was mounted, are as they were.
            EXPECT_EQ(digests(oldFiles), oldDigests);
            EXPECT_EQ(entries(oldFiles), oldEntries);
            EXPECT_EQ(entries(b.mountPoint), bareEntries);
        }
    }
}

// The drive goes away between planning and the run: nothing is written at its path, which is
// now a bare folder on the system disk; the run says the drive is not connected.
TEST(BackupSession, ARunWritesNothingOnceTheChosenDriveIsGone)
{
    for (bool withUUID : { true, false }) {
        SCOPED_TRACE(withUUID ? "drive with a UUID" : "drive without a UUID");
        Backup b;
        b.driveHasUUID = withUUID;
        ASSERT_TRUE(b.choose(b.destination));
        const QString shoot = b.project("Shoot", { { "a.jpg", "a" } });
        auto first = b.session(b.all());
        first->begin();
        ASSERT_TRUE(b.settled(*first));
        // Gives the second session something to copy. Without it the session would succeed at once
        // and never pause at confirming, which is the gap in which the drive is taken away.
        writeFile(shoot + "/b.jpg", "b");
        auto s = b.session(b.all());
        s->begin();
        ASSERT_TRUE(b.settled(*s));
        ASSERT_EQ(s->phase(), BackupSession::Phase::confirming); // the drive holds a.jpg

        // Unmounted: its path now leads to a folder on the system disk, here with the old
        // files still in it.
        b.unmount();
        ASSERT_TRUE(vtest::waitUntil([&] { return !b.monitor->isConnected(); }));
        // Listed after the unmount and before run(), so even a stray folder or hidden file written
        // by the refused run would show.
        const QStringList before = entries(b.mountPoint);
        s->run();
        ASSERT_TRUE(vtest::waitUntil([&] { return Backup::ended(*s); }, kWaitMs));
        EXPECT_EQ(s->phase(), BackupSession::Phase::finished);
        ASSERT_EQ(s->results().size(), 1);
        // Here the plan was already made, so the refusal appears as the item's failed result; the
        // refusal during planning further down gives an error message and no results.
        EXPECT_FALSE(s->results()[0].passed);
        EXPECT_EQ(s->results()[0].summary, "The backup drive “Drive” is not connected.");
        EXPECT_EQ(entries(b.mountPoint), before);
        EXPECT_FALSE(QFileInfo::exists(b.destination + "/Shoot/b.jpg"));

        // Planning against the bare folder is refused as well, also when the monitor has not
        // heard of the unmount yet: it would call nothing backed up, or everything missing.
        b.mount();
        ASSERT_TRUE(vtest::waitUntil([&] { return b.monitor->isConnected(); }));
        // A monitor whose check still answers what it found while the drive was mounted.
        const DriveReading mounted = BackupDestination::read(b.destination, b.table, false);
        b.readDrive = [mounted](const QString&, const QString&, bool) { return mounted; };
        // readDrive is handed over when a monitor is made, so the frozen reading takes effect only
        // with a new one.
        b.monitor = b.newMonitor();
        ASSERT_TRUE(vtest::waitUntil([&] { return b.monitor->isConnected(); }));
        // Written directly instead of through unmount(), which would also rescan. The monitor goes
        // on reporting a connected drive, so the refusal can't rest on its stored answer.
        writeFile(b.table, mountLine(1, "/", "/dev/sda1")); // unmounted; not yet rescanned
        auto later = b.session(b.all());
        later->begin();
        ASSERT_TRUE(b.settled(*later));
        EXPECT_EQ(later->phase(), BackupSession::Phase::finished);
        EXPECT_EQ(later->errorMessage(), "The backup drive “Drive” is not connected.");
        EXPECT_TRUE(later->results().isEmpty());
        EXPECT_EQ(entries(b.mountPoint), before);
    }
}
