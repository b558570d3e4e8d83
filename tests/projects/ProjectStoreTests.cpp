/*
 * Checks how the project list is stored and read back, how folders are matched to projects, and
 * how covers are made, kept and dropped. Stores built from one Harness share a save file, a
 * defaults file, a clock and a scheduler, so a second store stands for the program's next run.
 * Time for delayed saves moves only when a test advances it, while covers and folder lookups
 * finish on real worker threads and are waited for. Several tests replace process-wide hooks (path
 * resolution, drive reads, the name prompt) and must put them back before they end, or later tests
 * in the same process would run with them.
 */
#include "files/CacheStore.h"
#include "files/FolderIdentity.h"
#include "platform/Clock.h"
#include "platform/FolderCheck.h"
#include "platform/FolderPath.h"
#include "platform/PropertyList.h"
#include "platform/Scheduler.h"
#include "platform/ThreadPools.h"
#include "platform/UserDefaults.h"
#include "projects/ProjectStore.h"

#include "TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QThreadPool>
#include <QUrl>
#include <condition_variable>
#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>

namespace {

struct Harness {
    QTemporaryDir dir;
    std::shared_ptr<ManualScheduler> scheduler = std::make_shared<ManualScheduler>();
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::unique_ptr<UserDefaults> defaults;
    QString saveURL;

    // Only the paths are set here. The support folder and the list do not exist yet, so the first
    // store of a test starts from a missing list unless the test writes one beforehand.
    Harness()
    {
        saveURL = dir.filePath("support/projects.plist");
        defaults = std::make_unique<UserDefaults>(dir.filePath("defaults.json"));
    }
    // Each call builds a new store on the same files, so what an earlier store flushed is what the
    // next one loads. Stored covers are read at the start only when preload is true; tests that
    // don't look at them leave it off and avoid that background work.
    std::unique_ptr<ProjectStore> store(bool preload = false)
    {
        ProjectStore::Options o;
        o.saveURL = saveURL;
        o.thumbnailsFolder = dir.filePath("support/Thumbnails");
        o.scheduler = scheduler;
        o.clock = clock;
        o.defaults = defaults.get();
        o.preloadThumbnails = preload;
        return std::make_unique<ProjectStore>(o);
    }
    QString folder(const QString& name)
    {
        // Starting from the canonical form of the temporary folder lets tests compare this string
        // directly with resolved paths, even where the system's temporary folder is reached
        // through a link. mkpath also succeeds on a folder that exists, so asking twice for one
        // name gives the same path.
        const QString path = QDir(dir.path()).canonicalPath() + "/" + name;
        QDir().mkpath(path);
        return path;
    }
};

// The check made before a folder is opened (off the main thread), as the choosers and drops make
// it; the folder's canonical form is then known to the store.
FolderCheck::Answer checked(const QString& path)
{
    // The callback writes into a local variable, so the function must not return before the answer
    // is in or the wait has given up. In the latter case the caller gets a default Answer.
    QObject context;
    std::optional<FolderCheck::Answer> answer;
    FolderCheck::check(&context, path, 10000, [&](const FolderCheck::Answer& a) { answer = a; });
    vtest::waitUntil([&] { return answer.has_value(); });
    return answer.value_or(FolderCheck::Answer {});
}

// Resolving the paths under `root` waits until released, as on a drive that does not answer.
class HeldResolution {
public:
    // The hook is process-wide and may still be running on a worker when this object is destroyed.
    // It therefore holds its own share of the state instead of pointing at the object.
    explicit HeldResolution(const QString& root)
        : m_state(std::make_shared<State>())
    {
        FolderPath::setForTesting([state = m_state, root](const QString& path) {
            // Counts a resolution of whatever path on the main thread, not only of those under the
            // root, so a test expecting 0 also covers folders on drives that do answer.
            if (QThread::currentThread() == QCoreApplication::instance()->thread())
                ++state->onMainThread;
            // The slash keeps a sibling out: with the root "/t/Link", the path "/t/Link/Shoot" is
            // held but "/t/Link2" is not.
            if (path == root || path.startsWith(root + '/')) {
                std::unique_lock lock(state->mutex);
                state->released.wait(lock, [&] { return state->open; });
            }
            return QFileInfo(path).canonicalFilePath();
        });
    }
    ~HeldResolution()
    {
        // Threads still waiting are let go before the hook is taken away. Without the release they
        // would sleep on with nobody left to wake them. A second release after the test's own does
        // no harm, because the flag just stays true.
        release();
        FolderPath::setForTesting({});
    }
    void release()
    {
        {
            // The flag changes under the mutex, so a worker cannot test it, find it false and then
            // miss the wake-up before it sleeps. Workers that arrive after the release see it true
            // and pass straight through.
            std::lock_guard lock(m_state->mutex);
            m_state->open = true;
        }
        m_state->released.notify_all();
    }
    int onMainThread() const { return m_state->onMainThread; }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable released;
        bool open = false;
        std::atomic<int> onMainThread { 0 };
    };
    std::shared_ptr<State> m_state;
};

// A project with its optional values filled in, for comparing a whole record after a round trip.
// previewCount is 0 so that a stored zero can be told from an absent count, and two of the dates
// carry milliseconds so that a lost fraction would show. The plistutil check looks for some of
// these values as text ("Wedding", 1234, backedUp), so changing them here means changing them
// there. The paths need not exist.
Project fullProject()
{
    Project p;
    p.id = QUuid::createUuid();
    p.name = "Wedding";
    p.folderPath = "/photos/2026-06-01";
    p.thumbnailPath = "/support/Thumbnails/X.jpg";
    p.thumbnailSource = "IMG_0001.CR3";
    p.lastOpenedAt = QDateTime::fromMSecsSinceEpoch(1'760'000'000'123, Qt::UTC);
    p.taggedCount = 12;
    p.previewCount = 0;
    p.totalCount = 1'234;
    p.nameIsUserSet = true;
    ProjectBackupRecord r;
    r.path = "/media/me/Backup/2026-06-01";
    r.volumeUUID = "1234-ABCD";
    r.fileSystemID = "/dev/sdb1|exfat|/|/media/me/Backup";
    r.state = ProjectBackupRecord::State::backedUp;
    r.lastBackupAt = QDateTime::fromMSecsSinceEpoch(1'760'000'100'000, Qt::UTC);
    r.lastBackupFileCount = 1'300;
    r.lastCheckedAt = QDateTime::fromMSecsSinceEpoch(1'760'000'200'500, Qt::UTC);
    p.backup = r;
    return p;
}

} // namespace

TEST(ProjectList, RoundTripWithEveryFieldAndPlistutilReadsIt)
{
    // The second project has only the required values. Next to the full one it shows that absent
    // optionals come back absent and not as zeros or empty texts.
    Project bare;
    bare.id = QUuid::createUuid();
    bare.name = "Folder";
    bare.folderPath = "/x/Folder";
    bare.lastOpenedAt = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000, Qt::UTC);
    const QList<Project> list { fullProject(), bare };
    const auto data = ProjectList::encode(list);
    ASSERT_TRUE(data);
    EXPECT_TRUE(data->startsWith("bplist00"));
    const auto decoded = ProjectList::decode(*data);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->rejected, 0);
    EXPECT_EQ(decoded->projects, list);

    // Absent values are left out, never written empty; ids are upper case.
    const QVariantList raw = PropertyList::read(*data)->toList();
    const QVariantMap bareMap = raw[1].toMap();
    for (const char* key : { "thumbnailPath", "taggedCount", "previewCount", "totalCount", "backup" })
        EXPECT_FALSE(bareMap.contains(key)) << key;
    EXPECT_EQ(bareMap.value("id").toString(), bare.id.toString(QUuid::WithoutBraces).toUpper());

    // The tool is asked for only at this point, so the checks above do not depend on it. An
    // independent reader then confirms that the bytes are a property list others can read, which a
    // round trip through our own code could not show.
    VT_REQUIRE_TOOL("plistutil");
    QTemporaryDir dir;
    vtest::writeFileMakingFolder(dir.filePath("projects.plist"), *data);
    const auto xml = vtest::runTool("plistutil", { "-i", dir.filePath("projects.plist"), "-f", "xml" });
    ASSERT_EQ(xml.exitCode, 0) << xml.err.constData();
    for (const char* text : { "<key>nameIsUserSet</key>", "<true/>", "<string>backedUp</string>", "<integer>1234</integer>",
                              "<key>lastCheckedAt</key>", "<string>Wedding</string>" })
        EXPECT_TRUE(xml.out.contains(text)) << text;
}

TEST(ProjectList, DerivedUserSetFlagAndBadEntries)
{
    // Builds a valid entry without nameIsUserSet, as the decoder has to derive it. "Shoot" in
    // /x/Shoot equals the folder's name and gives false; "My name" in /x/Shoot2 differs and gives
    // true. The damaged entries start from this one and spoil a single value each, so each
    // rejection has one cause.
    auto entry = [](const QString& name, const QString& folder) {
        QVariantMap m;
        m["id"] = QUuid::createUuid().toString(QUuid::WithoutBraces);
        m["name"] = name;
        m["folderPath"] = folder;
        m["lastOpenedAt"] = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000, Qt::UTC);
        return m;
    };
    QVariantMap badState = entry("B", "/x/B");
    badState["backup"] = QVariantMap { { "path", "/d/B" }, { "state", "sideways" } };
    QVariantMap badId = entry("C", "/x/C");
    badId["id"] = "not-a-uuid";
    QVariantMap noDate = entry("D", "/x/D");
    noDate.remove("lastOpenedAt");
    // A text holding NUL would be cut there when written back: such a record is damaged. The
    // writer cuts at NUL itself, so the NUL goes into the written bytes in place of a marker.
    const QString nul = QStringLiteral("a@NUL@b");
    QVariantMap nulName = entry(nul, "/x/E");
    QVariantMap nulFolder = entry("F", "/x/" + nul);
    QVariantMap nulCover = entry("G", "/x/G");
    nulCover["thumbnailPath"] = "/etc/passwd@NUL@.jpg";
    QVariantMap nulBackup = entry("H", "/x/H");
    nulBackup["backup"] = QVariantMap { { "path", "/d/" + nul }, { "state", "backedUp" } };
    const QVariantList list { entry("Shoot", "/x/Shoot"), entry("My name", "/x/Shoot2"), badState, badId, noDate,
                              nulName, nulFolder, nulCover, nulBackup };
    QByteArray bytes = *PropertyList::write(list);
    // Makes sure the marker really sits in the written bytes once for each of the four spoiled
    // entries. If the writer encoded these texts differently, the replacement would change nothing
    // and the test would no longer exercise NUL.
    ASSERT_EQ(bytes.count("@NUL@"), 4);
    // The replacement is five bytes long like the marker, so the lengths and offsets recorded in
    // the binary list stay right and only the text is damaged. The explicit size is needed because
    // a plain C string would end at the NUL.
    bytes.replace("@NUL@", QByteArray("@\0UL@", 5));
    const auto decoded = ProjectList::decode(bytes);
    ASSERT_TRUE(decoded);
    ASSERT_EQ(decoded->projects.size(), 2);
    EXPECT_FALSE(decoded->projects[0].nameIsUserSet);
    EXPECT_TRUE(decoded->projects[1].nameIsUserSet);
    // Nine entries went in and two were accepted; the other seven are the bad state, the bad id,
    // the missing date and the four with NUL. One bad entry costs only itself, whereas bytes that
    // are no property list at all, as below, give no result.
    EXPECT_EQ(decoded->rejected, 7);
    EXPECT_FALSE(ProjectList::decode("not a plist"));
}

TEST(ProjectStore, SavesAreDebouncedAtomicAndFlushedAtOnce)
{
    Harness h;
    auto store = h.store();
    const QString a = h.folder("A");
    store->openFolder(a);
    // Each change restarts the 500 ms delay. The changes fall at 0, 300 and 600 ms, so the save is
    // due at 1100: nothing is there at 1099 and the file appears with the last millisecond. A
    // delay that ran from the first change would have written at 500.
    h.scheduler->advanceMs(300);
    store->updateCounts(1, 0, 10);
    h.scheduler->advanceMs(300);
    store->updateCounts(2, 0, 10);
    EXPECT_FALSE(QFile::exists(h.saveURL));
    h.scheduler->advanceMs(499);
    EXPECT_FALSE(QFile::exists(h.saveURL));
    h.scheduler->advanceMs(1);
    ASSERT_TRUE(QFile::exists(h.saveURL));
    EXPECT_EQ(ProjectStore::savedFolderPathsIn(h.saveURL), QStringList { a });
    EXPECT_FALSE(store->hasPendingSave());

    store->updateCounts(3, 0, 10);
    EXPECT_TRUE(store->hasPendingSave());
    // The scheduler is not advanced here, so the write can only come from flush itself. The store
    // opened next reads the count of 3 from disk while the first store is still alive.
    EXPECT_TRUE(store->flush());
    EXPECT_FALSE(store->hasPendingSave());
    auto again = h.store();
    ASSERT_EQ(again->projects().size(), 1);
    EXPECT_EQ(again->projects()[0].taggedCount, 3);
    // A list that does not exist is known to be empty, so the result holds an empty list. A list
    // that exists but cannot be read gives no value instead, as a later test checks.
    EXPECT_TRUE(ProjectStore::savedFolderPathsIn(h.dir.filePath("missing.plist"))->isEmpty());
}

TEST(ProjectStore, ADamagedListIsKeptAsideAndNotOverwritten)
{
    Harness h;
    // The bytes start like a binary property list, but what follows is not one. The file can be
    // read and fails only in decoding, which makes it damaged rather than unreadable: it is moved
    // aside and the store may save a new list at once.
    vtest::writeFileMakingFolder(h.saveURL, "bplist00 damaged bytes");
    {
        auto store = h.store();
        EXPECT_TRUE(store->projects().isEmpty());
        EXPECT_FALSE(store->isWaitingToReadList());
        // The user hears of it once.
        const auto notice = store->takeListNotice();
        ASSERT_TRUE(notice);
        EXPECT_EQ(notice->kind, ProjectStore::ListNotice::Kind::keptAside);
        EXPECT_EQ(notice->path, h.saveURL);
        EXPECT_EQ(notice->keptAt, h.saveURL + ".damaged");
        EXPECT_FALSE(store->takeListNotice());
        store->openFolder(h.folder("A"));
        EXPECT_TRUE(store->flush());
    }
    QFile kept(h.saveURL + ".damaged");
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), "bplist00 damaged bytes");
    EXPECT_EQ(ProjectStore::savedFolderPathsIn(h.saveURL)->size(), 1);

    // One bad entry: the others load, and the whole file is kept before the next save.
    QVariantList list = PropertyList::read(*ProjectList::encode({ fullProject() }))->toList();
    // An entry with a name but no id is rejected, while the full project beside it loads. The file
    // on disk must then be kept whole, since the next save would write the list without that
    // entry.
    list.append(QVariantMap { { "name", "no id" } });
    const QByteArray bytes = *PropertyList::write(list);
    vtest::writeFileMakingFolder(h.saveURL, bytes);
    auto store = h.store();
    EXPECT_EQ(store->projects().size(), 1);
    // The .damaged file of the first half is still there, and the name is used again: it now has
    // to hold the newer bytes.
    QFile kept2(h.saveURL + ".damaged");
    ASSERT_TRUE(kept2.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept2.readAll(), bytes);
    const auto notice = store->takeListNotice();
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->kind, ProjectStore::ListNotice::Kind::entriesLeftOut);
    EXPECT_EQ(notice->leftOut, 1);
    EXPECT_EQ(notice->keptAt, h.saveURL + ".damaged");
}

// A list past its bound is damaged even when it decodes: set aside unread (a 2 GB list kept
// the program from opening), with the reason in the notice; one at the bound still loads.
TEST(ProjectStore, AListPastItsBoundIsKeptAsideUnread)
{
    const QByteArray list = *ProjectList::encode({ fullProject() });
    for (const qint64 size : { ProjectStore::kMaxListBytes, ProjectStore::kMaxListBytes + 1 }) {
        Harness h;
        // The same decodable list is stretched to each size, so the two rounds differ only in
        // length. The file is sparse and takes little real disk space in spite of its size.
        vtest::writeSparseBinaryPlist(h.saveURL, list, size);
        const bool past = size > ProjectStore::kMaxListBytes;
        // Past the bound the static reader returns a known but empty list, in line with the store,
        // which starts empty and sets the file aside. This is asked before a store is built,
        // because building one moves the file away.
        EXPECT_EQ(ProjectStore::savedFolderPathsIn(h.saveURL)->size(), past ? 0 : 1) << size;
        auto store = h.store();
        EXPECT_EQ(store->projects().size(), past ? 0 : 1) << size;
        const auto notice = store->takeListNotice();
        ASSERT_EQ(bool(notice), past) << size;
        if (!past)
            continue;
        EXPECT_EQ(notice->kind, ProjectStore::ListNotice::Kind::keptAside);
        EXPECT_EQ(notice->keptAt, h.saveURL + ".damaged");
        EXPECT_EQ(notice->reason, "it is larger than 64 MiB");
        EXPECT_EQ(QFileInfo(h.saveURL + ".damaged").size(), size);
        store->openFolder(h.folder("A"));
        EXPECT_TRUE(store->flush());
        EXPECT_EQ(ProjectStore::savedFolderPathsIn(h.saveURL)->size(), 1);
    }
}

TEST(ProjectStore, AListThatCannotBeReadIsNeverWrittenOverAndMergedOnceItReads)
{
    // Two ways to make the list's path unreadable that work for any user, without relying on
    // permissions. After unblock the support folder exists and the list's path is free, so the
    // test can write a real list there.
    struct Case {
        const char* name;
        std::function<void(const QString& saveURL)> block;   // makes the list unreadable
        std::function<void(const QString& saveURL)> unblock; // makes it readable again (empty)
    } cases[] = {
        { "its folder is a file (as root meets it too)",
          [](const QString& url) { vtest::writeFileMakingFolder(QFileInfo(url).absolutePath(), "not a folder"); },
          [](const QString& url) {
              QFile::remove(QFileInfo(url).absolutePath());
              QDir().mkpath(QFileInfo(url).absolutePath());
          } },
        { "a folder in its place", [](const QString& url) { QDir().mkpath(url); },
          [](const QString& url) { QDir(url).removeRecursively(); } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        c.block(h.saveURL);
        auto store = h.store();
        EXPECT_TRUE(store->projects().isEmpty());
        EXPECT_TRUE(store->isWaitingToReadList());
        EXPECT_FALSE(ProjectStore::savedFolderPathsIn(h.saveURL)) << "unknown, not empty";
        const auto notice = store->takeListNotice();
        ASSERT_TRUE(notice);
        EXPECT_EQ(notice->kind, ProjectStore::ListNotice::Kind::unreadable);
        EXPECT_EQ(notice->path, h.saveURL);
        EXPECT_FALSE(notice->reason.isEmpty());

        // This run's projects are kept in memory, never written over the unread list.
        store->openFolder(h.folder("New"));
        const QUuid fresh = store->activeProject()->id;
        // Lets the delayed save come due while the list is still blocked. Neither that save nor
        // the explicit flush may count as done, and the store goes on waiting to read.
        h.scheduler->advanceMs(ProjectStore::kSaveDelayMs);
        EXPECT_FALSE(store->flush());
        EXPECT_TRUE(store->isWaitingToReadList());

        // Once the list reads, its projects and this run's are written together.
        c.unblock(h.saveURL);
        Project old = fullProject();
        // Three days older than the project opened in this run, so the merged list, newest first,
        // has a fixed order: the fresh project at 0 and the old one at 1.
        old.lastOpenedAt = h.clock->now().addDays(-3);
        vtest::writeFileMakingFolder(h.saveURL, *ProjectList::encode({ old }));
        // This flush first tries the list again, finds it readable, merges it with the projects in
        // memory and only then writes. Writing before reading would lose the old project, which
        // the decoded file below would show.
        EXPECT_TRUE(store->flush());
        EXPECT_FALSE(store->isWaitingToReadList());
        ASSERT_EQ(store->projects().size(), 2);
        EXPECT_EQ(store->projects()[0].id, fresh);
        EXPECT_EQ(store->projects()[1], old);
        QFile file(h.saveURL);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const auto written = ProjectList::decode(file.readAll());
        ASSERT_TRUE(written);
        EXPECT_EQ(written->projects, store->projects());
    }
}

TEST(ProjectStore, AFailedWriteIsToldOnceUntilAWriteSucceeds)
{
    Harness h;
    auto store = h.store();
    QSignalSpy failed(store.get(), &ProjectStore::saveFailed);
    store->openFolder(h.folder("A"));
    // A read-only folder does not stop root; a file in place of the list's folder does.
    const QString folder = QFileInfo(h.saveURL).absolutePath();
    // The folder has to go before a file can take its name. With a file there, the list can be
    // neither created nor replaced, so both flushes fail, yet the signal is sent for the first one
    // only.
    QDir(folder).removeRecursively();
    vtest::writeFileMakingFolder(folder, "a file");
    EXPECT_FALSE(store->flush());
    EXPECT_FALSE(store->flush());
    EXPECT_EQ(failed.count(), 1);
    EXPECT_EQ(failed.at(0).at(0).toString(), h.saveURL);
    QFile::remove(folder);
    QDir().mkpath(folder);
    // The failed attempts did not drop the change: it was still waiting, so this flush writes
    // project A with no further edit.
    EXPECT_TRUE(store->flush());
    EXPECT_EQ(ProjectStore::savedFolderPathsIn(h.saveURL)->size(), 1);
}

TEST(ProjectStore, OpeningReusesTheProjectOfOneFolderHoweverReached)
{
    Harness h;
    auto store = h.store();
    const QString a = h.folder("Shoot");
    ASSERT_TRUE(QFile::link(a, h.dir.filePath("link")));
    store->openFolder(a);
    const QUuid id = store->activeProject()->id;
    // Four spellings of one folder: a trailing slash, a link, a file URL and a "." step. The check
    // takes a plain path, so the URL is converted for it, but the store gets each spelling as it
    // stands and must still find the same project.
    for (const QString& path : QStringList { a + "/", h.dir.filePath("link"), QUrl::fromLocalFile(a).toString(), a + "/./" }) {
        const QUrl url(path);
        const FolderCheck::Answer answer = checked(url.isLocalFile() ? url.toLocalFile() : path);
        ASSERT_TRUE(answer.answered && answer.error == 0) << qPrintable(path);
        EXPECT_EQ(answer.canonicalPath, a) << qPrintable(path);
        EXPECT_TRUE(store->beginOpeningFolder(path)) << qPrintable(path);
        EXPECT_EQ(store->activeProject()->id, id) << qPrintable(path);
    }
    EXPECT_EQ(store->projects().size(), 1);
}

// A listed project whose folder lies on a drive that does not answer holds nothing: its folder is
// resolved off the main thread, opening another folder matches and creates at once, and once the
// drive answers its folder, listed through a link, is known under its canonical form.
TEST(ProjectStore, ListedFoldersAreResolvedOffTheMainThread)
{
    Harness h;
    const QString drive = h.folder("Drive");
    const QString shoot = h.folder("Drive/Shoot");
    const QString link = QDir(h.dir.path()).canonicalPath() + "/Link";
    ASSERT_TRUE(QFile::link(drive, link));
    {
        auto first = h.store();
        // openFolder is called without a check beforehand, so the path is kept as given, link
        // included. That puts into the saved list an entry whose stored path differs from its
        // canonical one.
        first->openFolder(link + "/Shoot"); // as a list written before links were resolved holds it
        ASSERT_EQ(first->activeProject()->folderPath, link + "/Shoot");
        ASSERT_TRUE(first->flush());
    }
    // Installed after the first store is gone and before the second is built, so that the second
    // store's resolving of its loaded list is what gets held.
    HeldResolution held(link);
    auto store = h.store();
    EXPECT_TRUE(store->isResolvingFolders());
    const QString other = h.folder("Other");
    // This folder lies outside the held root, so its check is answered although the listed one is
    // still waiting. The store can then compare canonical forms and create the second project
    // without waiting for the first.
    ASSERT_EQ(checked(other).canonicalPath, other);
    EXPECT_TRUE(store->beginOpeningFolder(other));
    EXPECT_EQ(store->activeProject()->folderPath, other);
    EXPECT_EQ(store->projects().size(), 2);
    EXPECT_EQ(held.onMainThread(), 0) << "a folder was resolved on the main thread";
    EXPECT_TRUE(store->isResolvingFolders());

    // The spy has to be in place before the release, or the signal could be sent before anyone
    // counts it.
    QSignalSpy resolved(store.get(), &ProjectStore::foldersResolved);
    held.release();
    ASSERT_TRUE(vtest::waitUntil([&] { return !store->isResolvingFolders(); }));
    EXPECT_EQ(resolved.count(), 1);
    const std::optional<Project> found = store->projectForFolder(shoot);
    ASSERT_TRUE(found);
    // Resolving adds knowledge of the canonical folder but leaves the stored path alone. The
    // project is found by its real folder while folderPath still goes through the link, and
    // opening the real folder reuses it instead of adding a third.
    EXPECT_EQ(found->folderPath, link + "/Shoot");
    EXPECT_TRUE(store->beginOpeningFolder(shoot));
    EXPECT_EQ(store->activeProject()->id, found->id);
    EXPECT_EQ(store->projects().size(), 2);
    EXPECT_EQ(held.onMainThread(), 0);
}

TEST(ProjectStore, CreatingUnderAConfirmedName)
{
    Harness h;
    auto store = h.store();
    // No answer means the user cancelled, and nothing is created. A blank answer falls back to the
    // folder's name, blanks around a name are cut off, and a name equal to the folder's does not
    // count as user-set. Row n uses the folder "Fn", so the expected "F1" and "F3" depend on the
    // rows' positions.
    struct Case {
        std::optional<QString> answer;
        bool created;
        QString name;
        bool userSet;
    } cases[] = {
        { std::nullopt, false, {}, false },
        { QString(" \t "), true, "F1", false },
        { QString("  Wedding\t"), true, "Wedding", true },
        { QString("F3"), true, "F3", false },
    };
    int i = 0;
    for (const Case& c : cases) {
        const QString folder = h.folder(QString("F%1").arg(i++));
        ProjectStore::setNamePrompt([&](const QString&) { return c.answer; });
        const qsizetype before = store->projects().size();
        EXPECT_EQ(store->beginOpeningFolder(folder), c.created);
        if (!c.created) {
            EXPECT_EQ(store->projects().size(), before);
            continue;
        }
        ASSERT_TRUE(store->activeProject());
        EXPECT_EQ(store->activeProject()->name, c.name);
        EXPECT_EQ(store->activeProject()->nameIsUserSet, c.userSet);
        EXPECT_EQ(store->activeProject()->folderPath, folder);
    }
    // The prompt is shared by all stores and its closure refers to locals of this test. It must be
    // cleared, as other tests expect beginOpeningFolder to create a project without asking.
    ProjectStore::setNamePrompt({});
}

TEST(ProjectStore, ReopeningUpdatesTheListAtTheNextUpsertAndOrderIsStable)
{
    Harness h;
    auto store = h.store();
    store->openFolder(h.folder("A"));
    h.clock->advanceSeconds(10);
    store->openFolder(h.folder("B"));
    EXPECT_EQ(store->projects()[0].name, "B");
    h.clock->advanceSeconds(10);
    // A copy, because the list changes below and the old time is needed for comparison. Opening
    // moves the time only in the active project; the listed one keeps its old time, and B stays
    // first, until updateCounts writes the active project back into the list.
    const Project a = store->projects()[1];
    store->open(a);
    EXPECT_GT(store->activeProject()->lastOpenedAt, a.lastOpenedAt);
    EXPECT_EQ(store->projects()[1].lastOpenedAt, a.lastOpenedAt);
    store->updateCounts(5, 0, 40);
    EXPECT_EQ(store->projects()[0].id, a.id);
    EXPECT_EQ(store->projects()[0].taggedCount, 5);
    EXPECT_EQ(store->projects()[0].totalCount, 40);

    Project c = store->projects()[1];
    c.id = QUuid::createUuid();
    c.lastOpenedAt = store->projects()[1].lastOpenedAt;
    // The list is now A, B. The new entry has B's time and a new id, so it is inserted between
    // them and the order becomes A, new, B.
    store->upsert(c); // same time as B: the new one goes ahead of it
    EXPECT_EQ(store->projects()[1].id, c.id);
}

TEST(ProjectStore, RenameRelinkAndUpdateBackup)
{
    Harness h;
    auto store = h.store();
    const QString a = h.folder("A");
    const QString b = h.folder("B");
    const QString moved = h.folder("Moved");
    store->openFolder(a);
    const Project pa = *store->activeProject();
    store->openFolder(b);
    const Project pb = *store->activeProject();

    // Relink to its own folder: nothing moves.
    auto same = store->relink(pa, a + "/");
    ASSERT_TRUE(std::holds_alternative<ProjectStore::Relinked>(same));
    // Another project's folder: refused.
    auto inUse = store->relink(pa, b);
    ASSERT_TRUE(std::holds_alternative<ProjectStore::FolderInUse>(inUse));
    EXPECT_EQ(std::get<ProjectStore::FolderInUse>(inUse).otherProjectName, "B");
    // A name that follows its folder follows the move; a user-set name stays.
    auto done = store->relink(pa, moved);
    ASSERT_TRUE(std::holds_alternative<ProjectStore::Relinked>(done));
    EXPECT_EQ(std::get<ProjectStore::Relinked>(done).project.name, "Moved");
    EXPECT_EQ(std::get<ProjectStore::Relinked>(done).project.folderPath, moved);
    store->rename(pb, "Client");
    EXPECT_EQ(store->activeProject()->name, "Client");
    EXPECT_TRUE(store->activeProject()->nameIsUserSet);
    auto kept = store->relink(*store->activeProject(), h.folder("B2"));
    EXPECT_EQ(std::get<ProjectStore::Relinked>(kept).project.name, "Client");
    EXPECT_EQ(store->activeProject()->folderPath, h.folder("B2"));

    // An equal backup record schedules no save; an unknown id does nothing.
    ProjectBackupRecord r;
    r.path = "/d/A";
    store->updateBackup(pa.id, r);
    // Clears the save that the first update scheduled. Only then does hasPendingSave tell whether
    // the second, equal record scheduled another.
    store->flush();
    store->updateBackup(pa.id, r);
    EXPECT_FALSE(store->hasPendingSave());
    store->updateBackup(QUuid::createUuid(), r);
    EXPECT_FALSE(store->hasPendingSave());
}

// A blocking stand-in for a drive that stopped answering; a wait that runs 20 s is told as one
// made where it should not have been (the main thread, or a shared pool's worker).
class HeldDrive {
public:
    void wait()
    {
        std::unique_lock lock(m_mutex);
        // The wait is bounded because release is called by the test's main thread. If that thread
        // itself ended up here, an endless wait would hang the whole run; this way it goes on
        // after 20 s and the flag makes the test fail. The flag is atomic because the test reads
        // it without taking the mutex.
        if (!m_released.wait_for(lock, std::chrono::seconds(20), [&] { return m_open; }))
            m_heldTooLong = true;
    }
    void release()
    {
        {
            std::lock_guard lock(m_mutex);
            m_open = true;
        }
        m_released.notify_all();
    }
    bool heldTooLong() const { return m_heldTooLong; }

private:
    std::mutex m_mutex;
    std::condition_variable m_released;
    bool m_open = false;
    std::atomic<bool> m_heldTooLong { false };
};

// Relinking reads the new folder's identity from its drive: on that drive's lane. While the drive
// does not answer, the project is relinked at once; its caches follow once the drive answers.
TEST(ProjectStore, RelinkingNeverWaitsOnTheNewFoldersDrive)
{
    Harness h;
    auto store = h.store();
    const QString a = h.folder("A");
    const QString moved = h.folder("Moved");
    store->openFolder(a);
    // Registers the cache key for the old folder. Without it relinking would have no cache to
    // move, and the checks below would prove nothing.
    CacheStore::noteOpened(a); // as the folder's load does
    ASSERT_EQ(CacheStore::registeredKeys(a).size(), 1);
    auto held = std::make_shared<HeldDrive>();
    FolderIdentity::setDriveReadForTesting([held, moved](const QString& path) {
        if (path == moved)
            held->wait();
    });
    auto relinked = store->relink(*store->activeProject(), moved);
    // If relink had read the new folder's identity on this thread, it would have sat in the wait
    // for 20 s and set the flag before returning. The caches must still be under the old folder
    // here, as the new identity is not yet known.
    EXPECT_FALSE(held->heldTooLong()) << "the new folder's identity was read on the main thread";
    ASSERT_TRUE(std::holds_alternative<ProjectStore::Relinked>(relinked));
    EXPECT_EQ(store->activeProject()->folderPath, moved);
    EXPECT_EQ(CacheStore::registeredKeys(a).size(), 1) << "the caches moved before the drive answered";
    held->release();
    EXPECT_TRUE(vtest::waitUntil([&] { return CacheStore::registeredKeys(moved).size() == 1; }));
    EXPECT_TRUE(CacheStore::registeredKeys(a).isEmpty());
    FolderIdentity::setDriveReadForTesting({});
}

// Whether a cover's source left its folder is asked on the lane of the folder's drive: a drive
// that does not answer holds neither the main thread nor the cover pool, so every stored cover
// shows, and once it answers a cover whose source is gone is made anew.
TEST(ProjectStore, AHeldDriveHoldsOnlyItsOwnCoverLooks)
{
    Harness h;
    const QString slow = h.folder("Slow"), fast = h.folder("Fast");
    for (const QString& folder : { slow, fast }) {
        QImage image(600, 400, QImage::Format_RGB32);
        image.fill(folder == slow ? Qt::red : Qt::blue);
        ASSERT_TRUE(image.save(folder + "/a.jpg", "JPEG", 95));
    }
    {
        // The first run makes and saves a cover for each folder. It waits after each opening
        // because the source is read from the active project, which the next opening replaces.
        auto first = h.store();
        for (const QString& folder : { slow, fast }) {
            first->openFolder(folder);
            ASSERT_TRUE(vtest::waitUntil([&] { return first->activeProject()->thumbnailSource.has_value(); }));
        }
        ASSERT_TRUE(first->flush());
    }
    // Both folders lie on the same temporary disk. This hook reports a mount of its own for the
    // slow one, so the two count as separate drives and get separate lanes.
    FolderCheck::setForTesting({ {}, [slow](const QString& path) { return path.startsWith(slow) ? QString("/slow") : QString("/"); }, {} });
    auto held = std::make_shared<HeldDrive>();
    auto gone = std::make_shared<std::atomic<bool>>(false);
    QThreadPool pool;
    // With a single worker, one wait on the held drive inside the pool would also keep the other
    // folder's cover from loading. Both covers appearing therefore proves that the pool was not
    // held.
    pool.setMaxThreadCount(1);
    ProjectStore::Options o;
    o.saveURL = h.saveURL;
    o.thumbnailsFolder = h.dir.filePath("support/Thumbnails");
    o.scheduler = h.scheduler;
    o.clock = h.clock;
    o.defaults = h.defaults.get();
    o.coverPool = &pool;
    // Only the slow folder waits. It reads the answer after the wait, so the test must set it to
    // true before releasing the drive; the other way round, the look could still return false and
    // the cover would stay.
    o.coverSourceGone = [held, gone, slow](const Project& p) {
        if (p.folderPath != slow)
            return false;
        held->wait();
        return gone->load();
    };
    // Declared after the pool it borrows, so it is destroyed before it. The hooks above must be in
    // place by now, since building the store starts the loading of covers.
    ProjectStore store(o); // reads the stored covers
    ASSERT_EQ(store.projects().size(), 2);
    EXPECT_TRUE(vtest::waitUntil(QStringLiteral("both stored covers"), [&] { return store.thumbnailCache().size() == 2; }));
    EXPECT_FALSE(held->heldTooLong()) << "a cover's source was looked for on the main thread or the cover pool";

    // The source left the folder meanwhile: once the drive answers, the cover is made anew.
    ASSERT_TRUE(QFile::rename(slow + "/a.jpg", slow + "/b.jpg"));
    gone->store(true);
    held->release();
    const auto slowProject = [&] {
        return *std::find_if(store.projects().cbegin(), store.projects().cend(), [&](const Project& p) { return p.folderPath == slow; });
    };
    EXPECT_TRUE(vtest::waitUntil([&] { return slowProject().thumbnailSource == "b.jpg"; }));
    ASSERT_TRUE(pool.waitForDone(30000));
    FolderCheck::setForTesting({});
}

TEST(ProjectStore, RemoveClearsTheActiveProjectAndPurgesTheCaches)
{
    Harness h;
    auto store = h.store();
    const QString a = h.folder("A");
    store->openFolder(a);
    h.defaults->set("lastTagged:" + a, "IMG_1.CR3");
    Project p = *store->activeProject();
    // The cover named here does not exist. Removal must still go through and clear the project,
    // its caches and the remembered last tagged file.
    p.thumbnailPath = h.dir.filePath("support/Thumbnails/gone.jpg"); // already missing
    store->remove(p);
    EXPECT_FALSE(store->activeProject());
    EXPECT_TRUE(store->projects().isEmpty());
    EXPECT_FALSE(h.defaults->contains("lastTagged:" + a));
    EXPECT_TRUE(QFileInfo(a).isDir()); // the folder itself stays
}

TEST(ProjectStore, RemovingDeletesOnlyACoverInItsOwnThumbnailFolder)
{
    Harness h;
    const QString thumbs = h.dir.filePath("support/Thumbnails");
    const QString outside = h.dir.filePath("precious.jpg");
    const QString ownCover = thumbs + "/OWN.jpg";
    const QString link = thumbs + "/LINK.jpg";
    struct Case {
        const char* name;
        QString cover;   // the cover path the list names
        QString gone;    // what the removal deletes (empty: nothing)
    } cases[] = {
        { "its own cover", ownCover, ownCover },
        { "a file elsewhere", outside, {} },
        { "a way out through ..", thumbs + "/../../precious.jpg", {} },
        { "a relative path (from the folder the program runs in)", "precious.jpg", {} },
        { "a link in the folder: the link goes, not its target", link, link },
        { "a folder in the folder", thumbs + "/Folder", {} },
    };
    const QString startedIn = QDir::currentPath();
    // The relative path in the table must lead to the real file outside for its row to mean
    // something. From another folder it would name nothing, and the file would survive whatever
    // the store did.
    QDir::setCurrent(h.dir.path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The files are laid out again for each row because the one before may have deleted its
        // cover or the link. The link is removed first, as QFile::link does not replace an
        // existing name.
        vtest::writeFileMakingFolder(outside, "the only copy");
        vtest::writeFileMakingFolder(ownCover, "cover");
        QFile::remove(link);
        ASSERT_TRUE(QFile::link(outside, link));
        vtest::writeFileMakingFolder(thumbs + "/Folder/inside.jpg", "x");

        auto store = h.store();
        store->openFolder(h.folder("A"));
        Project p = *store->activeProject();
        p.thumbnailPath = c.cover;
        store->remove(p);
        EXPECT_TRUE(store->projects().isEmpty());
        for (const QString& path : { ownCover, link }) {
            const QFileInfo info(path);
            // exists() follows a link to its target, so isSymLink() is needed to see the link
            // itself. A path must be gone only if it is the one the row names; where that is
            // empty, both must remain.
            EXPECT_EQ(info.exists() || info.isSymLink(), path != c.gone) << qPrintable(path);
        }
        EXPECT_TRUE(QFile::exists(outside));
        EXPECT_TRUE(QFile::exists(thumbs + "/Folder/inside.jpg"));
    }
    QDir::setCurrent(startedIn);
}

TEST(ProjectStore, FallbackCoverOrderAndGeneration)
{
    // The text file is left out, while hidden files and RAWs stay. Names compare character by
    // character and not by number: IMG_10 comes before IMG_9 because '1' sorts before '9', and
    // capitals come before small letters.
    EXPECT_EQ(ProjectStore::fallbackCandidates({ "notes.txt", "a.cr3", "B.JPG", ".hidden.jpg", "IMG_10.jpg", "IMG_9.jpg" }),
              (QStringList { ".hidden.jpg", "B.JPG", "IMG_10.jpg", "IMG_9.jpg", "a.cr3" }));

    Harness h;
    const QString folder = h.folder("Cover");
    QImage big(1200, 800, QImage::Format_RGB32);
    big.fill(Qt::darkCyan);
    ASSERT_TRUE(big.save(folder + "/B.JPG", "JPEG"));
    vtest::writeFileMakingFolder(folder + "/a.cr3", "not really a raw");
    Project p;
    p.folderPath = folder;
    const QImage cover = ProjectStore::generateFallbackThumbnail(p);
    ASSERT_FALSE(cover.isNull());
    // The longer side is brought to 440 and the other follows: 800 × 440 / 1200 = 293.3, cut to
    // 293.
    EXPECT_EQ(cover.size(), QSize(440, 293));

    // A first file that will not decode gives way to the next that does.
    struct Case {
        const char* name;
        const char* file;
    };
    // Both names begin with "A" so that they are tried before B.JPG. Otherwise the good picture
    // would be taken first and the fallback never exercised.
    const Case undecodable[] = {
        { "damaged JPEG", "A.jpg" },
        { "RAW this system cannot decode", "A.NEF" },
    };
    for (const Case& c : undecodable) {
        SCOPED_TRACE(c.name);
        vtest::writeFileMakingFolder(folder + "/" + c.file, "damaged");
        QString source;
        const QImage next = ProjectStore::generateFallbackThumbnail(p, &source);
        ASSERT_FALSE(next.isNull());
        EXPECT_EQ(next.size(), QSize(440, 293));
        EXPECT_EQ(source, folder + "/B.JPG");
        // Removed so that the next row meets only its own bad file and not two in a row.
        QFile::remove(folder + "/" + c.file);
    }
    // Nothing decodable: no cover.
    QFile::remove(folder + "/B.JPG");
    EXPECT_TRUE(ProjectStore::generateFallbackThumbnail(p).isNull());
}

// The cover shows a file of the folder: once that file leaves it (moved to another folder), the
// next upsert makes the cover anew from what is left, or leaves the project without one.
TEST(ProjectStore, ACoverWhoseFileLeftTheFolderIsMadeAnew)
{
    struct Case {
        const char* name;
        bool userSet;       // set from the grid's menu, else generated
        bool othersLeft;    // a picture stays in the folder
    };
    const Case cases[] = {
        { "generated, another picture left", false, true },
        { "set by the user, another picture left", true, true },
        { "generated, nothing left", false, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        auto store = h.store();
        const QString folder = h.folder("Shoot");
        const QString elsewhere = h.folder("Elsewhere");
        const auto picture = [&](const QString& name, QColor colour) {
            QImage image(600, 400, QImage::Format_RGB32);
            image.fill(colour);
            ASSERT_TRUE(image.save(folder + "/" + name, "JPEG", 95));
        };
        picture("a.jpg", Qt::red);
        if (c.othersLeft)
            picture("b.jpg", Qt::blue);
        store->openFolder(folder);
        const QUuid id = store->activeProject()->id;
        ASSERT_TRUE(vtest::waitUntil([&] { return store->projects()[0].thumbnailSource.has_value(); }));
        if (c.userSet) {
            // Red like the generated cover, so that the colour check below holds for both kinds,
            // but 300 × 200, whereas the generated one is 440 × 293. The size is what tells the
            // wait that the chosen cover has replaced it.
            QImage chosen(300, 200, QImage::Format_RGB32);
            chosen.fill(Qt::red);
            store->saveThumbnail(chosen, *store->activeProject(), folder + "/a.jpg");
            ASSERT_TRUE(vtest::waitUntil([&] { return store->thumbnailCache().value(id).size() == chosen.size(); }));
        }
        EXPECT_EQ(store->projects()[0].thumbnailSource, "a.jpg");
        // Samples the middle of the cached cover. The checks ask for more than 200 and not for an
        // exact value, because JPEG changes colours slightly. With no cover the colour is invalid.
        const auto colour = [&] {
            const QImage cover = store->thumbnailCache().value(id);
            return cover.isNull() ? QColor() : cover.pixelColor(cover.width() / 2, cover.height() / 2);
        };
        EXPECT_GT(colour().red(), 200);

        // A rename out of the folder alone triggers nothing here; the updateCounts that follows is
        // the upsert that makes the store look for the cover's source.
        ASSERT_TRUE(QFile::rename(folder + "/a.jpg", elsewhere + "/a.jpg"));
        store->updateCounts(0, 0, c.othersLeft ? 1 : 0); // the upsert a finished move brings
        if (c.othersLeft) {
            ASSERT_TRUE(vtest::waitUntil([&] { return colour().isValid() && colour().blue() > 200; }));
            ASSERT_TRUE(vtest::waitUntil([&] { return store->projects()[0].thumbnailSource == "b.jpg"; }));
            EXPECT_EQ(store->activeProject()->thumbnailSource, "b.jpg");
        } else {
            ASSERT_TRUE(vtest::waitUntil([&] { return !store->thumbnailCache().contains(id); }));
            EXPECT_FALSE(store->projects()[0].thumbnailPath);
            EXPECT_FALSE(store->activeProject()->thumbnailSource);
        }
        // The source is kept in the list for the next run.
        store->flush();
        auto next = h.store();
        EXPECT_EQ(next->projects()[0].thumbnailSource, store->projects()[0].thumbnailSource);
    }
}

TEST(ProjectStore, AGeneratedCoverIsStoredAndARemovedProjectIsNotBroughtBack)
{
    Harness h;
    auto store = h.store();
    const QString folder = h.folder("Cover");
    QImage big(900, 600, QImage::Format_RGB32);
    big.fill(Qt::darkRed);
    ASSERT_TRUE(big.save(folder + "/x.jpg", "JPEG"));
    store->openFolder(folder);
    const QUuid id = store->activeProject()->id;
    ASSERT_TRUE(vtest::waitUntil([&] { return store->projects()[0].thumbnailPath.has_value(); }));
    EXPECT_TRUE(store->thumbnailCache().contains(id));
    EXPECT_EQ(store->activeProject()->thumbnailPath, store->thumbnailPathFor(id));
    EXPECT_TRUE(QFile::exists(store->thumbnailPathFor(id)));
    store->flush();

    // The next run reads the stored file.
    auto next = h.store(true);
    ASSERT_TRUE(vtest::waitUntil([&] { return next->thumbnailCache().contains(id); }));

    // A cover set for a project removed meanwhile is dropped.
    const Project p = next->projects()[0];
    // Removal comes right after the save is handed over, while it may still be encoding or waiting
    // to report. The late result must neither bring the project back into the list nor leave its
    // file on disk.
    next->saveThumbnail(big, p);
    next->remove(p);
    ASSERT_TRUE(ThreadPools::waitForAll(30000));
    // The workers are done by now, but results they posted to this thread may still be queued.
    // Delivering them first gives a late result its chance to do harm before the checks look.
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(next->projects().isEmpty());
    EXPECT_FALSE(QFile::exists(next->thumbnailPathFor(id)));
}

// Two covers set one after the other, the first far slower to encode: the second is the cover,
// in the cache and on disk, whichever finished first.
TEST(ProjectStore, TheCoverSetLastIsKeptWhicheverFinishesFirst)
{
    Harness h;
    QThreadPool pool;
    // Two workers let both covers be encoded at the same time, so the small one can finish first.
    // With one, they would run in turn and the order would never be put to the test.
    pool.setMaxThreadCount(2);
    ProjectStore::Options o;
    o.saveURL = h.saveURL;
    o.thumbnailsFolder = h.dir.filePath("support/Thumbnails");
    o.scheduler = h.scheduler;
    o.clock = h.clock;
    o.defaults = h.defaults.get();
    o.coverPool = &pool;
    o.preloadThumbnails = false;
    ProjectStore store(o);
    store.openFolder(h.folder("Empty")); // no image: no cover of its own
    const Project p = *store.activeProject();
    // 24 million pixels in a pattern that compresses badly, against 96 pixels of one colour below,
    // so this cover is by far the slower to encode. The sizes also tell the two apart in the cache
    // and on disk.
    QImage slow(6000, 4000, QImage::Format_RGB32);
    for (int y = 0; y < slow.height(); ++y)
        for (int x = 0; x < slow.width(); ++x)
            slow.setPixel(x, y, qRgb(x * 7 % 256, y * 13 % 256, (x ^ y) % 256));
    QImage chosen(12, 8, QImage::Format_RGB32);
    chosen.fill(Qt::darkGreen);
    store.saveThumbnail(slow, p);
    store.saveThumbnail(chosen, p);
    ASSERT_TRUE(pool.waitForDone(60000));
    ASSERT_TRUE(vtest::waitUntil(QStringLiteral("the cover in the cache"), [&] { return store.thumbnailCache().contains(p.id); }));
    // The wait above can end as soon as the small cover is cached. Whatever the slow one posted is
    // delivered here, so that a late overwrite would be seen.
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(store.thumbnailCache().value(p.id).size(), chosen.size());
    EXPECT_EQ(QImage(store.thumbnailPathFor(p.id)).size(), chosen.size()) << "the file on disk";
    EXPECT_EQ(store.activeProject()->thumbnailPath, store.thumbnailPathFor(p.id));
}

// A stored cover past its bound is not read: the project shows no cover rather than holding
// the reader on a damaged file.
TEST(ProjectStore, ACoverPastItsBoundIsNotRead)
{
    Harness h;
    const QString folder = h.folder("Cover");
    QImage big(900, 600, QImage::Format_RGB32);
    big.fill(Qt::darkRed);
    ASSERT_TRUE(big.save(folder + "/x.jpg", "JPEG"));
    QUuid id;
    QString cover;
    {
        auto store = h.store();
        store->openFolder(folder);
        id = store->activeProject()->id;
        ASSERT_TRUE(vtest::waitUntil([&] { return store->projects()[0].thumbnailPath.has_value(); }));
        cover = *store->projects()[0].thumbnailPath;
        store->flush();
    }
    for (const qint64 size : { ProjectStore::kMaxCoverBytes, ProjectStore::kMaxCoverBytes + 1 }) {
        // Growing the file adds zeros after the end of the JPEG data. The picture itself stays
        // decodable, so the two rounds differ only in size: at the bound the cover loads, one byte
        // more and it is left unread.
        ASSERT_TRUE(QFile::resize(cover, size));
        auto next = h.store(true);
        // That no cover appears can only be judged once the reader has finished, so the pools are
        // waited for and their posted results delivered before the cache is checked.
        ASSERT_TRUE(ThreadPools::waitForAll(30000));
        QCoreApplication::sendPostedEvents();
        EXPECT_EQ(next->thumbnailCache().contains(id), size <= ProjectStore::kMaxCoverBytes) << size;
    }
}
