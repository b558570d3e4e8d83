/*
 * Loads folders into an image store, rescans them, and checks which marks and EXIF values the
 * store ends up showing and caching. Marks can come from the sidecar on disk, from the metadata
 * cache or from the user, and the tests fix which source wins when they differ. Two tests call the
 * store's adoption step directly on items that belong to no loaded folder; the others build a
 * temporary folder and load it. Loading runs asynchronously, so items are looked up again by name
 * once a load has ended, and values that reach the cache or disk later are polled for.
 */
#include "LoadTestHelpers.h"

#include "files/PersistenceGate.h"
#include "files/XMPManager.h"

#include <QFileInfo>
#include <QSemaphore>
#include <QTemporaryDir>
#include <memory>

using namespace loadtest;

namespace {

// Holds a tag (pick 1) and a rating of 2, which the tests below expect by value. One test turns
// the tag into a rejection by replacing the exact text of the pick attribute, so its spelling must
// stay as it is.
const QByteArray kTaggedSidecar =
    "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
    "<rdf:Description rdf:about=\"\" xmlns:xmpDM=\"http://ns.adobe.com/xmp/1.0/DynamicMedia/\" "
    "xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" xmpDM:pick=\"1\" xmp:Rating=\"2\"/></rdf:RDF></x:xmpmeta>";

// Runs a rescan and waits for the reload it starts to end.
bool rescanAndWait(ImageStore& store)
{
    // The handle of the earlier load is kept to tell the reload from it. If no load has run yet,
    // any handle counts as new.
    const std::optional<TaskHandle> before = store.loadTask;
    store.rescanCurrentFolder();
    // The rescan call returns before its reload has begun. Going straight to waitForLoad could see
    // the earlier, finished load and return at once.
    if (!vtest::waitUntil([&] { return store.loadTask && (!before || !(*store.loadTask == *before)); }))
        return false;
    return waitForLoad(store);
}

} // namespace

TEST(Rescan, ApplyScannedStateTable)
{
    using State = XMPManager::SidecarState;
    struct Case {
        const char* what;
        State state;
        bool changed;
    };
    State tagged;
    tagged.isTagged = true;
    State zeroRating;
    zeroRating.rating = 0;
    // Sets all marks but the tag, so this row also shows that a rejected state leaves the item
    // untagged.
    State full;
    full.isRejected = true;
    full.rating = 4;
    full.colourLabel = "Red";
    full.rotation = 90;
    const std::vector<Case> cases {
        { "empty agrees with an unmarked item", State {}, false },
        { "rating 0 agrees with no rating", zeroRating, false },
        { "a tag is adopted", tagged, true },
        { "every mark is adopted", full, true },
    };
    ImageStore store;
    for (const Case& c : cases) {
        const ImageItemPtr item = ImageItem::create("/p/a.jpg", "/p");
        // Taken just before the call, so the item still matches its snapshot and nothing but the
        // state itself decides whether it is adopted.
        const ImageStore::TagState snapshot(*item);
        // The counter is shared by all items, so the difference across the call is what gets
        // checked, not its value.
        const quint64 generation = ImageItem::metadataGeneration();
        EXPECT_EQ(store.applyScannedState(c.state, *item, snapshot), c.changed) << c.what;
        EXPECT_EQ(ImageStore::TagState(*item).isTagged, c.state.isTagged) << c.what;
        // A state without a rating and a state with rating 0 both have to leave the item at 0.
        EXPECT_EQ(ImageStore::TagState(*item).rating, c.state.rating.value_or(0)) << c.what;
        EXPECT_EQ(item->colourLabel(), c.state.colourLabel) << c.what;
        EXPECT_EQ(item->rotation(), c.state.rotation) << c.what;
        EXPECT_GE(ImageItem::metadataGeneration() - generation, c.changed ? 5u : 0u) << c.what;
    }

    // The user tagged the image after its sidecar read began: the older sidecar state loses.
    const ImageItemPtr item = ImageItem::create("/p/b.jpg", "/p");
    // This time the item changes after the snapshot. The mismatch between the two is what makes
    // the store refuse the state, and the refusal covers the rating and rejection too, not just
    // the tag.
    const ImageStore::TagState snapshot(*item);
    item->setIsTagged(true);
    EXPECT_FALSE(store.applyScannedState(full, *item, snapshot));
    EXPECT_TRUE(item->isTagged());
    EXPECT_FALSE(item->isRejected());
    EXPECT_EQ(item->starRating(), 0);
}

TEST(Rescan, SidecarEditedByExiftoolIsAdoptedAndCached)
{
    VT_REQUIRE_TOOL("exiftool");
    QTemporaryDir tmp;
    const QString root = tmp.path();
    makeJpeg(root, "a.jpg", "2024:07:01 08:00:00");
    makeJpeg(root, "b.jpg", "2024:07:01 08:00:01");
    ImageStore store;
    store.loadFolder(root);
    ASSERT_TRUE(waitForLoad(store));
    // Selects b.jpg, the second image, because a selection that merely fell back to index 0 would
    // otherwise look like one that was restored.
    store.setSelectedIndex(1);
    ASSERT_EQ(itemNamed(store, "a.jpg")->starRating(), 0);

    const auto r = vtest::runTool("exiftool", { "-q", "-XMP-xmp:Rating=4", "-XMP-xmp:Label=Red", root + "/a.xmp" });
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();

    ASSERT_TRUE(rescanAndWait(store));
    const ImageItemPtr a = itemNamed(store, "a.jpg");
    EXPECT_EQ(a->starRating(), 4);
    EXPECT_EQ(a->colourLabel(), QString("Red"));
    EXPECT_TRUE(a->sidecarSpecifiesRating);
    EXPECT_EQ(store.items()[store.selectedIndex()]->cacheKey, "b.jpg") << "the rescan selects the same image again";
    const QString folder = store.currentFolderURL().value();
    // The cache may be written after the load has ended, hence the wait. The label is then read
    // without another wait, since it belongs to the same record as the rating.
    ASSERT_TRUE(vtest::waitUntil([&] { return MetadataCache::load(folder).value("a.jpg").starRating == 4; }));
    EXPECT_EQ(MetadataCache::load(folder).value("a.jpg").colourLabel, QString("Red"));
}

TEST(Rescan, ReadsEveryImageAgainAndFallsBackToTheFirstImage)
{
    QTemporaryDir tmp;
    const QString root = tmp.path();
    // The dates run from 2024:08:01 to 2024:08:04, so r0 to r3 get the indexes 0 to 3 and index 3
    // is the file removed below.
    for (int i = 0; i < 4; ++i)
        makeJpeg(root, QString("r%1.jpg").arg(i), QString("2024:08:0%1 08:00:00").arg(i + 1));
    ImageStore store;
    store.loadFolder(root);
    ASSERT_TRUE(waitForLoad(store));
    const QString folder = store.currentFolderURL().value();
    // Makes the cached camera models differ from those in the files, so "Test Camera" after the
    // rescan proves that the files were read again.
    markCachedModels(folder);
    // This value is in the cache alone, not in the JPEG. Its absence after the rescan shows that
    // the old record was dropped and not merely updated.
    MetadataCache::updateBatch({ { "r0.jpg", [](CachedItemMetadata& r) { r.anyEyesClosed = true; } } }, folder);

    store.setSelectedIndex(3);
    QFile::remove(root + "/r3.jpg");
    ASSERT_TRUE(rescanAndWait(store));
    EXPECT_EQ(store.items().size(), 3);
    EXPECT_EQ(store.selectedIndex(), 0) << "the selected image has gone";
    for (const ImageItemPtr& item : store.items())
        EXPECT_EQ(item->exifInfo().cameraModel, "Test Camera") << "forced re-read of " << item->cacheKey.toStdString();
    EXPECT_FALSE(MetadataCache::load(folder).value("r0.jpg").anyEyesClosed.has_value());
    // The flag applies to one load. Left set, it would force a full re-read of the next folder
    // too.
    EXPECT_FALSE(store.forceExifRescanOnNextLoad);
}

TEST(Rescan, ReloadsOnlyTheFolderStillOpen)
{
    QTemporaryDir a, b;
    makeJpeg(a.path(), "a0.jpg", "2024:09:01 08:00:00");
    makeJpeg(b.path(), "b0.jpg", "2024:09:01 08:00:00");
    ImageStore store;
    store.loadFolder(b.path());
    ASSERT_TRUE(waitForLoad(store));
    // Prepares the second folder's cache, so that a forced re-read of it further down would show
    // as a model other than "cached".
    markCachedModels(store.currentFolderURL().value());

    // Closed while the rescan cleared the cache: the folder stays closed.
    store.loadFolder(a.path());
    ASSERT_TRUE(waitForLoad(store));
    store.rescanCurrentFolder();
    store.closeFolder();
    // Gives the rest of the rescan time to arrive, as it would reopen the folder only from the
    // event loop.
    vtest::spinEvents(300);
    EXPECT_FALSE(store.currentFolderURL().has_value());
    EXPECT_TRUE(store.items().isEmpty());
    EXPECT_FALSE(store.forceExifRescanOnNextLoad);

    // Another folder opened meanwhile: it stays open, and its load is an ordinary one.
    store.loadFolder(a.path());
    ASSERT_TRUE(waitForLoad(store));
    // With an image selected, the rescan has a selection to restore. That key belongs to the first
    // folder and must not survive into the second one's load.
    store.setSelectedIndex(0);
    store.rescanCurrentFolder();
    store.loadFolder(b.path());
    vtest::spinEvents(300);
    ASSERT_TRUE(waitForLoad(store));
    EXPECT_EQ(store.currentFolderURL(), QDir::cleanPath(b.path()));
    EXPECT_EQ(keys(store.items()), "b0.jpg");
    EXPECT_EQ(store.items()[0]->exifInfo().cameraModel, "cached") << "no forced re-read of the other folder";
    EXPECT_FALSE(store.pendingSelectionRestoreKey.has_value());
}

TEST(Rescan, MissingSidecarClearsMarksButAnUnreadableOneAdoptsNothing)
{
    QTemporaryDir tmp;
    const QString root = tmp.path();
    makeJpeg(root, "gone.jpg", "2024:10:01 08:00:00");
    makeJpeg(root, "broken.jpg", "2024:10:01 08:00:01");
    ASSERT_TRUE(writeFile(root + "/gone.xmp", kTaggedSidecar));
    ASSERT_TRUE(writeFile(root + "/broken.xmp", kTaggedSidecar));
    ImageStore store;
    store.loadFolder(root);
    ASSERT_TRUE(waitForLoad(store));
    for (const char* key : { "gone.jpg", "broken.jpg" }) {
        ASSERT_TRUE(itemNamed(store, key)->isTagged()) << key;
        ASSERT_EQ(itemNamed(store, key)->starRating(), 2) << key;
    }

    QFile::remove(root + "/gone.xmp");
    // The bytes FF FE can't occur in UTF-8, so the file can't be decoded even though the old
    // packet follows them. Unreadable must not be taken for empty.
    ASSERT_TRUE(writeFile(root + "/broken.xmp", QByteArray("\xff\xfe\x00 not text ") + kTaggedSidecar)); // not UTF-8

    for (int pass = 0; pass < 2; ++pass) { // an ordinary reload (marks from the cache), then a forced rescan
        if (pass == 0) {
            store.loadFolder(root);
            ASSERT_TRUE(waitForLoad(store));
        } else {
            ASSERT_TRUE(rescanAndWait(store));
        }
        const ImageItemPtr gone = itemNamed(store, "gone.jpg");
        EXPECT_FALSE(gone->isTagged()) << "pass " << pass;
        EXPECT_EQ(gone->starRating(), 0) << "pass " << pass;
        const ImageItemPtr broken = itemNamed(store, "broken.jpg");
        EXPECT_TRUE(broken->isTagged()) << "pass " << pass;
        EXPECT_EQ(broken->starRating(), 2) << "pass " << pass;
        ASSERT_TRUE(store.statusMessage().has_value()) << "pass " << pass;
        EXPECT_TRUE(store.statusMessage()->contains("broken.jpg")) << store.statusMessage()->toStdString();
    }
    // The cache must keep the marks as well, or the next ordinary load would lose them.
    EXPECT_EQ(MetadataCache::load(store.currentFolderURL().value()).value("broken.jpg").starRating, 2);
}

// A sidecar past its bound is skipped unread, with the message of an unreadable one (a 1 GB
// sidecar held the load for a minute); the other images load their marks.
TEST(Rescan, ASidecarPastItsBoundIsSkippedWithAMessage)
{
    QTemporaryDir tmp;
    const QString root = tmp.path();
    makeJpeg(root, "huge.jpg", "2024:10:01 08:00:00");
    makeJpeg(root, "fine.jpg", "2024:10:01 08:00:01");
    ASSERT_TRUE(writeFile(root + "/fine.xmp", kTaggedSidecar));
    // One byte over the limit, and it begins with a valid packet: if the file were read after all,
    // huge.jpg would show a tag and a rating of 2.
    vtest::writeSparseFile(root + "/huge.xmp", kTaggedSidecar, XMPManager::kMaxSidecarBytes + 1);
    ImageStore store;
    store.loadFolder(root);
    ASSERT_TRUE(waitForLoad(store));
    EXPECT_TRUE(itemNamed(store, "fine.jpg")->isTagged());
    const ImageItemPtr huge = itemNamed(store, "huge.jpg");
    EXPECT_FALSE(huge->isTagged());
    EXPECT_EQ(huge->starRating(), 0);
    ASSERT_TRUE(store.statusMessage().has_value());
    EXPECT_EQ(*store.statusMessage(), "Could not read the sidecar of huge.jpg; its marks were left as they were");
    EXPECT_EQ(QFileInfo(root + "/huge.xmp").size(), XMPManager::kMaxSidecarBytes + 1);
}

TEST(Rescan, SingleItemProgressReachesOneBeforeTheFlagsReset)
{
    QTemporaryDir tmp;
    makeJpeg(tmp.path(), "only.jpg", "2024:11:01 08:00:00");
    ImageStore store;
    QList<double> progress;
    QList<bool> reading;
    // The value is read inside the signal, so the list records each step in order: 0 at the start,
    // 1 after the sole image, then 0 on the reset.
    QObject::connect(&store, &ImageStore::markScanProgressChanged, [&] { progress << store.markScanProgress(); });
    QObject::connect(&store, &ImageStore::isReadingMarksChanged, [&] { reading << store.isReadingMarks(); });
    store.loadFolder(tmp.path());
    ASSERT_TRUE(waitForLoad(store));
    EXPECT_EQ(progress, QList<double>({ 0.0, 1.0, 0.0 }));
    EXPECT_EQ(reading, QList<bool>({ true, false }));
}

TEST(Rescan, NothingIsAdoptedOverMarksNotYetOrNeverWritten)
{
    ImageStore store;
    const ImageItemPtr item = ImageItem::create("/p/a.jpg", "/p");
    item->setIsTagged(true);
    item->setStarRating(5);
    const XMPManager::SidecarState empty; // a sidecar that never received the marks
    struct Step {
        const char* what;
        std::function<void()> act;
        bool adopted;
    };
    // The steps build on each other through the store's record of writes for this URL, so their
    // order matters. The second list passed to noteMarkWritesFinished names the writes that
    // failed.
    const std::vector<Step> steps {
        { "a write in flight", [&] { store.noteMarkWritesQueued({ item->url }); }, false },
        { "that write failed", [&] { store.noteMarkWritesFinished({ item->url }, { item->url }); }, false },
        { "a later write reached the file", [&] {
              store.noteMarkWritesQueued({ item->url });
              store.noteMarkWritesFinished({ item->url }, {});
          }, true },
    };
    for (const Step& step : steps) {
        step.act();
        // Taken after the step, so the item equals its snapshot. A refusal can then come only from
        // the pending or failed write.
        const ImageStore::TagState snapshot(*item);
        EXPECT_EQ(store.applyScannedState(empty, *item, snapshot), step.adopted) << step.what;
        EXPECT_EQ(item->isTagged(), !step.adopted) << step.what;
    }
}

// The user tags an image right after the items appear, before the sidecar re-read reaches it,
// and the tag's write is held back behind another write of the same sidecar: the older state on
// disk (rejected) is read, and must not replace the tag.
TEST(Rescan, AMarkMadeWhileTheSidecarsAreReadWins)
{
    // Shared with the held-back write, which may still be waking from it when the test ends.
    const auto release = std::make_shared<QSemaphore>();
    QTemporaryDir tmp;
    const QString first = makeJpeg(tmp.path(), "p000.jpg", "2025:01:01 08:00:00");
    // Numbers are padded to three digits, so i = 7 gives p007.jpg. The many images keep the
    // sidecar read busy while the tag is set on p199.jpg.
    for (int i = 1; i < 200; ++i)
        ASSERT_TRUE(QFile::copy(first, tmp.path() + QString("/p%1.jpg").arg(i, 3, 10, QChar('0'))));
    ASSERT_TRUE(writeFile(tmp.path() + "/p199.xmp",
                          QByteArray(kTaggedSidecar).replace("xmpDM:pick=\"1\"", "xmpDM:pick=\"-1\"")));
    ImageStore store;
    bool marked = false;
    QObject::connect(&store, &ImageStore::isLoadingChanged, [&] {
        // The signal also fires when loading starts. The handler acts once, on the first change to
        // not loading, when the items exist.
        if (store.isLoading() || marked)
            return;
        marked = true;
        const ImageItemPtr item = itemNamed(store, "p199.jpg");
        // Occupies the write key of this sidecar until the semaphore is released, so the tag's own
        // write has to queue behind it.
        PersistenceGate::shared().write(ImageStore::sidecarWriteKey(item->url), [release] { release->acquire(); });
        store.setTagged(true, item);
    });
    store.loadFolder(tmp.path());
    const bool loaded = waitForLoad(store, 30000);
    // Released before the assertions, so that a failed one can't leave the write blocked.
    release->release();
    ASSERT_TRUE(loaded);
    ASSERT_TRUE(marked);
    const ImageItemPtr item = itemNamed(store, "p199.jpg");
    EXPECT_TRUE(item->isTagged());
    EXPECT_FALSE(item->isRejected());
    ASSERT_TRUE(vtest::waitUntil([&] { return XMPManager::readSidecar(item->url, false).isTagged; }));
}
