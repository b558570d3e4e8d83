#pragma once
// The opened folder and everything done to it: items, selection, sort order, filters, load
// and background status, image caches, burst groups, undo history and the collaborators
// that run long work. One store per application run; main thread only (background work
// hands its results back to the main thread).
#include "files/PreviewCache.h"
#include "files/PreviewGenerator.h"
#include "files/RawDateWriter.h"
#include "files/OpenedFolder.h"
#include "files/XMPManager.h"
#include "library/BackgroundProgress.h"
#include "library/BurstPosition.h"
#include "library/CullTimer.h"
#include "library/ExportManager.h"
#include "library/ExportTypes.h"
#include "library/HiResPreviewGenerator.h"
#include "library/ImageItem.h"
#include "library/TimeShift.h"
#include "library/TimeShiftJournal.h"
#include "library/RemoteCullService.h"
#include "library/UndoableAction.h"
#include "platform/MemoryPressureMonitor.h"
#include "platform/Observable.h"
#include "platform/Scheduler.h"
#include "platform/Task.h"

#include <QHash>
#include <QMap>
#include <QSet>
#include <QStringList>
#include <QUuid>
#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

// The two display orders. Pickers offer them in this order and show the text.
enum class SortOrder { filename, captureDate };
QString toString(SortOrder order);
const QList<SortOrder>& allSortOrders();

// Byte budget of the in-memory image caches: physical memory / 8, at least 768 MiB and at
// most 4 GiB. A cgroup memory limit below physical memory takes its place, and the budget
// then stays within a quarter of that limit. Computed once.
namespace ImageMemoryBudget {
qint64 total();
qint64 forPhysicalMemory(qint64 physicalBytes);
qint64 forLimits(qint64 physicalBytes, std::optional<qint64> cgroupLimit);
} // namespace ImageMemoryBudget

using OptionalUuid = std::optional<QUuid>;
using UuidSet = QSet<QUuid>;
using IntSet = QSet<int>;
using StringSet = QSet<QString>;
using IntList = QList<int>;
using OptionalScope = std::optional<PreviewCache::Scope>;

enum class GridClickAction;
enum class ExportMode;

class ImageStore : public QObject {
    Q_OBJECT

    // Items and selection
    Q_PROPERTY(ImageItemList items READ items WRITE setItems NOTIFY itemsChanged)
    Q_PROPERTY(int selectedIndex READ selectedIndex WRITE setSelectedIndex NOTIFY selectedIndexChanged)
    VT_PUBLISHED(OptionalUuid, progressAnchorID, setProgressAnchorID)
    VT_PUBLISHED(UuidSet, stickyVisibleIDs, setStickyVisibleIDs)
    VT_PUBLISHED(UuidSet, selectedIDs, setSelectedIDs)
    VT_PUBLISHED(SortOrder, sortOrder, setSortOrder, SortOrder::captureDate)

    // Filters and counts
    VT_PUBLISHED(bool, filterTagged, setFilterTagged, false)
    VT_PUBLISHED(bool, filterUntagged, setFilterUntagged, false)
    VT_PUBLISHED(IntSet, filterStars, setFilterStars)
    VT_PUBLISHED(StringSet, filterColours, setFilterColours)
    VT_PUBLISHED(bool, filterRejected, setFilterRejected, false)
    VT_PUBLISHED(StringSet, filterCameras, setFilterCameras)
    VT_PUBLISHED(bool, filterEyesClosed, setFilterEyesClosed, false)
    VT_PUBLISHED(QString, searchText, setSearchText)
    VT_PUBLISHED(bool, isSearchFieldFocused, setIsSearchFieldFocused, false)
    VT_PUBLISHED(int, filterSignal, setFilterSignal, 0)
    VT_PUBLISHED(int, taggedCount, setTaggedCount, 0)

    // Folder and loading
    VT_PUBLISHED(bool, isLoading, setIsLoading, false)
    VT_PUBLISHED(bool, isIndexing, setIsIndexing, false)
    VT_PUBLISHED(double, loadingProgress, setLoadingProgress, 0.0)
    VT_PUBLISHED(QString, loadingMessage, setLoadingMessage)
    VT_PUBLISHED(double, indexingProgress, setIndexingProgress, 0.0)
    VT_PUBLISHED(int, layoutVersion, setLayoutVersion, 0)
    VT_PUBLISHED(OptionalString, currentFolderURL, setCurrentFolderURL)

    // Burst grouping
    VT_PUBLISHED(IntList, groupStarts, setGroupStarts)
    VT_PUBLISHED(double, hashingProgress, setHashingProgress, 0.0)
    VT_PUBLISHED(bool, isGroupingComplete, setIsGroupingComplete, false)

    // Background status
    VT_PUBLISHED(bool, isReadingMarks, setIsReadingMarks, false)
    VT_PUBLISHED(double, markScanProgress, setMarkScanProgress, 0.0)
    VT_PUBLISHED(bool, isPreparingPreviews, setIsPreparingPreviews, false)
    VT_PUBLISHED(bool, isPreparingGroupPhotoScan, setIsPreparingGroupPhotoScan, false)
    VT_PUBLISHED(bool, isGeneratingHiResPreviews, setIsGeneratingHiResPreviews, false)
    VT_PUBLISHED(bool, isHiResPreviewComplete, setIsHiResPreviewComplete, false)
    VT_PUBLISHED(OptionalInt, hiResResumePromptNewCount, setHiResResumePromptNewCount)
    VT_PUBLISHED(bool, clearHQCacheConfirmPending, setClearHQCacheConfirmPending, false)
    VT_PUBLISHED(int, hqCacheClearedSignal, setHqCacheClearedSignal, 0)

    // Marks, undo and messages
    VT_PUBLISHED(int, tagSignal, setTagSignal, 0)
    VT_PUBLISHED(int, rotationSignal, setRotationSignal, 0)
    VT_PUBLISHED(int, scrollToSelectionSignal, setScrollToSelectionSignal, 0)
    VT_PUBLISHED(OptionalString, lastMarkedKey, setLastMarkedKey)
    VT_PUBLISHED(OptionalString, swapMessage, setSwapMessage)
    VT_PUBLISHED(OptionalString, statusMessage, setStatusMessage)
    // Lasting while marks of the open folder did not reach their files (an image's last write
    // failed): "Marks of a.jpg not saved", "Marks of 3 images not saved". An image leaves it
    // when a later write of it lands; a folder load starts it empty.
    VT_PUBLISHED_DISTINCT(OptionalString, unsavedMarksNote, setUnsavedMarksNote)
    VT_PUBLISHED(int, groupPhotoSignal, setGroupPhotoSignal, 0)
    VT_PUBLISHED(OptionalString, unsupportedRawAlertMessage, setUnsupportedRawAlertMessage)
    VT_PUBLISHED(bool, isRemoteCullActive, setIsRemoteCullActive, false)

    // Export, capture-time shift, card import and remote culling
    VT_PUBLISHED(bool, isCopying, setIsCopying, false)
    VT_PUBLISHED(bool, showExportSheet, setShowExportSheet, false)
    VT_PUBLISHED(bool, lightroomOpenFailed, setLightroomOpenFailed, false)
    VT_PUBLISHED(bool, copyCancelConfirmPending, setCopyCancelConfirmPending, false)
    VT_PUBLISHED(OptionalCopyConflict, copyConflict, setCopyConflict)
    VT_PUBLISHED(OptionalExportSummary, copyFinished, setCopyFinished)
    VT_PUBLISHED(OptionalMoveConfirm, moveConfirmPending, setMoveConfirmPending)
    VT_PUBLISHED(bool, isShiftingTime, setIsShiftingTime, false)
    VT_PUBLISHED(OptionalTimeShiftSummary, timeShiftResult, setTimeShiftResult)
    VT_PUBLISHED(bool, showBatchTimeShiftSheet, setShowBatchTimeShiftSheet, false)
    VT_PUBLISHED(OptionalInterruptedTimeShift, interruptedTimeShift, setInterruptedTimeShift)
    VT_PUBLISHED(bool, showImportMoreSheet, setShowImportMoreSheet, false)
    VT_PUBLISHED(bool, showRemoteCullSheet, setShowRemoteCullSheet, false)
    VT_PUBLISHED(OptionalString, remoteCullQRURL, setRemoteCullQRURL)
    VT_PUBLISHED(bool, remoteCullConnected, setRemoteCullConnected, false)
    VT_PUBLISHED(int, remoteCullCurrentIndex, setRemoteCullCurrentIndex, 0)
    VT_PUBLISHED(int, remoteCullItemCount, setRemoteCullItemCount, 0)

public:
    explicit ImageStore(QObject* parent = nullptr);
    ~ImageStore() override;

    // ----- State, lifecycle and status -----

    const ImageItemList& items() const { return m_items; }
    // Every assignment bumps ImageItem::metadataGeneration once.
    void setItems(const ImageItemList& items);

    int selectedIndex() const { return m_selectedIndex; }
    // Runs the selection change handler after every assignment.
    void setSelectedIndex(int index);

    // Returns the store to the state in which no folder is open.
    void closeFolder();

    // Marks that views hold back (a quick-tag click waiting out the double-click interval) are
    // committed now, through pendingMarksDue(). The store asks for it before a folder load or
    // close changes anything; the application asks before a quit counts the pending writes.
    void commitPendingMarks() { emit pendingMarksDue(); }
    Q_SIGNAL void pendingMarksDue();

    // The images tagged in their files: one whose last mark write failed counts as its file was last
    // read or written (a failed tag not, a failed untag still). savedMarksChanged() when that set changes.
    int savedTaggedCount() const;
    Q_SIGNAL void savedMarksChanged();

    // Shows the folder-choosing panel; onChoose gets the chosen folder on the main thread.
    // Nothing happens when the panel is cancelled.
    void openFolderPanel(std::function<void(const QString& folderURL)> onChoose);

    struct FolderPanelOptions {
        QString prompt;
        QString message;
        bool canCreateFolders = false; // the panel offers New Folder
    };
    // The user interface installs the panel: it shows it and calls back with the chosen
    // folder, or nullopt when cancelled. Without a presenter the panel cannot be shown.
    using FolderPanelPresenter =
        std::function<void(const FolderPanelOptions&, std::function<void(std::optional<QString>)> done)>;
    static void setFolderPanelPresenter(FolderPanelPresenter presenter);
    // Shows the panel with the given texts; onChoose gets the folder on the main thread.
    void showFolderPanel(const FolderPanelOptions& options, std::function<void(const QString& folderURL)> onChoose);

    // Background work the status bar shows (loading and the high-resolution pass excluded).
    bool hasBackgroundStatus() const;

    // Width of the store's background task groups: min(cores, 8) - 2, at least 1.
    static int scanConcurrency();
    static int scanConcurrencyFor(int activeProcessors);
    // Lower-case extensions a folder load picks up.
    static const QSet<QString>& supportedExtensionsStatic();

    // Collaborators, created with the store and never replaced.
    CullTimer* cullTimer() const { return m_cullTimer; }
    PreviewGenerator* previewGenerator() const { return m_previewGenerator; }
    HiResPreviewGenerator* hiResPreviewGenerator() const { return m_hiResPreviewGenerator; }
    GroupPhotoScanner* groupPhotoScanner() const { return m_groupPhotoScanner; }
    CopyProgress* copyProgress() const { return m_copyProgress; }
    TimeShiftProgress* timeShiftProgress() const { return m_timeShiftProgress; }

    // Plain (unpublished) state.
    bool isSystemReselecting = false;
    // The user (not the store) moved the selection since the current load began.
    bool selectionMovedDuringLoad = false;
    OptionalUuid selectionAnchorID;
    QList<QUuid> selectionOrder;
    std::optional<TaskHandle> loadTask;
    OptionalScope previewScope;
    bool forceExifRescanOnNextLoad = false;
    OptionalString pendingSelectionRestoreKey;
    std::optional<TaskHandle> hashingTask;
    // The pending dismissals of swapMessage and statusMessage, each the one owner of its
    // countdown: a new message replaces it, and cancelling it (as the single-image view does
    // when it clears the message itself) stops the countdown.
    ScheduledTaskPtr swapMessageTask;
    ScheduledTaskPtr statusMessageTask;
    bool hasShownUnsupportedRawAlertForFolder = false;
    qint64 thumbnailBudget = 0;
    qint64 highQualityBudget = 0;

    // ----- Sorting, selection and navigation -----
    // Selection moves made while isSystemReselecting is true (the store's own) never count
    // as cull actions; every other assignment of selectedIndex does. Setting sortOrder sorts
    // again, also when the order is unchanged.

    // Stable sort predicates: whether a goes before b.
    static bool filenameOrder(const ImageItem& a, const ImageItem& b);
    static bool captureDateOrder(const ImageItem& a, const ImageItem& b); // undated last
    // Localised, case-insensitive, numeric-aware file-name comparison (<0, 0, >0).
    static int compareFilenames(const QString& a, const QString& b);

    // Sorts items by sortOrder and selects the first item (a system move).
    void applySort();
    // applySort(), then selects again the image selected before.
    void applySortPreservingSelection();
    // The item at selectedIndex, or null when the index lies outside items.
    ImageItemPtr selectedItem() const;
    // The first image of the multi-selection in click order, or null.
    ImageItemPtr firstSelectedItem() const;
    void selectAll();
    void selectNext();
    void selectPrevious();
    void ctrlClickSelect(const QUuid& itemID, int itemIndex);
    void shiftClickSelect(const QUuid& toItemID, int toItemIndex);
    // 0-based position of the selected image in displayPairs(), or nothing when hidden.
    std::optional<int> selectedDisplayPosition() const;
    void reselectAfterFilterDrop(int previousDisplayPosition);
    void noteProgress(const ImageItem& item);
    // 1-based position of the progress anchor (else the selected image) in displayPairs(),
    // with the display list's length.
    std::optional<std::pair<int, int>> progressPosition() const;

    // ----- Filters, display list and counts -----
    // Every assignment of a filter or of searchText runs onFilterChanged() once (the store
    // observes its own filter properties): callers never call it after a setter.

    struct DisplayPair {
        int index = 0; // index into items()
        ImageItemPtr item;
    };
    using DisplayPairs = QList<DisplayPair>;

    struct FilterBarCounts {
        int tagged = 0;
        int untagged = 0;
        std::array<int, 5> stars {}; // entry k-1 counts k-star images
        int unrated = 0;
        QMap<QString, int> colours;
        int rejected = 0;
        int eyesClosed = 0;
        QMap<QString, int> cameras;
    };
    struct FilterBarCountsCacheEntry {
        quint64 generation = 0;
        FilterBarCounts counts;
    };

    // The displayed images in items order: the file-name search, then the mark filters
    // (a union), with sticky images always passing. Computed on every call.
    DisplayPairs displayPairs() const;
    bool hasActiveMarkFilter() const;
    bool hasActiveFilter() const;
    bool matchesFilter(const ImageItem& item) const;
    // Resets the selection state after a filter or search change.
    void onFilterChanged();
    void holdSelectionThroughFilterChange();
    void releaseStickyVisible();
    // Counts over all items, cached by ImageItem::metadataGeneration.
    FilterBarCounts filterBarCounts() const;
    QList<int> availableRatings() const;
    QStringList availableColorLabels() const;
    QStringList availableCameraModels() const;
    // taggedCount = number of tagged items (assigned on every call); then marksChanged().
    void refreshCounts();

    mutable std::optional<FilterBarCountsCacheEntry> filterBarCountsCache;

    // ----- In-memory image caches -----
    // Two least-recently-used caches with byte budgets decide how long the decoded images on
    // the items stay in memory. A record holds no image: the image lives on the item. The
    // selected item's images are never evicted (only a drop or storing nothing removes them).

    struct CacheRecord {
        std::weak_ptr<ImageItem> item; // never keeps an item alive
        qint64 bytes = 0;
        quint64 lastUsed = 0;
    };
    using CacheRecords = QHash<QUuid, CacheRecord>;

    // Stores (or, with a null image, clears) the item's thumbnail, then keeps the budget.
    void setThumbnail(const QImage& image, const ImageItemPtr& item, qint64 requestedPixels);
    // Marks the item's cached thumbnail as just used.
    void touchThumbnail(const ImageItem& item);
    // As setThumbnail for the large image; highResLoaded is left alone when absent.
    void setHighQualityImage(const QImage& image, const ImageItemPtr& item, std::optional<bool> highResLoaded);
    void touchHighQualityImage(const ImageItem& item);
    // Releases every cached image (folder load and close, critical pressure).
    void dropAllCachedImages();
    // One memory-pressure event: a warning shrinks the caches, a critical event empties them.
    void handleMemoryPressure(bool critical);
    // Installs the system's memory-pressure source (replacing an earlier one).
    void startMemoryPressureMonitoring();
    // Decoded size of an image in bytes.
    static qint64 decodedBytes(const QImage& image);

    quint64 useClock = 0; // raised before every store and successful touch
    CacheRecords thumbCache;
    qint64 thumbBytes = 0;
    CacheRecords hqCache;
    qint64 hqBytes = 0;
    std::optional<QDateTime> lastMemoryPressure; // time of the latest event, warning or critical
    std::unique_ptr<MemoryPressureMonitor> memoryPressureSource;

    // ----- Marks and undo -----
    // Marks (tag, reject, stars, colour label, rotation) change on the main thread and reach
    // the sidecar (or DNG packet) and the metadata cache through the persistence gate. Writes
    // of one sidecar run in the order they were made, and the cache keeps the newest marks of
    // each image whatever order its updates run in. A failed write leaves the marks in memory
    // and in the cache and shows statusMessage with the file's name. Images sharing one sidecar
    // (a RAW and its JPEG) share their marks in memory.

    // The marks of one image before a quick-tag preview (the rotation is not part of it).
    struct QuickTagSnapshot {
        bool isTagged = false;
        bool isRejected = false;
        qint64 star = 0;
        OptionalString colour;
        bool operator==(const QuickTagSnapshot&) const = default;
    };

    static constexpr int undoLimit = 5;
    // Oldest first; at most undoLimit entries; emptied by every folder load.
    QList<UndoableAction> undoStack;

    // Public mark operations: nothing while remote culling is active; with a multi-selection
    // the batch variant runs on the selection (setTagged excepted); a null item means the
    // selected item.
    void toggleTag();
    void setTagged(bool value, const ImageItemPtr& item);
    void toggleReject(const ImageItemPtr& item = nullptr);
    void setStarRating(int rating, const ImageItemPtr& item = nullptr, bool clearOnRepeat = false);
    void setColourLabel(const QString& label, const ImageItemPtr& item = nullptr, bool clearOnRepeat = false);
    void rotateImage(int degrees, const ImageItemPtr& item = nullptr);
    // Undoes the newest action; beepRequested() when there is none.
    void performUndo();

    // Direct setters (no remote-culling guard, no multi-selection): one complete mark change each.
    void setRejectedDirect(bool value, const ImageItemPtr& item);
    void setStarDirect(int rating, const ImageItemPtr& item);
    void setColourDirect(const OptionalString& label, const ImageItemPtr& item);
    // Appends one undo step of the changes that change something.
    void recordUndo(const QList<TagChange>& changes);
    // Counts a cull action and writes every mark of the item to its sidecar and the cache.
    void persistAllMarks(const ImageItemPtr& item);

    // Last marked image and tag swap.
    void recordLastMarked(const QString& key);
    std::optional<int> lastMarkedIndex() const;
    void jumpToLastMarked();
    void swapTag();

    // Quick-tag: preview in memory, withdraw, commit as one undo step; apply or clear a mark.
    QuickTagSnapshot applyQuickTagInMemory(GridClickAction action, const ImageItemPtr& item);
    void revertQuickTag(const QuickTagSnapshot& snapshot, const ImageItemPtr& item);
    void commitMetadata(const ImageItemPtr& item, const std::optional<QuickTagSnapshot>& undoFrom);
    void quickApply(GridClickAction action, const ImageItemPtr& item);
    void quickClear(GridClickAction action, const ImageItemPtr& item);

    // Clears tag, reject, rating and label of every image at once in memory; the sidecars
    // (through the persistence gate) and the cache follow, progress is reported on the main
    // thread and completion is called once, from a background thread.
    void clearAllTagged(ClearAllProgress* progress, std::function<void()> completion);

    // The persistence-gate key of an image's sidecar writes (shared by a RAW and its JPEG).
    static QString sidecarWriteKey(const QString& url);

    // Shows statusMessage: the marks of the named images did not reach their files. Failures
    // reported while the message is up join it (one message per burst, counting the images,
    // with each image's latest reason); it goes 8 seconds after the last of them.
    void reportMarkWriteFailure(const QString& filename, const QString& reason);
    void reportMarkWriteFailure(const QStringList& filenames, const QString& reason);
    // One image whose marks did not reach its file, and why (in the words of one image: "its
    // sidecar is read-only").
    struct MarkWriteFailure {
        QString filename;
        QString reason;
    };
    // "Could not save the marks of a.jpg: its sidecar is read-only", "… of 3 images: their
    // sidecars are read-only", or, for several reasons, "… of 3 images: for 2 of them, their
    // sidecars are read-only; for c.jpg, its sidecar may not be read" (for many, the cause of an
    // error that names one file).
    static QString markWriteFailureMessage(const QList<MarkWriteFailure>& failures);
    // A reason in the words of one image, said of several: "their sidecars are read-only".
    static QString reasonOfMany(const QString& reason);
    // "a.jpg", "a.jpg and b.jpg", "a.jpg, b.jpg and c.jpg", "a.jpg, b.jpg and 3 other images".
    static QString namedImages(const QStringList& filenames);
    // The reason told for a failed write of the image at url: the folder gone, else the error.
    // Reads the disk: off the main thread.
    static QString markWriteFailureReason(const QString& url, const QString& error);
    // The text of unsavedMarksNote for the images (by file name) whose marks are not saved.
    static OptionalString unsavedMarksNoteFor(const QStringList& filenames);

    // Marks that could not be saved are written when their folder can be reached again: on a
    // mount, after any write of the folder that lands, and every kUnsavedRetryMs while the folder
    // is away (one check of it at a time, off the main thread). An image whose XMP holds other
    // marks than it held when the store last read or wrote it was changed by another program
    // meanwhile: its file's marks are shown instead, and statusMessage says so.
    static constexpr qint64 kUnsavedRetryMs = 5000;
    void retryUnsavedMarks();
    // Selects the images whose marks are not saved (the note leads to them) and shows the first.
    void selectUnsavedImages();
    // The folder the writes of the open folder's marks must land in (taken when it was opened,
    // off the main thread); null writes wherever the path leads.
    void setOpenedFolder(std::shared_ptr<OpenedFolder> folder) { m_openedFolder = std::move(folder); }
    // "Marks of IMG_1.CR3 changed in another program: showing them", "Marks of IMG_1.CR3 and
    // IMG_2.CR3 …", "Marks of IMG_1.CR3, IMG_2.CR3 and 3 other images …".
    static QString changedElsewhereMessage(const QStringList& filenames);

    // The system beep (the user interface connects it).
    Q_SIGNAL void beepRequested();

    // ----- Folder loading and rescanning -----

    // The marks of one item as the store holds them in memory.
    struct TagState {
        bool isTagged = false;
        bool isRejected = false;
        qint64 rating = 0;
        std::optional<QString> colour;
        qint64 rotation = 0;

        TagState() = default;
        explicit TagState(const ImageItem& item);
        bool operator==(const TagState&) const = default;
    };

    // Opens a folder: switches the cull timer and the preview scope to it, then loads its images
    // in loadTask (discovery with the metadata cache, the first screen, publication, the re-read
    // of every sidecar, the EXIF pass). Returns at once; a second call cancels the first load,
    // which then changes nothing more.
    void loadFolder(const QString& folderURL);
    // Reloads the open folder with every cached record treated as stale and selects the same
    // image again. The reload happens only while that folder is still open and no newer load
    // has started. Does nothing when no folder is open.
    void rescanCurrentFolder();

    // Takes a sidecar's marks into the item unless the item changed since snapshot was taken
    // (the in-memory marks win) or they already agree. True when the item was changed.
    bool applyScannedState(const XMPManager::SidecarState& state, ImageItem& item, const TagState& snapshot);

    // Mark writes handed to the persistence gate and not finished yet, and marks whose last
    // write failed, by image path: the file on disk does not hold what is in memory, so no
    // sidecar state is adopted over them. Main thread only.
    void noteMarkWritesQueued(const QStringList& urls);
    // written: the marks each written image's XMP holds now (XMPManager::WriteResult::marks, with
    // the image's rotation); shown: the marks each image showed when the write was made. An image
    // of shown that still shows them and has no other write on its way takes what its file holds.
    void noteMarkWritesFinished(const QStringList& urls, const QStringList& failedUrls,
                                const QHash<QString, XMPManager::SidecarState>& written = {},
                                const QHash<QString, TagState>& shown = {});
    // The marks an image's XMP held when the store last read it (the load's read, a rescan).
    void noteMarksOnDisk(const ImageItem& item, const XMPManager::SidecarState& state);
    // An image's marks as its file holds them; nullopt when the XMP exists but cannot be read.
    // Reads the disk: off the main thread.
    static std::optional<XMPManager::SidecarState> readFileMarks(const QString& url);
    bool hasUnsavedMarks(const ImageItem& item) const;
    void refreshUnsavedMarksNote();

    // The regular files below a folder (subfolders included, hidden entries skipped, links to
    // folders not followed) whose lower-case extension is in extensions, with their stamps.
    // Names whose bytes are not UTF-8 cannot be carried through a QString unchanged, so such
    // images and folders are left out (nothing may be read or written beside them) and, when
    // skipped is given, listed there relative to folderURL (folders with a trailing "/").
    // When leftovers is given, the paths of the sidecar temporaries found on the way
    // (XMPManager::isSidecarTemporaryName) go there. When listed is given, every folder listed
    // (folderURL and the folders below it) goes there with its device and inode as it was read.
    // Synchronous: callers run it off the main thread.
    using FoundImage = std::pair<QString, std::optional<FileStamp>>;
    static QList<FoundImage> findImages(const QString& folderURL, const QSet<QString>& extensions,
                                        QStringList* skipped = nullptr, QStringList* leftovers = nullptr,
                                        QList<OpenedFolder::Listed>* listed = nullptr);

private:
    struct FolderLoad;
    using FolderLoadPtr = std::shared_ptr<FolderLoad>;
    void loadFirstScreen(const FolderLoadPtr& load);
    void publishLoad(const FolderLoadPtr& load);
    class ExifReadAhead;
    void startExifReadAhead(const FolderLoadPtr& load);
    std::function<ExifInfo(const QString&)> exifReader() const;
    void startExifPass(const FolderLoadPtr& load);
    void startExifRead(const FolderLoadPtr& load);
    struct ExifBatch;
    void giveUpOverdueExifReads(const FolderLoadPtr& load);
    void exifBatchArrived(const FolderLoadPtr& load, const ImageItemList& items, const QList<ExifInfo>& infos);
    void exifResultArrived(const FolderLoadPtr& load, const ImageItemPtr& item, const ExifInfo& info);
    void finishExifPass(const FolderLoadPtr& load);

    // Re-reads every item's sidecar (at most scanConcurrency reads at once) and adopts the marks
    // that differ; stops at the next result once task is cancelled. done gets the ids of the
    // items whose sidecar exists but could not be read.
    struct MarkScan;
    using MarkScanPtr = std::shared_ptr<MarkScan>;
    void scanExternalXMPFields(const ImageItemList& items, const TaskHandle& task,
                               std::function<void(QSet<QUuid> unreadable)> done);
    void startMarkRead(const MarkScanPtr& scan);
    void markReadArrived(const MarkScanPtr& scan, const ImageItemPtr& item, const TagState& snapshot,
                         const std::optional<XMPManager::SidecarState>& state);
    void endMarkScan(const MarkScanPtr& scan);

    // Capture-time shift: the start once the reference file's date is read, and the end.
    void startTimeShift(const WallClockReading& newReference, const std::optional<QDateTime>& referenceDate);
    // Finishing a run cut off: `claim` holds its record, which the run goes on in (its files
    // are noted done in it, so a kill leaves one record of the whole run), and `recorded` the
    // files' entries of that record, at `recordIndices` in it (one per file): each is completed
    // from the values its record names rather than shifted from where it stands.
    void launchTimeShift(const ImageItemList& files, double delta, const std::optional<QString>& folder,
                         const QString& note, std::shared_ptr<TimeShiftJournal::Claim> claim = {},
                         const QList<TimeShiftJournal::File>& recorded = {}, const QList<int>& recordIndices = {});
    void finishTimeShift(const TimeShiftCounter::Totals& totals, int total, const QString& note = {});
    void interruptedTimeShiftsFound(const QList<InterruptedTimeShift>& found);
    void finishInterruptedTimeShift(const std::shared_ptr<TimeShiftJournal::Claim>& claim, const QList<int>& toShift,
                                    const QString& note);
    // After a run cut off was finished (or found to need nothing), the alerts still waiting are
    // read anew: the finish may have shifted their files.
    void interruptedTimeShiftFinished();
    QList<InterruptedTimeShift> m_interruptedTimeShiftQueue;
    QSet<QString> m_resolvingTimeShifts; // ids being finished or dropped
    bool m_finishingInterruptedTimeShift = false; // the queue waits meanwhile

    // Bumped by every loadFolder; a rescan reloads only when it is unchanged.
    quint64 m_loadGeneration = 0;
    QHash<QString, int> m_markWritesInFlight;
    QSet<QString> m_failedMarkWrites;
    // The marks each image's XMP held when last read or written by the store, by image path.
    // Every write of an image's marks writes the images sharing its sidecar too, so their
    // entries follow the file together.
    QHash<QString, XMPManager::SidecarState> m_marksOnDisk;
    std::shared_ptr<OpenedFolder> m_openedFolder;
    // The retry of unsaved marks: its next check, whether a check of the folder is under way,
    // whether mounts are followed, and the images a retry found changed by another program.
    ScheduledTaskPtr m_unsavedRetryTask;
    bool m_unsavedCheckRunning = false;
    bool m_followingMounts = false;
    QStringList m_changedElsewhereBurst;
    void scheduleUnsavedCheck();
    void checkUnsavedFolder();
    void adoptChangedMarks(const QStringList& urls, const XMPManager::SidecarState& state);
    void showWrittenMarks(const QHash<QString, XMPManager::SidecarState>& written, const QHash<QString, TagState>& shown);
    // The images of the write failures statusMessage shows now, each with its latest reason.
    QList<MarkWriteFailure> m_markFailureBurst;

public:

    // ----- Capture-time shift -----
    // Moves the capture time of every image of the multi-selection by the amount that makes the
    // reference image (firstSelectedItem) read newReferenceDate: in the files (RawDateWriter),
    // their sidecars, the items and the metadata cache. The amount is a wall-clock difference.
    // Returns once the run is started in timeShiftTask (or found to have nothing to do: no
    // reference, no date in its file, a zero shift, fewer than two images). A start while a
    // shift, an export or a move runs is refused with beepRequested(). The run ends with
    // isShiftingTime false, timeShiftResult set and, when sorting by date, the items re-sorted.
    void batchTimeShift(const QDateTime& newReferenceDate);
    // The same with the reference's new wall-clock reading, which may lie in an hour that the
    // local zone skips (the capture-time sheet edits readings, not points in time).
    void batchTimeShift(const WallClockReading& newReference);
    std::optional<TaskHandle> timeShiftTask;
    // The file writer of the shift, called on worker threads; RawDateWriter::shiftDate unless a
    // test replaces it.
    std::function<RawDateWriter::Result(const QString& path, double delta)> shiftFileDate;
    // The writer that finishes a run cut off; RawDateWriter::completeShift unless a test replaces it.
    std::function<RawDateWriter::Result(const QString& path, const QList<RawDateWriter::FieldChange>& changes)>
        completeFileDate;
    // The list in at most n consecutive pieces of ceil(size / n) items; one piece when n < 2 or
    // the list has n items or fewer.
    template <typename T>
    static QList<QList<T>> chunked(const QList<T>& list, int n)
    {
        if (n < 2 || list.size() <= n)
            return {list};
        const qsizetype size = (list.size() + n - 1) / n;
        QList<QList<T>> out;
        for (qsizetype at = 0; at < list.size(); at += size)
            out.append(list.mid(at, size));
        return out;
    }
    // Shifts that a crash, a kill or a power cut cut off, from the records they left: all of
    // them (at launch) or those of one folder (when it opens). Each is classified in the
    // background and then published in interruptedTimeShift, one after the other; one already
    // published or waiting is not added again.
    void checkInterruptedTimeShifts(const std::optional<QString>& folder = std::nullopt);
    enum class InterruptedTimeShiftChoice {
        finish, // shift the files not shifted yet, bring half-done sidecars in line, drop the record
        later,  // keep the record: it is reported again at the next launch or folder opening
        forget, // drop the record, the files stay as they are
    };
    // The user's answer to the published interruptedTimeShift with that id; the next one, if
    // any, is published. Finishing re-reads the files first and runs as a shift does (progress,
    // summary); while a shift or a copy runs it is refused with beepRequested() and the record stays.
    // `id` is taken by value: the published one this replaces may be where the caller read it.
    void resolveInterruptedTimeShift(QString id, InterruptedTimeShiftChoice choice);
    // The failure line of one file's writer error.
    static QString timeShiftFailureReason(const RawDateWriteError& error);
    // The summary text of a finished run.
    static QString timeShiftMessage(const TimeShiftCounter::Totals& totals, int total);

    // ----- Burst grouping and high-resolution previews -----
    // Cancels any grouping run and starts a new one (when "burstGroupsEnabled" is on): hashes
    // from the folder's index file, new hashes computed in the background and appended to it,
    // then groupStarts published. Off: groupStarts empty and the grouping reported complete.
    void startBackgroundGrouping();
    // The group navigation works on the displayed images: with filters on, hidden images are
    // neither targets nor group starts (without filters this is the plain item order).
    // The first displayed image of the selected image's group; selectedIndex when it lies
    // outside groupStarts.
    int currentGroupStart() const;
    // The first displayed image after the selection that lies in another group.
    std::optional<int> nextGroupStart() const;
    // When the selection is the first displayed image of its group: the first displayed image
    // of the group before; otherwise nothing.
    std::optional<int> previousGroupStart() const;
    // The item's place in its burst group over all items (filters change nothing): (1-based
    // position, size), or nothing for a single image or an index outside groupStarts.
    std::optional<std::pair<int, int>> burstPosition(int index) const { return ::burstPosition(groupStarts(), index); }
    // The hash of one image file (worker threads); SimilarityGrouper::loadAndHash unless a
    // test replaces it.
    std::function<std::optional<quint64>(const QString& url)> hashImage;

    // The EXIF read of one file during a folder load (worker threads);
    // ExifReader::readExifTakingGate unless a test replaces it.
    std::function<ExifInfo(const QString& url)> readExif;
    // How long one file's EXIF read may run before the load gives it up: the file is then left
    // without its facts (its thumbnail shows whether it is broken) and the load goes on with
    // the files after it, on another thread, while the stuck read (a drive that stopped answering)
    // keeps its own. Past the decoder processes' deadline, so that a hung decoder is ended first.
    std::chrono::milliseconds exifReadLimit { 150'000 };

    // Starts the background high-resolution pass over the current items.
    void startHiResPreviewGeneration();
    // Recomputes isHiResPreviewComplete and hiResResumePromptNewCount in the background; a
    // result for another folder than the open one is dropped.
    void refreshHiResPreviewStatus(const ImageItemList& items);
    // Clears the folder's high-resolution previews and face crops.
    void confirmClearHQCache();

    // ----- Export and move -----
    // Copies (or moves) the picked images into a folder the user chooses, four files at a time
    // in source order, with conflict and move confirmations, a summary and a failure log, and
    // hands the copies to the external editor when the export mode asks for it. A move deletes
    // an original only after its copy matched it byte for byte, and moved images leave the
    // list. Main thread; the copies run on the file-copy pool.

    using CopyOutcome = ExportCopyOutcome;
    using CopyConflictInfo = ExportCopyConflictInfo;
    using MoveConfirmInfo = ExportMoveConfirmInfo;

    std::optional<TaskHandle> copyTask; // the run in progress
    QStringList pendingExportURLs;      // the files of the latest request
    bool pendingLightroomAfterCopy = false;

    // The export sheet's action. Refused (a beep) while an export, move or time shift runs.
    void performExport(const ExportFilter& filter, ExportMode mode, bool isMove);
    // The images an export of the selection takes, in item order.
    ImageItemList currentSelectionItems() const;
    int currentSelectionCount() const;
    // The move confirmation's confirm action.
    void confirmMove();
    // The conflict dialog: true overwrites the existing files, false skips them.
    void resolveCopyConflict(bool overwrite);
    // Stops the run: files not started yet are not copied; copies under way finish.
    void cancelCopy();

    // Copies one image (and its sidecar) into the folder to; for a move deletes the source
    // once its copy matches. Blocking; any thread. Answers the outcome and whether a moved
    // source (or its sidecar) is still in place (the outcome says why). Calls from several
    // threads may name one destination file (a pair's shared sidecar): it is copied once, and
    // the other calls wait for that copy and take its result.
    static std::pair<CopyOutcome, bool> copyOne(const QString& src, const QString& to, bool skipExisting,
                                                bool deleteSourceAfterVerify, std::stop_token stop = {});
    // How many copies wait for another copy to the same destination file at this moment.
    static int copiesWaitingForTheirDestination();
    // The summary alert of a finished run (without its log).
    static ExportSummary makeExportSummary(const ExportRunTally& tally);
    // The failure log's lines and the log itself ("Export" or "Move" operation log).
    // The moved originals that stayed in place are listed after the failures.
    static QStringList exportFailureLogLines(const QList<ExportFailure>& failures, const QStringList& srcs,
                                             const QString& destination, bool isMove, const QDateTime& now,
                                             const QList<ExportKeptOriginal>& keptOriginals = {});
    static std::optional<QString> writeExportFailureLog(const QList<ExportFailure>& failures, const QStringList& srcs,
                                                        const QString& destination, bool isMove,
                                                        const QList<ExportKeptOriginal>& keptOriginals = {});
    // Sources sharing a destination name (case-insensitive) or a destination sidecar with an
    // earlier source of the run: their indices, which fail rather than replace the earlier copy.
    static QSet<int> nameClashes(const QStringList& srcs);

    // The export area installs the editor; without one, hand-offs are skipped silently.
    static void setEditorHandoff(std::shared_ptr<EditorHandoff> handoff);
    static std::shared_ptr<EditorHandoff> editorHandoff();

private:
    struct CopyRun;
    struct CopyResult {
        QString src;
        CopyOutcome outcome;
        bool deleteFailed = false;
        bool sourceGone = false;
        bool destinationPresent = false; // the file of its name is in the destination afterwards
    };
    void showDestinationPanel(int count, bool isMove);
    void beginCopy(const QStringList& srcs, const QString& to, bool isMove);
    void startCopy(const QStringList& srcs, const QString& dest, bool skipExisting, int knownConflicts, bool isMove);
    void performCopy(const std::shared_ptr<CopyRun>& run);
    void addOneCopy(const std::shared_ptr<CopyRun>& run);
    void copyResultsArrived(const std::shared_ptr<CopyRun>& run, const QList<CopyResult>& results);
    void finishCopy(const std::shared_ptr<CopyRun>& run);
    void handOffToEditor(const QStringList& files);
    void removeMovedItems(const QStringList& movedSources);

public:
    // ----- Remote culling -----
    // While a session runs (isRemoteCullActive) only the remote device marks: the desk's mark
    // operations do nothing. The session ends with stopRemoteCullSession, when the folder
    // closes or another load starts, and when the application quits.

    // Installed once by the remote area; nullptr removes it.
    static void setRemoteCullService(std::shared_ptr<RemoteCullService> service);
    static std::shared_ptr<RemoteCullService> remoteCullService();
    // Starts a session over every item of the open folder; answers its URL, or nothing when no
    // folder is open, it is empty, no service is installed or the service could not start.
    // Clears the desk's undo history, so no undo later restores marks from before the session.
    std::optional<QString> startRemoteCullSession();
    // Ends the session and clears the store's session state (the folder's remote files go).
    void stopRemoteCullSession();
    // As stopRemoteCullSession, keeping the folder's resume point (folder change, quit).
    void endRemoteCullSession(bool keepResumePoint);
    // Applies one decision from the device as a desk mark would be: only the marks it carries
    // change, a rejected image is never tagged; the last marked image, the counts and the sidecar
    // follow. Dropped when no session runs. Not recorded for undo.
    void applyRemoteCullDecision(const ImageItemPtr& item, std::optional<bool> tagged, std::optional<bool> rejected,
                                 std::optional<int> rating, const OptionalString& colour);

signals:
    void itemsChanged();
    void selectedIndexChanged();
    // The marks of one or more images changed (any of tag, reject, stars, colour; by the user,
    // undo, a batch, a scan or a remote device): counts, the display list under a filter and
    // badges are out of date. Emitted once per operation, by refreshCounts().
    void marksChanged();

private:
    // Marks and undo
    enum MarkField : unsigned { markTag = 1, markReject = 2, markStar = 4, markColour = 8, markRotation = 16,
                                markPick = markTag | markReject, markAll = 31 };
    struct MarkWrite;
    ImageItemPtr markTarget(const ImageItemPtr& given) const;
    QList<ImageItemPtr> selectionTargets() const;
    ImageItemPtr itemWithID(const QUuid& id) const;
    void changeTag(bool value, const ImageItemPtr& item, bool toggled);
    void changeReject(bool value, const ImageItemPtr& item);
    void changeStar(qint64 rating, const ImageItemPtr& item);
    void changeColour(const OptionalString& label, const ImageItemPtr& item);
    void applyRotation(qint64 rotation, const ImageItemPtr& item);
    void batchToggleTag();
    void batchToggleReject();
    void batchSetStarRating(int rating, bool clearOnRepeat);
    void batchSetColourLabel(const QString& label, bool clearOnRepeat);
    void batchRotateImage(int degrees);
    void persistBatch(const QList<ImageItemPtr>& targets, unsigned fields);
    std::optional<int> precedingTaggedIndex() const;
    static unsigned markFieldOf(TagField field);
    // Counts a cull action and writes the given marks of the item (MarkField bits) to its
    // sidecar, over what the sidecar holds, and every mark it shows to the cache.
    void persistMarks(const ImageItemPtr& item, unsigned fields);
    QList<ImageItemPtr> sidecarSiblings(const ImageItem& item);
    // The items and every item sharing a sidecar with one of them, each once.
    QList<ImageItemPtr> withSidecarSiblings(const QList<ImageItemPtr>& items);
    bool shareMarksWithSiblings(const ImageItem& item, unsigned fields);
    // Writes the sidecar fields to the image's XMP and to that of every image sharing it; the
    // images sharing it show the changed fields at once, and what the file then holds once the
    // write has landed (noteMarkWritesFinished).
    void enqueueMarkWrite(const ImageItemPtr& item, unsigned sidecarFields, unsigned cacheFields, bool withCache);
    // The gate's side of a mark write: writes every image of it and notes what each file holds.
    static void writeMarkFiles(MarkWrite& write, const OpenedFolder* opened);
    void enqueueCacheUpdate(const QList<ImageItemPtr>& items, unsigned cacheFields);
    void dropRenderedImages(const ImageItemPtr& item);
    void scheduleSwapMessageDismissal();
    void scheduleStatusMessageDismissal();
    void updateMarkCounts();

    QHash<QString, QList<ImageItemPtr>> m_sidecarGroups;
    bool m_sidecarGroupsValid = false;
    bool m_sidecarGroupsWatched = false;

    // Handler run after every assignment of selectedIndex.
    void selectedIndexDidChange(int oldIndex);
    // Sorting, selection and navigation
    void ensureSelectionVisible();
    void setSelectedIndexAsSystem(int index);
    void stepSelection(int step); // +1 next, -1 previous in the display list
    void onSortOrderAssigned();
    // Connects the filter and sort-order properties to their handlers.
    void observeNavigationProperties();
    // In-memory image caches
    void evictThumbnails(qint64 limit);
    void evictHighQuality(qint64 limit);
    // Replaces the item's record in one cache by a fresh one for image (none for a null image).
    void replaceCacheRecord(CacheRecords& cache, qint64& bytes, const ImageItemPtr& item, const QImage& image);

    ImageItemList m_items;
    int m_selectedIndex = 0;

    CullTimer* const m_cullTimer;
    PreviewGenerator* const m_previewGenerator;
    HiResPreviewGenerator* const m_hiResPreviewGenerator;
    GroupPhotoScanner* const m_groupPhotoScanner;
    CopyProgress* const m_copyProgress;
    TimeShiftProgress* const m_timeShiftProgress;
};
