// Images that share a sidecar (a RAW and its JPEG, X.NEF and X.JPG sharing X.xmp) show the
// marks it holds: whatever the store writes into it or takes from it, every image sharing it
// shows, counts and caches; a mark set on one is set on what the file holds; and the retry of
// marks left unsaved knows what the file held whichever image it was last written for.
#include "LoadTestHelpers.h"
#include "MarksTestSupport.h"

#include "platform/Scheduler.h"
#include "settings/SettingsEnums.h"

#include <QScopeGuard>

using vtest::MarksFolder;

namespace {

std::string shown(const ImageStore& store)
{
    return store.statusMessage().value_or("(none)").toStdString();
}

std::string note(const ImageStore& store)
{
    return store.unsavedMarksNote().value_or("(none)").toStdString();
}

// Puts an XMP packet holding xmp:Rating into a JPEG, right after its start marker, as a camera
// or a raw converter writes it into the image itself.
bool giveXmpRating(const QString& jpeg, int rating)
{
    QFile file(jpeg);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QByteArray bytes = file.readAll();
    file.close();
    if (!bytes.startsWith("\xFF\xD8"))
        return false;
    const QByteArray packet = "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>"
                              "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
                              "<rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" xmp:Rating=\""
        + QByteArray::number(rating) + "\"/></rdf:RDF></x:xmpmeta><?xpacket end=\"w\"?>";
    const QByteArray body = QByteArray("http://ns.adobe.com/xap/1.0/", 29) + packet;
    QByteArray segment("\xFF\xE1", 2);
    segment.append(char((body.size() + 2) >> 8));
    segment.append(char((body.size() + 2) & 0xFF));
    segment.append(body);
    bytes.insert(2, segment);
    return loadtest::writeFile(jpeg, bytes);
}

// A folder holding X.jpg, whose own XMP holds a rating of 2, and its sibling: the image named
// `sibling` sharing X.xmp with it, dated earlier so that it comes first. Empty when the sibling
// is a fixture and the fixtures are absent.
struct Pair {
    const char* name;
    const char* sibling;
    const char* fixture; // the sibling's file, or nullptr for a JPEG made here
};

const Pair kPairs[] = {
    { "JPEG twin", "X.jpeg", nullptr },
    { "real NEF", "X.NEF", "raw/Nikon.nef" },
};

bool makePair(const QString& dir, const Pair& pair)
{
    if (pair.fixture) {
        if (!loadtest::copyFile(vtest::fixture(pair.fixture), dir + "/" + pair.sibling))
            return false;
    } else if (loadtest::makeJpeg(dir, pair.sibling, "2004:06:09 16:02:35").isEmpty()) {
        return false;
    }
    const QString jpeg = loadtest::makeJpeg(dir, "X.jpg", "2020:05:01 10:00:00");
    return !jpeg.isEmpty() && giveXmpRating(jpeg, 2);
}

// Whether the row cannot run here (its sibling is a fixture and the fixtures are absent).
bool unavailable(const Pair& pair)
{
    if (!pair.fixture || !vtest::fixturesDir().isEmpty())
        return false;
    std::cout << "(the " << pair.name << " row needs the shared fixtures folder)\n";
    return true;
}

// Makes the pair in the folder and opens it as a user does: the sibling and the JPEG, or nulls.
std::pair<ImageItemPtr, ImageItemPtr> openPair(MarksFolder& folder, const Pair& pair)
{
    if (!makePair(folder.dir.path(), pair)) {
        ADD_FAILURE() << "could not make the pair";
        return {};
    }
    folder.open(folder.dir.path());
    return { loadtest::itemNamed(folder.store, pair.sibling), loadtest::itemNamed(folder.store, "X.jpg") };
}

std::optional<CachedItemMetadata> cachedRecord(const QString& dir, const QString& key)
{
    const MetadataCache::Records records = MetadataCache::load(dir);
    const auto it = records.constFind(key);
    return it == records.cend() ? std::nullopt : std::optional<CachedItemMetadata>(*it);
}

} // namespace

// Opening the folder writes the JPEG's own rating into the shared sidecar: its sibling shows it
// too, in the counts and in the cache. A tag set on the sibling then keeps that rating.
TEST(SharedSidecar, TheRatingWrittenForOneImageIsShownByTheImageSharingItsSidecar)
{
    for (const Pair& pair : kPairs) {
        SCOPED_TRACE(pair.name);
        if (unavailable(pair))
            continue;
        MarksFolder folder(QStringList {});
        const auto [sibling, jpeg] = openPair(folder, pair);
        ASSERT_TRUE(sibling && jpeg);
        ASSERT_EQ(folder.store.items().size(), 2);
        ASSERT_EQ(folder.store.items().first(), sibling) << "the sibling is dated first";

        const QString sidecar = folder.dir.filePath("X.xmp");
        ASSERT_EQ(XMPManager::readSidecar(jpeg->url, false).rating, 2) << "the JPEG's rating is written to the sidecar";
        EXPECT_EQ(jpeg->starRating(), 2);
        EXPECT_EQ(sibling->starRating(), 2) << "the image sharing the sidecar shows what it holds";
        EXPECT_EQ(folder.store.filterBarCounts().stars[1], 2) << "both images count as rated 2";
        for (const ImageItemPtr& item : { sibling, jpeg }) {
            const auto record = cachedRecord(folder.dir.path(), item->cacheKey);
            ASSERT_TRUE(record) << item->cacheKey.toStdString();
            EXPECT_EQ(record->starRating, 2) << item->cacheKey.toStdString();
        }

        // A tag on the sibling: the sidecar keeps the rating, and both images show both marks.
        folder.store.setSelectedIndex(int(folder.store.items().indexOf(sibling)));
        folder.store.toggleTag();
        folder.settle();
        const XMPManager::SidecarState disk = XMPManager::readSidecar(sibling->url, false);
        EXPECT_TRUE(disk.isTagged);
        EXPECT_EQ(disk.rating, 2) << "the tag was written over a stale copy of the marks";
        for (const ImageItemPtr& item : { sibling, jpeg }) {
            EXPECT_TRUE(item->isTagged()) << item->cacheKey.toStdString();
            EXPECT_EQ(item->starRating(), 2) << item->cacheKey.toStdString();
            vtest::expectCacheMarks(cachedRecord(folder.dir.path(), item->cacheKey), *item, "after the tag");
        }
        EXPECT_EQ(folder.store.taggedCount(), 2);
        EXPECT_EQ(folder.store.filterBarCounts().stars[1], 2);
        EXPECT_TRUE(QFileInfo::exists(sidecar));
    }
}

// The sidecar was changed by another program after the store read it: a mark set on one of the
// images sharing it is set on what the file holds, and every image sharing it shows the result.
TEST(SharedSidecar, AMarkIsSetOnWhatTheSidecarHoldsNotOnWhatTheStoreLastSaw)
{
    MarksFolder folder({ "IMG_1.jpg", "IMG_1.png", "IMG_2.jpg" });
    folder.select(0);
    folder.store.setStarRating(2);
    folder.settle();
    ASSERT_EQ(folder.disk(1).rating, 2);

    // Elsewhere, the rating becomes 4 and a label is added.
    ASSERT_TRUE(XMPManager::write(false, false, QString("Red"), 4, std::nullopt, folder.item(0)->url).ok);

    folder.select(1);
    folder.store.toggleTag();
    folder.settle();
    folder.settle(); // the cache update of the marks the file holds
    const XMPManager::SidecarState disk = folder.disk(1);
    EXPECT_TRUE(disk.isTagged);
    EXPECT_EQ(disk.rating, 4) << "the other program's rating was overwritten";
    EXPECT_EQ(disk.colourLabel, std::optional<QString>("Red")) << "the other program's label was removed";
    for (int i : { 0, 1 }) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(folder.item(i)->isTagged());
        EXPECT_EQ(folder.item(i)->starRating(), 4);
        EXPECT_EQ(folder.item(i)->colourLabel(), OptionalString("Red"));
        vtest::expectCacheMarks(folder.cached(i), *folder.item(i), "the cache follows the file");
    }
    EXPECT_EQ(folder.store.taggedCount(), 2);
    EXPECT_FALSE(folder.item(2)->isTagged()) << "an image with a sidecar of its own is not touched";
    EXPECT_EQ(folder.store.filterBarCounts().stars[3], 2);
}

// The retry of marks left unsaved: the folder is moved away, the sibling is tagged (it cannot be
// saved), the folder comes back. The retry compares the sidecar with what the store last wrote
// into it, which was for the JPEG: nothing was changed in another program, and the tag is
// written beside the rating.
TEST(SharedSidecar, TheRetryComparesWithWhatTheStoreLastWroteForTheSidecar)
{
    for (const Pair& pair : kPairs) {
        SCOPED_TRACE(pair.name);
        if (unavailable(pair))
            continue;
        MarksFolder folder(QStringList {});
        const auto [sibling, jpeg] = openPair(folder, pair);
        ASSERT_TRUE(sibling && jpeg);
        ASSERT_EQ(XMPManager::readSidecar(jpeg->url, false).rating, 2);

        const QString path = folder.dir.path();
        const QString away = path + "-away";
        ASSERT_TRUE(QDir().rename(path, away));
        auto restore = qScopeGuard([&] { QDir().rename(away, path); });
        folder.store.setSelectedIndex(int(folder.store.items().indexOf(sibling)));
        folder.store.toggleTag();
        folder.settle();
        EXPECT_EQ(shown(folder.store), "Could not save the marks of 2 images: the folder can no longer be reached");
        EXPECT_EQ(note(folder.store), "Marks of 2 images not saved");

        // Every message the bar shows from now on.
        QStringList messages;
        QObject::connect(&folder.store, &ImageStore::statusMessageChanged, &folder.store,
                         [&] { messages << folder.store.statusMessage().value_or(QString()); });
        ASSERT_TRUE(QDir().rename(away, path));
        restore.dismiss();
        ASSERT_TRUE(vtest::waitUntil([&] {
            folder.scheduler->advanceMs(ImageStore::kUnsavedRetryMs);
            folder.settle();
            return !folder.store.unsavedMarksNote();
        })) << "waiting for the retry; the note says " << note(folder.store);
        folder.settle();

        EXPECT_TRUE(messages.filter("changed in another program").isEmpty()) << messages.join(" | ").toStdString();
        const XMPManager::SidecarState disk = XMPManager::readSidecar(sibling->url, false);
        EXPECT_TRUE(disk.isTagged) << "the tag reached the sidecar";
        EXPECT_EQ(disk.rating, 2);
        for (const ImageItemPtr& item : { sibling, jpeg }) {
            EXPECT_TRUE(item->isTagged()) << item->cacheKey.toStdString();
            EXPECT_EQ(item->starRating(), 2) << item->cacheKey.toStdString();
        }
    }
}

// What the file holds after a write is shown only by the images that still show what they
// showed when the write was made: a quick-tag preview put on one of them meanwhile stays.
TEST(SharedSidecar, AnImageChangedWhileTheWriteWasOnItsWayKeepsWhatItShows)
{
    MarksFolder folder({ "IMG_1.jpg", "IMG_1.png" });
    // Elsewhere, the shared sidecar is given a label.
    ASSERT_TRUE(XMPManager::write(false, false, QString("Red"), std::nullopt, std::nullopt, folder.item(0)->url).ok);
    {
        QMutexLocker hold(&XMPManager::writeLock()); // the write waits here
        folder.select(0);
        folder.store.setStarRating(3);
        folder.store.applyQuickTagInMemory(GridClickAction::tag, folder.item(1));
    }
    folder.settle();
    folder.settle();
    EXPECT_EQ(folder.disk(0).rating, 3);
    EXPECT_EQ(folder.disk(0).colourLabel, std::optional<QString>("Red"));
    EXPECT_EQ(folder.item(0)->colourLabel(), OptionalString("Red")) << "the image marked shows what its file holds";
    EXPECT_TRUE(folder.item(1)->isTagged()) << "the preview was replaced by what the file holds";
    EXPECT_FALSE(folder.item(1)->colourLabel());
}
