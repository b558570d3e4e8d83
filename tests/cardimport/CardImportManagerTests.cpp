/*
 * Drives CardImportManager through whole imports in surroundings made up by the tests.
 * CardImportEnvironment supplies the detected cards, the copy strategy, the free space, the folder
 * checks and the opening of files, while the files copied are real ones in a temporary directory.
 * A run goes from setup through preparing to succeeded or finished, and halts at a notice when the
 * user has something to decide. Results reach the main thread through its event loop, so the tests
 * wait for a state instead of reading it right after start. Slow drives are played by callbacks
 * held on a condition variable.
 */
#include "CardImportTestSupport.h"
#include "TestSupport.h"
#include "cardimport/CardImportManager.h"
#include "platform/DriveQueue.h"
#include "platform/FileOps.h"
#include "platform/FolderCheck.h"
#include "platform/UserDefaults.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <fcntl.h>
#include <unistd.h>

namespace {

using Phase = CardImportManager::Phase;
using Slot = CardImportManager::Slot;
using cardtest::put;

// The environment built by make() reads these members at the moment it is called, so a test can
// change cards, strategy or freeBytes while a manager exists and the next question gets the new
// answer. The manager must therefore not outlive the fixture.
class ManagerTest : public ::testing::Test {
protected:
    // Has to stay ahead of defaults, since members are built in the order they are declared and
    // defaults takes its path from here.
    QTemporaryDir dir;
    cardtest::EnglishLocale english;
    // Settings live in a file of the test's own directory, so a test begins with none and the
    // settings of the person running it are left alone.
    UserDefaults defaults { dir.path() + "/defaults.json" };
    QList<CameraCard> cards;
    DriveDetector::CopyStrategy strategy { false, "Both sources are on the same device, so they are copied one after the other." };
    // Without a value the free space is unknown, and an import then goes ahead; most tests here
    // leave it so.
    std::optional<qint64> freeBytes;
    // What would have been opened is noted here, so no application starts during the tests.
    QList<QUrl> opened;
    bool opens = true; // whether an application opens what is opened

    QString path(const QString& rel) const { return dir.path() + "/" + rel; }

    // Without a preset the manager starts with no fixed destination and may fill in the remembered
    // one.
    std::unique_ptr<CardImportManager> make(std::optional<QString> preset = std::nullopt)
    {
        CardImportEnvironment env;
        env.defaults = &defaults;
        env.detectCards = [this] { return cards; };
        env.copyStrategy = [this](const QString&, const QString&, const QString&) { return strategy; };
        env.availableBytes = [this](const QString&) { return freeBytes; };
        env.openFile = [this](const QString& path, QObject* context, std::function<void(bool)> done) {
            opened << QUrl::fromLocalFile(path);
            // The answer is queued, so it arrives from the event loop and not inside the call, and
            // Qt drops it if the context is destroyed first. The value of opens is taken at the
            // time of the call.
            QMetaObject::invokeMethod(context, [done, o = opens] { done(o); }, Qt::QueuedConnection);
        };
        return std::make_unique<CardImportManager>(preset, env);
    }
    // Gives up after 60,000 ms and returns false, so the callers assert on it; the event loop
    // keeps running meanwhile.
    bool waitFor(CardImportManager& m, Phase phase) { return vtest::waitUntil([&] { return m.phase() == phase; }, 60000); }
};

TEST_F(ManagerTest, StartsEmptyAndReadsItsDefaults)
{
    auto m = make();
    EXPECT_TRUE(m->singleFolder());
    EXPECT_EQ(m->nameA(), "Card A");
    EXPECT_EQ(m->nameB(), "Card B");
    EXPECT_FALSE(m->sourceA());
    EXPECT_FALSE(m->destination());
    // Several things are missing at this point, and the reason names the first of them.
    EXPECT_EQ(m->blockingReason(), QString("Choose Source A."));
    EXPECT_EQ(m->phase(), Phase::setup);

    // A stored value of the wrong type is passed over: the text "no" leaves the setting at its
    // default of true, while the false stored next does count.
    defaults.set("cardImport.singleFolder", QString("no"));
    EXPECT_TRUE(make()->singleFolder());
    defaults.set("cardImport.singleFolder", false);
    auto second = make();
    EXPECT_FALSE(second->singleFolder());
    // The setter writes to the defaults at once, without waiting for an import.
    second->setSingleFolder(true);
    EXPECT_EQ(defaults.boolValue("cardImport.singleFolder"), true);
}

TEST_F(ManagerTest, RemembersReachableFoldersAndHonoursAPresetDestination)
{
    QDir().mkpath(path("A"));
    QDir().mkpath(path("remembered"));
    QDir().mkpath(path("project"));
    put(dir.path(), "nowAFile", "x");
    defaults.set("cardImport.lastSourceA", path("A"));
    defaults.set("cardImport.lastSourceB", path("unmounted-card/DCIM"));
    // The three remembered paths stand for a folder that is there, one that is gone and one that
    // is now a file. Only the first may be filled in.
    defaults.set("cardImport.lastDestination", path("nowAFile"));
    auto m = make();
    ASSERT_TRUE(vtest::waitUntil([&] { return !m->isRestoring(); })); // read off the main thread
    EXPECT_EQ(m->sourceA(), path("A"));
    EXPECT_FALSE(m->sourceB());
    EXPECT_FALSE(m->destination());

    defaults.set("cardImport.lastDestination", path("remembered"));
    put(path("A"), "IMG_0001.CR3", "x");
    auto preset = make(path("project"));
    // The preset is in place right after construction, before the remembered folders were looked
    // at, and must still be there when that check has ended.
    EXPECT_EQ(preset->destination(), path("project"));
    ASSERT_TRUE(vtest::waitUntil([&] { return !preset->isRestoring(); }));
    EXPECT_EQ(preset->destination(), path("project"));
    preset->start();
    ASSERT_TRUE(waitFor(*preset, Phase::succeeded));
    // An import into a preset destination doesn't replace the remembered one. Source B was empty
    // in this run, so its old entry is removed.
    EXPECT_EQ(defaults.stringValue("cardImport.lastDestination"), path("remembered"));
    EXPECT_FALSE(defaults.contains("cardImport.lastSourceB"));
}

// The remembered folders may lie on a card or drive that stopped answering: the main thread
// never waits on them, and what they give arrives afterwards, unless the user chose meanwhile.
TEST_F(ManagerTest, RememberedFoldersAreCheckedOffTheMainThread)
{
    QDir().mkpath(path("A"));
    QDir().mkpath(path("dest"));
    QDir().mkpath(path("chosen"));
    defaults.set("cardImport.lastSourceA", path("A"));
    defaults.set("cardImport.lastDestination", path("dest"));
    for (bool userChoosesMeanwhile : { false, true }) {
        SCOPED_TRACE(userChoosesMeanwhile ? "the user chooses meanwhile" : "left alone");
        std::mutex mutex;
        std::condition_variable opened;
        bool open = false;
        bool gaveUp = false;
        const auto let = [&] {
            {
                // The flag is changed under the mutex, so a check can't test it, miss the change
                // and then sleep through the notification.
                std::lock_guard lock(mutex);
                open = true;
            }
            opened.notify_all();
        };
        CardImportEnvironment env;
        env.defaults = &defaults;
        env.detectCards = [] { return QList<CameraCard>(); };
        env.isFolder = [&](const QString& folder) {
            std::unique_lock lock(mutex);
            // The wait ends after 5 seconds in any case. If the check ran on the main thread, the
            // timer below could not fire, and the test would hang instead of failing with gaveUp
            // set.
            if (!opened.wait_for(lock, std::chrono::seconds(5), [&] { return open; }))
                gaveUp = true;
            return QFileInfo(folder).isDir();
        };
        QTimer::singleShot(100, let); // only a main thread that keeps answering lets the check end
        auto m = std::make_unique<CardImportManager>(std::nullopt, env);
        // The event loop has not run since the manager was built, so nothing from the check can
        // have arrived and Source A is still empty.
        EXPECT_TRUE(m->isRestoring());
        EXPECT_FALSE(m->sourceA());
        if (userChoosesMeanwhile) {
            // Both places are chosen while the check is held. The folders it reports later must
            // not replace them.
            m->setSourceA(path("chosen"));
            m->setDestination(path("chosen"));
        }
        ASSERT_TRUE(vtest::waitUntil([&] { return !m->isRestoring(); }));
        // When the user chooses, the restoring may be over before the timer has fired; this lets
        // go of a check that is still waiting. Opening the gate twice does no harm.
        let();
        EXPECT_FALSE(gaveUp) << "the main thread waited on the remembered folders";
        EXPECT_EQ(m->sourceA(), userChoosesMeanwhile ? path("chosen") : path("A"));
        EXPECT_EQ(m->destination(), userChoosesMeanwhile ? path("chosen") : path("dest"));
    }
}

// A remembered folder on a drive that is slow (a disk spinning up) holds only its own place: the
// others show at once, its place says which drive it waits for, calls it not responding only after
// the long wait, and fills in by itself when the drive answers, unless the wait was cancelled.
TEST_F(ManagerTest, ASlowRememberedFolderHoldsOnlyItsOwnPlaceAndFillsInWhenItAnswers)
{
    QDir().mkpath(path("A"));
    QDir().mkpath(path("dest"));
    defaults.set("cardImport.lastSourceA", path("A"));
    defaults.set("cardImport.lastDestination", path("dest"));
    // Gives every path the drive name EOS_DIGITAL, which the waiting texts must then show. The
    // hook is global, so it is taken out again at the end of the test.
    FolderCheck::setForTesting({ {}, {}, [](const QString&) { return std::optional<QString>("EOS_DIGITAL"); } });
    for (bool cancelled : { false, true }) {
        SCOPED_TRACE(cancelled ? "the wait is cancelled" : "left to wait");
        // Shared ownership, because a check held on another thread may still use the gate after
        // the manager of this turn is gone.
        auto gate = std::make_shared<std::pair<std::mutex, std::condition_variable>>();
        auto open = std::make_shared<bool>(false);
        const auto release = [gate, open] {
            {
                std::lock_guard lock(gate->first);
                *open = true;
            }
            gate->second.notify_all();
        };
        CardImportEnvironment env;
        env.defaults = &defaults;
        env.detectCards = [] { return QList<CameraCard>(); };
        // Shortens the time after which the text changes from waiting to not responding, so the
        // test sees both in a few seconds.
        env.notRespondingMs = 1500;
        env.isFolder = [gate, open, held = path("A")](const QString& folder) {
            // Holds the check of one folder and lets the others answer at once, so the test can
            // tell a wait of one place from a wait of all.
            if (folder == held) {
                std::unique_lock lock(gate->first);
                gate->second.wait(lock, [&] { return *open; });
            }
            return QFileInfo(folder).isDir();
        };
        auto m = std::make_unique<CardImportManager>(std::nullopt, env);
        QStringList shownA;
        // Collects each text as it appears. The first one is replaced by the second after a while,
        // so looking at the current value alone could miss it.
        QObject::connect(m.get(), &CardImportManager::waitingAChanged, [&] { shownA << m->waitingA().value_or(""); });
        EXPECT_TRUE(vtest::waitUntil([&] { return m->destination() == path("dest"); }))
            << "the destination's drive answered, but its place waits for Source A's";
        EXPECT_FALSE(m->waitingDestination());
        EXPECT_TRUE(vtest::waitUntil([&] { return m->waitingA() && m->waitingA()->contains("is not responding"); }))
            << m->waitingA().value_or("(nothing)").toStdString();
        EXPECT_TRUE(m->waitingA()->contains("EOS_DIGITAL"));
        EXPECT_TRUE(shownA.contains(QString("Waiting for \u201CEOS_DIGITAL\u201D\u2026"))) << shownA.join('|').toStdString();
        EXPECT_FALSE(m->sourceA());
        if (cancelled) {
            // Clears the waiting text at once, although the check itself is still blocked at that
            // moment.
            m->stopWaiting(CardImportManager::Place::sourceA);
            EXPECT_FALSE(m->waitingA());
        }
        release();
        ASSERT_TRUE(vtest::waitUntil([&] { return !m->isRestoring(); }));
        // Delivers what is still queued, so a late answer that was wrongly used would show before
        // the source is compared.
        QCoreApplication::processEvents();
        EXPECT_EQ(m->sourceA(), cancelled ? std::nullopt : std::optional<QString>(path("A")));
        EXPECT_FALSE(m->waitingA());
    }
    FolderCheck::setForTesting({});
}

TEST_F(ManagerTest, DetectedCardsReplaceRememberedSources)
{
    QDir().mkpath(path("A"));
    QDir().mkpath(path("B"));
    defaults.set("cardImport.lastSourceA", path("A"));
    defaults.set("cardImport.lastSourceB", path("B"));
    // The card's folder really exists, since its files are counted from the disk further down.
    put(dir.path(), "card1/DCIM/100/IMG_0001.CR3", "raw");
    cards = { CameraCard { path("card1"), "EOS_DIGITAL", "1234-ABCD", path("card1/DCIM"), 1, QDate(2026, 12, 14).startOfDay(), 1 } };
    auto m = make();
    ASSERT_TRUE(vtest::waitUntil([&] { return !m->detectedCards().isEmpty(); }));
    EXPECT_EQ(m->sourceA(), path("card1/DCIM"));
    // One card was found and two sources were remembered. The card takes the first place, and the
    // second is emptied rather than left with a folder from an earlier import.
    EXPECT_FALSE(m->sourceB());
    EXPECT_EQ(m->cardNote(path("card1/DCIM")), QString("Latest shoot: Dec 14 · 1 RAW file"));
    EXPECT_FALSE(m->cardNote(path("A")));
    // The text is set to an interim "Counting files…" first, so the test waits until it has been
    // replaced. The one file holds "raw", 3 bytes.
    ASSERT_TRUE(vtest::waitUntil([&] { return m->infoA() && *m->infoA() != "Counting files…"; }));
    EXPECT_EQ(m->infoA(), QString("1 files · 3 bytes"));
}

TEST_F(ManagerTest, BlockingReasons)
{
    // "Alonger" begins with the same letter as "A" but lies beside it. A test on the start of the
    // path text alone would take it for a folder inside A.
    for (const char* d : { "A/sub", "A", "Alonger", "B", "dest", "real" })
        QDir().mkpath(path(d));
    // By its own path this folder lies outside A, but it leads to A/sub. It can be refused only
    // when the link is resolved.
    ASSERT_EQ(::symlink(QFile::encodeName(path("A/sub")).constData(), QFile::encodeName(path("linkIntoA")).constData()), 0);
    const QString sameAsA = "Source A and Source B are the same folder.";
    const QString inside = "The destination can't be inside a source folder.";
    // Names are compared without regard to case or to spaces at the ends, so "Card A" and " card a
    // " are the same. A name of spaces alone counts as empty.
    const QString sameNames = "Source A and Source B need different subfolder names.";
    const QString needNames = "With two sources, both need a subfolder name so their files stay apart.";
    const QString badName = "A subfolder name can't contain \"/\" or be \".\" or \"..\".";
    // One row is a full set of choices and the reason expected for it. A nullptr means not chosen,
    // and no reason means the import may start. "B/new" doesn't exist and still counts as inside
    // B, and "A/" is the same folder as "A".
    const struct {
        const char* a;
        const char* b;
        const char* dest;
        bool single;
        const char* nameA;
        const char* nameB;
        std::optional<QString> reason;
    } cases[] = {
        { "A", nullptr, nullptr, true, "Card A", "Card B", QString("Choose a destination.") },
        { "A", nullptr, "A", true, "Card A", "Card B", inside },
        { "A", nullptr, "A/sub", true, "Card A", "Card B", inside },
        { "A", nullptr, "linkIntoA", true, "Card A", "Card B", inside },
        { "A", nullptr, "Alonger", true, "Card A", "Card B", std::nullopt },
        { "A", "B", "B/new", true, "Card A", "Card B", inside },
        { "A", "A/", "dest", true, "Card A", "Card B", sameAsA },
        { "A", "B", "dest", false, "Card A", " card a ", sameNames },
        { "A", "B", "dest", false, "Card A", "   ", needNames },
        { "A", "B", "dest", false, "Card A", "Card B", std::nullopt },
        { "A", nullptr, "dest", false, "", "Card B", std::nullopt },
        { "A", nullptr, "dest", false, "../x", "Card B", badName },
        { "A", "B", "dest", false, "Card A", "a/b", badName },
        { "A", nullptr, "dest", false, "..", "Card B", badName },
        // "../A" as a subfolder of a destination beside A would write into A.
        { "A", nullptr, "Alonger", false, "../A", "Card B", badName },
    };
    // One manager serves all the rows, so each row sets all six values; one left out would keep
    // its value from the row before.
    auto m = make();
    for (const auto& c : cases) {
        m->setSourceA(path(c.a));
        m->setSourceB(c.b ? std::optional<QString>(path(c.b)) : std::nullopt);
        m->setDestination(c.dest ? std::optional<QString>(path(c.dest)) : std::nullopt);
        m->setSingleFolder(c.single);
        m->setNameA(c.nameA);
        m->setNameB(c.nameB);
        // Links are resolved off the main thread: a reason that needs them comes once they are.
        EXPECT_TRUE(vtest::waitUntil([&] { return m->blockingReason() == c.reason; }))
            << m->blockingReason().value_or("(none)").toStdString() << " for " << c.a << " " << (c.b ? c.b : "-") << " "
            << (c.dest ? c.dest : "-") << " " << c.nameA << "|" << c.nameB;
    }
    m->setSourceB(path("B"));
    m->setDestination(path("dest"));
    m->setNameB("  Card B  ");
    // The last row left the manager in subfolder mode. The name is used without the spaces around
    // it, and an empty name, as for Source A below, makes the destination itself the target.
    EXPECT_EQ(m->target(Slot::b), path("dest/Card B"));
    m->setNameA("");
    EXPECT_EQ(m->target(Slot::a), path("dest"));
}

TEST_F(ManagerTest, SpaceMustCoverWhatIsCopied)
{
    put(dir.path(), "A/IMG_0001.CR3", QByteArray(1000, 'a'));
    put(dir.path(), "A/IMG_0002.CR3", QByteArray(500, 'b'));
    auto m = make();
    m->setSourceA(path("A"));
    m->setDestination(path("dest"));
    // The two files need 1,000 + 500 = 1,500 bytes, so this is one byte short. Rounded, both
    // figures read 1.5 kB in the message.
    freeBytes = 1499;
    m->start();
    ASSERT_TRUE(vtest::waitUntil([&] { return m->errorMessage().has_value(); }));
    EXPECT_EQ(m->phase(), Phase::setup);
    EXPECT_EQ(m->errorMessage(), QString("Not enough space at the destination. Needs 1.5 kB, only 1.5 kB free."));
    // The import is refused before anything is written: not even the destination folder was made.
    EXPECT_FALSE(FileOps::exists(path("dest")));

    // Exactly the bytes needed are enough. The same manager can start again after the refusal, and
    // its old message is cleared.
    freeBytes = 1500;
    m->start();
    ASSERT_TRUE(waitFor(*m, Phase::succeeded));
    EXPECT_FALSE(m->errorMessage());
}

// The destination's free space is read on its drive's own lane: while that drive does not
// answer, the main thread goes on, the preparation names the drive, and Stop Import ends the
// wait; once it answers the import goes on by itself.
TEST_F(ManagerTest, TheDestinationsFreeSpaceIsReadOffTheMainThreadWhileThePreparationNamesItsDrive)
{
    put(dir.path(), "A/IMG_0001.CR3", QByteArray(1000, 'a'));
    FolderCheck::setForTesting({ {}, {}, [](const QString&) { return std::optional<QString>("SLOWBK"); } });
    struct Case {
        const char* name;
        bool singleFolder;
        bool stopped; // the photographer stops waiting before the drive answers
    };
    for (const Case c : { Case { "one folder, left to wait", true, false }, Case { "subfolders, stopped", false, true } }) {
        SCOPED_TRACE(c.name);
        // Spaces and commas in the case's name become underscores, which gives each case a
        // destination of its own that doesn't exist yet.
        const QString dest = path(QString("dest-%1").arg(c.name).replace(' ', '_').replace(',', '_'));
        auto gate = std::make_shared<std::pair<std::mutex, std::condition_variable>>();
        auto open = std::make_shared<bool>(false);
        // Set on the thread that reads the free space and read on the main thread, so it is
        // atomic.
        auto heldTooLong = std::make_shared<std::atomic<bool>>(false);
        CardImportEnvironment env;
        env.defaults = &defaults;
        env.detectCards = [] { return QList<CameraCard>(); };
        env.notRespondingMs = 1500;
        env.availableBytes = [gate, open, heldTooLong](const QString&) -> std::optional<qint64> {
            std::unique_lock lock(gate->first);
            // Where it ran on the main thread, nothing else happens there until it gives up.
            if (!gate->second.wait_for(lock, std::chrono::seconds(20), [&] { return *open; }))
                *heldTooLong = true;
            // 2 to the power of 40 bytes, far more than the 1,000 the file needs, so space can't
            // be what stops the import.
            return qint64(1) << 40;
        };
        auto m = std::make_unique<CardImportManager>(std::nullopt, env);
        m->setSingleFolder(c.singleFolder);
        m->setSourceA(path("A"));
        m->setDestination(dest);
        int ticks = 0;
        QTimer tick;
        QObject::connect(&tick, &QTimer::timeout, [&] { ++ticks; });
        // Ticks every 20 ms as long as the main event loop runs. In the 1,500 ms before the drive
        // counts as not responding that is about 75 ticks, so asking for more than 10 leaves room
        // for a slow machine.
        tick.start(20);
        m->start();
        EXPECT_TRUE(vtest::waitUntil([&] { return m->waitingPreparation() && m->waitingPreparation()->contains("is not responding"); }))
            << m->waitingPreparation().value_or("(nothing)").toStdString();
        EXPECT_FALSE(heldTooLong->load()) << "the free space was read on the main thread";
        EXPECT_GT(ticks, 10);
        EXPECT_EQ(m->waitingPreparation().value_or(""), QString("\u201CSLOWBK\u201D is not responding. Still waiting\u2026"));
        EXPECT_EQ(m->phase(), Phase::preparing);
        if (c.stopped) {
            // The phase goes back to setup while the call for the free space is still blocked;
            // stopping doesn't wait for the drive.
            m->stopPreparing();
            EXPECT_EQ(m->phase(), Phase::setup);
            EXPECT_FALSE(m->waitingPreparation());
        }
        {
            std::lock_guard lock(gate->first);
            *open = true;
        }
        gate->second.notify_all();
        if (c.stopped) {
            // The late answer is dropped: nothing is copied. A marker queued behind it on the same
            // lane reaches the main thread after it.
            bool behind = false;
            QObject context;
            DriveQueue::run(&context, dest, [] { return true; }, [&](bool) { behind = true; });
            ASSERT_TRUE(vtest::waitUntil([&] { return behind; }));
            QCoreApplication::processEvents();
            EXPECT_EQ(m->phase(), Phase::setup);
            // Looks in the destination itself and in the subfolder, so the check holds for either
            // layout.
            EXPECT_FALSE(FileOps::exists(dest + "/IMG_0001.CR3"));
            EXPECT_FALSE(FileOps::exists(dest + "/Card A/IMG_0001.CR3"));
        } else {
            ASSERT_TRUE(waitFor(*m, Phase::succeeded)) << m->errorMessage().value_or("").toStdString();
            EXPECT_FALSE(m->waitingPreparation());
            EXPECT_TRUE(FileOps::exists(dest + "/IMG_0001.CR3"));
        }
    }
    FolderCheck::setForTesting({});
}

TEST_F(ManagerTest, SubfolderNoticesAndEmptySources)
{
    put(dir.path(), "A/IMG_0001.CR3", "a");
    // Source B exists but holds nothing. That alone refuses the import, although Source A has a
    // file to copy.
    QDir().mkpath(path("B"));
    auto m = make();
    m->setSourceA(path("A"));
    m->setSourceB(path("B"));
    m->setDestination(path("dest"));
    m->setSingleFolder(false);
    m->start();
    ASSERT_TRUE(vtest::waitUntil([&] { return m->errorMessage().has_value(); }));
    EXPECT_EQ(m->errorMessage(), QString("Source B has no files to copy."));
    EXPECT_EQ(m->phase(), Phase::setup);

    for (int i = 0; i < 7; ++i) {
        // 4 bytes on the card against 10 at the destination, seven times over, give 7 conflicts.
        // The "same" file after the loop is equal on both sides and gives the 1 already present.
        put(path("B"), QString("IMG_%1.CR3").arg(i), "card");
        put(path("dest/Card B"), QString("IMG_%1.CR3").arg(i), "other size");
    }
    put(path("B"), "same.CR3", "same");
    put(path("dest/Card B"), "same.CR3", "same");
    m->start();
    ASSERT_TRUE(vtest::waitUntil([&] { return m->preCopyNotice().has_value(); }));
    const CardImportPreCopyNotice notice = *m->preCopyNotice();
    // The phase stays at preparing while the notice is open, so nothing has been copied when the
    // user decides.
    EXPECT_EQ(m->phase(), Phase::preparing);
    EXPECT_EQ(notice.conflictCount, 7);
    // The count is the full 7, while the examples end after the first five.
    EXPECT_EQ(notice.conflictExamples, (QStringList { "IMG_0.CR3", "IMG_1.CR3", "IMG_2.CR3", "IMG_3.CR3", "IMG_4.CR3" }));
    EXPECT_EQ(notice.clashCount, 0);
    ASSERT_EQ(notice.lines.size(), 2);
    // All the conflicts here differ in size, so the text says "different size"; where one has
    // equal size and other bytes it says "different file".
    EXPECT_EQ(notice.lines[1], (CardImportPreCopyNotice::Line {
                                   "Source B", "0 to copy, 1 already present (same name and size), 7 same name but "
                                               "different size (not copied)" }));
    EXPECT_EQ(m->countsA(), QString("1 to copy, 0 already present (same name and size)"));

    m->continueAfterNotice(CardImportFileManager::ClashResolution::overwrite); // ignored in subfolder mode
    // The seven clashing files are not imported: that source does not pass, and says which.
    ASSERT_TRUE(waitFor(*m, Phase::finished));
    // The sources are judged one by one. Source A passes, and Source B alone turns the end of the
    // run from succeeded into finished.
    ASSERT_EQ(m->results().size(), 2);
    EXPECT_TRUE(m->results()[0].passed);
    EXPECT_FALSE(m->results()[1].passed);
    // 8 files are 7 conflicts and 1 already present, and just that one is verified. Three names
    // are given, and the mark at the end stands for the other four.
    EXPECT_EQ(m->results()[1].summary, "1 of 8 files verified — 7 same-name files at the destination differ in size, "
                                       "not imported: IMG_0.CR3, IMG_1.CR3, IMG_2.CR3, …");
    EXPECT_EQ(cardtest::get(path("dest/Card A/IMG_0001.CR3")), "a");
    EXPECT_EQ(cardtest::get(path("dest/Card B/IMG_0.CR3")), "other size");
    EXPECT_FALSE(m->preCopyNotice());

    // Clears what belongs to the run, such as results, counts and progress, and keeps the chosen
    // folders.
    m->backToSetup();
    EXPECT_EQ(m->phase(), Phase::setup);
    EXPECT_TRUE(m->results().isEmpty());
    EXPECT_FALSE(m->countsA());
    EXPECT_EQ(m->sourceB(), path("B"));
    EXPECT_EQ(m->progressA()->stage(), CardImportProgress::Stage::waiting());
}

// In a single folder the subfolders of the cards are dropped, so A/DCIM/IMG_0002.JPG meets
// dest/IMG_0002.JPG, and the two IMG_0001.JPG meet each other. The latter are both 12 bytes long,
// so it is their contents that tell them apart.
TEST_F(ManagerTest, SingleFolderClashesAndTheAnswerToTheNotice)
{
    put(dir.path(), "A/DCIM/IMG_0001.JPG", "card A photo");
    put(dir.path(), "A/DCIM/IMG_0002.JPG", "card A two");
    put(dir.path(), "B/DCIM/IMG_0001.JPG", "card B photo");
    put(dir.path(), "dest/IMG_0002.JPG", "older file!");
    auto m = make();
    m->setSourceA(path("A"));
    m->setSourceB(path("B"));
    m->setDestination(path("dest"));
    m->start();
    ASSERT_TRUE(vtest::waitUntil([&] { return m->preCopyNotice().has_value(); }));
    EXPECT_EQ(m->preCopyNotice()->clashCount, 2);
    EXPECT_EQ(m->preCopyNotice()->clashExamples,
              (QStringList { "IMG_0002.JPG — Source A and a different file already in the folder",
                             "IMG_0001.JPG — Source A and Source B are different photos (both kept)" }));
    EXPECT_EQ(m->countsB(), QString("1 to copy, 0 already present (same name and size)"));

    // Giving up at the notice leads back to setup and clears the counts. The next start plans
    // afresh and comes to the same notice, so nothing was copied in between.
    m->abandonAfterNotice();
    EXPECT_EQ(m->phase(), Phase::setup);
    EXPECT_FALSE(m->countsA());
    m->start();
    ASSERT_TRUE(vtest::waitUntil([&] { return m->preCopyNotice().has_value(); }));
    freeBytes = 0; // no second space test after the notice
    // The answer applies to the file already in the folder. Two photos from the two sources never
    // replace each other: the second gets "_1" before its extension.
    m->continueAfterNotice(CardImportFileManager::ClashResolution::overwrite);
    ASSERT_TRUE(waitFor(*m, Phase::succeeded)) << (m->results().isEmpty() ? "" : m->results()[0].summary.toStdString());
    // Overwrite replaced the destination's older file; the two cards' photos are both kept.
    EXPECT_EQ(m->countsA(), QString("2 to copy, 0 already present (same name and size)"));
    EXPECT_EQ(cardtest::allFiles(path("dest")), (QStringList { "IMG_0001.JPG", "IMG_0001_1.JPG", "IMG_0002.JPG" }));
    EXPECT_EQ(cardtest::get(path("dest/IMG_0001.JPG")), "card A photo");
    EXPECT_EQ(cardtest::get(path("dest/IMG_0001_1.JPG")), "card B photo");
    EXPECT_EQ(cardtest::get(path("dest/IMG_0002.JPG")), "card A two");
}

TEST_F(ManagerTest, ParallelResultsStayInSourceOrderAndTheLogHasBothSources)
{
    put(dir.path(), "A/IMG_A.CR3", "a");
    put(dir.path(), "B/IMG_B.CR3", "b");
    // The first value tells the manager to copy both sources at the same time; the text is shown
    // as a note and written to the log.
    strategy = { true, "Sources are on separate devices, so both are copied at the same time." };
    auto m = make();
    m->setSourceA(path("A"));
    m->setSourceB(path("B"));
    m->setDestination(path("dest"));
    m->setSingleFolder(false);

    // Source A's copy waits until Source B has finished.
    std::atomic<bool> bDone { false };
    // The stage changes are followed here, and the flag is read in the fault's callback, where the
    // copy of Source A is held.
    QObject::connect(m->progressB(), &CardImportProgress::stageChanged, [&] {
        if (m->progressB()->stage() == CardImportProgress::Stage::verified())
            bDone = true;
    });
    FileOps::ScopedFault hold([&](FileOps::Step step, const QString& p) {
        if (step == FileOps::Step::Transfer && p.contains("IMG_A")) {
            // Waits at most 3,000 × 10 ms = 30 seconds. A run that copied one source after the
            // other would go on after that and not hang.
            for (int i = 0; i < 3000 && !bDone; ++i)
                ::usleep(10000);
        }
        return 0;
    });
    m->start();
    ASSERT_TRUE(waitFor(*m, Phase::succeeded));
    EXPECT_TRUE(bDone);
    ASSERT_EQ(m->results().size(), 2);
    // Source B finished first, yet the results keep the order of the sources.
    EXPECT_EQ(m->results()[0].label, "Source A");
    EXPECT_EQ(m->results()[1].label, "Source B");
    EXPECT_EQ(m->strategyNote(), strategy.reason);

    ASSERT_TRUE(m->logFileURL());
    const QStringList log = QString::fromUtf8(cardtest::get(*m->logFileURL())).split('\n');
    EXPECT_TRUE(QFileInfo(*m->logFileURL()).fileName().startsWith("CardImport-"));
    EXPECT_TRUE(log[0].startsWith("Vantelle card import — "));
    EXPECT_EQ(log[1], strategy.reason);
    EXPECT_EQ(log[2], "");
    EXPECT_EQ(log[3], "Source A: " + path("A"));
    // The number of lines for Source A isn't fixed, so the start of Source B is found from the
    // end: the last blank line stands between the two sections.
    const int blank = int(log.lastIndexOf(""));
    EXPECT_GT(blank, 3);
    EXPECT_EQ(log[blank + 1], "Source B: " + path("B"));
    // This is the very last element, so the log has no line break at its end; one would leave an
    // empty string here.
    EXPECT_EQ(log.last(), "  Contents read back from the destination match the source for all 1 copied files.");

    m->revealLog();
    EXPECT_EQ(opened, QList<QUrl> { QUrl::fromLocalFile(*m->logFileURL()) });
    QString confirmed;
    // The callback gets the chosen destination and not the subfolder of a source.
    m->onSuccess = [&](const QString& d) { confirmed = d; };
    m->confirmSuccess();
    EXPECT_EQ(confirmed, path("dest"));
}

TEST_F(ManagerTest, AStoppedRunFinishesAndTheNextStartsFresh)
{
    for (int i = 0; i < 5; ++i)
        put(path("A"), QString("IMG_%1.CR3").arg(i), "x");
    auto m = make();
    m->setSourceA(path("A"));
    m->setDestination(path("dest"));
    {
        FileOps::ScopedFault stopAtFirst([&](FileOps::Step step, const QString& p) {
            // The flag is raised while the first file is being copied. That file is still finished
            // and the other four are not started, which gives the 1 of 5 below. "IMG_0" fits one
            // of the five names, so the others don't trigger it.
            if (step == FileOps::Step::Transfer && p.contains("IMG_0"))
                m->cancelFlag()->cancel();
            return 0;
        });
        m->start();
        ASSERT_TRUE(waitFor(*m, Phase::finished));
    }
    EXPECT_FALSE(m->strategyNote());
    EXPECT_EQ(m->results()[0].summary, "Stopped — 1 of 5 files at destination.");
    const QStringList log = QString::fromUtf8(cardtest::get(*m->logFileURL())).split('\n');
    EXPECT_EQ(log[1], "") << "one source: no strategy line";
    QString confirmed;
    m->onSuccess = [&](const QString& d) { confirmed = d; };
    m->confirmSuccess();
    // After a stopped run confirming does nothing, so onSuccess stays tied to an import that
    // succeeded.
    EXPECT_TRUE(confirmed.isEmpty());

    // The flag raised in the first run must not reach the second, which has to copy the remaining
    // files.
    m->backToSetup();
    m->start();
    m->start(); // ignored while one is under way
    // The file copied before the stop is already there: the notice says so.
    ASSERT_TRUE(vtest::waitUntil([&] { return m->preCopyNotice().has_value(); }));
    EXPECT_EQ(m->preCopyNotice()->lines[0].summary, "4 to copy, 1 already present (same name and size)");
    m->continueAfterNotice(CardImportFileManager::ClashResolution::keepBoth);
    ASSERT_TRUE(waitFor(*m, Phase::succeeded)) << m->results().value(0).summary.toStdString();
    // 4 copied and 1 already there make 5. Keeping both adds no second copy of a file that is the
    // same on both sides.
    EXPECT_EQ(cardtest::allFiles(path("dest")).size(), 5);
}

// A name that is not UTF-8 is still a file on the card: the source's description counts it and
// its bytes, and says it won't be copied; the notice it brings is headed by what it says.
TEST_F(ManagerTest, NamesThatAreNotUtf8AreCountedAndTheirNoticeSaysSo)
{
    for (const char* name : { "IMG_0001.JPG", "IMG_0002.JPG", "IMG_0003.JPG" })
        put(path("card/DCIM"), name, "12345");
    // The byte 0xFF occurs nowhere in UTF-8, so the file is made from raw bytes with the system
    // call instead of a path held in a QString.
    const QByteArray odd = QFile::encodeName(path("card/DCIM/")) + QByteArray("IMG_\xFF.JPG");
    const int fd = ::open(odd.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "12345", 5), 5);
    ::close(fd);
    QDir().mkpath(path("dest"));
    auto m = make();
    m->setSourceA(path("card/DCIM"));
    m->setDestination(path("dest"));
    ASSERT_TRUE(vtest::waitUntil([&] { return m->infoA() && *m->infoA() != "Counting files…"; }));
    // 3 plain names and the odd one make 4 files of 5 bytes each, 20 in all. The second line
    // appears because one can't be copied.
    EXPECT_EQ(m->infoA(), QString("4 files · 20 bytes\n1 with an unsupported name (not copied)"));
    // With 0 unsupported names the text has no second line. Sizes use decimal units, so
    // 31,200,000,000 bytes read as 31.2 GB.
    EXPECT_EQ(CardImportManager::sourceDescription(1204, 31'200'000'000, 0), "1,204 files · 31.2 GB");

    for (bool single : { true, false }) {
        SCOPED_TRACE(single);
        m->setSingleFolder(single);
        m->start();
        ASSERT_TRUE(vtest::waitUntil([&] { return m->preCopyNotice().has_value(); }));
        // Nothing is present and the destination is empty, so the unsupported name alone is enough
        // to bring up the notice, in both folder modes.
        EXPECT_EQ(m->preCopyNotice()->presentCount, 0);
        EXPECT_EQ(m->preCopyNotice()->unsupportedCount, 1);
        // Returns the manager to setup, as the next turn changes the mode and starts again, and a
        // start is ignored while a run is under way.
        m->abandonAfterNotice();
    }
}

} // namespace
