/*
 * Sets up the image store, fixes its memory budgets, and provides the folder panel and the
 * teardown of an open folder. The constructor splits one process-wide byte budget between two
 * image caches, then starts memory-pressure monitoring and connects the navigation properties. The
 * setters for items and selection store first and signal afterwards, and closing a folder goes
 * through the same setters so that observers see each change. The folder panel is a callback
 * shared by the whole process behind a mutex, and its answer returns through the store's event
 * loop.
 */
#include "library/ImageStore.h"
#include "library/Log.h"

#include "platform/MemoryLimit.h"
#include "platform/ThreadPools.h"

#include <QMutex>
#include <QPointer>
#include <QThread>
#include <unistd.h>

QString toString(SortOrder order)
{
    switch (order) {
    case SortOrder::filename:
        return QStringLiteral("Filename");
    case SortOrder::captureDate:
        return QStringLiteral("Capture Date");
    }
    // Reached only by a value outside the enumerators, which yields a null string.
    return {};
}

const QList<SortOrder>& allSortOrders()
{
    // Kept by hand: a new enumerator needs an entry here and a case in toString().
    static const QList<SortOrder> all { SortOrder::filename, SortOrder::captureDate };
    return all;
}

namespace ImageMemoryBudget {

qint64 forPhysicalMemory(qint64 physicalBytes)
{
    constexpr qint64 sixGiB = 6'442'450'944;
    constexpr qint64 fourGiB = 4'294'967'296;
    // 16 GiB gives 2 GiB; 4 GiB is raised to 6 GiB and gives 768 MiB; from 32 GiB upwards the
    // result stays at 4 GiB.
    return std::min(std::max(physicalBytes, sixGiB) / 8, fourGiB);
}

// The quarter cap matters only below 3 GiB, where the 768 MiB floor would exceed it: a 2 GiB limit
// gives 512 MiB, while an 8 GiB limit gives the usual eighth, 1 GiB.
qint64 forLimits(qint64 physicalBytes, std::optional<qint64> cgroupLimit)
{
    if (!cgroupLimit || *cgroupLimit >= physicalBytes)
        return forPhysicalMemory(physicalBytes);
    // Under a lower limit the budget follows it, and its floor never takes more than a quarter.
    return std::min(forPhysicalMemory(*cgroupLimit), *cgroupLimit / 4);
}

qint64 total()
{
    // Evaluated on the first call, so a limit changed while the process runs has no effect.
    static const qint64 value = forLimits(MemoryLimit::physicalMemory(), MemoryLimit::cgroupLimit());
    return value;
}

} // namespace ImageMemoryBudget

namespace {
QMutex presenterMutex;
// Returns a reference to the shared slot, so callers hold presenterMutex for as long as they use
// it.
ImageStore::FolderPanelPresenter& presenterSlot()
{
    static ImageStore::FolderPanelPresenter presenter;
    return presenter;
}
} // namespace

// The collaborators are children of the store, so QObject deletes them with it.
ImageStore::ImageStore(QObject* parent)
    : QObject(parent)
    , m_cullTimer(new CullTimer(this))
    , m_previewGenerator(new PreviewGenerator(this))
    , m_hiResPreviewGenerator(new HiResPreviewGenerator(this))
    , m_groupPhotoScanner(new GroupPhotoScanner(this))
    , m_copyProgress(new CopyProgress(this))
    , m_timeShiftProgress(new TimeShiftProgress(this))
{
    const qint64 total = ImageMemoryBudget::total();
    thumbnailBudget = total * 3 / 4;
    highQualityBudget = total / 4;

    startMemoryPressureMonitoring();
    // The cull timer's progress provider holds the store weakly.
    m_cullTimer->progressProvider = [self = QPointer<ImageStore>(this)]() -> std::optional<std::pair<int, int>> {
        if (!self)
            return std::nullopt;
        return self->progressPosition();
    };
    observeNavigationProperties();
}

ImageStore::~ImageStore() = default;

void ImageStore::setItems(const ImageItemList& items)
{
    m_items = items;
    // Bumped before the signal, so that a handler asking for counts cached by generation does not
    // get those of the old list.
    ImageItem::bumpMetadataGeneration();
    emit itemsChanged();
}

void ImageStore::setSelectedIndex(int index)
{
    // Kept for the change handler, which runs after the new index is stored and announced, even
    // when the index is unchanged.
    const int old = m_selectedIndex;
    m_selectedIndex = index;
    if (!isSystemReselecting)
        selectionMovedDuringLoad = true;
    emit selectedIndexChanged();
    selectedIndexDidChange(old);
}

void ImageStore::closeFolder()
{
    // Comes first because views still hold marks for the current items, which are dropped further
    // down.
    commitPendingMarks();
    if (isRemoteCullActive())
        endRemoteCullSession(true);
    m_cullTimer->stop();
    if (loadTask) {
        loadTask->cancel();
        loadTask.reset();
    }
    setCurrentFolderURL(std::nullopt);
    m_failedMarkWrites.clear();
    m_marksOnDisk.clear();
    m_openedFolder.reset();
    m_unsavedRetryTask.reset();
    refreshUnsavedMarksNote();
    previewScope.reset();
    m_previewGenerator->cancel();
    setIsPreparingPreviews(false);
    m_hiResPreviewGenerator->cancel();
    setIsGeneratingHiResPreviews(false);
    setIsHiResPreviewComplete(false);
    setHiResResumePromptNewCount(std::nullopt);
    m_groupPhotoScanner->cancel();
    setIsPreparingGroupPhotoScan(false);
    dropAllCachedImages();
    setItems({});
    // Marks the reset to index 0 as the store's own move; otherwise setSelectedIndex() would
    // record it as a user's move during a load.
    isSystemReselecting = true;
    setSelectedIndex(0);
    isSystemReselecting = false;
    setSelectedIDs({});
    selectionAnchorID.reset();
    setIsLoading(false);
    setIsIndexing(false);

    // Each filter setter runs onFilterChanged().
    setFilterTagged(false);
    setFilterStars({});
    setFilterColours({});
    setFilterRejected(false);
    setFilterEyesClosed(false);
    setFilterCameras({});

    setGroupStarts({});
    setIsGroupingComplete(false);
    if (hashingTask) {
        hashingTask->cancel();
        hashingTask.reset();
    }
}

void ImageStore::setFolderPanelPresenter(FolderPanelPresenter presenter)
{
    QMutexLocker lock(&presenterMutex);
    presenterSlot() = std::move(presenter);
}

void ImageStore::openFolderPanel(std::function<void(const QString&)> onChoose)
{
    showFolderPanel({ QStringLiteral("Open"), QStringLiteral("Choose a folder of images to cull") }, std::move(onChoose));
}

void ImageStore::showFolderPanel(const FolderPanelOptions& options, std::function<void(const QString&)> onChoose)
{
    FolderPanelPresenter presenter;
    {
        QMutexLocker lock(&presenterMutex);
        // Copied under the lock and called after its release, so a presenter that installs another
        // one does not deadlock on the non-recursive mutex.
        presenter = presenterSlot();
    }
    if (!presenter) {
        qCWarning(lcImageStore, "[ImageStore] No folder panel is available");
        return;
    }
    QPointer<ImageStore> self(this);
    presenter(options, [self, onChoose = std::move(onChoose)](std::optional<QString> url) {
        if (!url || url->isEmpty() || !self)
            return;
        // Queued, so onChoose runs from the event loop of the store's thread even if the presenter
        // answers at once, and is dropped if the store is destroyed first.
        QMetaObject::invokeMethod(
            self.data(), [onChoose, folder = *url] { onChoose(folder); }, Qt::QueuedConnection);
    });
}

bool ImageStore::hasBackgroundStatus() const
{
    return isReadingMarks() || isIndexing() || hashingProgress() > 0 || isPreparingPreviews()
        || isPreparingGroupPhotoScan();
}

int ImageStore::scanConcurrencyFor(int activeProcessors)
{
    return ThreadPools::scanConcurrencyFor(activeProcessors);
}

int ImageStore::scanConcurrency()
{
    return ThreadPools::scanConcurrency();
}

const QSet<QString>& ImageStore::supportedExtensionsStatic()
{
    // Entries are lower case without a dot, the form a file's extension is compared in.
    static const QSet<QString> extensions { "arw", "cr2", "cr3", "nef", "raf", "dng", "orf",
                                            "rw2", "jpg", "jpeg", "tiff", "tif", "png" };
    return extensions;
}
