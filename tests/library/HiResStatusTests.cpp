// The store's control of the high-resolution pass: status check, clearing, starting.
#include "files/CacheStore.h"
#include "files/FaceAnalyzer.h"
#include "files/FolderIdentity.h"
#include "files/PreviewCache.h"
#include "library/ImageStore.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>

namespace {

// An opened folder of n small files, with helpers to fake what a pass leaves behind.
struct Folder {
    // Declared before the store, so the directory is removed only after the store is gone.
    QTemporaryDir dir;
    ImageStore store;
    ImageItemList items;

    // The files hold filler and no image data, which is enough for tests that check names and
    // stamps and never render. The store is then given the folder, its scope and the items, as if
    // the folder had been opened.
    explicit Folder(int n)
    {
        for (int i = 0; i < n; ++i) {
            const QString path = dir.filePath(QStringLiteral("IMG_%1.jpg").arg(i));
            QFile file(path);
            file.open(QIODevice::WriteOnly);
            file.write(QByteArray(10 + i, 'x'));
            file.close();
            items.append(ImageItem::create(path, dir.path()));
        }
        store.setCurrentFolderURL(dir.path());
        store.previewScope = scope();
        store.setItems(items);
    }
    PreviewCache::Scope scope() const { return { FolderIdentity::key(dir.path()) }; }
    QString cacheDirectory() const { return *CacheStore::folderCacheDirectory(scope().folderKey, true); }
    // Fakes a finished preview by creating an empty file under the name a pass would use for the
    // image at its current rotation. That is enough because the status check goes by the file's
    // presence. Rotate an image after this call, not before, if its preview should become
    // outdated.
    void storeHQ(int i)
    {
        const auto path = PreviewCache::hqPath(scope(), items[i]->cacheKey, items[i]->url, int(items[i]->rotation()));
        ASSERT_TRUE(path.has_value());
        // The folder for the previews does not exist until something is stored in it.
        QDir().mkpath(QFileInfo(*path).absolutePath());
        QFile file(*path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    // Runs a pass on the real system (never in low power) and waits for its end; rendered
    // tells whether it reached its rendering state.
    bool runPass(bool* rendered = nullptr)
    {
        HiResPreviewGenerator* gen = store.hiResPreviewGenerator();
        HiResPreviewGenerator::Environment env;
        // Fixed to false so that a machine in power saving does not leave the pass waiting until
        // the timeout.
        env.isLowPowerMode = [] { return false; };
        gen->setEnvironment(env);
        bool ended = false;
        bool reached = false;
        // Remembers that the total was ever above zero, since it is zero again by the time the
        // pass has ended. A pass with nothing pending leaves this false.
        auto t = QObject::connect(gen, &HiResPreviewGenerator::totalChanged, [&] { reached |= gen->total() > 0; });
        auto c = QObject::connect(gen, &HiResPreviewGenerator::passEnded, [&](quint64, bool) { ended = true; });
        // Started only after both connections are made, so neither signal can be missed.
        store.startHiResPreviewGeneration();
        const bool ok = vtest::waitUntil([&] { return ended; }, 60000);
        // The lambdas write to local variables, so they must be cut off before returning, above
        // all after a timeout, when the signal may still come.
        QObject::disconnect(c);
        QObject::disconnect(t);
        if (rendered)
            *rendered = reached;
        return ok;
    }
    // Waits for the status check's answer (it always assigns isHiResPreviewComplete).
    bool refresh()
    {
        bool answered = false;
        auto c = QObject::connect(&store, &ImageStore::isHiResPreviewCompleteChanged, [&] { answered = true; });
        // The signal is awaited even where the value stays the same, as in a folder that was not
        // complete before and is not now.
        store.refreshHiResPreviewStatus(items);
        const bool ok = vtest::waitUntil([&] { return answered; });
        QObject::disconnect(c);
        return ok;
    }
};

// The status a store opening the folder anew finds: whether complete, and the prompt's count.
std::pair<bool, OptionalInt> statusOnReopen(const PreviewCache::Scope& scope, const ImageItemList& items)
{
    ImageStore store;
    store.previewScope = scope;
    bool answered = false;
    QObject::connect(&store, &ImageStore::isHiResPreviewCompleteChanged, [&] { answered = true; });
    store.refreshHiResPreviewStatus(items);
    EXPECT_TRUE(vtest::waitUntil([&] { return answered; }));
    return { store.isHiResPreviewComplete(), store.hiResResumePromptNewCount() };
}

// A failed ASSERT returns from this helper only, and the calling test goes on; that is also why
// the helper returns void.
void writeJpeg(const QString& path, int shade)
{
    QImage image(1800, 1200, QImage::Format_RGB32);
    image.fill(QColor(shade, 100, 160));
    ASSERT_TRUE(image.save(path, "JPEG", 85));
}

// Truncates, so a second call replaces the whole content. Bytes of another length give the file
// another stamp, by which a changed image is told from one that failed before.
void writeGarbage(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

} // namespace

TEST(HiResStatus, NewImagesInAPreparedFolderArePromptedFor)
{
    Folder f(5);
    for (int i : { 0, 1, 2 })
        f.storeHQ(i);
    // The marker tells that a pass was once finished here. With it, the two images lacking a
    // preview count as new (5 - 3 = 2), though the folder is not complete.
    PreviewCache::markHQComplete(f.scope());
    ASSERT_TRUE(f.refresh());
    EXPECT_FALSE(f.store.isHiResPreviewComplete());
    EXPECT_EQ(f.store.hiResResumePromptNewCount(), OptionalInt(2));
}

TEST(HiResStatus, AFolderNeverPreparedNeverPrompts)
{
    Folder f(5);
    f.storeHQ(0);
    // A leftover count is set first, so an empty result shows that the check clears it and does
    // not merely leave it alone.
    f.store.setHiResResumePromptNewCount(7);
    ASSERT_TRUE(f.refresh());
    EXPECT_FALSE(f.store.isHiResPreviewComplete());
    EXPECT_FALSE(f.store.hiResResumePromptNewCount().has_value());
}

// The files alone decide here: with a preview for each image the folder is complete even though no
// marker was written.
TEST(HiResStatus, EveryFilePresentWithoutMarkerIsComplete)
{
    Folder f(3);
    for (int i = 0; i < 3; ++i)
        f.storeHQ(i);
    ASSERT_TRUE(f.refresh());
    EXPECT_TRUE(f.store.isHiResPreviewComplete());
    EXPECT_FALSE(f.store.hiResResumePromptNewCount().has_value());
}

TEST(HiResStatus, RotatedImageNeedsANewFile)
{
    Folder f(2);
    f.storeHQ(0);
    f.storeHQ(1);
    PreviewCache::markHQComplete(f.scope());
    // The rotation is part of the preview's name, so the file stored at 0 degrees no longer serves
    // this image, and it counts as the one new image.
    f.items[1]->setRotation(90);
    ASSERT_TRUE(f.refresh());
    EXPECT_EQ(f.store.hiResResumePromptNewCount(), OptionalInt(1));
}

TEST(HiResStatus, EmptyListOrNoFolderAnswersAtOnce)
{
    Folder f(2);
    f.store.setIsHiResPreviewComplete(true);
    f.store.setHiResResumePromptNewCount(3);
    // Nothing is awaited afterwards: with an empty list the answer is given within the call, and
    // only the completeness is reset.
    f.store.refreshHiResPreviewStatus({});
    EXPECT_FALSE(f.store.isHiResPreviewComplete());
    EXPECT_EQ(f.store.hiResResumePromptNewCount(), OptionalInt(3)); // untouched
}

TEST(HiResStatus, AResultForAFolderNoLongerOpenIsDropped)
{
    Folder f(3);
    PreviewCache::markHQComplete(f.scope());
    f.store.setHiResResumePromptNewCount(99);
    // Three images, a marker and no previews would give a count of 3. The scope changes before
    // that answer is taken over, so the 99 must stay.
    f.store.refreshHiResPreviewStatus(f.items);
    f.store.previewScope = PreviewCache::Scope { QStringLiteral("0A1B-2C3D-7") }; // another folder
    // A dropped result gives no signal to wait for, so the test allows the check some time to do
    // the wrong thing.
    QTest::qWait(100);
    EXPECT_EQ(f.store.hiResResumePromptNewCount(), OptionalInt(99));
    f.store.previewScope.reset(); // closed
    f.store.refreshHiResPreviewStatus(f.items);
    EXPECT_FALSE(f.store.isHiResPreviewComplete());
}

TEST(HiResStatus, ClearingRemovesPreviewsCropsAndMemoryResults)
{
    Folder f(2);
    f.storeHQ(0);
    PreviewCache::markHQComplete(f.scope());
    // Folders for the crops and for the ordinary previews are made by hand, to show that the first
    // goes with the clearing and the second stays.
    const QDir cache(f.cacheDirectory());
    QDir().mkpath(cache.filePath("faces"));
    QDir().mkpath(cache.filePath("previews"));
    // The analyzer is shared by the whole process, so its results outlive a store and have to be
    // emptied explicitly.
    FaceAnalyzer::shared().remember({ FaceResult() }, f.items[0]->url);
    f.store.setClearHQCacheConfirmPending(true);
    f.store.setIsHiResPreviewComplete(true);
    f.store.setHiResResumePromptNewCount(4);

    // The flags change within the call, whereas the files are removed later, so the next checks
    // need no wait and those on disk do.
    f.store.confirmClearHQCache();
    EXPECT_FALSE(f.store.clearHQCacheConfirmPending());
    EXPECT_FALSE(f.store.isHiResPreviewComplete());
    EXPECT_EQ(f.store.hiResResumePromptNewCount(), OptionalInt(4)); // not changed
    // The signal comes once the files and the remembered faces are gone.
    ASSERT_TRUE(vtest::waitUntil([&] { return f.store.hqCacheClearedSignal() == 1; }));
    EXPECT_EQ(FaceAnalyzer::shared().cachedCount(), 0);
    EXPECT_FALSE(QFileInfo::exists(cache.filePath("hq")));
    EXPECT_FALSE(QFileInfo::exists(cache.filePath("faces")));
    EXPECT_TRUE(QFileInfo::exists(cache.filePath("previews")));
    // The marker lies inside the hq folder and so disappears with it; a cleared folder counts as
    // never prepared.
    EXPECT_FALSE(PreviewCache::isHQComplete(f.scope()));
}

TEST(HiResStatus, ClearingWithNoFolderOnlyDismissesTheConfirmation)
{
    ImageStore store;
    store.setClearHQCacheConfirmPending(true);
    store.confirmClearHQCache();
    EXPECT_FALSE(store.clearHQCacheConfirmPending());
    // The signal means that something was cleared, so it must not move when no folder is open.
    EXPECT_EQ(store.hqCacheClearedSignal(), 0);
}

TEST(HiResStatus, StartingWithoutItemsOrFolderDoesNothing)
{
    ImageStore store;
    store.setHiResResumePromptNewCount(5);
    store.startHiResPreviewGeneration();
    EXPECT_EQ(store.hiResResumePromptNewCount(), OptionalInt(5));
    // Passes get ids above zero, so 0 shows that none was ever started on this generator.
    EXPECT_EQ(store.hiResPreviewGenerator()->latestPassId(), 0u);
}

TEST(HiResStatus, CriticalMemoryPressureEmptiesTheFaceResults)
{
    ImageStore store;
    FaceAnalyzer::shared().remember({ FaceResult() }, QStringLiteral("/s/a.jpg"));
    // Pressure that is not critical must keep the results. The short wait gives a mistaken
    // clearing time to show.
    store.handleMemoryPressure(false);
    QTest::qWait(20);
    // A count of exactly 1 assumes that earlier tests left no results in the shared analyzer.
    EXPECT_EQ(FaceAnalyzer::shared().cachedCount(), 1);
    store.handleMemoryPressure(true);
    EXPECT_TRUE(vtest::waitUntil([] { return FaceAnalyzer::shared().cachedCount() == 0; }));
}

TEST(HiResStatus, APassOverRealImagesStoresPreviewsAndMarksTheFolderComplete)
{
    // Starts with no filler files; the images made below are real ones, large enough for a true
    // render, and are handed over afterwards.
    Folder f(0);
    ImageItemList items;
    for (int i = 0; i < 3; ++i) {
        QImage image(2400, 1600, QImage::Format_RGB32);
        image.fill(QColor(40 * i, 120, 200));
        const QString path = f.dir.filePath(QStringLiteral("P%1.jpg").arg(i));
        ASSERT_TRUE(image.save(path, "JPEG", 85));
        items.append(ImageItem::create(path, f.dir.path()));
    }
    // One file that cannot be decoded, to show that a failure neither stops the pass nor keeps the
    // marker from being written.
    QFile broken(f.dir.filePath("broken.jpg"));
    broken.open(QIODevice::WriteOnly);
    broken.write("not an image");
    broken.close();
    items.append(ImageItem::create(broken.fileName(), f.dir.path()));
    f.items = items;
    f.store.setItems(items);

    ASSERT_TRUE(f.runPass());
    EXPECT_TRUE(PreviewCache::isHQComplete(f.scope()));
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(PreviewCache::containsHQ(f.scope(), items[i]->cacheKey, items[i]->url, 0)) << i;
    // The status check of the finished pass: the image that failed to render is not new.
    ASSERT_TRUE(vtest::waitUntil([&] { return f.store.isHiResPreviewComplete(); }));
    EXPECT_FALSE(f.store.hiResResumePromptNewCount().has_value());

    // Cleared, then started again: every image is rendered anew and the marker comes back.
    f.store.confirmClearHQCache();
    const QString hq = QDir(f.cacheDirectory()).filePath("hq");
    // The clearing runs on after the call. Starting before the folder is gone could let the pass
    // find old previews and skip them, or lose new ones to the clearing.
    ASSERT_TRUE(vtest::waitUntil([&] { return !QFileInfo::exists(hq); }));
    ASSERT_TRUE(f.runPass());
    EXPECT_TRUE(PreviewCache::isHQComplete(f.scope()));
    EXPECT_TRUE(PreviewCache::containsHQ(f.scope(), items[2]->cacheKey, items[2]->url, 0));
    EXPECT_FALSE(f.store.isGeneratingHiResPreviews());
}

TEST(HiResStatus, WithAFaceDetectorImagesLackingCropsArePendingAgain)
{
    // A detector that records its calls and writes an empty manifest (no faces found).
    struct ManifestWriter final : FaceAnalyzer::Backend {
        // Atomic because the detector may be called from the pass's own threads while the test
        // reads it.
        std::atomic<int> calls { 0 };
        QList<FaceResult> analyzeAndCache(const QImage&, const QString& url, const PreviewCache::Scope& scope,
                                          const QString& itemKey) override
        {
            ++calls;
            const QString faces = QDir(*CacheStore::folderCacheDirectory(scope.folderKey, true)).filePath("faces");
            QDir().mkpath(faces);
            // The manifest is what tells that an image has been analysed. Without it an image with
            // no faces would look unprocessed and stay pending in every pass.
            QFile manifest(QDir(faces).filePath(*FaceCropCache::baseName(itemKey, url) + ".json"));
            manifest.open(QIODevice::WriteOnly);
            manifest.write(R"({"closedEyes":[],"sharpness":[]})");
            return {};
        }
    };
    auto backend = std::make_shared<ManifestWriter>();
    FaceAnalyzer::shared().setBackend(backend);
    // Declared before the folder and run on every way out, failed ASSERTs included, so the shared
    // analyzer does not keep this detector for later tests.
    struct Reset {
        ~Reset() { FaceAnalyzer::shared().setBackend(nullptr); }
    } reset;

    Folder f(0);
    ImageItemList items;
    for (int i = 0; i < 2; ++i) {
        QImage image(2200, 1400, QImage::Format_RGB32);
        image.fill(QColor(90, 60 * i, 30));
        const QString path = f.dir.filePath(QStringLiteral("F%1.jpg").arg(i));
        ASSERT_TRUE(image.save(path, "JPEG", 85));
        items.append(ImageItem::create(path, f.dir.path()));
    }
    f.items = items;
    f.store.setItems(items);
    bool rendered = false;
    ASSERT_TRUE(f.runPass());
    EXPECT_EQ(backend->calls.load(), 2);

    // Prepared: nothing pending, no detection.
    ASSERT_TRUE(f.runPass(&rendered));
    // The total never rose above zero, which is how runPass() tells a pass that found nothing to
    // do.
    EXPECT_FALSE(rendered);
    EXPECT_EQ(backend->calls.load(), 2);

    // Face crops cleared, previews kept: both images are pending, only the crops are made.
    FaceCropCache::clearAll(f.scope());
    ASSERT_TRUE(f.runPass(&rendered));
    EXPECT_TRUE(rendered);
    // Two calls from the first pass and two from this one. The second pass added none.
    EXPECT_EQ(backend->calls.load(), 4);
    for (const auto& item : items)
        EXPECT_TRUE(FaceCropCache::contains(f.scope(), item->cacheKey, item->url));
}

// Follows a failed image through its states: remembered and not prompted for, counted again once
// its file changes, then remembered under its new name after another failed pass.
TEST(HiResStatus, AnImageThatFailedToRenderIsNotNewUntilItChanges)
{
    Folder f(0);
    ImageItemList items;
    for (int i = 0; i < 2; ++i) {
        const QString path = f.dir.filePath(QStringLiteral("G%1.jpg").arg(i));
        writeJpeg(path, 60 * i);
        items.append(ImageItem::create(path, f.dir.path()));
    }
    const QString bad = f.dir.filePath("bad.dng");
    writeGarbage(bad, QByteArray("II* truncated raw"));
    items.append(ImageItem::create(bad, f.dir.path()));
    f.items = items;
    f.store.setItems(items);

    ASSERT_TRUE(f.runPass());
    ASSERT_TRUE(vtest::waitUntil([&] { return f.store.isHiResPreviewComplete(); }));
    EXPECT_FALSE(f.store.hiResResumePromptNewCount().has_value());
    EXPECT_FALSE(PreviewCache::containsHQ(f.scope(), items[2]->cacheKey, bad, 0));
    const QSet<QString> failures = PreviewCache::hqFailures(f.scope());
    // The failure is kept under the same base name a preview would have, stamp and rotation
    // included, so a changed file no longer matches it.
    EXPECT_EQ(failures, QSet<QString> { *PreviewCache::baseName(items[2]->cacheKey, bad, 0) });
    EXPECT_TRUE(QFileInfo::exists(QDir(f.cacheDirectory()).filePath("hq/.complete")));

    // Opened again by another store (a later run): still nothing new.
    EXPECT_EQ(statusOnReopen(f.scope(), items), std::make_pair(true, OptionalInt()));

    // A genuinely new image is new.
    const QString added = f.dir.filePath("G9.jpg");
    writeJpeg(added, 200);
    ImageItemList withNew = items;
    withNew.append(ImageItem::create(added, f.dir.path()));
    // The two rendered images and the remembered failure are settled, so only the added file
    // counts.
    EXPECT_EQ(statusOnReopen(f.scope(), withNew), std::make_pair(false, OptionalInt(1)));

    // The broken file rewritten (another size, so another stamp) is counted again.
    writeGarbage(bad, QByteArray("II* another truncated raw, longer"));
    EXPECT_EQ(statusOnReopen(f.scope(), items), std::make_pair(false, OptionalInt(1)));
    // The rewritten file and the added one, 1 + 1.
    EXPECT_EQ(statusOnReopen(f.scope(), withNew), std::make_pair(false, OptionalInt(2)));

    // A pass over the rewritten file fails again and forgets the old name.
    ASSERT_TRUE(f.runPass());
    ASSERT_TRUE(vtest::waitUntil([&] { return f.store.isHiResPreviewComplete(); }));
    // Exactly one name is left, worked out from the file as it is now; the name with the former
    // stamp must be gone, or the list would grow with each change.
    EXPECT_EQ(PreviewCache::hqFailures(f.scope()),
              QSet<QString> { *PreviewCache::baseName(items[2]->cacheKey, bad, 0) });
    EXPECT_EQ(statusOnReopen(f.scope(), items), std::make_pair(true, OptionalInt()));
}

TEST(HiResStatus, FailuresAreRememberedUntilTheImageRendersOrTheCacheIsCleared)
{
    Folder f(3);
    const auto name = [&](int i) { return *PreviewCache::baseName(f.items[i]->cacheKey, f.items[i]->url, 0); };
    const QString file = QDir(f.cacheDirectory()).filePath("hq/.failed");
    // Keeps the part of the name before the first dash, which identifies the image, and puts
    // another stamp and rotation behind it, as if the same image had been changed.
    const auto restamped = [&](int i) { return name(i).section('-', 0, 0) + "-4096-1700000000-r90"; };
    struct Step {
        QSet<QString> failed, rendered, expected;
    };
    // The steps build on each other. After the second, images 0 and 1 are remembered; the third
    // adds 2 and drops 0; the fourth swaps image 1's name for the restamped one; the last removes
    // that too, though it is given the plain name, since images are matched by the part before the
    // dash.
    const Step steps[] = {
        { {}, {}, {} },                                          // nothing to remember: no file
        { { name(0), name(1) }, {}, { name(0), name(1) } },
        { { name(2) }, { name(0) }, { name(1), name(2) } },      // a render that worked is forgotten
        { { restamped(1) }, {}, { restamped(1), name(2) } },     // failed again once changed: one name
        { {}, { name(1), name(2) }, {} },                        // none left: the file goes
    };
    for (const Step& step : steps) {
        PreviewCache::updateHQFailures(f.scope(), step.failed, step.rendered);
        EXPECT_EQ(PreviewCache::hqFailures(f.scope()), step.expected);
        // The file exists only while there is a name to hold, so an empty set removes it or never
        // creates it.
        EXPECT_EQ(QFileInfo::exists(file), !step.expected.isEmpty());
    }
    PreviewCache::updateHQFailures(f.scope(), { name(0) }, {});
    PreviewCache::markHQComplete(f.scope());
    ASSERT_TRUE(f.refresh());
    // Of three images without previews, one is a known failure, so two are new.
    EXPECT_EQ(f.store.hiResResumePromptNewCount(), OptionalInt(2));
    // The list lies in the hq folder, so clearing forgets the failures and the next pass tries
    // those images again.
    PreviewCache::clearHQCache(f.scope());
    EXPECT_TRUE(PreviewCache::hqFailures(f.scope()).isEmpty());
}
