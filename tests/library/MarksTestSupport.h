#pragma once
// A small folder of real (QImage-written) JPEG files opened in a store, for the mark tests.
#include "files/MetadataCache.h"
#include "files/OpenedFolder.h"
#include "files/PersistenceGate.h"
#include "files/XMPManager.h"
#include "library/ImageStore.h"
#include "platform/Scheduler.h"

#include "TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

namespace vtest {

struct MarksFolder {
    QTemporaryDir dir;
    // Timers move only when a test says so.
    std::shared_ptr<ManualScheduler> scheduler = installScheduler();
    ImageStore store;
    int beeps = 0;

    static std::shared_ptr<ManualScheduler> installScheduler()
    {
        auto manual = std::make_shared<ManualScheduler>();
        Scheduler::setShared(manual);
        return manual;
    }

    explicit MarksFolder(const QStringList& names = { "a.jpg", "b.jpg", "c.jpg" })
    {
        QObject::connect(&store, &ImageStore::beepRequested, [this] { ++beeps; });
        ImageItemList items;
        for (const QString& name : names) {
            const QString path = dir.filePath(name);
            QDir().mkpath(QFileInfo(path).absolutePath());
            QImage image(16, 12, QImage::Format_RGB32);
            image.fill(Qt::darkCyan);
            EXPECT_TRUE(image.save(path, name.endsWith(".png") ? "PNG" : "JPEG")) << path.toStdString();
            items.append(ImageItem::create(path, dir.path()));
        }
        store.setCurrentFolderURL(dir.path());
        // As a load takes it: the marks go only into this very folder.
        store.setOpenedFolder(OpenedFolder::take(dir.path()));
        store.setItems(items);
    }
    ~MarksFolder()
    {
        settle();
        Scheduler::setShared(nullptr);
    }

    // Opens the folder as a user does and waits until its load and every write the load made
    // are over.
    void open(const QString& path)
    {
        store.loadFolder(path);
        ASSERT_TRUE(vtest::waitUntil("the folder's load and its writes", [&] {
            settle();
            return store.loadTask && store.loadTask->future().isFinished() && !store.isReadingMarks()
                && !store.isIndexing() && PersistenceGate::shared().pending() == 0;
        }, 60000));
    }

    ImageItemPtr item(int i) const { return store.items().at(i); }
    QString sidecar(int i) const { return XMPManager::sidecarPath(item(i)->url); }

    // Waits for every pending write and delivers what the writes handed to the main thread.
    static void settle()
    {
        EXPECT_TRUE(PersistenceGate::shared().waitForPendingWrites());
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }
    XMPManager::SidecarState disk(int i) const { return XMPManager::readSidecar(item(i)->url, false); }
    std::optional<CachedItemMetadata> cached(int i) const
    {
        const MetadataCache::Records records = MetadataCache::load(dir.path());
        const auto it = records.constFind(item(i)->cacheKey);
        if (it == records.cend())
            return std::nullopt;
        return *it;
    }
    void select(int i)
    {
        store.isSystemReselecting = true;
        store.setSelectedIndex(i);
        store.isSystemReselecting = false;
    }
    void selectMany(std::initializer_list<int> indices)
    {
        UuidSet ids;
        for (int i : indices)
            ids.insert(item(i)->id);
        store.setSelectedIDs(ids);
    }
};

// The marks an item holds, in the form the sidecar reader gives them.
inline XMPManager::SidecarState marksOf(const ImageItem& item)
{
    XMPManager::SidecarState state;
    state.isTagged = item.isTagged();
    state.isRejected = item.isRejected();
    state.rating = int(item.starRating());
    state.colourLabel = item.colourLabel();
    state.rotation = int(item.rotation());
    return state;
}

// Compares the marks on disk with the expected ones; a missing rating on disk counts as 0.
inline void expectSameMarks(const XMPManager::SidecarState& disk, const XMPManager::SidecarState& expected,
                            const char* where = "")
{
    EXPECT_EQ(disk.isTagged, expected.isTagged) << where;
    EXPECT_EQ(disk.isRejected, expected.isRejected) << where;
    EXPECT_EQ(disk.rating.value_or(0), expected.rating.value_or(0)) << where;
    EXPECT_EQ(disk.colourLabel, expected.colourLabel) << where;
    EXPECT_EQ(disk.rotation, expected.rotation) << where;
}

inline void expectCacheMarks(const std::optional<CachedItemMetadata>& record, const ImageItem& item, const char* where = "")
{
    ASSERT_TRUE(record) << where;
    EXPECT_EQ(record->isTagged, item.isTagged()) << where;
    EXPECT_EQ(record->isRejected.value_or(false), item.isRejected()) << where;
    EXPECT_EQ(record->starRating, item.starRating()) << where;
    EXPECT_EQ(record->colourLabel, item.colourLabel()) << where;
    EXPECT_EQ(record->rotation.value_or(0), item.rotation()) << where;
}

} // namespace vtest
