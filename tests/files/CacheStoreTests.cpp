/*
 * Runs the cache housekeeping on real files and checks what survives. A registry property list
 * maps folder keys to a path and the time of last opening; image caches lie under the root by key,
 * metadata files carry the key in their names, and the defaults hold lastTagged entries by path.
 * Tests lay out these stores, call operations such as a sweep, relink, purge or size limit, and
 * compare what is left. The fixture resets the stores, clock and volume identity first, as they
 * are shared by the whole process.
 */
#include "files/CacheStore.h"
#include "files/FolderIdentity.h"
#include "files/MetadataCache.h"
#include "platform/AppPaths.h"
#include "platform/AtomicFile.h"
#include "platform/Clock.h"
#include "platform/PropertyList.h"
#include "platform/UserDefaults.h"
#include "platform/VolumeIdentity.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <sys/stat.h>
#include <sys/xattr.h>

namespace {

const QDateTime kT0 = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);

QString root() { return *CacheStore::cacheRoot(); }
QString registryFile() { return AppPaths::applicationSupport() + "/CacheRegistry.plist"; }
QString metaDir() { return *MetadataCache::cacheDirectory(); }

// Callers name files in folders not made yet and rely on the write to create them. A failed ASSERT
// in a helper returns from the helper alone; the test goes on, marked as failed.
void writeFile(const QString& path, qint64 size)
{
    ASSERT_TRUE(AtomicFile::write(path, QByteArray(size, 'p'), nullptr, true)) << path.toStdString();
}

// A folder cache of the given size in previews and fit files.
void makeCache(const QString& key, qint64 size)
{
    // The second file takes the remainder, so odd sizes add up too: 5 gives 2 and 3 bytes.
    writeFile(root() + "/" + key + "/previews/a.jpg", size / 2);
    writeFile(root() + "/" + key + "/fit/b.jpg", size - size / 2);
}

// Replaces the whole registry and does not check keys, which lets tests plant malformed ones. With
// a repeated key the later entry wins.
void writeRegistry(const QList<std::tuple<QString, QString, QDateTime>>& entries)
{
    QVariantMap rootMap;
    for (const auto& [key, path, when] : entries)
        rootMap.insert(key, QVariantMap { { "path", path }, { "lastOpened", when } });
    ASSERT_TRUE(AtomicFile::write(registryFile(), *PropertyList::write(rootMap), nullptr, true));
}

QString key64(char c) { return QString(64, QLatin1Char(c)); }

QSet<QString> entries(const QString& dir)
{
    // Hidden shows dot files and System shows dangling links; without them a folder could look
    // empty while such entries remain. A missing folder also gives an empty set.
    const QStringList names = QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    return QSet<QString>(names.cbegin(), names.cend());
}

class CacheStoreTest : public ::testing::Test {
protected:
    // Two tests also call this inside their loops to start each case afresh. It leaves photos and
    // the mount resolver alone, so folders made earlier, and keys taken from them, stay valid.
    void SetUp() override
    {
        QDir(AppPaths::caches()).removeRecursively();
        QDir(AppPaths::applicationSupport()).removeRecursively();
        UserDefaults::standard().removeIf([](const QString&) { return true; });
        clock = std::make_shared<ManualClock>(kT0);
        Clock::setShared(clock);
        VolumeIdentity::setResolverForTesting([](const QString&) { return std::optional<QString>("5E1F-0A2B"); });
    }
    // These hooks are process-wide and would otherwise reach the next test, the provider with
    // references to locals that are gone by then.
    void TearDown() override
    {
        Clock::setShared(nullptr);
        VolumeIdentity::setResolverForTesting({});
        CacheStore::setProjectPathsProvider({});
    }
    std::shared_ptr<ManualClock> clock;
    QTemporaryDir photos; // parent of the photo folders
    QString makeFolder(const QString& name)
    {
        const QString p = photos.filePath(name);
        QDir().mkpath(p);
        return p;
    }
};

} // namespace

TEST_F(CacheStoreTest, NoteOpenedWritesTheRegistry)
{
    const QString folder = makeFolder("Shoot");
    // The trailing slash must not reach the registry: the entry and the lookup below use the path
    // without it.
    CacheStore::noteOpened(folder + "/");
    const auto registry = CacheStore::readRegistry();
    ASSERT_EQ(registry.size(), 1);
    const QString key = FolderIdentity::key(folder);
    EXPECT_EQ(registry.value(key), (CacheStore::Entry { folder, kT0 }));
    EXPECT_EQ(CacheStore::registeredKeys(folder), QStringList { key });

    QFile f(registryFile());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    EXPECT_TRUE(bytes.startsWith("bplist00"));
    EXPECT_EQ(PropertyList::read(bytes)->toMap().value(key).toMap().keys(), (QStringList { "lastOpened", "path" }));

    EXPECT_EQ(*CacheStore::folderCacheDirectory(key, true), root() + "/" + key);
    EXPECT_TRUE(QFileInfo(root() + "/" + key).isDir());
    // Joined to the root, this key would name a folder beside it, so the answer is empty instead
    // of a path.
    EXPECT_FALSE(CacheStore::folderCacheDirectory("../x", true));
}

// Registered paths come in four states: present, missing but a project, missing, and present as a
// plain file. The first two keep their caches; a file at the path does not count as the folder.
TEST_F(CacheStoreTest, SweepRemovesOrphansAndSparesProjectsAndExistingFolders)
{
    const QString live = makeFolder("Live");
    const QString project = photos.filePath("OnDisconnectedDrive");
    const QString gone = photos.filePath("Gone");
    const QString plainFile = photos.filePath("NowAFile");
    writeFile(plainFile, 1);
    const QString kLive = key64('1'), kProject = key64('2'), kGone = key64('3'), kFile = key64('4'), kLate = key64('5');
    writeRegistry({ { kLive, live, kT0 }, { kProject, project, kT0 }, { kGone, gone, kT0 }, { kFile, plainFile, kT0 } });
    for (const QString& k : { kLive, kProject, kGone, kFile })
        makeCache(k, 10);
    makeCache("stray-folder-of-an-older-version", 10);
    writeFile(root() + "/.DS_Store", 3);
    // Metadata goes with its folder under both name forms, but the count below covers the cache
    // root alone: six items vanish on disk and the result is 4.
    writeFile(metaDir() + "/" + kGone + ".plist", 5);
    writeFile(metaDir() + "/" + kGone + "-timer.plist", 5);
    writeFile(metaDir() + "/" + kLive + ".plist", 5);

    EXPECT_EQ(CacheStore::sweepOrphans({ project }), 4); // gone, plain file, stray folder, stray file
    const auto registry = CacheStore::readRegistry();
    EXPECT_EQ(QSet<QString>(registry.keyBegin(), registry.keyEnd()), (QSet<QString> { kLive, kProject }));
    EXPECT_EQ(entries(root()), (QSet<QString> { kLive, kProject }));
    EXPECT_EQ(entries(metaDir()), QSet<QString> { kLive + ".plist" });

    // A folder registered while the sweep ran (in the registry, not the sweep's copy) keeps its cache.
    makeCache(kLate, 10);
    writeRegistry({ { kLive, live, kT0 }, { kProject, project, kT0 }, { kLate, makeFolder("Late"), kT0 } });
    EXPECT_EQ(CacheStore::sweepOrphans({ project }), 0);
    EXPECT_TRUE(entries(root()).contains(kLate));
}

// Keys that are no folder keys and links out of the cache root must never lead a sweep outside.
TEST_F(CacheStoreTest, HostileRegistryEntriesAndLinksDeleteNothingOutsideTheRoot)
{
    QTemporaryDir outside;
    writeFile(outside.filePath("precious/photo.jpg"), 1000);
    // The places that the key ../x would reach from the root and from the metadata folder. The
    // files put there must survive, which shows that such a key is not joined to a path and
    // deleted.
    const QString sibling = QFileInfo(root()).absolutePath() + "/x"; // root/../x
    writeFile(sibling + "/keep.txt", 10);
    writeFile(metaDir() + "/../x.plist", 10);
    const QString kLink = key64('a'), kLive = key64('b');
    const QString live = makeFolder("Live");
    writeRegistry({ { "../x", photos.filePath("gone1"), kT0.addDays(-9) },
                    { outside.filePath("precious"), photos.filePath("gone2"), kT0.addDays(-9) },
                    { kLink, photos.filePath("gone3"), kT0.addDays(-8) },
                    { kLive, live, kT0 } });
    QDir().mkpath(root());
    ASSERT_TRUE(QFile::link(outside.filePath("precious"), root() + "/" + kLink));
    makeCache(kLive, 100);
    ASSERT_TRUE(QFile::link(outside.filePath("precious"), root() + "/" + kLive + "/previews/link"));

    // Entries whose keys are no folder keys are dropped when the registry is read.
    const auto registry = CacheStore::readRegistry();
    EXPECT_EQ(QSet<QString>(registry.keyBegin(), registry.keyEnd()), (QSet<QString> { kLink, kLive }));
    EXPECT_EQ(CacheStore::totalSize(), 100) << "links are not followed when measuring";

    CacheStore::sweepOrphans({});
    EXPECT_FALSE(QFileInfo::exists(root() + "/" + kLink)) << "the link itself goes";
    // A limit of 0 evicts what the sweep spared. The freed size is 100, two files of 50 bytes, and
    // the nested link goes with its folder while its target stays.
    EXPECT_EQ(CacheStore::enforceSizeLimit(0), 100);
    CacheStore::purge(photos.filePath("gone1"));
    CacheStore::purge(outside.filePath("precious"));
    const CacheStore::LiveFolders none;
    CacheStore::sweepOrphanedMetadata(none);

    EXPECT_TRUE(QFile::exists(outside.filePath("precious/photo.jpg")));
    EXPECT_TRUE(QFile::exists(sibling + "/keep.txt"));
    EXPECT_TRUE(QFile::exists(metaDir() + "/../x.plist"));
    EXPECT_TRUE(entries(root()).isEmpty());
}

TEST_F(CacheStoreTest, SizeLimitEvictsUnregisteredThenOldestFirst)
{
    struct Case {
        qint64 limit;
        qint64 removed;
        QSet<QString> left;
    };
    const QString kOld = key64('1'), kMid = key64('2'), kNew = key64('3');
    const QString stray = "no-entry";
    // The sizes are 50 for the stray, then 100, 200 and 300, in all 650. At 649 the stray goes,
    // leaving 600. At 599 the stray and the oldest go, 150 bytes, leaving 500. At 399 the next one
    // must follow, 350 bytes in all, leaving 300. Folders go whole, so more may be freed than the
    // excess.
    const std::vector<Case> cases = {
        { 650, 0, { kOld, kMid, kNew, stray } }, // exactly the limit
        { 649, 50, { kOld, kMid, kNew } },
        { 599, 150, { kMid, kNew } },
        { 399, 350, { kNew } },
        { 0, 650, {} },
    };
    for (const Case& c : cases) {
        QDir(root()).removeRecursively();
        writeRegistry({ { kNew, "/p/new", kT0 }, { kOld, "/p/old", kT0.addDays(-2) }, { kMid, "/p/mid", kT0.addDays(-1) } });
        makeCache(kOld, 100);
        makeCache(kMid, 200);
        makeCache(kNew, 300);
        makeCache(stray, 50);
        // Even so the hidden file disappears with its folder: at limit 0 the result is 650 though
        // the folders held 1650 bytes.
        writeFile(root() + "/" + kNew + "/hq/.hidden", 1000); // hidden files are not counted
        writeFile(metaDir() + "/" + kOld + ".plist", 1);
        EXPECT_EQ(CacheStore::totalSize(), 650);
        EXPECT_EQ(CacheStore::enforceSizeLimit(c.limit), c.removed) << c.limit;
        EXPECT_EQ(entries(root()), c.left) << c.limit;
        // The metadata file shares the fate of its cache folder, and its one byte is not part of
        // the removed size.
        EXPECT_EQ(QFile::exists(metaDir() + "/" + kOld + ".plist"), c.left.contains(kOld)) << c.limit;
        EXPECT_EQ(CacheStore::readRegistry().size(), 3) << "entries of evicted folders stay";
    }
}

// A rename within a volume keeps the inode, and with it the key. So the caches need no move; the
// registry path and the lastTagged entry, which go by path, have to change.
TEST_F(CacheStoreTest, RelinkWithinTheVolumeKeepsKeyAndTime)
{
    const QString before = makeFolder("Shoot");
    CacheStore::noteOpened(before);
    const QString key = FolderIdentity::key(before);
    makeCache(key, 10);
    UserDefaults::standard().set("lastTagged:" + before, "IMG_1.CR3");
    const QString after = photos.filePath("Shoot renamed");
    ASSERT_TRUE(QDir().rename(before, after));
    clock->advanceSeconds(3600);

    CacheStore::relink(before, after);
    EXPECT_EQ(FolderIdentity::key(after), key);
    const auto registry = CacheStore::readRegistry();
    ASSERT_EQ(registry.size(), 1);
    EXPECT_EQ(registry.value(key), (CacheStore::Entry { after, kT0 }));
    EXPECT_TRUE(entries(root()).contains(key));
    EXPECT_EQ(UserDefaults::standard().stringValue("lastTagged:" + after), "IMG_1.CR3");
    EXPECT_FALSE(UserDefaults::standard().contains("lastTagged:" + before));
}

// When the key changes, what the old key held is moved item by item, and something already under
// the new key is not overwritten.
TEST_F(CacheStoreTest, RelinkToANewKeyMovesCachesUnlessTheNewKeyHasThem)
{
    const QString before = makeFolder("Card copy");
    const QString after = makeFolder("Elsewhere"); // another inode: another key
    const QString oldKey = FolderIdentity::key(before), newKey = FolderIdentity::key(after);
    ASSERT_NE(oldKey, newKey);
    CacheStore::noteOpened(before);
    makeCache(oldKey, 10);
    MetadataCache::updateTagged(true, "a.jpg", before);
    // Sizes 1 and 2 tell the two timer files apart after the relink. The new key has a timer file
    // but no tagged metadata, so the tags move and the old timer file does not.
    writeFile(metaDir() + "/" + oldKey + "-timer.plist", 1);
    writeFile(metaDir() + "/" + newKey + "-timer.plist", 2);
    clock->advanceSeconds(60);

    CacheStore::relink(before, after);
    EXPECT_EQ(entries(root()), QSet<QString> { newKey });
    EXPECT_TRUE(MetadataCache::load(after).value("a.jpg").isTagged);
    EXPECT_EQ(QFileInfo(metaDir() + "/" + newKey + "-timer.plist").size(), 2) << "files under the new key win";
    EXPECT_TRUE(QFile::exists(metaDir() + "/" + oldKey + "-timer.plist"));
    const auto registry = CacheStore::readRegistry();
    ASSERT_EQ(registry.size(), 1);
    // Unlike a relink that keeps the key, this one stamps the entry with the current time, kT0
    // plus 60 seconds.
    EXPECT_EQ(registry.value(newKey), (CacheStore::Entry { after, kT0.addSecs(60) }));

    // A cache folder already under the new key stays; the old one is left where it is.
    const QString third = makeFolder("Third");
    const QString thirdKey = FolderIdentity::key(third);
    makeCache(thirdKey, 5);
    CacheStore::relink(after, third);
    EXPECT_EQ(entries(root()), (QSet<QString> { newKey, thirdKey }));
}

// The key of a missing folder differs from the one it had, as the ASSERT_NE checks, so purge
// cannot recompute it from the path. The registry entry still ties the path to the old key.
TEST_F(CacheStoreTest, PurgeOfADeletedFolderRemovesWhatItsOldKeyHeld)
{
    const QString folder = makeFolder("Deleted later");
    const QString key = FolderIdentity::key(folder);
    CacheStore::noteOpened(folder);
    makeCache(key, 10);
    MetadataCache::updateTagged(true, "a.jpg", folder);
    const QString other = makeFolder("Other");
    CacheStore::noteOpened(other);
    ASSERT_TRUE(QDir(folder).removeRecursively());
    ASSERT_NE(FolderIdentity::key(folder), key);

    CacheStore::purge(folder);
    EXPECT_FALSE(entries(root()).contains(key));
    EXPECT_FALSE(QFile::exists(metaDir() + "/" + key + ".plist"));
    const auto registry = CacheStore::readRegistry();
    EXPECT_EQ(QSet<QString>(registry.keyBegin(), registry.keyEnd()), QSet<QString> { FolderIdentity::key(other) });
}

TEST_F(CacheStoreTest, MetadataAndDefaultsSweepsKeepLiveFolders)
{
    const QString project = photos.filePath("Project on a disconnected drive");
    const QString existing = makeFolder("Existing");
    const QString plainFile = photos.filePath("Plain file");
    writeFile(plainFile, 1);
    const QString gone = photos.filePath("Gone");
    const QString kProjectOld = key64('7'), kExisting = key64('8'), kFile = key64('9'), kGone = key64('6');
    writeRegistry({ { kProjectOld, project, kT0 }, { kExisting, existing, kT0 }, { kFile, plainFile, kT0 }, { kGone, gone, kT0 } });

    // Draws on the registry as well as the given list, which is how existing and plainFile get in,
    // so the registry must be written first.
    const CacheStore::LiveFolders live(QStringList { project });
    // The project's folder is not there, so its registered key counts beside the computed ones;
    // metadata written while the drive was present can lie under that key.
    for (const QString& k : { kProjectOld, FolderIdentity::key(project), FolderIdentity::legacyKey(project), FolderIdentity::key(plainFile),
                              FolderIdentity::key(existing), FolderIdentity::legacyKey(existing) })
        EXPECT_TRUE(live.keys.contains(k)) << k.toStdString();
    EXPECT_FALSE(live.keys.contains(kGone));
    EXPECT_FALSE(live.keys.contains(kFile));
    EXPECT_FALSE(live.keys.contains(kExisting)) << "registered keys of existing folders count by their current key";
    // Here it is enough that something exists at the path: the plain file counts as live, although
    // sweepOrphans drops the cache of such a path.
    EXPECT_EQ(live.paths, (QSet<QString> { project, existing, plainFile }));

    const QString liveKey = FolderIdentity::key(existing);
    // Three names carry kGone, one per suffix, and those are the 3 swept. projects.plist and
    // notes.txt contain no folder key and stay.
    for (const QString& name : { liveKey + ".plist", liveKey + "-timer.plist", kProjectOld + "-folder.plist", kGone + ".plist",
                                 kGone + "-timer.plist", kGone + "-folder.plist", QString("projects.plist"), QString("notes.txt") })
        writeFile(metaDir() + "/" + name, 1);
    EXPECT_EQ(CacheStore::sweepOrphanedMetadata(live), 3);
    EXPECT_EQ(entries(metaDir()), (QSet<QString> { liveKey + ".plist", liveKey + "-timer.plist", kProjectOld + "-folder.plist",
                                                    "projects.plist", "notes.txt" }));

    UserDefaults& defaults = UserDefaults::standard();
    for (const QString& p : { project, existing, plainFile, gone })
        defaults.set("lastTagged:" + p, "x.jpg");
    // Begins with lastTagged but lacks the colon and path, so the sweep must not take it for a
    // folder's entry.
    defaults.set("lastTaggedSomethingElse", true);
    EXPECT_EQ(CacheStore::sweepStaleDefaults(live), 1);
    EXPECT_FALSE(defaults.contains("lastTagged:" + gone));
    EXPECT_TRUE(defaults.contains("lastTagged:" + project));
    EXPECT_TRUE(defaults.contains("lastTaggedSomethingElse"));
}

TEST_F(CacheStoreTest, UnreadableRegistryIsLeftAloneButACorruptOneCountsAsEmpty)
{
    const QString folder = makeFolder("A");
    makeCache(key64('1'), 10);
    // Something at the registry's name that cannot be read as a file: nothing is swept or replaced.
    QDir().mkpath(registryFile());
    // A folder at this path cannot be read as a file. Treating that as an empty registry would
    // orphan the cache, so the sweep removes nothing and noteOpened leaves the path as it is.
    EXPECT_EQ(CacheStore::sweepOrphans({}), 0);
    CacheStore::noteOpened(folder);
    EXPECT_TRUE(QFileInfo(registryFile()).isDir());
    EXPECT_TRUE(entries(root()).contains(key64('1')));
    QDir(registryFile()).removeRecursively();

    // A corrupt registry reads as empty: every cache folder goes at the next sweep.
    writeFile(registryFile(), 40);
    // Forty letters p can be read but do not decode, which is the other case: the cache of
    // key64('1') no longer has an entry and goes.
    EXPECT_TRUE(CacheStore::readRegistry().isEmpty());
    EXPECT_EQ(CacheStore::sweepOrphans({}), 1);
    EXPECT_TRUE(entries(root()).isEmpty());
    CacheStore::noteOpened(folder);
    EXPECT_EQ(CacheStore::readRegistry().size(), 1);
}

// A registry past its bound is damaged even when it decodes: it reads as empty, unread (a 2 GB
// one held the program at quit), and the next note replaces it.
TEST_F(CacheStoreTest, ARegistryPastItsBoundCountsAsEmpty)
{
    const QString folder = makeFolder("A");
    const QString key = FolderIdentity::key(folder);
    const QVariantMap entry { { key, QVariantMap { { "path", folder }, { "lastOpened", kT0 } } } };
    // The content is one good entry for an existing folder and the size is one byte over the
    // bound, so the empty results below come from the size alone.
    vtest::writeSparseBinaryPlist(registryFile(), *PropertyList::write(entry), CacheStore::kMaxRegistryBytes + 1);
    EXPECT_TRUE(CacheStore::readRegistry().isEmpty());
    EXPECT_TRUE(CacheStore::registeredKeys(folder).isEmpty());
    const QString other = makeFolder("B");
    CacheStore::noteOpened(other);
    EXPECT_EQ(CacheStore::readRegistry().keys(), QStringList { FolderIdentity::key(other) });
    EXPECT_LT(QFileInfo(registryFile()).size(), 4096);
}

TEST_F(CacheStoreTest, LaunchHousekeepingSparesTheProjectsGivenByTheProvider)
{
    const QString project = photos.filePath("Offline project");
    const QString gone = photos.filePath("Gone");
    const QString kProject = key64('c'), kGone = key64('d');
    writeRegistry({ { kProject, project, kT0 }, { kGone, gone, kT0 } });
    makeCache(kProject, 10);
    makeCache(kGone, 10);
    writeFile(metaDir() + "/" + kProject + ".plist", 1);
    UserDefaults::standard().set("lastTagged:" + project, "a.jpg");
    UserDefaults::standard().set("lastTagged:" + gone, "a.jpg");
    // With no provider set the answer is a present but empty list; nullopt is kept for a list that
    // cannot be read.
    EXPECT_TRUE(CacheStore::projectPaths()->isEmpty());

    // A project list that cannot be read now names no projects, and it is no empty one either:
    // nothing that depends on it is swept, while the rest of the housekeeping still runs.
    CacheStore::setProjectPathsProvider([] { return std::nullopt; });
    bool extraRanWithoutList = false;
    CacheStore::runLaunchHousekeeping([&] { extraRanWithoutList = true; });
    EXPECT_TRUE(extraRanWithoutList);
    EXPECT_EQ(entries(root()), (QSet<QString> { kProject, kGone }));
    EXPECT_TRUE(QFile::exists(metaDir() + "/" + kProject + ".plist"));
    EXPECT_TRUE(UserDefaults::standard().contains("lastTagged:" + project));
    EXPECT_TRUE(UserDefaults::standard().contains("lastTagged:" + gone));

    // Now Gone loses its cache and default, while the project, equally missing from disk, is
    // spared because the list names it.
    CacheStore::setProjectPathsProvider([&] { return QStringList { project }; });
    bool extraRan = false;
    CacheStore::runLaunchHousekeeping([&] { extraRan = true; });
    EXPECT_TRUE(extraRan);
    EXPECT_EQ(entries(root()), QSet<QString> { kProject });
    EXPECT_TRUE(QFile::exists(metaDir() + "/" + kProject + ".plist"));
    EXPECT_TRUE(UserDefaults::standard().contains("lastTagged:" + project));
    EXPECT_FALSE(UserDefaults::standard().contains("lastTagged:" + gone));
    // That is 21,474,836,480 bytes. The LL makes the product 64-bit; in int it would overflow.
    EXPECT_EQ(CacheStore::kSizeLimit, 20LL * 1024 * 1024 * 1024);
}

// Writes cut off between linking and renaming leave their temporaries in the settings, the
// shift records, the support folder and the caches: the launch housekeeping removes them, and
// keeps the files of that name form that no writer left (a photographer's own, a copy).
TEST_F(CacheStoreTest, LaunchHousekeepingRemovesTheTemporariesOfInterruptedWrites)
{
    const QString key = key64('e');
    const QString shiftRecords = AppPaths::applicationSupport() + "/TimeShiftJournal";
    const QStringList targets {
        AppPaths::config() + "/UserDefaults.json",
        shiftRecords + "/6F1C0D52-8E0B-4A7E-9C51-2B7D8E3F4A10.json",
        AppPaths::applicationSupport() + "/projects.plist",
        metaDir() + "/" + key + ".plist",
        root() + "/" + key + "/hq/failures.txt",
    };
    QStringList leftovers;
    for (const QString& target : targets) {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(target).absolutePath()));
        ASSERT_TRUE(vtest::writeKilledAt(AtomicFile::Stage::linked, target, "cut off")) << qPrintable(target);
        // The temporary is named after its target with a dot and six more characters, and the
        // cut-off write must have left exactly one.
        const QStringList names = QDir(QFileInfo(target).absolutePath())
                                      .entryList({ QFileInfo(target).fileName() + ".??????" }, QDir::Files | QDir::Hidden);
        ASSERT_EQ(names.size(), 1) << qPrintable(target);
        leftovers.append(QFileInfo(target).absolutePath() + "/" + names.front());
    }
    // Without extended attributes the marker cannot be kept, so the test is skipped. Other errors
    // do not skip it, such as ERANGE for a value longer than the 8 bytes of probe.
    char probe[8];
    if (::getxattr(QFile::encodeName(leftovers.front()).constData(), AtomicFile::temporaryMarker, probe, sizeof probe) < 0
        && errno == ENOTSUP)
        GTEST_SKIP() << "the test folder's file system keeps no extended attributes";
    // backup has six letters and so has Copied below, so both names fit the pattern of a temporary
    // and the name alone must not decide.
    const QString ownCopy = AppPaths::config() + "/UserDefaults.json.backup";
    writeFile(ownCopy, 10);
    const QString copied = shiftRecords + "/6F1C0D52-8E0B-4A7E-9C51-2B7D8E3F4A10.json.Copied";
    // cp -a also tries to keep extended attributes, so this copy can carry the marker of the
    // temporary it came from and still has to stay. Index 1 is the shift record, by the order of
    // targets.
    ASSERT_EQ(vtest::runTool("cp", { "-a", leftovers[1], copied }).exitCode, 0);

    // While the project list cannot be read the sweeps that need it are skipped: what goes here
    // goes as a leftover.
    CacheStore::setProjectPathsProvider([] { return std::nullopt; });
    CacheStore::runLaunchHousekeeping();
    for (const QString& leftover : leftovers)
        EXPECT_FALSE(QFileInfo::exists(leftover)) << qPrintable(leftover);
    EXPECT_TRUE(QFileInfo::exists(ownCopy));
    EXPECT_TRUE(QFileInfo::exists(copied));
}

namespace {

// The fixture's photo folders as if they lay on a volume of the given type mounted at photos.
struct MountedAs {
    MountedAs(const QString& mountPoint, const QString& fsType)
    {
        // Captured by value, because the resolver is called after the constructor's references may
        // be gone.
        FolderIdentity::setMountResolverForTesting([=](const QString&) {
            MountedVolume m;
            m.mountPoint = QFileInfo(mountPoint).canonicalFilePath();
            m.root = "/";
            m.fsType = fsType;
            m.source = "/dev/sdz1";
            return std::optional<MountedVolume>(m);
        });
    }
    ~MountedAs() { FolderIdentity::setMountResolverForTesting({}); }
};

void writeEntry(const QString& key, const QString& path, const std::optional<QString>& volumePath)
{
    QVariantMap entry { { "path", path }, { "lastOpened", kT0 } };
    if (volumePath)
        entry.insert("volumePath", *volumePath);
    ASSERT_TRUE(AtomicFile::write(registryFile(), *PropertyList::write(QVariantMap { { key, entry } }), nullptr, true));
}

} // namespace

// On this volume the key comes from the path within it, so the key alone does not prove whose
// caches lie there. When the registry has an entry, its volumePath decides whether they are kept
// for the folder being opened.
TEST_F(CacheStoreTest, CachesUnderAPathKeyServeOnlyTheFolderTheyName)
{
    const MountedAs card(photos.path(), "exfat");
    const QString folder = makeFolder("DCIM/Shoot");
    const QString key = FolderIdentity::key(folder);
    ASSERT_TRUE(FolderIdentity::isVolumePathKey(key));
    struct Case {
        const char* what;
        bool registered;
        std::optional<QString> volumePath;
        bool kept;
    };
    // No entry at all keeps the caches, but an entry without volumePath loses them.
    for (const Case& c : { Case { "made before the registry knew it", false, std::nullopt, true },
                           Case { "named for this folder, at another mount point", true, "/DCIM/Shoot", true },
                           Case { "named for another folder", true, "/DCIM/Other", false },
                           Case { "naming no folder", true, std::nullopt, false } }) {
        SetUp();
        makeCache(key, 10);
        MetadataCache::updateTagged(true, "IMG_0001.CR3", folder);
        writeFile(metaDir() + "/" + key + "-timer.plist", 1);
        // The path differs from the present one in each registered case, so the kept case shows
        // that volumePath is compared and not path.
        if (c.registered)
            writeEntry(key, "/media/u/CARD/DCIM/Shoot", c.volumePath);

        CacheStore::noteOpened(folder);
        EXPECT_EQ(entries(root()).contains(key), c.kept) << c.what;
        EXPECT_EQ(MetadataCache::load(folder).contains("IMG_0001.CR3"), c.kept) << c.what;
        EXPECT_EQ(QFile::exists(metaDir() + "/" + key + "-timer.plist"), c.kept) << c.what;
        // Whether the caches were kept or dropped, the entry ends up with the present path, the
        // time and the path inside the volume, photos being the mount point.
        EXPECT_EQ(CacheStore::readRegistry(), (CacheStore::Registry { { key, { folder, kT0, "/DCIM/Shoot" } } })) << c.what;
    }
}

// exfat and vfat are keyed by path, so an entry under an inode key no longer matches its folder
// and is swept, even for a project. On ext4 the inode key is still in use and stays, project or
// not.
TEST_F(CacheStoreTest, LaunchSweepDropsInodeKeysOfAVolumeNowKeyedByPath)
{
    struct Case {
        const char* fsType;
        bool project;
        bool swept;
    };
    for (const Case& c : { Case { "exfat", false, true }, Case { "exfat", true, true }, Case { "vfat", false, true },
                           Case { "ext4", false, false }, Case { "ext4", true, false } }) {
        SetUp();
        const MountedAs volume(photos.path(), c.fsType);
        const QString folder = makeFolder("aaa");
        // The inode key is built by hand from the volume identity set in SetUp and the inode,
        // since a path key is what exfat and vfat folders now get.
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &st), 0);
        const QString inodeKey = "5E1F-0A2B-" + QString::number(quint64(st.st_ino));
        writeRegistry({ { inodeKey, folder, kT0 } });
        makeCache(inodeKey, 10);
        writeFile(metaDir() + "/" + inodeKey + ".plist", 1);

        // The result counts the cache folder; the metadata file goes too but adds nothing, so it
        // is 1 and not 2.
        const int removed = CacheStore::sweepOrphans(c.project ? QSet<QString> { folder } : QSet<QString> {});
        EXPECT_EQ(removed, c.swept ? 1 : 0) << c.fsType;
        EXPECT_EQ(CacheStore::readRegistry().contains(inodeKey), !c.swept) << c.fsType;
        EXPECT_EQ(entries(root()).contains(inodeKey), !c.swept) << c.fsType;
        EXPECT_EQ(QFile::exists(metaDir() + "/" + inodeKey + ".plist"), !c.swept) << c.fsType;
    }
}
