// Single and batch mark operations: memory, undo records, sidecar and metadata cache.
#include "MarksTestSupport.h"

#include "settings/SettingsEnums.h"

#include <QDir>
#include <QElapsedTimer>
#include <QScopeGuard>
#include <QRandomGenerator>
#include <functional>
#include <semaphore>
#include <sys/stat.h>
#include <unistd.h>

using vtest::MarksFolder;

namespace {

struct Marks {
    Marks(bool t = false, bool r = false, qint64 s = 0, OptionalString c = {}, qint64 rot = 0)
        : tagged(t), rejected(r), star(s), colour(std::move(c)), rotation(rot)
    {
    }
    bool tagged;
    bool rejected;
    qint64 star;
    OptionalString colour;
    qint64 rotation;
};

void give(ImageItem& item, const Marks& m)
{
    item.setIsTagged(m.tagged);
    item.setIsRejected(m.rejected);
    item.setStarRating(m.star);
    item.setColourLabel(m.colour);
    item.setRotation(m.rotation);
}

void expectMarks(const ImageItem& item, const Marks& m, const std::string& where)
{
    EXPECT_EQ(item.isTagged(), m.tagged) << where;
    EXPECT_EQ(item.isRejected(), m.rejected) << where;
    EXPECT_EQ(item.starRating(), m.star) << where;
    EXPECT_EQ(item.colourLabel(), m.colour) << where;
    EXPECT_EQ(item.rotation(), m.rotation) << where;
}

} // namespace

// Every single-image operation: the change in memory, tag and reject excluding each other,
// the undo step, the sidecar and the cache record, and the undo written back to disk.
TEST(Marks, SingleImageOperationsTable)
{
    struct Case {
        const char* name;
        Marks before;
        std::function<void(ImageStore&, const ImageItemPtr&)> act;
        Marks after;
        int undoChanges;
        bool remembered; // becomes the last marked image
    };
    const std::vector<Case> cases {
        { "toggleTag on rejected", { false, true }, [](ImageStore& s, auto&) { s.toggleTag(); }, { true, false }, 2, true },
        { "toggleTag off", { true, false }, [](ImageStore& s, auto&) { s.toggleTag(); }, { false, false }, 1, false },
        { "setTagged true on rejected", { false, true }, [](ImageStore& s, auto& i) { s.setTagged(true, i); }, { true, false }, 2, true },
        { "toggleReject on tagged", { true, false }, [](ImageStore& s, auto&) { s.toggleReject(); }, { false, true }, 2, true },
        { "toggleReject off", { false, true }, [](ImageStore& s, auto& i) { s.toggleReject(i); }, { false, false }, 1, false },
        { "setRejectedDirect true", { true, false, 2 }, [](ImageStore& s, auto& i) { s.setRejectedDirect(true, i); }, { false, true, 2 }, 2, true },
        { "star 4", { true, false, 1 }, [](ImageStore& s, auto&) { s.setStarRating(4); }, { true, false, 4 }, 1, true },
        { "star 3 repeat clears", { false, false, 3 }, [](ImageStore& s, auto&) { s.setStarRating(3, nullptr, true); }, { false, false, 0 }, 1, false },
        { "setStarDirect 5", {}, [](ImageStore& s, auto& i) { s.setStarDirect(5, i); }, { false, false, 5 }, 1, false },
        { "label Green", { false, false, 2 }, [](ImageStore& s, auto&) { s.setColourLabel("Green"); }, { false, false, 2, "Green" }, 1, true },
        { "label Red repeat clears", { false, false, 0, "Red" }, [](ImageStore& s, auto&) { s.setColourLabel("Red", nullptr, true); }, { false, false, 0, {} }, 1, false },
        { "setColourDirect Blue", {}, [](ImageStore& s, auto& i) { s.setColourDirect(QString("Blue"), i); }, { false, false, 0, "Blue" }, 1, false },
        { "rotate 0 by -90", { true }, [](ImageStore& s, auto&) { s.rotateImage(-90); }, { true, false, 0, {}, 270 }, 1, false },
        { "rotate 270 by +90", { false, false, 0, {}, 270 }, [](ImageStore& s, auto&) { s.rotateImage(90); }, { false, false, 0, {}, 0 }, 1, false },
        { "rotate 90 by -90", { false, false, 1, {}, 90 }, [](ImageStore& s, auto& i) { s.rotateImage(-90, i); }, { false, false, 1, {}, 0 }, 1, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MarksFolder folder;
        const ImageItemPtr item = folder.item(1);
        folder.select(1);
        // The starting marks are on disk too, so that undo has something to go back to.
        give(*item, c.before);
        folder.store.persistAllMarks(item);
        folder.store.refreshCounts();
        folder.settle();
        const XMPManager::SidecarState original = vtest::marksOf(*item);
        item->setThumbnail(QImage(2, 2, QImage::Format_RGB32));

        c.act(folder.store, item);
        expectMarks(*item, c.after, "memory");
        EXPECT_FALSE(item->isTagged() && item->isRejected());
        ASSERT_EQ(folder.store.undoStack.size(), 1);
        EXPECT_EQ(folder.store.undoStack.last().changes.size(), c.undoChanges);
        EXPECT_EQ(folder.store.lastMarkedKey() == OptionalString(item->cacheKey), c.remembered);
        EXPECT_EQ(folder.store.taggedCount(), c.after.tagged ? 1 : 0);
        if (c.after.rotation != c.before.rotation) {
            EXPECT_TRUE(item->thumbnail().isNull());
        }

        folder.settle();
        vtest::expectSameMarks(folder.disk(1), vtest::marksOf(*item), "sidecar after the change");
        vtest::expectCacheMarks(folder.cached(1), *item, "cache after the change");

        folder.store.performUndo();
        expectMarks(*item, c.before, "memory after undo");
        folder.settle();
        vtest::expectSameMarks(folder.disk(1), original, "sidecar after undo");
        vtest::expectCacheMarks(folder.cached(1), *item, "cache after undo");
        EXPECT_EQ(folder.beeps, 0);
    }
}

TEST(Marks, RepeatedRatingOrLabelWithoutClearOnRepeatDoesNothing)
{
    MarksFolder folder;
    folder.select(0);
    folder.item(0)->setStarRating(3);
    folder.item(0)->setColourLabel(QString("Red"));
    folder.store.setStarRating(3);
    folder.store.setColourLabel("Red");
    folder.settle();
    EXPECT_TRUE(folder.store.undoStack.isEmpty());
    EXPECT_FALSE(QFile::exists(folder.sidecar(0))) << "nothing may be written";
    EXPECT_FALSE(folder.store.lastMarkedKey());
}

TEST(Marks, ClearingALabelRemovesItFromTheSidecar)
{
    MarksFolder folder;
    folder.select(0);
    folder.store.setColourLabel("Red");
    folder.settle();
    ASSERT_EQ(folder.disk(0).colourLabel, OptionalString("Red"));
    folder.store.setColourLabel("Red", nullptr, true);
    folder.settle();
    EXPECT_FALSE(folder.disk(0).colourLabel);
    QFile file(folder.sidecar(0));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_FALSE(file.readAll().contains("xmp:Label"));
}

TEST(Marks, NoSelectionNoRemoteAndSetTaggedIgnoresTheSelection)
{
    MarksFolder folder;
    folder.store.setItems({});
    folder.store.toggleTag();
    folder.store.setStarRating(2);
    EXPECT_TRUE(folder.store.undoStack.isEmpty());

    MarksFolder remote;
    remote.select(0);
    remote.store.setIsRemoteCullActive(true);
    remote.store.toggleTag();
    remote.store.toggleReject();
    remote.store.setStarRating(4);
    remote.store.setColourLabel("Blue");
    remote.store.rotateImage(90);
    remote.store.setTagged(true, remote.item(0));
    vtest::expectSameMarks(vtest::marksOf(*remote.item(0)), {});
    EXPECT_TRUE(remote.store.undoStack.isEmpty());
    // The remote service applies a decision itself and persists it.
    remote.item(0)->setIsRejected(true);
    remote.store.persistAllMarks(remote.item(0));
    remote.settle();
    EXPECT_TRUE(remote.disk(0).isRejected);

    MarksFolder multi;
    multi.selectMany({ 0, 1 });
    multi.store.setTagged(true, multi.item(2));
    EXPECT_FALSE(multi.item(0)->isTagged());
    EXPECT_FALSE(multi.item(1)->isTagged());
    EXPECT_TRUE(multi.item(2)->isTagged());
}

TEST(Marks, BatchRatingOnThreeEquallyRatedImages)
{
    MarksFolder folder;
    folder.selectMany({ 0, 1, 2 });
    for (int i = 0; i < 3; ++i)
        folder.item(i)->setStarRating(3);

    folder.store.setStarRating(3); // not clearOnRepeat: marks rewritten, no undo step
    EXPECT_TRUE(folder.store.undoStack.isEmpty());
    EXPECT_EQ(folder.store.lastMarkedKey(), OptionalString(folder.item(2)->cacheKey));
    folder.settle();
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(folder.item(i)->starRating(), 3);
        EXPECT_EQ(folder.disk(i).rating, 3) << i;
    }

    folder.store.setStarRating(3, folder.item(0), true); // the given item is ignored
    ASSERT_EQ(folder.store.undoStack.size(), 1);
    EXPECT_EQ(folder.store.undoStack.last().changes.size(), 3);
    folder.settle();
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(folder.item(i)->starRating(), 0);
        EXPECT_EQ(folder.disk(i).rating.value_or(0), 0) << i;
        vtest::expectCacheMarks(folder.cached(i), *folder.item(i));
    }

    folder.store.setStarRating(0); // every target unrated: nothing at all
    EXPECT_EQ(folder.store.undoStack.size(), 1);
}

TEST(Marks, BatchTagLabelRejectAndRotate)
{
    MarksFolder folder({ "a.jpg", "b.jpg", "c.jpg", "d.jpg" });
    folder.item(0)->setIsTagged(true);
    folder.item(1)->setIsRejected(true);
    folder.selectMany({ 0, 1 });

    folder.store.toggleTag();
    EXPECT_TRUE(folder.item(0)->isTagged());
    EXPECT_TRUE(folder.item(1)->isTagged());
    EXPECT_FALSE(folder.item(1)->isRejected());
    ASSERT_EQ(folder.store.undoStack.size(), 1);
    EXPECT_EQ(folder.store.undoStack.last().changes.size(), 2); // b: tag and reject
    EXPECT_EQ(folder.store.tagSignal(), 1);
    EXPECT_EQ(folder.store.taggedCount(), 2);

    folder.selectMany({ 1, 2 });
    folder.store.setColourLabel("Purple");
    folder.store.rotateImage(-90);
    folder.store.toggleReject();
    folder.settle();
    for (int i : { 1, 2 }) {
        EXPECT_TRUE(folder.item(i)->isRejected());
        EXPECT_FALSE(folder.item(i)->isTagged());
        vtest::expectSameMarks(folder.disk(i), vtest::marksOf(*folder.item(i)), "batch sidecar");
        vtest::expectCacheMarks(folder.cached(i), *folder.item(i), "batch cache");
    }
    EXPECT_EQ(folder.item(2)->rotation(), 270);
    EXPECT_EQ(folder.store.rotationSignal(), 1);
    EXPECT_EQ(folder.store.lastMarkedKey(), OptionalString(folder.item(2)->cacheKey));

    // Undo of the batch reject restores both images and empties the multi-selection.
    folder.store.performUndo();
    EXPECT_TRUE(folder.item(1)->isTagged());
    EXPECT_FALSE(folder.item(2)->isRejected());
    EXPECT_TRUE(folder.store.selectedIDs().isEmpty());
    EXPECT_EQ(folder.store.selectedIndex(), 1);
    EXPECT_EQ(folder.store.scrollToSelectionSignal(), 1);
    folder.settle();
    vtest::expectSameMarks(folder.disk(1), vtest::marksOf(*folder.item(1)), "after undo");
    vtest::expectSameMarks(folder.disk(2), vtest::marksOf(*folder.item(2)), "after undo");
    EXPECT_FALSE(QFile::exists(folder.sidecar(3)));
}

TEST(Marks, UndoKeepsFiveStepsThenBeeps)
{
    MarksFolder folder;
    folder.select(0);
    for (int rating = 1; rating <= 6; ++rating)
        folder.store.setStarRating(rating % 6); // 1..5, then 0
    EXPECT_EQ(folder.store.undoStack.size(), ImageStore::undoLimit);
    for (int i = 0; i < 5; ++i)
        folder.store.performUndo();
    EXPECT_EQ(folder.beeps, 0);
    EXPECT_EQ(folder.item(0)->starRating(), 1) << "the oldest step was dropped";
    folder.store.performUndo();
    EXPECT_EQ(folder.beeps, 1);
    EXPECT_EQ(folder.store.tagSignal(), 5);
    folder.settle();
    EXPECT_EQ(folder.disk(0).rating, 1);
}

TEST(Marks, UndoOfVanishedImagesIsConsumed)
{
    MarksFolder folder;
    folder.select(2);
    folder.store.toggleTag();
    folder.store.setItems({ folder.item(0), folder.item(1) });
    folder.store.performUndo();
    EXPECT_TRUE(folder.store.undoStack.isEmpty());
    EXPECT_EQ(folder.store.tagSignal(), 2);
    EXPECT_EQ(folder.store.scrollToSelectionSignal(), 0);
    EXPECT_EQ(folder.beeps, 0);
}

// Many quick marks on one image: the sidecar and the cache end with the last one, every time.
TEST(Marks, BurstOfFiftyMarksEndsWithTheLastOnDisk)
{
    MarksFolder folder;
    folder.select(0);
    const ImageItemPtr item = folder.item(0);
    QRandomGenerator random(7);
    for (int round = 0; round < 10; ++round) {
        for (int i = 0; i < 50; ++i) {
            switch (random.bounded(6)) {
            case 0:
                folder.store.setStarDirect(random.bounded(6), item);
                break;
            case 1:
                folder.store.toggleTag();
                break;
            case 2:
                folder.store.toggleReject();
                break;
            case 3:
                folder.store.setColourDirect(random.bounded(2) ? OptionalString("Yellow") : OptionalString(), item);
                break;
            case 4:
                folder.store.rotateImage(random.bounded(2) ? 90 : -90);
                break;
            default:
                // A batch: its cache update is one work item of its own.
                folder.selectMany({ 0, 1 });
                folder.store.setStarRating(random.bounded(6));
                folder.store.setSelectedIDs({});
            }
        }
        folder.settle();
        vtest::expectSameMarks(folder.disk(0), vtest::marksOf(*item), "burst sidecar");
        vtest::expectCacheMarks(folder.cached(0), *item, "burst cache");
    }
}

// A rating given to a selection of 49 images: 49 sidecars are renamed into the folder, which is
// flushed once for all of them (once more per bound of the gate the burst outlasts, on a slow
// machine), and the writes count as done only after it: no note of unsaved marks.
TEST(Marks, ABurstOfMarksSharesOneFlushOfItsFolder)
{
    QStringList names;
    for (int i = 0; i < 49; ++i)
        names << QStringLiteral("IMG_%1.jpg").arg(i, 4, 10, QLatin1Char('0'));
    MarksFolder folder(names);
    UuidSet all;
    for (const ImageItemPtr& item : folder.store.items())
        all.insert(item->id);
    folder.store.setSelectedIDs(all);
    vtest::FolderFlushCounter flushes;
    QElapsedTimer clock;
    clock.start();
    // The selection's rating hands its writes over in one turn of the main thread; the gate
    // starts them only then, however busy the machine is.
    std::binary_semaphore handedOver(0);
    PersistenceGate::shared().write(QString(), [&] { handedOver.acquire(); });
    folder.store.setStarRating(3);
    handedOver.release();
    folder.settle();
    const qint64 boundsPassed = clock.elapsed() / PersistenceGate::kFlushDelayBound.count();
    for (int i = 0; i < 49; ++i)
        ASSERT_EQ(folder.disk(i).rating, 3) << i;
    EXPECT_LE(flushes.count(folder.dir.path()), 1 + boundsPassed) << "each write flushed the folder on its own";
    EXPECT_GE(flushes.count(folder.dir.path()), 1);
    EXPECT_FALSE(folder.store.unsavedMarksNote().has_value());
}

TEST(Marks, AFailedWriteTellsTheUserAndKeepsTheMarks)
{
    MarksFolder folder;
    folder.select(0);
    // A folder where the sidecar belongs: no file can be written there, even by root.
    ASSERT_TRUE(QDir().mkpath(folder.sidecar(0)));
    folder.store.toggleTag();
    folder.store.setStarRating(4);
    folder.settle();

    ASSERT_TRUE(folder.store.statusMessage());
    EXPECT_TRUE(folder.store.statusMessage()->contains("a.jpg")) << folder.store.statusMessage()->toStdString();
    EXPECT_TRUE(folder.item(0)->isTagged());
    EXPECT_EQ(folder.item(0)->starRating(), 4);
    vtest::expectCacheMarks(folder.cached(0), *folder.item(0), "the cache keeps the marks");
    EXPECT_EQ(folder.store.undoStack.size(), 2);
    // The message goes away by itself, after long enough to be read.
    folder.scheduler->advanceMs(2000);
    EXPECT_TRUE(folder.store.statusMessage());
    folder.scheduler->advanceMs(6000);
    EXPECT_FALSE(folder.store.statusMessage());
}

// A folder taken away under the open store (a pulled card, a rename): the writes of one burst
// fail together and are told once, counting the images and saying why, for long enough to be
// read after the last of them; nothing is written anywhere.
TEST(Marks, FailuresOfOneBurstAreOneMessageCountingTheImages)
{
    QStringList names;
    for (int i = 0; i < 30; ++i)
        names << QString("img%1.jpg").arg(i, 2, 10, QChar('0'));
    MarksFolder folder(names);
    const QString gone = folder.dir.path() + "-gone";
    ASSERT_TRUE(QDir().rename(folder.dir.path(), gone));
    const auto restore = qScopeGuard([&] { QDir().rename(gone, folder.dir.path()); });

    UuidSet all;
    for (const ImageItemPtr& item : folder.store.items())
        all.insert(item->id);
    folder.store.setSelectedIDs(all);
    folder.store.toggleTag();
    folder.settle();
    const std::string why = ": the folder can no longer be reached";
    const auto shown = [&] { return folder.store.statusMessage().value_or("(none)").toStdString(); };
    EXPECT_EQ(shown(), "Could not save the marks of 30 images" + why);

    // One more failure of an image already counted, five seconds on: the same burst, its time renewed.
    folder.scheduler->advanceMs(5000);
    folder.store.setSelectedIDs({});
    folder.select(3);
    folder.store.setStarRating(2);
    folder.settle();
    EXPECT_EQ(shown(), "Could not save the marks of 30 images" + why);
    folder.scheduler->advanceMs(7999);
    EXPECT_TRUE(folder.store.statusMessage());
    folder.scheduler->advanceMs(1);
    EXPECT_FALSE(folder.store.statusMessage());
    // The marks on screen are still not in any file: a lasting note says so.
    const auto note = [&] { return folder.store.unsavedMarksNote().value_or("(none)").toStdString(); };
    EXPECT_EQ(note(), "Marks of 30 images not saved");

    // The next failure starts a burst of its own.
    folder.store.setStarRating(4);
    folder.settle();
    EXPECT_EQ(shown(), "Could not save the marks of img03.jpg" + why);
    EXPECT_TRUE(QDir(gone).entryList({ "*.xmp", "*.XMP" }, QDir::Files | QDir::Hidden).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(folder.dir.path()));

    // The folder comes back: the write that lands there takes the unsaved marks of the others with it.
    ASSERT_TRUE(QDir().rename(gone, folder.dir.path()));
    folder.store.setStarRating(5);
    ASSERT_TRUE(vtest::waitUntil([&] {
        folder.settle();
        return note() == "(none)";
    })) << "waiting for the unsaved marks to be written; the note says " << note();
    for (int i : { 0, 3, 29 })
        EXPECT_TRUE(folder.disk(i).isTagged) << i;
    folder.store.setSelectedIDs(all);
    folder.store.toggleTag();
    folder.settle();
    EXPECT_EQ(note(), "(none)");

    // A single one is named; opening a folder shows the marks its files hold, so no note.
    ASSERT_TRUE(QFile::remove(folder.sidecar(7)));
    ASSERT_TRUE(QDir().mkpath(folder.sidecar(7)));
    folder.store.setSelectedIDs({});
    folder.select(7);
    folder.store.toggleReject();
    folder.settle();
    EXPECT_EQ(note(), "Marks of img07.jpg not saved");
    folder.store.loadFolder(folder.dir.path());
    EXPECT_EQ(note(), "(none)");
    EXPECT_TRUE(vtest::waitUntil([&] { return !folder.store.isLoading(); }, 30000)) << "waiting for the folder to load";
}

TEST(Marks, ASidecarThatCannotBeWrittenTellsTheUser)
{
    struct Case {
        const char* name;
        bool asRootToo;
        std::function<void(MarksFolder&)> block, unblock;
    };
    const Case cases[] = {
        // A folder where the sidecar belongs fails the write for every user, root included.
        { "sidecar path is a folder", true, [](MarksFolder& f) { ASSERT_TRUE(QDir().mkpath(f.sidecar(1))); },
          [](MarksFolder&) {} },
        { "read-only folder", false,
          [](MarksFolder& f) { ASSERT_EQ(::chmod(QFile::encodeName(f.dir.path()).constData(), 0555), 0); },
          [](MarksFolder& f) { ::chmod(QFile::encodeName(f.dir.path()).constData(), 0755); } },
    };
    for (const Case& c : cases) {
        if (!c.asRootToo && ::geteuid() == 0)
            continue; // root writes into read-only folders
        SCOPED_TRACE(c.name);
        MarksFolder folder;
        folder.select(1);
        c.block(folder);
        folder.store.setColourLabel("Red");
        folder.settle();
        c.unblock(folder);
        ASSERT_TRUE(folder.store.statusMessage());
        EXPECT_TRUE(folder.store.statusMessage()->contains("b.jpg"));
        EXPECT_EQ(folder.item(1)->colourLabel(), OptionalString("Red"));
    }
}

// A RAW and its JPEG share one sidecar: a mark on one is the mark of both.
TEST(Marks, ImagesSharingASidecarShareTheirMarks)
{
    MarksFolder folder({ "IMG_1.jpg", "IMG_1.png", "IMG_2.jpg" });
    ASSERT_EQ(folder.sidecar(0), folder.sidecar(1));
    folder.select(0);
    folder.store.toggleTag();
    folder.store.setStarRating(5);
    EXPECT_TRUE(folder.item(1)->isTagged());
    EXPECT_EQ(folder.item(1)->starRating(), 5);
    EXPECT_EQ(folder.store.taggedCount(), 2);
    EXPECT_FALSE(folder.item(2)->isTagged());
    folder.settle();
    vtest::expectCacheMarks(folder.cached(1), *folder.item(1), "sibling cache");
    EXPECT_TRUE(folder.disk(1).isTagged);

    folder.store.performUndo();
    folder.store.performUndo();
    EXPECT_FALSE(folder.item(1)->isTagged());
    EXPECT_EQ(folder.item(1)->starRating(), 0);
    folder.settle();
    vtest::expectSameMarks(folder.disk(1), {}, "shared sidecar after undo");
    vtest::expectCacheMarks(folder.cached(1), *folder.item(1), "sibling cache after undo");
}

// An independent reader sees what the user set.
TEST(Marks, ExiftoolReadsTheMarksBack)
{
    VT_REQUIRE_TOOL("exiftool");
    MarksFolder folder;
    folder.select(0);
    folder.store.toggleTag();
    folder.store.setStarRating(4);
    folder.store.setColourLabel("Red");
    folder.store.rotateImage(90);
    folder.select(1);
    folder.store.toggleReject();
    folder.settle();

    const auto read = [&](int i) {
        const vtest::ToolResult r = vtest::runTool(
            "exiftool", { "-s3", "-n", "-XMP-xmpDM:Pick", "-XMP-xmpDM:Good", "-XMP-xmp:Rating", "-XMP-xmp:Label",
                          "-XMP-tiff:Orientation", folder.sidecar(i) });
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        return QString::fromUtf8(r.out).split('\n', Qt::SkipEmptyParts);
    };
    EXPECT_EQ(read(0), QStringList({ "1", "true", "4", "Red", "6" }));
    EXPECT_EQ(read(1), QStringList({ "-1" }));
}

// An undo writes each restored image once, after all of its changes are restored.
TEST(Marks, UndoWritesEachRestoredImageOnce)
{
    MarksFolder folder;
    folder.item(0)->setIsRejected(true);
    folder.item(1)->setIsRejected(true);
    folder.selectMany({ 0, 1 });
    folder.store.toggleTag(); // four changes: tag and reject of two images
    folder.settle();
    ASSERT_EQ(folder.store.undoStack.last().changes.size(), 4);
    {
        QMutexLocker hold(&XMPManager::writeLock());
        folder.store.performUndo();
        EXPECT_EQ(PersistenceGate::shared().pending(), 2);
    }
    folder.settle();
    for (int i : { 0, 1 }) {
        EXPECT_TRUE(folder.disk(i).isRejected);
        EXPECT_FALSE(folder.disk(i).isTagged);
    }
}

// Which operations count as cull actions: every single-image change that does something.
TEST(Marks, CullActionsTable)
{
    struct Case {
        const char* name;
        std::function<void(MarksFolder&)> act;
        bool counts;
    };
    const std::vector<Case> cases {
        { "rating changed", [](MarksFolder& f) { f.store.setStarRating(2); }, true },
        { "rating unchanged", [](MarksFolder& f) { f.store.setStarRating(0); }, false },
        { "batch", [](MarksFolder& f) { f.selectMany({ 0, 1 }); f.store.toggleTag(); }, false },
        { "swap", [](MarksFolder& f) { f.store.swapTag(); }, false },
        { "preview withdrawn",
          [](MarksFolder& f) { f.store.revertQuickTag(f.store.applyQuickTagInMemory(GridClickAction::tag, f.item(0)), f.item(0)); },
          false },
        { "commit of an unchanged preview",
          [](MarksFolder& f) { f.store.commitMetadata(f.item(0), f.store.applyQuickTagInMemory(GridClickAction::star0, f.item(0))); },
          true },
        { "undo", [](MarksFolder& f) { f.store.undoStack.append({ { TagChange::of(*f.item(2), TagValue::star(3)) } }); f.store.performUndo(); }, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MarksFolder folder;
        folder.select(0);
        c.act(folder);
        EXPECT_EQ(folder.store.cullTimer()->runState == CullTimer::RunState::running, c.counts);
    }
}

// A real DNG and its JPEG twin share their marks (and the sidecar both are read from).
TEST(Marks, DngAndItsJpegTwin)
{
    VT_REQUIRE_FIXTURES();
    MarksFolder folder({ "IMG_9.jpg", "other.jpg" });
    const QString dng = folder.dir.filePath("IMG_9.dng");
    ASSERT_TRUE(QFile::copy(vtest::fixture("raw/DNG.dng"), dng));
    QFile::setPermissions(dng, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    ImageItemList items = folder.store.items();
    items.prepend(ImageItem::create(dng, folder.dir.path()));
    folder.store.setItems(items);
    folder.select(0);
    folder.store.setStarRating(3);
    folder.store.setColourLabel("Blue");
    EXPECT_EQ(folder.item(1)->starRating(), 3);
    EXPECT_EQ(folder.item(1)->colourLabel(), OptionalString("Blue"));
    folder.settle();
    for (int i : { 0, 1 })
        vtest::expectSameMarks(folder.disk(i), vtest::marksOf(*folder.item(i)), "twin");
    if (vtest::haveTool("exiftool")) {
        const vtest::ToolResult r = vtest::runTool("exiftool", { "-s3", "-XMP-xmp:Rating", "-XMP-xmp:Label", folder.sidecar(0) });
        EXPECT_EQ(QString::fromUtf8(r.out).split('\n', Qt::SkipEmptyParts), QStringList({ "3", "Blue" }));
    }

    // A DNG on its own whose packet has no room for the marks: they go to a sidecar, and the
    // DNG keeps its size.
    const QString solo = folder.dir.filePath("solo.dng");
    ASSERT_TRUE(QFile::copy(vtest::fixture("raw/DNG.dng"), solo));
    QFile::setPermissions(solo, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const qint64 size = QFileInfo(solo).size();
    const ImageItemPtr soloItem = ImageItem::create(solo, folder.dir.path());
    items = folder.store.items();
    items.append(soloItem);
    folder.store.setItems(items);
    folder.store.setTagged(true, soloItem);
    folder.store.setStarDirect(5, soloItem);
    folder.settle();
    EXPECT_FALSE(folder.store.statusMessage());
    vtest::expectSameMarks(XMPManager::readSidecar(solo, false), vtest::marksOf(*soloItem), "solo DNG");
    EXPECT_EQ(QFileInfo(solo).size(), size);
    if (vtest::haveTool("exiftool")) {
        const vtest::ToolResult r = vtest::runTool("exiftool", { "-s3", "-XMP-xmpDM:Pick", "-XMP-xmp:Rating", XMPManager::sidecarPath(solo) });
        EXPECT_EQ(QString::fromUtf8(r.out).split('\n', Qt::SkipEmptyParts), QStringList({ "1", "5" }));
    }
}
