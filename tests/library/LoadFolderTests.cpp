/*
 * Runs folder loads on real files in temporary folders and checks what ends up in the store, in
 * the metadata cache and beside the images. A load lists the files, makes the first thumbnails,
 * takes fresh records from the cache, reads the facts of the remaining files, sorts by capture
 * date and adopts in-camera ratings. A typical test calls loadFolder, waits with waitForLoad and
 * then compares the items with the cache or the sidecars. Work that may end after the load, such
 * as sidecar writes, is polled with waitUntil. Where the reads themselves matter, readExif is
 * replaced by a function that counts or holds them.
 */
#include "FileBytes.h"
#include "LoadTestHelpers.h"

#include "files/CacheStore.h"
#include "files/ExifReader.h"
#include "files/FolderIdentity.h"
#include "files/PersistenceGate.h"
#include "files/XMPManager.h"
#include "platform/AppPaths.h"
#include "platform/AtomicFile.h"
#include "platform/PropertyList.h"
#include "platform/VolumeIdentity.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSemaphore>
#include <QTemporaryDir>
#include <atomic>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

using namespace loadtest;

TEST(LoadFolder, FindImagesListsOnlyRegularFilesOfSupportedTypes)
{
    QTemporaryDir tmp;
    const QString root = tmp.path();
    for (const char* name : { "a.JPG", "b.cr3", "sub/c.CR3", ".hidden.jpg", ".hiddendir/d.jpg", "notes.txt", "a.xmp",
                              "x.jpg/e.jpg", "noext" })
        ASSERT_TRUE(writeFile(root + '/' + name, "data"));
    QDir(root).mkdir("empty.nef");                                                  // a folder, not an image
    // A link back to the root inside a subfolder: if the walk followed it, the same files would be
    // found again under sub/loop, without end.
    ASSERT_EQ(::symlink(QFile::encodeName(root).constData(), QFile::encodeName(root + "/sub/loop").constData()), 0);
    ASSERT_EQ(::symlink("a.JPG", QFile::encodeName(root + "/link.jpg").constData()), 0);

    const auto found = ImageStore::findImages(root + '/', ImageStore::supportedExtensionsStatic());
    QStringList relative;
    for (const auto& [path, stamp] : found) {
        relative << ImageItem::relativePath(path, root);
        ASSERT_TRUE(stamp.has_value()) << path.toStdString();
        // Holds for link.jpg too, so the stamp is that of the target: the four bytes of a.JPG and
        // not the five of the link's own text.
        EXPECT_EQ(stamp->size, 4);
    }
    // The order of the walk is not part of the promise, so the names are sorted before they are
    // compared.
    relative.sort();
    // x.jpg is a folder and is walked, though its name looks like an image; hidden files and
    // folders are left out, and the extension is matched without regard to case.
    EXPECT_EQ(relative.join(",").toStdString(), "a.JPG,b.cr3,link.jpg,sub/c.CR3,x.jpg/e.jpg");

    EXPECT_TRUE(ImageStore::findImages(root + "/missing", ImageStore::supportedExtensionsStatic()).isEmpty());
}

TEST(LoadFolder, EmptyFolderEndsWithoutItems)
{
    QTemporaryDir tmp;
    writeFile(tmp.path() + "/readme.txt", "x");
    ImageStore store;
    store.loadFolder(tmp.path());
    // Loading is already reported when loadFolder returns, before this thread has run any event.
    EXPECT_TRUE(store.isLoading());
    EXPECT_EQ(store.loadingMessage(), QStringLiteral("Finding images…"));
    ASSERT_TRUE(waitForLoad(store));
    EXPECT_FALSE(store.isLoading());
    EXPECT_FALSE(store.isIndexing());
    EXPECT_TRUE(store.items().isEmpty());
    EXPECT_FALSE(store.isGroupingComplete()) << "no grouping for an empty folder";
    // The folder is kept as a cleaned path, and other tests use the same cleanPath to find its
    // cache records.
    EXPECT_EQ(store.currentFolderURL(), QDir::cleanPath(tmp.path()));
    EXPECT_TRUE(store.previewScope.has_value());
    EXPECT_FALSE(store.statusMessage().has_value());

    // A folder that cannot be listed is empty, and the user is told why.
    store.loadFolder(tmp.path() + "/vanished-card");
    ASSERT_TRUE(waitForLoad(store));
    EXPECT_FALSE(store.isLoading());
    EXPECT_TRUE(store.items().isEmpty());
    ASSERT_TRUE(store.statusMessage().has_value());
    EXPECT_TRUE(store.statusMessage()->contains("Could not open the folder vanished-card")) << store.statusMessage()->toStdString();
}

TEST(LoadFolder, SortsByCaptureDateWithUndatedLastAndCachesWhatItRead)
{
    QTemporaryDir tmp;
    const QString root = tmp.path();
    // The names and dates are chosen to disagree: by name a.jpg comes before c.jpg, by date after
    // it. The two undated files go to the end and are ordered by name between themselves.
    makeJpeg(root, "c.jpg", "2024:01:02 10:00:00");
    makeJpeg(root, "a.jpg", "2024:01:03 10:00:00");
    makeJpeg(root, "b.jpg");
    makeJpeg(root, "sub/z.jpg", "2024:01:01 10:00:00", std::nullopt, QSize(80, 40));
    makeJpeg(root, "d.jpg");

    ImageStore store;
    int published = 0;
    // Counts the announcements that carry items and skips those of an empty list.
    QObject::connect(&store, &ImageStore::itemsChanged, [&] { published += store.items().isEmpty() ? 0 : 1; });
    store.loadFolder(root);
    ASSERT_TRUE(waitForLoad(store));

    EXPECT_EQ(keys(store.items()), "sub/z.jpg,c.jpg,a.jpg,b.jpg,d.jpg");
    EXPECT_GE(published, 1);
    EXPECT_FALSE(store.isLoading());
    EXPECT_FALSE(store.isIndexing());
    EXPECT_EQ(store.indexingProgress(), 0.0);
    EXPECT_TRUE(store.isGroupingComplete()) << "grouping started (and, switched off, done)";
    const ImageItemPtr z = itemNamed(store, "sub/z.jpg");
    EXPECT_EQ(z->exifInfo().cameraModel, "Test Camera");
    EXPECT_EQ(z->pixelSize, QSizeF(80, 40));
    EXPECT_TRUE(z->sourceStamp.has_value());

    const auto records = MetadataCache::load(store.currentFolderURL().value());
    ASSERT_EQ(records.size(), 5);
    const CachedItemMetadata& record = records.value("sub/z.jpg");
    EXPECT_EQ(record.pixelWidth, 80);
    EXPECT_EQ(record.cameraModel, "Test Camera");
    EXPECT_EQ(record.sourceSize, z->sourceStamp->size);
    // An undated file gets a record without a date, so that "read, but has no date" is kept apart
    // from "not read yet".
    EXPECT_FALSE(records.value("b.jpg").captureDate.has_value());
}

// The facts of the files the first screen does not show are read ahead while it is made; the
// EXIF pass takes those reads rather than reading again: every file is read once, and each gets
// its own facts, however the reads ahead and the pass's own interleave.
TEST(LoadFolder, EachFileIsReadOnceWithTheReadsAhead)
{
    QTemporaryDir tmp;
    const QString root = tmp.path();
    QStringList names;
    // The first screen takes 40 files, so 50 of the 90 are left to be read ahead.
    for (int i = 0; i < 90; ++i) {
        names << QStringLiteral("r%1.jpg").arg(i, 2, 10, QLatin1Char('0'));
        makeJpeg(root, names.last(), QStringLiteral("2024:03:%1 10:00:00").arg(i % 28 + 1, 2, 10, QLatin1Char('0')));
    }
    struct Counts {
        // The reads may come from several threads, hence the mutex; the shared pointer keeps the
        // counts alive for the store's copy of the function.
        QMutex mutex;
        QHash<QString, int> reads;
    };
    const auto counts = std::make_shared<Counts>();
    ImageStore store;
    store.readExif = [counts](const QString& url) {
        {
            QMutexLocker lock(&counts->mutex);
            ++counts->reads[QFileInfo(url).fileName()];
        }
        ExifInfo info = ExifReader::readExifTakingGate(url);
        info.cameraModel = QFileInfo(url).fileName(); // whose read this is
        return info;
    };
    store.loadFolder(root);
    ASSERT_TRUE(waitForLoad(store));
    ASSERT_EQ(store.items().size(), 90);
    QMutexLocker lock(&counts->mutex);
    for (const QString& name : names) {
        EXPECT_EQ(counts->reads.value(name), 1) << name.toStdString();
        const ImageItemPtr item = itemNamed(store, name);
        ASSERT_TRUE(item);
        // The model was set to the name of the file that was read, so facts handed to the wrong
        // item show up here.
        EXPECT_EQ(item->exifInfo().cameraModel, name);
    }
}

// A file whose read never returns (as LibRaw's parser on some damaged RAW files) holds no load:
// after the read limit the file is left without its facts and uncached, the files after it in
// its task are read all the same, and the load ends.
TEST(LoadFolder, AReadThatNeverReturnsIsGivenUpAndTheLoadEnds)
{
    QTemporaryDir tmp;
    const QString root = tmp.path();
    QStringList names;
    for (int i = 0; i < 12; ++i) { // two tasks' worth
        names << QStringLiteral("f%1.jpg").arg(i, 2, 10, QLatin1Char('0'));
        makeJpeg(root, names.last(), QStringLiteral("2024:01:%1 10:00:00").arg(i + 1, 2, 10, QLatin1Char('0')));
    }
    const QString stuckName = names.at(2);
    // Holds no permit, so the read of f02.jpg blocks until the release at the end of the test.
    QSemaphore gate;
    std::atomic<bool> stuckReturned { false };
    {
        // The store lives in an inner scope and ends while the read is still stuck: its
        // destruction must not wait for that read either, or the test would hang before the
        // release.
        ImageStore store;
        store.exifReadLimit = std::chrono::milliseconds(100);
        store.readExif = [&](const QString& url) {
            if (QFileInfo(url).fileName() == stuckName) {
                gate.acquire();
                stuckReturned = true;
            }
            return ExifReader::readExifTakingGate(url);
        };
        store.loadFolder(root);
        ASSERT_TRUE(waitForLoad(store));
        EXPECT_FALSE(store.isIndexing());
        ASSERT_EQ(store.items().size(), 12);
        for (const QString& name : names) {
            const ImageItemPtr item = itemNamed(store, name);
            ASSERT_TRUE(item);
            // Checks both ways: the stuck file has no model, and the other eleven, those after it
            // in the same task included, have theirs.
            EXPECT_EQ(item->exifInfo().cameraModel.isEmpty(), name == stuckName) << name.toStdString();
        }
        const auto records = MetadataCache::load(store.currentFolderURL().value());
        EXPECT_EQ(records.size(), 11);
        // Without a record the file is tried again at the next open, instead of being taken for
        // one without facts.
        EXPECT_FALSE(records.contains(stuckName));
    }
    gate.release();
    // The stuck read uses the semaphore and the flag of this test by reference, so the test must
    // not return before it has passed them.
    EXPECT_TRUE(vtest::waitUntil([&] { return stuckReturned.load(); }));
}

TEST(LoadFolder, RealFixturesInCaptureOrderWithMarksOfOtherPrograms)
{
    VT_REQUIRE_FIXTURES();
    QTemporaryDir tmp;
    const QString root = tmp.path();
    struct Case {
        const char* image;
        const char* sidecar; // from the fixtures' xmp folder, or null
        bool rejected;
        qint64 rating;
        std::optional<QString> label;
    };
    // Ratings above 0 come over as stars. The -1 in the first sidecar, which XMP uses for
    // rejected, gives neither stars nor the rejected mark here.
    const std::vector<Case> cases {
        { "raw/Nikon.nef", "xmp/darktable/colorbalancergb.xmp", false, 0, std::nullopt },  // 2004-06-09, xmp:Rating -1
        { "jpeg/Reagan.jpg", "xmp/darktable/filmicv7-gamut-mapping.xmp", false, 3, std::nullopt }, // 2004-06-21
        { "raw/CanonRaw.cr2", "xmp/lightroom/Canon_EOS_7D.embedded-packet.xmp", false, 3, QString("blau") }, // 2005-08-03
        { "raw/colorchart.dng", "xmp/aphotomanager/APhotoManager-exmaple.xmp", false, 2, std::nullopt }, // no date
        { "raw/fixture.orf", nullptr, false, 0, std::nullopt },                                 // no date
    };
    for (const Case& c : cases) {
        const QString name = QFileInfo(c.image).fileName();
        ASSERT_TRUE(copyFile(vtest::fixture(c.image), root + '/' + name));
        // The sidecar takes the image's base name with .xmp in place of its extension, such as
        // Nikon.xmp for Nikon.nef.
        if (c.sidecar) {
            ASSERT_TRUE(copyFile(vtest::fixture(c.sidecar), root + '/' + QFileInfo(name).completeBaseName() + ".xmp"));
        }
    }

    // The second store finds the records the first one wrote, so order and marks must not depend
    // on where the facts came from.
    for (int open = 0; open < 2; ++open) { // cold, then from the metadata cache
        ImageStore store;
        store.loadFolder(root);
        ASSERT_TRUE(waitForLoad(store));
        EXPECT_EQ(keys(store.items()),
                  "Nikon.nef,Reagan.jpg,CanonRaw.cr2,colorchart.dng,fixture.orf")
            << "open " << open;
        for (const Case& c : cases) {
            const ImageItemPtr item = itemNamed(store, QFileInfo(c.image).fileName());
            ASSERT_TRUE(item);
            EXPECT_EQ(item->isRejected(), c.rejected) << c.image;
            EXPECT_EQ(item->starRating(), c.rating) << c.image;
            EXPECT_EQ(item->colourLabel(), c.label) << c.image;
        }
        EXPECT_EQ(itemNamed(store, "Nikon.nef")->exifInfo().cameraModel, "NIKON D70");
    }
}

// The load selects the first file by name before capture dates are known; the sort that
// follows starts the selection on the first image in capture order, unless the user has moved
// it meanwhile (then that image stays selected).
TEST(LoadFolder, TheFirstOpenSelectsTheFirstImageOfTheSortedList)
{
    for (bool userMoves : { false, true }) {
        SCOPED_TRACE(userMoves ? "user moved" : "untouched");
        QTemporaryDir tmp;
        const QString root = tmp.path();
        // The dates run against the names: a.jpg is first by name and last by date, so a selection
        // that stayed on it would end at index 2.
        makeJpeg(root, "a.jpg", "2024:01:03 10:00:00");
        makeJpeg(root, "b.jpg", "2024:01:02 10:00:00");
        makeJpeg(root, "c.jpg", "2024:01:01 10:00:00");

        ImageStore store;
        QString chosen;
        QObject::connect(&store, &ImageStore::isLoadingChanged, [&] {
            // Acts at the end of the loading phase, when the three items are listed but not yet
            // sorted by date.
            if (store.isLoading() || !userMoves || store.items().size() != 3)
                return;
            store.setSelectedIndex(1); // what the user picks while the metadata is still being read
            // The key is noted and not the index, because the sort may move the image.
            chosen = store.items()[1]->cacheKey;
        });
        store.loadFolder(root);
        ASSERT_TRUE(waitForLoad(store));
        ASSERT_EQ(keys(store.items()), "c.jpg,b.jpg,a.jpg");
        ASSERT_TRUE(store.selectedItem());
        if (userMoves)
            EXPECT_EQ(store.selectedItem()->cacheKey, chosen);
        else
            EXPECT_EQ(store.selectedIndex(), 0) << store.selectedItem()->cacheKey.toStdString();
    }
}

TEST(LoadFolder, SecondOpenTakesRecordsFromTheCacheAndRereadsChangedFiles)
{
    QTemporaryDir tmp;
    const QString root = tmp.path();
    for (int i = 0; i < 6; ++i)
        makeJpeg(root, QString("img%1.jpg").arg(i), QString("2024:02:0%1 09:00:00").arg(i + 1));
    const QString folder = QDir::cleanPath(root);
    {
        ImageStore store;
        store.loadFolder(root);
        ASSERT_TRUE(waitForLoad(store));
    }
    ASSERT_EQ(MetadataCache::load(folder).size(), 6);
    // Puts the model "cached" into the records. The files themselves say Test Camera, so from here
    // on the model tells where an item's facts came from.
    markCachedModels(folder);

    {
        ImageStore store;
        bool indexed = false;
        // Remembers that indexing was on at any time; after the load it is off again and would
        // show nothing.
        QObject::connect(&store, &ImageStore::isIndexingChanged, [&] { indexed |= store.isIndexing(); });
        store.loadFolder(root);
        ASSERT_TRUE(waitForLoad(store));
        EXPECT_FALSE(indexed) << "no EXIF pass when every record is fresh";
        for (const ImageItemPtr& item : store.items()) {
            EXPECT_EQ(item->exifInfo().cameraModel, "cached") << item->cacheKey.toStdString();
            EXPECT_EQ(item->pixelSize, QSizeF(64, 48));
            EXPECT_TRUE(item->exifInfo().captureDate.has_value());
        }
    }

    // A new modification time, and a new size, each send the file through the EXIF pass again.
    QFile touched(root + "/img1.jpg");
    ASSERT_TRUE(touched.open(QIODevice::ReadWrite));
    // The content is untouched and the time goes back by an hour, so a different time is enough,
    // not just a newer one.
    ASSERT_TRUE(touched.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-3600), QFileDevice::FileModificationTime));
    touched.close();
    QFile grown(root + "/img4.jpg");
    // Bytes after the end of a JPEG do not disturb its reading, so the facts stay valid and the
    // record is stale by its stamp alone.
    ASSERT_TRUE(grown.open(QIODevice::Append));
    grown.write("trailing bytes");
    grown.close();

    ImageStore store;
    store.loadFolder(root);
    ASSERT_TRUE(waitForLoad(store));
    for (const ImageItemPtr& item : store.items()) {
        const bool changed = item->cacheKey == "img1.jpg" || item->cacheKey == "img4.jpg";
        EXPECT_EQ(item->exifInfo().cameraModel, changed ? "Test Camera" : "cached") << item->cacheKey.toStdString();
    }
}

TEST(LoadFolder, RecordsUnderTheFoldersKeyMadeForAnotherFolderAreNotUsed)
{
    QTemporaryDir tmp;
    const QString card = QFileInfo(tmp.path()).canonicalFilePath();
    const QString folder = card + "/DCIM";
    for (int i = 0; i < 3; ++i)
        makeJpeg(folder, QString("img%1.jpg").arg(i), "2024:02:01 09:00:00");
    // The folder as it lies on an exFAT card.
    VolumeIdentity::setResolverForTesting([](const QString&) { return std::optional<QString>("EB77-BE52"); });
    // Makes the temporary folder look like the root of a mounted card, so that the cache key is
    // built from the volume and the path /DCIM in it.
    FolderIdentity::setMountResolverForTesting([card](const QString&) {
        MountedVolume m;
        m.mountPoint = card;
        m.root = "/";
        m.fsType = "fuseblk";
        m.source = "/dev/sdz1";
        return std::optional<MountedVolume>(m);
    });
    // A guard and not plain calls at the end, because a failed ASSERT returns early and would
    // leave the resolvers in place for later tests.
    const auto restore = qScopeGuard([] {
        VolumeIdentity::setResolverForTesting({});
        FolderIdentity::setMountResolverForTesting({});
    });
    const QString key = FolderIdentity::key(folder);
    // The rest of the test is about keys of this kind, so it stops here if the resolvers did not
    // take effect.
    ASSERT_TRUE(FolderIdentity::isVolumePathKey(key));
    {
        ImageStore store;
        store.loadFolder(folder);
        ASSERT_TRUE(waitForLoad(store));
    }
    markCachedModels(folder);
    const auto loadModels = [&] {
        ImageStore store;
        store.loadFolder(folder);
        EXPECT_TRUE(waitForLoad(store));
        QStringList models;
        for (const ImageItemPtr& item : store.items())
            models << item->exifInfo().cameraModel;
        return models;
    };
    EXPECT_EQ(loadModels(), QStringList(3, "cached")) << "the folder's own records are used";

    // The registry says the records under this key were made for another folder.
    const QString registry = AppPaths::applicationSupport() + "/CacheRegistry.plist";
    // The key is the same, but the entry says /Other while the folder lies at /DCIM on the volume.
    // This mismatch is what marks the records as foreign.
    QVariantMap entry { { "path", card + "/Other" }, { "lastOpened", QDateTime::currentDateTimeUtc() }, { "volumePath", "/Other" } };
    ASSERT_TRUE(AtomicFile::write(registry, *PropertyList::write(QVariantMap { { key, entry } }), nullptr, true));
    EXPECT_EQ(loadModels(), QStringList(3, "Test Camera")) << "records made for another folder were used";
    // The load has also put the opened folder's own path into the entry, so that it agrees with
    // the records just made.
    EXPECT_EQ(CacheStore::readRegistry().value(key).volumePath, std::optional<QString>("/DCIM"));
}

TEST(LoadFolder, StaleRecordRules)
{
    QTemporaryDir tmp;
    const QString root = tmp.path();
    const QStringList names { "fresh1ms.jpg", "stale2ms.jpg", "size.jpg", "nostamp.jpg", "nowidth.jpg", "nomodel.jpg" };
    for (const QString& name : names)
        makeJpeg(root, name, "2024:03:01 12:00:00");
    const QString folder = QDir::cleanPath(root);
    {
        ImageStore store;
        store.loadFolder(root);
        ASSERT_TRUE(waitForLoad(store));
    }
    markCachedModels(folder);
    // Each edit changes one record in one way, after all of them were fresh: a time off by 1 ms is
    // still accepted, 2 ms are not, and a wrong size or a missing width or model sends the file
    // back to be read.
    MetadataCache::updateBatch(
        {
            { "fresh1ms.jpg", [](CachedItemMetadata& r) { r.sourceModified = r.sourceModified->addMSecs(1); } },
            { "stale2ms.jpg", [](CachedItemMetadata& r) { r.sourceModified = r.sourceModified->addMSecs(2); } },
            { "size.jpg", [](CachedItemMetadata& r) { r.sourceSize = *r.sourceSize + 1; } },
            { "nostamp.jpg",
              [](CachedItemMetadata& r) {
                  r.sourceModified.reset();
                  r.sourceSize.reset();
              } },
            { "nowidth.jpg", [](CachedItemMetadata& r) { r.pixelWidth.reset(); } },
            { "nomodel.jpg", [](CachedItemMetadata& r) { r.cameraModel.reset(); } },
        },
        folder);

    ImageStore store;
    store.loadFolder(root);
    ASSERT_TRUE(waitForLoad(store));
    const QMap<QString, bool> reread { { "fresh1ms.jpg", false }, { "stale2ms.jpg", true }, { "size.jpg", true },
                                       { "nostamp.jpg", false },  { "nowidth.jpg", true },  { "nomodel.jpg", true } };
    for (auto it = reread.cbegin(); it != reread.cend(); ++it)
        EXPECT_EQ(itemNamed(store, it.key())->exifInfo().cameraModel == "Test Camera", it.value()) << it.key().toStdString();
    // The record without a stamp was used and got the file's stamp written back.
    ASSERT_TRUE(vtest::waitUntil([&] { return MetadataCache::load(folder).value("nostamp.jpg").sourceSize.has_value(); }));
    EXPECT_EQ(MetadataCache::load(folder).value("nostamp.jpg").sourceSize, itemNamed(store, "nostamp.jpg")->sourceStamp->size);
}

TEST(LoadFolder, PublishesAfterTheFirstFortyThumbnails)
{
    QTemporaryDir tmp;
    for (int i = 0; i < 45; ++i)
        makeJpeg(tmp.path(), QString("f%1.jpg").arg(i, 2, 10, QChar('0')), "2024:04:01 08:00:00");
    ImageStore store;
    // Stays at -1 if no signal reports the end of loading, which keeps that case apart from a list
    // without thumbnails.
    int withThumbnail = -1;
    QObject::connect(&store, &ImageStore::isLoadingChanged, [&] {
        if (store.isLoading())
            return;
        // Counted at the moment loading ends, because the remaining five thumbnails may be made
        // afterwards.
        withThumbnail = 0;
        for (const ImageItemPtr& item : store.items())
            withThumbnail += item->thumbnail().isNull() ? 0 : 1;
    });
    store.loadFolder(tmp.path());
    ASSERT_TRUE(waitForLoad(store));
    EXPECT_EQ(withThumbnail, 40);
    EXPECT_EQ(store.items().size(), 45);
    EXPECT_EQ(store.items()[0]->thumbnailRequestedPixels, 400);
    // The first screen filled the folder's preview cache for the next open.
    const ImageItemPtr first = store.items()[0];
    // The path is asked for first and its file checked after, since a path alone does not prove
    // that a preview was written.
    const auto preview = PreviewCache::previewPath(*store.previewScope, first->cacheKey, first->url, 0);
    ASSERT_TRUE(preview.has_value());
    EXPECT_TRUE(QFileInfo::exists(*preview));
}

TEST(LoadFolder, CancelledLoadPublishesNothing)
{
    QTemporaryDir a, b;
    for (int i = 0; i < 3; ++i)
        makeJpeg(a.path(), QString("a%1.jpg").arg(i), "2024:05:01 08:00:00");
    for (int i = 0; i < 2; ++i)
        makeJpeg(b.path(), QString("b%1.jpg").arg(i), "2024:05:01 08:00:00");

    ImageStore store;
    QStringList seen;
    // Collects the keys of each published list; an empty list adds nothing.
    QObject::connect(&store, &ImageStore::itemsChanged, [&] { seen << QString::fromStdString(keys(store.items())).split(',', Qt::SkipEmptyParts); });
    store.loadFolder(a.path());
    // Taken before the second call, which replaces the store's handle with that of its own load.
    const TaskHandle first = *store.loadTask;
    store.loadFolder(b.path());
    ASSERT_TRUE(waitForLoad(store));
    // A cancelled task may still be running, so its real end is awaited first and then some time
    // is given to whatever it queued on this thread.
    ASSERT_TRUE(vtest::waitUntil([&] { return first.future().isFinished(); }));
    vtest::spinEvents(200); // late continuations of the first load, if any

    EXPECT_TRUE(first.isCancelled());
    for (const QString& key : seen)
        EXPECT_TRUE(key.startsWith('b')) << key.toStdString();
    EXPECT_EQ(keys(store.items()), "b0.jpg,b1.jpg");
    EXPECT_EQ(store.currentFolderURL(), QDir::cleanPath(b.path()));
}

TEST(LoadFolder, InCameraRatingIsAdoptedOnlyWithoutASidecarRating)
{
    QTemporaryDir tmp;
    const QString root = tmp.path();
    makeJpeg(root, "camera3.jpg", "2024:06:01 08:00:00", 3);
    makeJpeg(root, "sidecar0.jpg", "2024:06:01 08:00:01", 3);
    // A rating of 0 in the sidecar is an answer and not a gap: it can mean that the stars were
    // taken off, so the camera's 3 must not come back at the next load.
    ASSERT_TRUE(writeFile(root + "/sidecar0.xmp",
                          "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
                          "<rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" xmp:Rating=\"0\"/>"
                          "</rdf:RDF></x:xmpmeta>"));

    ImageStore store;
    store.loadFolder(root);
    ASSERT_TRUE(waitForLoad(store));
    const ImageItemPtr camera = itemNamed(store, "camera3.jpg");
    EXPECT_EQ(camera->starRating(), 3);
    // The adopted rating counts as one given by the sidecar from now on, so it is not taken for
    // missing again.
    EXPECT_TRUE(camera->sidecarSpecifiesRating);
    // The sidecar may be written after the load has ended, so it is polled.
    ASSERT_TRUE(vtest::waitUntil([&] { return XMPManager::readSidecar(root + "/camera3.jpg", false).rating == 3; }));
    EXPECT_EQ(itemNamed(store, "sidecar0.jpg")->starRating(), 0);
    EXPECT_EQ(XMPManager::readSidecar(root + "/sidecar0.jpg", false).rating, 0);
}

// A load that adopts the in-camera ratings of 24 images writes 24 sidecars and flushes their
// folder once, at the end of its adoption writes (once more per bound of the gate the load
// outlasts, on a slow machine); the ratings are on disk by the time the writes are done.
TEST(LoadFolder, AdoptedRatingsShareOneFlushOfTheFolder)
{
    QTemporaryDir tmp;
    // The flushes are counted by this path, so links in it are resolved first.
    const QString root = QFileInfo(tmp.path()).canonicalFilePath();
    constexpr int kImages = 24;
    for (int i = 0; i < kImages; ++i)
        ASSERT_FALSE(makeJpeg(root, QStringLiteral("IMG_%1.jpg").arg(i, 4, 10, QLatin1Char('0')), "2024:06:01 08:00:00", 3)
                         .isEmpty());
    vtest::FolderFlushCounter flushes;
    QElapsedTimer clock;
    clock.start();
    ImageStore store;
    store.loadFolder(root);
    ASSERT_TRUE(waitForLoad(store));
    ASSERT_TRUE(vtest::waitUntil([] { return PersistenceGate::shared().pending() == 0; }, 30000));
    // Whole bounds that fitted into the elapsed time: a load and its writes lasting 2.5 bounds
    // give 2 and so allow 3 flushes, where one per rating would be 24.
    const qint64 boundsPassed = clock.elapsed() / PersistenceGate::kFlushDelayBound.count();
    for (int i = 0; i < kImages; ++i)
        ASSERT_EQ(XMPManager::readSidecar(root + QStringLiteral("/IMG_%1.jpg").arg(i, 4, 10, QLatin1Char('0')), false).rating,
                  3)
            << i;
    EXPECT_GE(flushes.count(root), 1);
    EXPECT_LE(flushes.count(root), 1 + boundsPassed) << "each adopted rating flushed the folder on its own";
}

// A file whose XMP packet does not parse has an unknown rating, not none: the load caches no
// record for it (the next load reads it again), while the files read whole are cached.
TEST(LoadFolder, AFileWhoseXmpDidNotParseIsNotCachedAsUnrated)
{
    QTemporaryDir tmp;
    const QString root = tmp.path();
    makeJpeg(root, "whole.jpg", "2024:06:01 08:00:00");
    const QString broken = makeJpeg(root, "broken.jpg", "2024:06:01 08:00:01");
    {
        auto image = Exiv2::ImageFactory::open(QFile::encodeName(broken).toStdString());
        image->readMetadata();
        // Tells Exiv2 to write the packet text as it is given; otherwise it would build a new one
        // from its parsed properties.
        image->writeXmpFromPacket(true);
        image->setXmpPacket("<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
                            "<rdf:Description rdf:about='' xmlns:xmp='http://ns.adobe.com/xap/1.0/' xmp:Rating='3'/>"
                            "</rdf:RDF></x:xmpmeta>");
        image->writeMetadata();
    }
    // Exiv2 writes no packet that does not parse: its element is left open in place.
    QFile file(broken);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    QByteArray bytes = file.readAll();
    // If Exiv2 had laid out the packet differently, the replacement would change nothing and the
    // file would stay whole.
    ASSERT_TRUE(bytes.contains("'/></rdf:RDF>"));
    // A blank replaces the slash, so the length stays the same and the JPEG's segment sizes remain
    // right, while the element is no longer closed.
    bytes.replace("'/></rdf:RDF>", "' ></rdf:RDF>");
    ASSERT_TRUE(file.seek(0) && file.write(bytes) == bytes.size());
    file.close();

    ImageStore store;
    store.loadFolder(root);
    ASSERT_TRUE(waitForLoad(store));
    const auto records = MetadataCache::load(store.currentFolderURL().value());
    EXPECT_TRUE(records.contains("whole.jpg"));
    EXPECT_FALSE(records.contains("broken.jpg"));
    // The item still gets what could be read; it is just the record that is held back.
    EXPECT_EQ(itemNamed(store, "broken.jpg")->exifInfo().cameraModel, "Test Camera");
}

// A pass of exactly 1000 images writes its records in one batch at the last image: the load
// ends only once that batch is in the cache, so an open right after finds every record.
TEST(LoadFolder, EveryBatchOfRecordsIsCachedWhenTheLoadEnds)
{
    QTemporaryDir tmp;
    const QString first = makeJpeg(tmp.path(), "p0000.jpg", "2024:12:01 08:00:00");
    // Copying one finished JPEG is quicker than building 999 more, and the same date in all of
    // them does no harm here.
    for (int i = 1; i < 1000; ++i)
        ASSERT_TRUE(QFile::copy(first, tmp.path() + QString("/p%1.jpg").arg(i, 4, 10, QChar('0'))));
    ImageStore store;
    QList<int> layouts;
    QObject::connect(&store, &ImageStore::layoutVersionChanged, [&] { layouts << store.layoutVersion(); });
    store.loadFolder(tmp.path());
    ASSERT_TRUE(waitForLoad(store, 60000));
    EXPECT_EQ(MetadataCache::load(store.currentFolderURL().value()).size(), 1000);
    EXPECT_EQ(layouts, QList<int>({ 1 })) << "one relayout at 1000 learned sizes, none more at the end";
}

TEST(LoadFolder, OpeningAnotherFolderDuringTheExifPassKeepsWhatWasRead)
{
    QTemporaryDir a, b;
    const QString first = makeJpeg(a.path(), "a000.jpg", "2024:12:02 08:00:00");
    for (int i = 1; i < 400; ++i)
        ASSERT_TRUE(QFile::copy(first, a.path() + QString("/a%1.jpg").arg(i, 3, 10, QChar('0'))));
    makeJpeg(b.path(), "b0.jpg", "2024:12:02 08:00:00");

    ImageStore store;
    // The reads after the first few wait until the other folder is opened, so that the pass is
    // surely under way then. (Shared with the reads, which may outlive the test's scope.)
    struct Held {
        QSemaphore opened;
        std::atomic<int> reads { 0 };
    };
    const auto held = std::make_shared<Held>();
    store.readExif = [held, folder = a.path()](const QString& url) {
        // The first 20 reads go through, which gives the pass something to cache; the 21st and
        // later ones wait.
        if (url.startsWith(folder) && ++held->reads > 20) {
            held->opened.acquire();
            // Hands the permit straight on, so a single release below lets all the waiting reads
            // through, one after another.
            held->opened.release();
        }
        return ExifReader::readExifTakingGate(url);
    };
    store.loadFolder(a.path());
    const TaskHandle firstLoad = *store.loadTask;
    // Progress above 0 shows that the EXIF pass itself has begun; switching earlier could cancel
    // the load before it had anything to keep.
    ASSERT_TRUE(vtest::waitUntil([&] { return store.indexingProgress() > 0; }));
    const QString folderA = store.currentFolderURL().value();
    store.loadFolder(b.path());
    // Released after the switch, so the held reads come back to a load that is already cancelled.
    held->opened.release();
    ASSERT_TRUE(waitForLoad(store));
    ASSERT_TRUE(vtest::waitUntil([&] { return firstLoad.future().isFinished(); }));

    const auto cachedA = MetadataCache::load(folderA);
    EXPECT_GE(cachedA.size(), 1) << "the records read before the switch reach the first folder's cache";
    EXPECT_LT(cachedA.size(), 400) << "the pass stopped";
    EXPECT_EQ(keys(store.items()), "b0.jpg");
    EXPECT_FALSE(store.isIndexing());
}

// Names from old cards in Latin-1: the bytes do not survive the trip through a QString, so such
// images are skipped with a message, and nothing is ever written beside them.
TEST(LoadFolder, NamesThatAreNotUtf8AreSkippedWithAMessage)
{
    QTemporaryDir tmp;
    const QString root = tmp.path();
    const QString good = makeJpeg(root, "ok.jpg", "2024:05:01 10:00:00");
    ASSERT_FALSE(good.isEmpty());
    // In Latin-1 the byte E9 is é. On its own it is not valid UTF-8, so decoding turns it into
    // U+FFFD, and encoding that again gives a different name.
    const QByteArray latin1Image = QFile::encodeName(root) + "/Caf\xE9.jpg";
    const QByteArray latin1Folder = QFile::encodeName(root) + "/Fotos \xE9t\xE9";
    ASSERT_TRUE(QFile::copy(good, root + "/copy.jpg"));
    // The system calls take raw bytes; a name passed through QFile would be encoded as UTF-8 and
    // could not have this form.
    ASSERT_EQ(::rename(QFile::encodeName(root + "/copy.jpg").constData(), latin1Image.constData()), 0);
    ASSERT_EQ(::mkdir(latin1Folder.constData(), 0755), 0);
    ASSERT_TRUE(QFile::copy(good, root + "/copy.jpg"));
    ASSERT_EQ(::rename(QFile::encodeName(root + "/copy.jpg").constData(), (latin1Folder + "/inside.jpg").constData()), 0);

    QStringList skipped;
    const auto found = ImageStore::findImages(root, ImageStore::supportedExtensionsStatic(), &skipped);
    ASSERT_EQ(found.size(), 1);
    EXPECT_EQ(found.front().first, good);
    skipped.sort();
    // The folder is one entry, marked by its slash, and the image in it is not listed on its own;
    // so the message below speaks of 2 items.
    EXPECT_EQ(skipped, QStringList({ QString::fromUtf8("Caf\uFFFD.jpg"), QString::fromUtf8("Fotos \uFFFDt\uFFFD/") }));

    ImageStore store;
    store.loadFolder(root);
    ASSERT_TRUE(waitForLoad(store));
    ASSERT_EQ(store.items().size(), 1);
    ASSERT_TRUE(store.statusMessage().has_value());
    EXPECT_TRUE(store.statusMessage()->startsWith("Skipped 2 items whose names are not UTF-8 text"))
        << store.statusMessage()->toStdString();

    // Marking what is listed writes the one sidecar it owns; no name with U+FFFD appears.
    store.setTagged(true, store.items().front());
    ASSERT_TRUE(vtest::waitUntil([&] { return QFileInfo::exists(root + "/ok.xmp"); }, 20000));
    // Read with readdir to see the stored bytes: QDir would show U+FFFD for the Latin-1 names too,
    // and the check could not tell them from a file written under the wrong name.
    DIR* dir = ::opendir(QFile::encodeName(root).constData());
    ASSERT_NE(dir, nullptr);
    while (const dirent* e = ::readdir(dir))
        EXPECT_EQ(QByteArray(e->d_name).indexOf("\xEF\xBF\xBD"), -1) << e->d_name;
    ::closedir(dir);
}

// A sidecar write killed between linking its new text and renaming it over the sidecar leaves
// "NAME.xmp.XXXXXX" beside it. The load removes such leftovers (subfolders included) and
// nothing else: not one a writer still holds, not other names, not what is no regular file.
TEST(LoadFolder, RemovesSidecarTemporariesLeftByAKilledWriteAndNothingElse)
{
    QTemporaryDir tmp;
    const QString root = tmp.path();
    ASSERT_FALSE(makeJpeg(root, "a.jpg").isEmpty());
    ASSERT_FALSE(makeJpeg(root, "sub/b.jpg").isEmpty());
    const auto sidecar = [](int stars) {
        return "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
               "<rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" xmp:Rating=\""
            + QByteArray::number(stars) + "\"/></rdf:RDF></x:xmpmeta>";
    };
    ASSERT_TRUE(writeFile(root + "/a.xmp", sidecar(2)));
    // The form is a sidecar name, its extension in either case, then a dot and six letters.
    const QStringList removed { "a.xmp.KiLLed", "sub/b.XMP.AbCdEf", "sub/b.xmp.zzzzzz" };
    // Each name misses one condition: HeldOn is locked by a writer, then come files that are no
    // sidecars, a digit among the letters, five letters, a hidden name, and the sidecar itself.
    const QStringList kept { "a.xmp.HeldOn", "a.jpg.AbCdEf", "notes.txt.AbCdEf", "a.xmp.AbCd3f", "a.xmp.AbCdE",
                             ".a.xmp.AbCdEf", "a.xmp" };
    // Named as a temporary, but not one: the photographer's own copies.
    const QStringList unmarked { "a.xmp.backup", "sub/b.XMP.Before" };
    for (const QString& name : removed + kept + unmarked) {
        if (name != "a.xmp") {
            // Five stars against the sidecar's two, so a leftover that was read as the sidecar
            // would show in the rating.
            ASSERT_TRUE(writeFile(root + '/' + name, sidecar(5)));
        }
        if (name != "a.xmp" && !unmarked.contains(name) && !vtest::markAsWriteTemporary(root + '/' + name))
            GTEST_SKIP() << "the temporary folder's file system keeps no extended attributes";
    }
    // Plays the writer that is still at work: the lock stays until the load has ended.
    const int holder = ::open(QFile::encodeName(root + "/a.xmp.HeldOn").constData(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
    // The names of the pipe, the folder and the link all fit the form, so it is their type that
    // must save them. Opening a pipe that has no writer could also block the load for good.
    ASSERT_EQ(::mkfifo(QFile::encodeName(root + "/c.xmp.FifoAb").constData(), 0600), 0);
    ASSERT_TRUE(QDir(root).mkdir("d.xmp.Folder"));
    ASSERT_EQ(::symlink(QFile::encodeName(root + "/a.xmp").constData(),
                        QFile::encodeName(root + "/e.xmp.Linked").constData()), 0);

    ImageStore store;
    store.loadFolder(root);
    ASSERT_TRUE(waitForLoad(store));
    ::close(holder);
    for (const QString& name : removed)
        EXPECT_FALSE(QFileInfo::exists(root + '/' + name)) << qPrintable(name);
    // QFileInfo::exists follows a link to its target, hence the separate question for the link
    // itself.
    for (const QString& name : kept + unmarked + QStringList { "c.xmp.FifoAb", "d.xmp.Folder", "e.xmp.Linked" })
        EXPECT_TRUE(QFileInfo(root + '/' + name).isSymLink() || QFileInfo::exists(root + '/' + name)) << qPrintable(name);
    ASSERT_EQ(store.items().size(), 2);
    EXPECT_EQ(itemNamed(store, "a.jpg")->starRating(), 2); // the sidecar's, not the leftover's
}

// Sidecar writes ended as a kill ends them: one after its rename, before its mark was taken
// off (the sidecar keeps a mark naming its temporary), one before its rename (a true leftover).
// The photographer's `cp -a` copies of the sidecar, under names of the temporary's form, stay
// at the next open; only the leftover goes. The next mark written leaves no mark on the sidecar.
TEST(LoadFolder, KeepsCopiesOfASidecarThatStillCarriesItsWritesMark)
{
    QTemporaryDir tmp;
    const QString root = tmp.path();
    ASSERT_FALSE(makeJpeg(root, "A01.jpg").isEmpty());
    const auto sidecar = [](int stars) {
        return "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
               "<rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" xmp:Rating=\""
            + QByteArray::number(stars) + "\"/></rdf:RDF></x:xmpmeta>";
    };
    const QString xmp = root + "/A01.xmp";
    // Leaves the new text with 1 star under a temporary name and no sidecar yet: this is the true
    // leftover.
    ASSERT_TRUE(vtest::writeKilledAt(AtomicFile::Stage::linked, xmp, sidecar(1)));
    const QStringList leftover = QDir(root).entryList({ "A01.xmp.??????" }, QDir::Files);
    ASSERT_EQ(leftover.size(), 1);
    // This write got as far as the rename: A01.xmp now has 4 stars and still carries the mark.
    ASSERT_TRUE(vtest::writeKilledAt(AtomicFile::Stage::renamed, xmp, sidecar(4)));
    char mark[512];
    const ssize_t markSize = ::getxattr(QFile::encodeName(xmp).constData(), AtomicFile::temporaryMarker, mark, sizeof mark);
    if (markSize <= 0)
        GTEST_SKIP() << "the temporary folder's file system keeps no extended attributes";
    const QByteArray markText(mark, int(markSize));
    // The mark's text begins with the name of the temporary, up to a slash.
    const QString named = QFile::decodeName(markText.left(markText.indexOf('/')));
    // The endings backup and Before have the six letters of the form. The third copy takes the
    // very name in the mark, so name and mark agree and cannot be enough to call a file a
    // leftover.
    const QStringList copies { "A01.xmp.backup", "A01.xmp.Before", named };
    // With -a, cp copies extended attributes too, so the copies carry the mark.
    for (const QString& copy : copies)
        ASSERT_EQ(vtest::runTool("cp", { "-a", xmp, root + '/' + copy }).exitCode, 0) << qPrintable(copy);

    ImageStore store;
    store.loadFolder(root);
    ASSERT_TRUE(waitForLoad(store));
    for (const QString& copy : copies) {
        EXPECT_TRUE(QFileInfo::exists(root + '/' + copy)) << qPrintable(copy);
        EXPECT_EQ(vtest::readFile(root + '/' + copy), sidecar(4)) << qPrintable(copy);
    }
    EXPECT_FALSE(QFileInfo::exists(root + '/' + leftover.front()));
    ASSERT_EQ(store.items().size(), 1);
    EXPECT_EQ(store.items().front()->starRating(), 4);

    store.setTagged(true, store.items().front());
    // The write ends by taking the mark off its renamed temporary.
    EXPECT_TRUE(vtest::waitUntil(
        [&] {
            // getxattr fails when the attribute is absent, which is the state a finished write
            // must leave.
            return XMPManager::parse(vtest::readFile(xmp)).isTagged
                && ::getxattr(QFile::encodeName(xmp).constData(), AtomicFile::temporaryMarker, mark, sizeof mark) < 0;
        },
        20000))
        << "the tagged sidecar without a mark";
}

TEST(LoadFolder, RemovesALeftoverTemporaryBesideARealRawAndItsSidecar)
{
    VT_REQUIRE_FIXTURES();
    QTemporaryDir tmp;
    const QString root = tmp.path();
    ASSERT_TRUE(copyFile(vtest::fixture("raw/CanonRaw.cr2"), root + "/CanonRaw.cr2"));
    ASSERT_TRUE(copyFile(vtest::fixture("xmp/lightroom/Canon_EOS_7D.embedded-packet.xmp"), root + "/CanonRaw.xmp"));
    ASSERT_TRUE(copyFile(vtest::fixture("xmp/lightroom/Canon_EOS_7D.embedded-packet.xmp"), root + "/CanonRaw.xmp.QwErTy"));
    if (!vtest::markAsWriteTemporary(root + "/CanonRaw.xmp.QwErTy"))
        GTEST_SKIP() << "the temporary folder's file system keeps no extended attributes";
    ImageStore store;
    store.loadFolder(root);
    ASSERT_TRUE(waitForLoad(store));
    EXPECT_FALSE(QFileInfo::exists(root + "/CanonRaw.xmp.QwErTy"));
    ASSERT_TRUE(itemNamed(store, "CanonRaw.cr2"));
    EXPECT_EQ(itemNamed(store, "CanonRaw.cr2")->starRating(), 3);
    // Hidden and system entries are included, so a file left behind under any name would be
    // noticed.
    EXPECT_EQ(QDir(root).entryList(QDir::Files | QDir::Hidden | QDir::System),
              (QStringList { "CanonRaw.cr2", "CanonRaw.xmp" }));
}
