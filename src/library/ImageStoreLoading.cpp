// Folder loading and rescanning, and the adoption of marks that other programs wrote into the
// sidecars. Store fields and published items are touched on the main thread only: file work
// runs on worker threads and hands its results back through continuations bound to the store,
// and every continuation checks the load's cancellation before it changes anything.
#include "library/ImageStore.h"
#include "library/Log.h"

#include "files/CacheStore.h"
#include "files/DecodeFailures.h"
#include "files/ExifReader.h"
#include "files/FolderIdentity.h"
#include "files/MetadataCache.h"
#include "files/PersistenceGate.h"
#include "files/ThumbnailLoader.h"
#include "files/XMPManager.h"
#include "platform/AtomicFile.h"
#include "platform/BackgroundWork.h"
#include "platform/SerialQueue.h"
#include "platform/ThreadPools.h"
#include "platform/FileTree.h"
#include "platform/FolderPath.h"
#include "platform/UserDefaults.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QPromise>
#include <QTimer>
#include <QStringDecoder>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <vector>

namespace {

constexpr int kFirstScreenCount = 40;
constexpr int kFirstScreenPixels = 400;
constexpr int kRecordsPerMerge = 1000;
constexpr qsizetype kExifFilesPerTask = 8;
constexpr qint64 kExifProgressIntervalMs = 300;
constexpr qint64 kMarkProgressIntervalMs = 250;
constexpr int kLayoutBumpEvery = 1000;

template <typename F>
void runDetached(F&& work)
{
    (void)QtConcurrent::run(ThreadPools::utility(), std::forward<F>(work));
}

using BackgroundWork::whenDone;

QString lowerExtension(const QString& name)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot > 0 ? name.mid(dot + 1).toLower() : QString();
}

// A sidecar past the sidecar bound counts as unreadable, unread: the load reports it and moves on.
bool isReadableUtf8File(const QString& path)
{
    QByteArray bytes;
    if (FileTree::readBoundedFile(path, bytes, XMPManager::kMaxSidecarBytes) != FileTree::ReadStatus::Ok)
        return false;
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder.decode(bytes);
    return !decoder.hasError();
}

// The marks of an image's XMP, or nullopt when the XMP exists but cannot be read: a missing
// sidecar reads as the empty state, while an unreadable one must not replace any mark.
std::optional<XMPManager::SidecarState> readMarks(const QString& imagePath, bool repairing)
{
    XMPManager::SidecarState state = XMPManager::readSidecar(imagePath, repairing);
    if (state != XMPManager::SidecarState {})
        return state;
    if (const auto sidecar = XMPManager::existingSidecarPath(imagePath)) {
        if (!isReadableUtf8File(*sidecar))
            return std::nullopt;
    } else if (XMPManager::embeddedXMPExtensions().contains(lowerExtension(QFileInfo(imagePath).fileName()))) {
        if (!FileTree::isReadableRegularFile(imagePath))
            return std::nullopt;
    }
    return state;
}

// The message for images and folders left out because their names are not UTF-8 text.
QString skippedNamesMessage(const QStringList& names)
{
    const QString first = names.first();
    if (names.size() == 1)
        return QStringLiteral("Skipped %1: its name is not UTF-8 text. Rename it to cull it.").arg(first);
    return QStringLiteral("Skipped %1 items whose names are not UTF-8 text, such as %2. Rename them to cull them.")
        .arg(names.size())
        .arg(first);
}

struct Discovery {
    ImageItemList all;
    ImageItemList exifList;
    int taggedCount = 0;
    QString folderError; // why the folder could not be listed, empty when it could
    QStringList skippedNames; // images and folders left out for names that are not UTF-8
    std::shared_ptr<OpenedFolder> opened; // the folder as it is now, where its marks go
    QString folderKey;        // the key of the folder's caches (it reads the folder's identity)
};

// Why a folder cannot be listed, or an empty text when it can.
QString folderProblem(const QString& folder)
{
    DIR* dir = ::opendir(QFile::encodeName(folder).constData());
    if (!dir)
        return QString::fromLocal8Bit(std::strerror(errno));
    ::closedir(dir);
    return {};
}

// Sidecar temporaries that a write killed between its link and its rename left behind; one that
// a writer still holds (this program or another instance of it) stays.
void removeLeftoverTemporaries(const QStringList& paths)
{
    int removed = 0;
    for (const QString& path : paths) {
        const QFileInfo info(path);
        if (AtomicFile::removeLeftover(info.absolutePath(), info.fileName()) == AtomicFile::LeftoverRemoval::removed)
            ++removed;
    }
    if (removed > 0)
        qCInfo(lcImageStore, "[ImageStore] Removed %d temporary sidecar file%s left by interrupted writes", removed,
               removed == 1 ? "" : "s");
}

Discovery discover(const QString& folder, bool force)
{
    Discovery result;
    result.folderKey = FolderIdentity::key(folder);
    // First: it removes caches under the folder's key that were made for another folder.
    CacheStore::noteOpened(folder);
    result.folderError = folderProblem(folder);
    QStringList leftovers;
    QList<OpenedFolder::Listed> listed;
    const QList<ImageStore::FoundImage> found = ImageStore::findImages(
        folder, ImageStore::supportedExtensionsStatic(), &result.skippedNames, &leftovers, &listed);
    result.opened = OpenedFolder::take(folder, listed);
    removeLeftoverTemporaries(leftovers);
    const MetadataCache::Records cache = MetadataCache::load(folder);
    QList<std::pair<QString, MetadataCache::Transform>> stampsToWrite;

    for (const auto& [file, stamp] : found) {
        ImageItemPtr item = ImageItem::create(file, folder);
        item->sourceStamp = stamp;
        const auto record = cache.constFind(item->cacheKey);
        if (record != cache.cend()) {
            ExifInfo info = item->exifInfo();
            info.captureDate = record->captureDate;
            info.filename = item->filename;
            item->setIsTagged(record->isTagged);
            item->setIsRejected(record->isRejected.value_or(false));
            item->setStarRating(record->starRating);
            item->setColourLabel(record->colourLabel);
            item->setRotation(record->rotation.value_or(0));
            item->hasClosedEyes = record->anyEyesClosed;

            const bool comparable = stamp && record->sourceModified && record->sourceSize;
            const bool stale = force || (comparable && !record->matchesStamp(stamp));
            const bool complete = record->pixelWidth && record->pixelHeight && *record->pixelWidth >= 1
                && *record->pixelHeight >= 1 && record->cameraModel;
            if (!stale && complete) {
                item->pixelSize = QSizeF(double(*record->pixelWidth), double(*record->pixelHeight));
                info.cameraModel = *record->cameraModel;
                if (!record->sourceModified && stamp) {
                    const FileStamp s = *stamp;
                    stampsToWrite.append({ item->cacheKey, [s](CachedItemMetadata& r) { r.setSourceStamp(s); } });
                }
            } else {
                result.exifList.append(item);
            }
            if (record->isTagged)
                ++result.taggedCount;
            item->setExifInfo(info);
        } else {
            result.exifList.append(item);
        }
        result.all.append(item);
    }

    std::stable_sort(result.all.begin(), result.all.end(),
                     [](const ImageItemPtr& a, const ImageItemPtr& b) { return ImageStore::captureDateOrder(*a, *b); });
    if (!stampsToWrite.isEmpty())
        MetadataCache::updateBatch(stampsToWrite, folder);
    return result;
}

CachedItemMetadata recordFor(const ImageItem& item, const ExifInfo& info)
{
    CachedItemMetadata record;
    record.captureDate = info.captureDate;
    record.isTagged = item.isTagged();
    record.isPreview = false;
    record.starRating = item.starRating();
    record.colourLabel = item.colourLabel();
    if (info.pixelSize.width() > 0 || info.pixelSize.height() > 0) {
        record.pixelWidth = qint64(info.pixelSize.width());
        record.pixelHeight = qint64(info.pixelSize.height());
    }
    record.isRejected = item.isRejected();
    record.cameraModel = info.cameraModel;
    record.rotation = item.rotation();
    if (item.sourceStamp)
        record.setSourceStamp(*item.sourceStamp);
    return record;
}

} // namespace

// One EXIF task's files and how far its reads got, shared by the task and the load's watch.
struct ImageStore::ExifBatch {
    ImageItemList items;
    QStringList urls;
    QMutex mutex;
    QList<ExifInfo> infos;                              // the reads done, in order
    std::chrono::steady_clock::time_point fileStarted {}; // of the read running now
    bool reading = false;
    bool givenUp = false; // the load went on without the rest of this task
};

// The EXIF reads of a load, started as soon as its files are known: while the first screen is
// made and the sidecars are read again, workers of lower priority read the files' facts ahead
// (the first screen's files last). The pass then takes each answer instead of reading again (waiting for a read
// under way), and reads itself what was not reached; once it runs, no new read starts here.
// Shared by the load (main thread) and the workers; guarded by its mutex.
class ImageStore::ExifReadAhead {
public:
    ExifReadAhead(QStringList urls, std::function<ExifInfo(const QString&)> read)
        : m_urls(std::move(urls)), m_read(std::move(read))
    {
    }

    // One worker's loop: reads the next file not taken yet until none is left, the pass runs
    // (stop()) or the load is cancelled.
    void work(const std::stop_token& cancelled)
    {
        ThreadPools::lowerThisThread();
        std::unique_lock lock(m_mutex);
        while (!m_stopped && !cancelled.stop_requested() && m_next < m_urls.size()) {
            const QString url = m_urls[m_next++];
            if (m_states.contains(url))
                continue; // the pass took it
            m_states.insert(url, { State::Reading, {} });
            lock.unlock();
            ExifInfo info = m_read(url);
            lock.lock();
            m_states.insert(url, { State::Done, std::move(info) });
            m_changed.notify_all();
        }
    }

    // No read starts here any more; those under way end.
    void stop()
    {
        const std::lock_guard lock(m_mutex);
        m_stopped = true;
    }


    // The facts read ahead for url, waiting for a read under way; nullopt when none started (the
    // caller reads the file itself, and no worker will).
    std::optional<ExifInfo> take(const QString& url)
    {
        std::unique_lock lock(m_mutex);
        auto it = m_states.find(url);
        if (it == m_states.end()) {
            m_states.insert(url, { State::Taken, {} });
            return std::nullopt;
        }
        m_changed.wait(lock, [&] { return m_states.find(url)->state != State::Reading; });
        it = m_states.find(url);
        if (it->state != State::Done)
            return std::nullopt;
        ExifInfo info = std::move(it->info);
        it->state = State::Taken;
        it->info = {};
        return info;
    }

private:
    enum class State { Reading, Done, Taken };
    struct Entry {
        State state = State::Taken;
        ExifInfo info;
    };
    std::mutex m_mutex;
    std::condition_variable m_changed;
    const QStringList m_urls;
    const std::function<ExifInfo(const QString&)> m_read;
    qsizetype m_next = 0;
    bool m_stopped = false;
    QHash<QString, Entry> m_states;
};

// State of one folder load, shared by its continuations. Main thread only.
struct ImageStore::FolderLoad {
    QString folder;
    bool force = false;
    TaskHandle task;
    QPromise<void> promise;
    bool ended = false;

    ImageItemList all;
    ImageItemList exifList;
    int taggedCount = 0;
    QSet<QUuid> unreadableSidecars;

    // EXIF pass
    std::shared_ptr<ExifReadAhead> readAhead;
    qsizetype nextExif = 0;
    qsizetype finishedExif = 0;
    bool leftExifLoop = false;
    QElapsedTimer sinceProgress;
    bool sizeLearned = false;
    // The tasks running, and the files of a given-up task still to read (read first).
    QList<std::shared_ptr<ExifBatch>> runningExif;
    ImageItemList exifRetry;
    std::unique_ptr<QTimer> exifWatch;
    MetadataCache::Records records;
    // The ratings the pass adopts are written as they come; their folders are flushed once the
    // load ends (or while it goes on, each write waiting no longer than the gate's bound).
    std::unique_ptr<PersistenceGate::FlushHold> flushHold;
    // The cache writes of the pass, one after another; the load ends only after the last.
    SerialQueue merges { ThreadPools::utility() };

    void queueMerge(const MetadataCache::Records& batch, const QString& into)
    {
        merges.enqueue([batch, into] { MetadataCache::merge(batch, into); });
    }
    // Queues the records not written yet; the future ends when every write of the pass has.
    QFuture<void> mergeRemainingRecords()
    {
        if (!records.isEmpty())
            queueMerge(std::exchange(records, {}), folder);
        return merges.drained();
    }

    bool isCancelled() const { return task.isCancelled(); }
    void end()
    {
        if (ended)
            return;
        ended = true;
        // A read the read-ahead has under way ends on its own (a stuck one holds only its worker).
        if (readAhead)
            readAhead->stop();
        flushHold.reset();
        promise.finish();
    }
};

ImageStore::TagState::TagState(const ImageItem& item)
    : isTagged(item.isTagged())
    , isRejected(item.isRejected())
    , rating(item.starRating())
    , colour(item.colourLabel())
    , rotation(item.rotation())
{
}

QList<ImageStore::FoundImage> ImageStore::findImages(const QString& folderURL, const QSet<QString>& extensions,
                                                     QStringList* skipped, QStringList* leftovers,
                                                     QList<OpenedFolder::Listed>* listed)
{
    QList<FoundImage> found;
    const QString root = QDir::cleanPath(folderURL);
    std::vector<QString> folders { root };
    while (!folders.empty()) {
        const QString folder = folders.back();
        folders.pop_back();
        DIR* dir = ::opendir(QFile::encodeName(folder).constData());
        if (!dir)
            continue;
        // The folder as it was listed: its images' marks go into this very folder.
        if (struct stat self {}; listed && ::fstat(::dirfd(dir), &self) == 0)
            listed->append({ folder, quint64(self.st_dev), quint64(self.st_ino) });
        struct Entry {
            QByteArray name;
            bool isFolder;
        };
        std::vector<Entry> entries;
        while (const dirent* entry = ::readdir(dir)) {
            const char* name = entry->d_name;
            if (name[0] == '.')
                continue; // hidden entries, "." and ".."
            struct stat st {};
            // Links are followed to tell what they point to; a link to a folder is not descended
            // into, so a loop of links cannot keep the enumeration running.
            if (::fstatat(::dirfd(dir), name, &st, 0) != 0)
                continue;
            if (S_ISDIR(st.st_mode)) {
                struct stat lst {};
                if (::fstatat(::dirfd(dir), name, &lst, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(lst.st_mode))
                    entries.push_back({ QByteArray(name), true });
            } else if (S_ISREG(st.st_mode)) {
                entries.push_back({ QByteArray(name), false });
            }
        }
        ::closedir(dir);
        std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });

        std::vector<QString> subfolders;
        for (const Entry& entry : entries) {
            const QString name = QFile::decodeName(entry.name);
            const QString path = folder + QLatin1Char('/') + name;
            const bool wanted = entry.isFolder || extensions.contains(lowerExtension(name));
            if (!wanted) {
                if (leftovers && !entry.isFolder && QFile::encodeName(name) == entry.name
                    && XMPManager::isSidecarTemporaryName(name))
                    leftovers->append(path);
                continue;
            }
            if (QFile::encodeName(name) != entry.name) {
                if (skipped)
                    skipped->append(path.mid(root.size() + 1) + (entry.isFolder ? QStringLiteral("/") : QString()));
                continue;
            }
            if (entry.isFolder)
                subfolders.push_back(path);
            else
                found.append({ path, FileStamp::of(path) });
        }
        folders.insert(folders.end(), subfolders.rbegin(), subfolders.rend());
    }
    return found;
}

void ImageStore::loadFolder(const QString& folderURL)
{
    // One form of the folder's path for its caches, its user-defaults keys and its project, as
    // known without asking the drive (the check made before a folder is opened resolved it).
    const QString folder = FolderPath::known(folderURL);
    // Held-back marks belong to the folder open now: they are written before anything changes.
    commitPendingMarks();
    // The session serves the items of the load it started with.
    if (isRemoteCullActive())
        endRemoteCullSession(true);
    setCurrentFolderURL(folder);
    // The marks shown from now on are read from the files.
    m_failedMarkWrites.clear();
    m_marksOnDisk.clear();
    m_openedFolder.reset();
    m_unsavedRetryTask.reset();
    refreshUnsavedMarksNote();
    m_cullTimer->start(folder);
    // The folder's key reads its identity from its drive: found with its images, off the main
    // thread. No item of the folder is shown before then.
    previewScope.reset();
    m_previewGenerator->cancel();
    m_hiResPreviewGenerator->cancel();
    setIsGeneratingHiResPreviews(false);
    setHiResResumePromptNewCount(std::nullopt);
    m_groupPhotoScanner->cancel();
    // A capture-time shift of this folder that was cut off is reported.
    checkInterruptedTimeShifts(folder);
    dropAllCachedImages();
    // Files that gave no picture are tried once more in this open.
    DecodeFailures::forgetAll();
    if (loadTask)
        loadTask->cancel();
    setLastMarkedKey(UserDefaults::standard().stringValue(QStringLiteral("lastTagged:") + folder));
    setIsLoading(true);
    setIsIndexing(false);
    setLoadingProgress(0);
    setLoadingMessage(QStringLiteral("Finding images…"));
    setItems({});
    setSelectedIndexAsSystem(0);
    selectionMovedDuringLoad = false;
    setStickyVisibleIDs({});
    undoStack.clear();
    hasShownUnsupportedRawAlertForFolder = false;
    const bool force = forceExifRescanOnNextLoad;
    forceExifRescanOnNextLoad = false;
    ++m_loadGeneration;

    auto load = std::make_shared<FolderLoad>();
    load->folder = folder;
    load->force = force;
    load->promise.start();
    load->task.setFuture(load->promise.future());
    loadTask = load->task;

    whenDone(QtConcurrent::run(ThreadPools::userInitiated(), [folder, force] { return discover(folder, force); }), this,
             [this, load](Discovery found) {
                 if (!load->isCancelled())
                     previewScope = PreviewCache::Scope { found.folderKey };
                 load->all = std::move(found.all);
                 load->exifList = std::move(found.exifList);
                 load->taggedCount = found.taggedCount;
                 if (!load->isCancelled())
                     m_openedFolder = found.opened;
                 if (!found.folderError.isEmpty() && !load->isCancelled()) {
                     setStatusMessage(QStringLiteral("Could not open the folder %1: %2")
                                          .arg(QFileInfo(load->folder).fileName(), found.folderError));
                     scheduleStatusMessageDismissal();
                 } else if (!found.skippedNames.isEmpty() && !load->isCancelled()) {
                     setStatusMessage(skippedNamesMessage(found.skippedNames));
                     scheduleStatusMessageDismissal();
                 }
                 loadFirstScreen(load);
             });
}

void ImageStore::loadFirstScreen(const FolderLoadPtr& load)
{
    if (load->isCancelled())
        return load->end();
    if (load->all.isEmpty()) {
        setIsLoading(false);
        return load->end();
    }

    const ImageItemList first = load->all.mid(0, kFirstScreenCount);
    QSet<QUuid> needExif;
    for (const ImageItemPtr& item : load->exifList)
        needExif.insert(item->id);

    // Every child is counted before the first one starts, so none can finish the stage early.
    auto remaining = std::make_shared<int>(0);
    for (const ImageItemPtr& item : first)
        *remaining += 1 + (needExif.contains(item->id) ? 1 : 0);
    auto childDone = [this, load, remaining] {
        if (--*remaining == 0)
            publishLoad(load);
    };

    for (const ImageItemPtr& item : first) {
        std::optional<ThumbnailLoader::CacheRequest> cache;
        if (previewScope)
            cache = ThumbnailLoader::CacheRequest { *previewScope, item->cacheKey, int(item->rotation()) };
        whenDone(ThumbnailLoader::shared().load(item->url, kFirstScreenPixels, ThumbnailLoader::Priority::UserInitiated,
                                                cache, load->task.token()),
                 this, [this, load, item, childDone](ThumbnailResult result) {
                     if (!load->isCancelled() && result.isImage())
                         setThumbnail(result.image, item, kFirstScreenPixels);
                     childDone();
                 });

        if (needExif.contains(item->id)) {
            whenDone(QtConcurrent::run(ThreadPools::userInitiated(), [url = item->url] { return readMarks(url, false); }), this,
                     [load, item, childDone](std::optional<XMPManager::SidecarState> state) {
                         // An unreadable sidecar leaves the marks the cache gave; the rescan reports it.
                         if (!load->isCancelled() && state) {
                             item->setIsTagged(state->isTagged);
                             item->setIsRejected(state->isRejected);
                             item->setStarRating(state->rating.value_or(0));
                             item->setColourLabel(state->colourLabel);
                             item->sidecarSpecifiesRating = state->rating.has_value();
                         }
                         childDone();
                     });
        }
    }
}

void ImageStore::publishLoad(const FolderLoadPtr& load)
{
    if (load->isCancelled())
        return load->end();
    // The reads ahead start once the first screen is made: begun with it, they held it back by
    // half (their reads share the drive with its decodes, whatever their priority).
    startExifReadAhead(load);

    setItems(load->all);
    const OptionalString key = pendingSelectionRestoreKey;
    pendingSelectionRestoreKey.reset();
    int index = 0;
    if (key) {
        for (int i = 0; i < m_items.size(); ++i) {
            if (m_items[i]->cacheKey == *key) {
                index = i;
                break;
            }
        }
    }
    setSelectedIndexAsSystem(index);
    // A selection restored by a rescan is kept through the sort like one the user made.
    if (key)
        selectionMovedDuringLoad = true;
    setSelectedIDs({});
    selectionAnchorID.reset();
    setIsLoading(false);
    setTaggedCount(load->taggedCount);
    refreshHiResPreviewStatus(load->all);

    scanExternalXMPFields(load->all, load->task, [this, load](QSet<QUuid> unreadable) {
        load->unreadableSidecars = std::move(unreadable);
        startExifPass(load);
    });
}

// ---- EXIF pass ----

void ImageStore::startExifReadAhead(const FolderLoadPtr& load)
{
    if (load->exifList.isEmpty())
        return;
    QStringList urls;
    urls.reserve(load->exifList.size());
    // The first screen's files last: its decodes read them already.
    QSet<QUuid> firstScreen;
    for (const ImageItemPtr& item : load->all.mid(0, kFirstScreenCount))
        firstScreen.insert(item->id);
    QStringList shownFirst;
    for (const ImageItemPtr& item : std::as_const(load->exifList))
        (firstScreen.contains(item->id) ? shownFirst : urls).append(item->url);
    urls += shownFirst;
    load->readAhead = std::make_shared<ExifReadAhead>(std::move(urls), exifReader());
    // A pool of its own, half the pass's width, at a lower priority: the sidecar reads and the
    // thumbnails come first.
    for (int i = 0; i < ThreadPools::readAhead()->maxThreadCount(); ++i)
        (void)QtConcurrent::run(ThreadPools::readAhead(), [ahead = load->readAhead, token = load->task.token()] {
            ahead->work(token);
        });
}

std::function<ExifInfo(const QString&)> ImageStore::exifReader() const
{
    return readExif ? readExif : [](const QString& url) { return ExifReader::readExifTakingGate(url); };
}

void ImageStore::startExifPass(const FolderLoadPtr& load)
{
    if (load->readAhead)
        load->readAhead->stop();
    if (load->isCancelled())
        return load->end();
    if (load->exifList.isEmpty()) {
        startBackgroundGrouping();
        return load->end();
    }
    setIsIndexing(true);
    setIndexingProgress(0);
    load->exifWatch = std::make_unique<QTimer>();
    connect(load->exifWatch.get(), &QTimer::timeout, this, [this, weak = std::weak_ptr(load)] {
        if (const FolderLoadPtr load = weak.lock())
            giveUpOverdueExifReads(load);
    });
    load->exifWatch->start(int(std::clamp<qint64>(exifReadLimit.count() / 4, 5, 1000)));
    const qsizetype tasks = (load->exifList.size() + kExifFilesPerTask - 1) / kExifFilesPerTask;
    const qsizetype width = std::min<qsizetype>(scanConcurrency(), tasks);
    for (qsizetype i = 0; i < width; ++i)
        startExifRead(load);
}

void ImageStore::startExifRead(const FolderLoadPtr& load)
{
    // Several files a task: one hand-over to the main thread serves them all. The files left
    // by a given-up task come first.
    auto batch = std::make_shared<ExifBatch>();
    if (!load->exifRetry.isEmpty()) {
        const qsizetype count = std::min<qsizetype>(kExifFilesPerTask, load->exifRetry.size());
        batch->items = load->exifRetry.mid(0, count);
        load->exifRetry.remove(0, count);
    } else {
        const qsizetype first = load->nextExif;
        const qsizetype count = std::min<qsizetype>(kExifFilesPerTask, load->exifList.size() - first);
        load->nextExif += count;
        batch->items = load->exifList.mid(first, count);
    }
    batch->urls.reserve(batch->items.size());
    for (const ImageItemPtr& item : std::as_const(batch->items))
        batch->urls.append(item->url);
    load->runningExif.append(batch);
    // What the read-ahead has read (or is reading) is taken from it.
    const auto read = [ahead = load->readAhead, reader = exifReader()](const QString& url) {
        if (ahead)
            if (std::optional<ExifInfo> info = ahead->take(url))
                return std::move(*info);
        return reader(url);
    };
    // The reads take the RAW decoder gate themselves, only where they need the RAW decoder; a
    // cancelled load stops its task before the next file. A task given up stops after the read
    // it is stuck in, if that ever returns, and gives its pool back the thread lent meanwhile.
    whenDone(QtConcurrent::run(ThreadPools::utility(),
                               [batch, read, token = load->task.token()] {
                                   for (const QString& url : std::as_const(batch->urls)) {
                                       if (token.stop_requested())
                                           break;
                                       {
                                           QMutexLocker lock(&batch->mutex);
                                           batch->fileStarted = std::chrono::steady_clock::now();
                                           batch->reading = true;
                                       }
                                       ExifInfo info = read(url);
                                       QMutexLocker lock(&batch->mutex);
                                       batch->reading = false;
                                       if (batch->givenUp) {
                                           ThreadPools::utility()->reserveThread();
                                           return false;
                                       }
                                       batch->infos.append(std::move(info));
                                   }
                                   return true;
                               }),
             this, [this, load, batch](bool ended) {
                 if (!ended || !load->runningExif.removeOne(batch))
                     return; // given up: the load went on without it
                 QList<ExifInfo> infos;
                 {
                     QMutexLocker lock(&batch->mutex);
                     infos = batch->infos;
                 }
                 exifBatchArrived(load, batch->items, infos);
             });
}

// A read that has run past the limit is given up: its file is left without facts (not cached,
// so the next load reads it again), the files after it in its task are read by a new task, and
// the pool gets one more thread while the stuck one stays busy.
void ImageStore::giveUpOverdueExifReads(const FolderLoadPtr& load)
{
    if (load->leftExifLoop || load->isCancelled())
        return;
    const auto now = std::chrono::steady_clock::now();
    const QList<std::shared_ptr<ExifBatch>> running = load->runningExif;
    for (const auto& batch : running) {
        QList<ExifInfo> infos;
        {
            QMutexLocker lock(&batch->mutex);
            if (!batch->reading || batch->givenUp || now - batch->fileStarted < exifReadLimit)
                continue;
            batch->givenUp = true;
            infos = batch->infos;
        }
        load->runningExif.removeOne(batch);
        ThreadPools::utility()->releaseThread();
        const qsizetype stuck = infos.size();
        const ImageItemPtr& item = batch->items.at(stuck);
        qCWarning(lcImageStore, "[ImageStore] Gave up reading the facts of %s after %lld ms", qUtf8Printable(item->url),
                  qlonglong(exifReadLimit.count()));
        ExifInfo none = item->exifInfo();
        none.filename = item->filename;
        none.xmpUnreadable = true; // nothing of it is cached
        infos.append(none);
        load->exifRetry = batch->items.mid(stuck + 1) + load->exifRetry;
        exifBatchArrived(load, batch->items.mid(0, stuck + 1), infos);
    }
}

void ImageStore::exifBatchArrived(const FolderLoadPtr& load, const ImageItemList& items, const QList<ExifInfo>& infos)
{
    if (load->leftExifLoop)
        return;
    if (load->isCancelled() || infos.size() < items.size()) {
        // The records read so far still belong to the load's folder.
        load->leftExifLoop = true;
        whenDone(load->mergeRemainingRecords(), this, [load] { load->end(); });
        return;
    }
    if (load->nextExif < load->exifList.size() || !load->exifRetry.isEmpty())
        startExifRead(load);
    for (qsizetype i = 0; i < items.size(); ++i)
        exifResultArrived(load, items[i], infos[i]);
}

void ImageStore::exifResultArrived(const FolderLoadPtr& load, const ImageItemPtr& item, const ExifInfo& info)
{
    item->setExifInfo(info);
    if (!info.pixelSize.isEmpty() && item->pixelSize.isEmpty()) {
        item->pixelSize = info.pixelSize;
        load->sizeLearned = true;
    }

    // A rating the camera wrote is adopted when neither the sidecar nor the user gave one, and
    // never for an image whose sidecar could not be read (its rating is unknown, not absent).
    if (info.cameraRating > 0 && !item->sidecarSpecifiesRating && item->starRating() == 0
        && !load->unreadableSidecars.contains(item->id)) {
        item->setStarRating(info.cameraRating);
        item->sidecarSpecifiesRating = true;
        // The sidecar is shared: the images sharing it show the rating it is given, and their
        // records carry it (the image's own record is made below).
        const QList<ImageItemPtr> siblings = sidecarSiblings(*item);
        for (const ImageItemPtr& other : siblings) {
            other->setStarRating(info.cameraRating);
            other->sidecarSpecifiesRating = true;
            if (const auto record = load->records.find(other->cacheKey); record != load->records.end())
                record->starRating = info.cameraRating;
        }
        if (!load->flushHold)
            load->flushHold = PersistenceGate::shared().holdFlushes();
        // The rating alone is written, over what the sidecar holds, for each image sharing it.
        enqueueMarkWrite(item, markStar, markStar, !siblings.isEmpty());
    }

    // A read that failed is not cached: its rating is unknown, and the next load reads again.
    if (!info.xmpUnreadable)
        load->records.insert(item->cacheKey, recordFor(*item, info));
    ++load->finishedExif;

    if (load->records.size() >= kRecordsPerMerge) {
        const MetadataCache::Records batch = std::exchange(load->records, {});
        if (const OptionalString folder = currentFolderURL())
            load->queueMerge(batch, *folder);
    }

    const qsizetype total = load->exifList.size();
    const bool last = load->finishedExif >= total;
    if (last || !load->sinceProgress.isValid() || load->sinceProgress.elapsed() > kExifProgressIntervalMs) {
        setIndexingProgress(double(load->finishedExif) / double(total));
        load->sinceProgress.start();
    }
    if (load->sizeLearned && load->finishedExif % kLayoutBumpEvery == 0) {
        load->sizeLearned = false;
        setLayoutVersion(layoutVersion() + 1);
    }
    if (last) {
        load->leftExifLoop = true;
        load->exifWatch.reset();
        finishExifPass(load);
    }
}

void ImageStore::finishExifPass(const FolderLoadPtr& load)
{
    // The load selected the first file by name; unless the user has moved since, the sorted
    // list starts at its own first image.
    if (selectionMovedDuringLoad)
        applySortPreservingSelection();
    else
        applySort();
    setIsIndexing(false);
    setIndexingProgress(0);
    refreshCounts();
    if (load->sizeLearned)
        setLayoutVersion(layoutVersion() + 1);

    auto groupAndEnd = [this, load] {
        // A load cancelled while its last records were written starts no grouping.
        if (!load->isCancelled()) {
            startBackgroundGrouping();
        }
        load->end();
    };
    whenDone(load->mergeRemainingRecords(), this, groupAndEnd);
}

// ---- Rescan ----

void ImageStore::rescanCurrentFolder()
{
    const OptionalString folder = currentFolderURL();
    if (!folder)
        return;
    OptionalString selectedKey;
    if (m_selectedIndex >= 0 && m_selectedIndex < m_items.size())
        selectedKey = m_items[m_selectedIndex]->cacheKey;
    m_groupPhotoScanner->cancel();
    setIsPreparingGroupPhotoScan(false);

    // The forced reload is for the folder open now: it is skipped when the folder was closed or
    // another load started while the cache was being cleared.
    const quint64 generation = m_loadGeneration;
    whenDone(QtConcurrent::run(ThreadPools::utility(), [f = *folder] { MetadataCache::clearGroupPhotoFields(f); }), this,
             [this, f = *folder, selectedKey, generation] {
                 if (currentFolderURL() != f || m_loadGeneration != generation)
                     return;
                 pendingSelectionRestoreKey = selectedKey;
                 forceExifRescanOnNextLoad = true;
                 loadFolder(f);
             });
}

// ---- Marks changed by other programs ----

bool ImageStore::applyScannedState(const XMPManager::SidecarState& state, ImageItem& item, const TagState& snapshot)
{
    if (TagState(item) != snapshot)
        return false;
    const qint64 rating = state.rating.value_or(0);
    if (state.isTagged == snapshot.isTagged && state.isRejected == snapshot.isRejected && rating == snapshot.rating
        && state.colourLabel == snapshot.colour && state.rotation == snapshot.rotation)
        return false;
    // Our own write of these marks failed or has not landed yet, so the file still holds older
    // marks (or none): what is in memory is what the user set.
    if (hasUnsavedMarks(item))
        return false;
    item.setIsTagged(state.isTagged);
    item.setIsRejected(state.isRejected);
    item.setStarRating(rating);
    item.setColourLabel(state.colourLabel);
    item.setRotation(state.rotation);
    return true;
}

void ImageStore::noteMarkWritesQueued(const QStringList& urls)
{
    for (const QString& url : urls)
        ++m_markWritesInFlight[url];
}

void ImageStore::noteMarkWritesFinished(const QStringList& urls, const QStringList& failedUrls,
                                        const QHash<QString, XMPManager::SidecarState>& written,
                                        const QHash<QString, TagState>& shown)
{
    bool landed = false;
    const QSet<QString> failedBefore = m_failedMarkWrites;
    for (const QString& url : urls) {
        auto it = m_markWritesInFlight.find(url);
        if (it != m_markWritesInFlight.end() && --*it <= 0)
            m_markWritesInFlight.erase(it);
        if (failedUrls.contains(url)) {
            m_failedMarkWrites.insert(url);
        } else {
            m_failedMarkWrites.remove(url);
            landed = true;
        }
        if (const auto held = written.constFind(url); held != written.cend())
            m_marksOnDisk.insert(url, *held);
    }
    showWrittenMarks(written, shown);
    refreshUnsavedMarksNote();
    if (!failedUrls.isEmpty())
        scheduleUnsavedCheck();
    // A write that lands shows the folder can be reached: the marks left unsaved follow it.
    if (landed && !m_failedMarkWrites.isEmpty())
        retryUnsavedMarks();
    if (m_failedMarkWrites != failedBefore)
        emit savedMarksChanged();
}

namespace {

ImageStore::TagState tagStateOf(const XMPManager::SidecarState& state)
{
    ImageStore::TagState marks;
    marks.isTagged = state.isTagged;
    marks.isRejected = state.isRejected;
    marks.rating = state.rating.value_or(0);
    marks.colour = state.colourLabel;
    marks.rotation = state.rotation;
    return marks;
}

} // namespace

void ImageStore::showWrittenMarks(const QHash<QString, XMPManager::SidecarState>& written,
                                  const QHash<QString, TagState>& shown)
{
    // What a file holds after a write of ours is what its images show: a mark set on one of the
    // images sharing a sidecar leaves the others' marks as the file has them. An image that
    // changed since the write was made, or has a newer write on its way, keeps what it shows.
    QHash<QString, TagState> differing;
    for (auto it = shown.cbegin(); it != shown.cend(); ++it) {
        const auto held = written.constFind(it.key());
        if (held != written.cend() && tagStateOf(*held) != it.value())
            differing.insert(it.key(), tagStateOf(*held));
    }
    if (differing.isEmpty())
        return;
    QList<ImageItemPtr> changed;
    bool turned = false;
    for (const ImageItemPtr& item : std::as_const(m_items)) {
        const auto now = differing.constFind(item->url);
        if (now == differing.cend() || hasUnsavedMarks(*item) || TagState(*item) != shown.value(item->url))
            continue;
        item->setIsTagged(now->isTagged);
        item->setIsRejected(now->isRejected);
        item->setStarRating(now->rating);
        item->setColourLabel(now->colour);
        if (item->rotation() != now->rotation) {
            item->setRotation(now->rotation);
            dropRenderedImages(item);
            turned = true;
        }
        item->sidecarSpecifiesRating = written.value(item->url).rating.has_value();
        changed.append(item);
    }
    if (changed.isEmpty())
        return;
    enqueueCacheUpdate(changed, markAll);
    updateMarkCounts();
    if (turned)
        setRotationSignal(rotationSignal() + 1);
}

int ImageStore::savedTaggedCount() const
{
    // An image whose last mark write failed counts as its file holds it: a tag that was never
    // written is left out, and a tag whose clearing was never written still counts. What its
    // file holds is known from the store's last read or write of it; unknown, it is left out.
    return int(std::count_if(m_items.cbegin(), m_items.cend(), [this](const ImageItemPtr& item) {
        if (!m_failedMarkWrites.contains(item->url))
            return item->isTagged();
        const auto onDisk = m_marksOnDisk.constFind(item->url);
        return onDisk != m_marksOnDisk.cend() && onDisk->isTagged;
    }));
}

void ImageStore::noteMarksOnDisk(const ImageItem& item, const XMPManager::SidecarState& state)
{
    // Marks of ours still on their way (or failed) are not what the file is to be compared with.
    if (!hasUnsavedMarks(item))
        m_marksOnDisk.insert(item.url, state);
}

std::optional<XMPManager::SidecarState> ImageStore::readFileMarks(const QString& url)
{
    return readMarks(url, false);
}

void ImageStore::refreshUnsavedMarksNote()
{
    // A late failure of a folder no longer open leaves no mark on screen unsaved.
    const OptionalString folder = currentFolderURL();
    QStringList names;
    if (folder) {
        const QString prefix = folder->endsWith(QLatin1Char('/')) ? *folder : *folder + QLatin1Char('/');
        for (const QString& url : std::as_const(m_failedMarkWrites))
            if (url.startsWith(prefix))
                names.append(QFileInfo(url).fileName());
    }
    setUnsavedMarksNote(unsavedMarksNoteFor(names));
}

bool ImageStore::hasUnsavedMarks(const ImageItem& item) const
{
    return m_markWritesInFlight.contains(item.url) || m_failedMarkWrites.contains(item.url);
}

struct ImageStore::MarkScan {
    ImageItemList items;
    TaskHandle task;
    OptionalString folder;
    std::function<void(QSet<QUuid>)> done;
    qsizetype next = 0;
    qsizetype finished = 0;
    bool ended = false;
    QElapsedTimer sinceProgress;
    QList<std::pair<QString, MetadataCache::Transform>> updates;
    QSet<QUuid> unreadable;
    QStringList unreadableNames;
};

void ImageStore::scanExternalXMPFields(const ImageItemList& items, const TaskHandle& task,
                                       std::function<void(QSet<QUuid>)> done)
{
    setIsReadingMarks(true);
    setMarkScanProgress(0);
    auto scan = std::make_shared<MarkScan>();
    scan->items = items;
    scan->task = task;
    scan->folder = currentFolderURL();
    scan->done = std::move(done);
    if (items.isEmpty())
        return endMarkScan(scan);
    const qsizetype width = std::min<qsizetype>(scanConcurrency(), items.size());
    for (qsizetype i = 0; i < width; ++i)
        startMarkRead(scan);
}

void ImageStore::startMarkRead(const MarkScanPtr& scan)
{
    const ImageItemPtr item = scan->items[scan->next++];
    const TagState snapshot(*item);
    whenDone(QtConcurrent::run(ThreadPools::utility(), [url = item->url] { return readMarks(url, true); }), this,
             [this, scan, item, snapshot](std::optional<XMPManager::SidecarState> state) {
                 markReadArrived(scan, item, snapshot, state);
             });
}

void ImageStore::markReadArrived(const MarkScanPtr& scan, const ImageItemPtr& item, const TagState& snapshot,
                                 const std::optional<XMPManager::SidecarState>& state)
{
    if (scan->ended)
        return;
    if (scan->task.isCancelled())
        return endMarkScan(scan);
    if (scan->next < scan->items.size())
        startMarkRead(scan);

    if (state) {
        if (TagState(*item) == snapshot)
            noteMarksOnDisk(*item, *state);
        const qint64 turnBefore = item->rotation();
        if (applyScannedState(*state, *item, snapshot)) {
            // Pictures made at the old turn go, and every view (grid, filmstrip, single image)
            // asks again: all of them show the orientation the sidecar gives.
            if (item->rotation() != turnBefore) {
                dropRenderedImages(item);
                setRotationSignal(rotationSignal() + 1);
            }
            const XMPManager::SidecarState s = *state;
            scan->updates.append({ item->cacheKey, [s](CachedItemMetadata& r) {
                                      r.isTagged = s.isTagged;
                                      r.isRejected = s.isRejected;
                                      r.starRating = s.rating.value_or(0);
                                      r.colourLabel = s.colourLabel;
                                      r.rotation = s.rotation;
                                  } });
        }
        item->sidecarSpecifiesRating = state->rating.has_value();
    } else {
        scan->unreadable.insert(item->id);
        scan->unreadableNames.append(item->filename);
    }

    ++scan->finished;
    const qsizetype total = scan->items.size();
    const bool last = scan->finished >= total;
    if (last || !scan->sinceProgress.isValid() || scan->sinceProgress.elapsed() > kMarkProgressIntervalMs) {
        setMarkScanProgress(double(scan->finished) / double(total < 2 ? 1 : total));
        scan->sinceProgress.start();
    }
    if (last)
        endMarkScan(scan);
}

void ImageStore::endMarkScan(const MarkScanPtr& scan)
{
    scan->ended = true;
    if (!scan->updates.isEmpty() && scan->folder)
        runDetached([updates = std::exchange(scan->updates, {}), folder = *scan->folder] {
            MetadataCache::updateBatch(updates, folder);
        });
    refreshCounts();
    setIsReadingMarks(false);
    setMarkScanProgress(0);
    if (!scan->unreadableNames.isEmpty() && !scan->task.isCancelled()) {
        const QStringList& names = scan->unreadableNames;
        const QString which = names.size() == 1 ? names.first()
                                                : QStringLiteral("%1 and %2 more").arg(names.first()).arg(names.size() - 1);
        const QString text = QStringLiteral("Could not read the sidecar of %1; its marks were left as they were").arg(which);
        qCWarning(lcImageStore, "[ImageStore] %s", qPrintable(text));
        setStatusMessage(text);
        scheduleStatusMessageDismissal();
    }
    scan->done(std::exchange(scan->unreadable, {}));
}
