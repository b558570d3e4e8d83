/*
 * Checks how an image item is named, marked and passed between threads. The cache key is derived
 * from the file and its folder when the item is made. Assigning a mark raises a generation count
 * common to all items, so a reader of the marks can tell from one number that something may have
 * changed. An item belongs to the main thread, even when a worker creates it or gives up the last
 * reference.
 */
#include "library/ImageItem.h"

#include "TestSupport.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QtConcurrent>

TEST(ImageItem, RelativePathTable)
{
    struct Case {
        const char* file;
        const char* folder;
        const char* key;
    };
    // A file below the folder is keyed by its path from there, any other file by its bare name.
    // The match must end at a separator, or Shoot2 would pass for a part of Shoot.
    const Case cases[] = {
        { "/Volumes/CARD/Shoot/IMG_1.CR3", "/Volumes/CARD/Shoot", "IMG_1.CR3" },
        { "/Volumes/CARD/Shoot/IMG_1.CR3", "/Volumes/CARD/Shoot/", "IMG_1.CR3" },
        { "/Volumes/CARD/Shoot/a/IMG_1.CR3", "/Volumes/CARD/Shoot", "a/IMG_1.CR3" },
        { "/Photos/Shoot2/IMG_1.CR3", "/Photos/Shoot", "IMG_1.CR3" },
        { "/Elsewhere/x/IMG_2.jpg", "/Photos/Shoot", "IMG_2.jpg" },
        { "/Photos/Shoot/./a/../b/IMG_3.NEF", "/Photos/Shoot", "b/IMG_3.NEF" },
        // The folder spelled decomposed, the file composed: still below the folder.
        { "/Photos/Caf\xc3\xa9/IMG_4.jpg", "/Photos/Cafe\xcc\x81", "IMG_4.jpg" },
        // The key keeps the file name's own spelling.
        { "/Photos/Cafe\xcc\x81/Ro\xcc\x88sti.jpg", "/Photos/Caf\xc3\xa9", "Ro\xcc\x88sti.jpg" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(ImageItem::relativePath(QString::fromUtf8(c.file), QString::fromUtf8(c.folder)), QString::fromUtf8(c.key))
            << c.file << " under " << c.folder;
}

TEST(ImageItem, NewItemDefaults)
{
    auto item = ImageItem::create("/Photos/Shoot/a/IMG_1.CR3", "/Photos/Shoot");
    EXPECT_EQ(item->filename, "IMG_1.CR3");
    EXPECT_EQ(item->cacheKey, "a/IMG_1.CR3");
    EXPECT_EQ(item->exifInfo().filename, "IMG_1.CR3");
    EXPECT_FALSE(item->exifInfo().captureDate);
    EXPECT_EQ(item->pixelSize, QSizeF(0, 0));
    EXPECT_FALSE(item->sourceStamp);
    EXPECT_FALSE(item->colourLabel());
    EXPECT_NE(item->id, ImageItem::create("/Photos/Shoot/a/IMG_1.CR3", "/Photos/Shoot")->id);
}

TEST(ImageItem, EveryMarkAssignmentBumpsTheGenerationAndNotifies)
{
    auto item = ImageItem::create("/p/a.jpg", "/p");
    QSignalSpy spy(item.get(), &ImageItem::starRatingChanged);
    const std::vector<std::function<void()>> marks {
        [&] { item->setIsTagged(item->isTagged()); },     [&] { item->setIsRejected(false); },
        [&] { item->setStarRating(item->starRating()); }, [&] { item->setColourLabel(std::nullopt); },
        [&] { item->setRotation(0); },
    };
    for (const auto& assign : marks) {
        const quint64 before = ImageItem::metadataGeneration();
        assign();
        EXPECT_EQ(ImageItem::metadataGeneration(), before + 1);
    }
    // All five marks were assigned, but the spy listens to the rating's signal alone, hence 1 and
    // not 5.
    EXPECT_EQ(spy.count(), 1); // same value, still notified
    const quint64 before = ImageItem::metadataGeneration();
    // Pictures and file facts are no marks, so they leave the count alone.
    item->setThumbnail(QImage(4, 4, QImage::Format_RGB32));
    item->setExifInfo({});
    item->setThumbnailUnavailable(true);
    EXPECT_EQ(ImageItem::metadataGeneration(), before);
}

TEST(ImageItem, ItemMadeOnAWorkerLivesOnTheMainThread)
{
    ImageItemPtr item = QtConcurrent::run([] { return ImageItem::create("/p/a.jpg", "/p"); }).result();
    EXPECT_EQ(item->thread(), QCoreApplication::instance()->thread());
    // Released on a worker: deleted later on the main thread, not there.
    QPointer<ImageItem> watch(item.get());
    // The worker holds the last reference when it resets it. The deletion is then left to the main
    // thread, so the wait has to run that thread's events before the pointer clears.
    QtConcurrent::run([moved = std::move(item)]() mutable { moved.reset(); }).waitForFinished();
    EXPECT_TRUE(vtest::waitUntil([&] { return watch.isNull(); }));
}
