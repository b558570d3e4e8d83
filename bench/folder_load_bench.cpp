// Times ImageStore::loadFolder on a folder: the first screen published (items shown after the
// first 40 thumbnails), the end of the sidecar rescan, the end of the EXIF pass and the whole
// load (cache writes included), first with
// empty caches, then a second open of the same folder with the metadata and preview caches
// warm. Prints the peak resident memory and the processor count.
//
// Usage: folder_load_bench [--disk-cold] [--once] [--ratings FILE] FOLDER
// The caches live in a fresh temporary home, so the real home is never touched and every run
// starts cold. With --disk-cold the folder's files are dropped from the page cache first (each
// file synced and advised away, as for a folder just copied from a card or opened after a
// restart; no root needed, and nothing else on the machine loses its cache). With --once only
// the cold open runs, and a last line "RESULT first=… exif=… whole=… read=…" gives its figures
// (milliseconds, and the megabytes the process read from the disk) for bench/compare-builds, with
// the XMP lock's share of the EXIF pass (lock=…, percent of the time from the load's start to the
// pass's end) and its hold time (lockms=…). With --ratings, each image's name and star rating after the cold load go to
// FILE, one "name<TAB>rating" line each, for a check against another reader.
// Every load waits for the sidecar and cache writes it started before its figures are taken,
// and the program ends only after them. Where the build counts its XMP lock, its busy share of
// the EXIF pass and each thread's waits are printed. Prints the load average. Run by hand
// (under `nice -n -20`, and `taskset -c 0,1` for two cores); never a timed test.
#include "BenchHome.h"
#include "LoadAverage.h"
#include "files/PersistenceGate.h"
#include "library/ImageStore.h"
#if __has_include("platform/Exiv2Setup.h") && !defined(VANTELLE_BENCH_NO_LOCK_STATS)
#include "platform/DecoderProcess.h"
#include "platform/Exiv2Setup.h"
#define VANTELLE_BENCH_LOCK_STATS 1
#endif

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFutureWatcher>
#include <QFileInfo>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QDirIterator>
#include <QThread>
#include <QThreadPool>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// Syncs each file below the folder and advises the kernel to drop its pages; false with the
// reason when a file cannot be opened.
bool dropFolderFromPageCache(const QString& folder, QString* why)
{
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            *why = QStringLiteral("cannot open %1").arg(path);
            return false;
        }
        ::fdatasync(fd);
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        ::close(fd);
    }
    return true;
}

// Bytes this process has read from the disk so far (/proc/self/io), -1 when unknown.
qint64 diskReadBytes()
{
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : io.readAll().split('\n'))
        if (line.startsWith("read_bytes:"))
            return line.mid(11).trimmed().toLongLong();
    return -1;
}

// The writes a load started (sidecars through the persistence gate, work on the global pool).
void waitForWrites()
{
    PersistenceGate::shared().waitForPendingWrites(std::chrono::minutes(5));
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
}

struct Timing {
    double firstScreenMs = -1;
    double marksMs = -1; // the sidecar rescan ended
    double exifMs = -1;  // the EXIF pass ended (stays -1 when every record was fresh)
    double wholeMs = -1;
    int items = 0;
};

Timing timeLoad(ImageStore& store, const QString& folder)
{
    Timing timing;
    QElapsedTimer clock;
    bool reading = false, indexing = false;
    const QList<QMetaObject::Connection> connections {
        QObject::connect(&store, &ImageStore::isLoadingChanged, [&] {
            if (!store.isLoading() && timing.firstScreenMs < 0)
                timing.firstScreenMs = clock.nsecsElapsed() / 1e6;
        }),
        QObject::connect(&store, &ImageStore::isReadingMarksChanged, [&] {
            if (reading && !store.isReadingMarks())
                timing.marksMs = clock.nsecsElapsed() / 1e6;
            reading = store.isReadingMarks();
        }),
        QObject::connect(&store, &ImageStore::isIndexingChanged, [&] {
            if (indexing && !store.isIndexing())
                timing.exifMs = clock.nsecsElapsed() / 1e6;
            indexing = store.isIndexing();
        }),
    };
    clock.start();
    store.loadFolder(folder);
    // Waits in an event loop, never polling: a spinning main thread would take a core from the load.
    const TaskHandle task = *store.loadTask;
    QFutureWatcher<void> watcher;
    QEventLoop loop;
    QObject::connect(&watcher, &QFutureWatcher<void>::finished, &loop, &QEventLoop::quit);
    watcher.setFuture(task.future());
    if (!watcher.isFinished())
        loop.exec();
    timing.wholeMs = clock.nsecsElapsed() / 1e6;
    waitForWrites();
    for (const auto& connection : connections)
        QObject::disconnect(connection);
    timing.items = int(store.items().size());
    return timing;
}

long peakResidentKiB()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

} // namespace

int main(int argc, char** argv)
{
    DecoderProcess::serveIfAsked(argc, argv);
    bool diskCold = false, once = false, usage = false;
    QString folderArg, ratingsPath;
    for (int i = 1; i < argc; ++i) {
        const QByteArray arg(argv[i]);
        if (arg == "--disk-cold")
            diskCold = true;
        else if (arg == "--once")
            once = true;
        else if (arg == "--ratings" && i + 1 < argc)
            ratingsPath = QString::fromLocal8Bit(argv[++i]);
        else if (folderArg.isEmpty() && !arg.startsWith("--"))
            folderArg = QString::fromLocal8Bit(arg);
        else
            usage = true;
    }
    if (usage || folderArg.isEmpty()) {
        std::fprintf(stderr, "usage: %s [--disk-cold] [--once] [--ratings FILE] FOLDER\n", argv[0]);
        return 2;
    }
    const QString folder = QFileInfo(folderArg).absoluteFilePath();
    if (diskCold) {
        QString why;
        if (!dropFolderFromPageCache(folder, &why)) {
            std::printf("disk-cold mode skipped: %s\n", qPrintable(why));
            return 0;
        }
    }

    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/vantelle-bench-home-XXXXXX"));
    if (!home.isValid())
        return 2;
    useBenchHome(home.path());
    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("Vantelle"));

#ifdef VANTELLE_BENCH_LOCK_STATS
    Exiv2Setup::setLockAccounting(true);
#endif
    const qint64 readBefore = diskReadBytes();
    auto store = std::make_unique<ImageStore>();
    const Timing cold = timeLoad(*store, folder);
    const qint64 readCold = diskReadBytes() - readBefore;
#ifdef VANTELLE_BENCH_LOCK_STATS
    const Exiv2Setup::LockStats lock = Exiv2Setup::lockStats();
#endif
    if (!ratingsPath.isEmpty()) {
        QFile out(ratingsPath);
        if (out.open(QIODevice::WriteOnly | QIODevice::Truncate))
            for (const auto& item : store->items())
                out.write(item->filename.toUtf8() + '\t' + QByteArray::number(item->starRating()) + '\n');
    }
    const Timing warm = once ? Timing {} : timeLoad(*store, folder);

    std::printf("folder: %s (%d images)\n", qPrintable(folder), cold.items);
    std::printf("processors (nproc): %d, scan width: %d\n", QThread::idealThreadCount(), ImageStore::scanConcurrency());
    std::printf("load average: %s\n", qPrintable(loadAverage()));
    for (const auto& [name, t] : { std::pair { diskCold ? "cold (folder dropped from the page cache)" : "cold", cold }, std::pair { "warm", warm } }) {
        if (t.wholeMs < 0)
            continue;
        std::printf("%s: first screen published %.1f ms, sidecar rescan done %.1f ms, EXIF pass done %.1f ms, whole "
                    "load %.1f ms\n",
                    name, t.firstScreenMs, t.marksMs, t.exifMs, t.wholeMs);
    }
    std::printf("read from disk during the cold load: %.1f MB\n", readCold / 1e6);

#ifdef VANTELLE_BENCH_LOCK_STATS
    // The pass's reads start as soon as the files are listed (ahead of the first screen), so the
    // pass is measured from the load's start.
    const double exifPassMs = cold.exifMs > 0 ? cold.exifMs : -1;
    std::printf("XMP lock during the cold load: held %.1f ms in %lld holds", lock.heldMs, lock.holds);
    if (exifPassMs > 0)
        std::printf(" (%.1f %% of the EXIF pass, %.1f ms from the load's start)", 100.0 * lock.heldMs / exifPassMs, exifPassMs);
    std::printf("; waited %.1f ms in all\n", lock.waitedMs);
    std::printf("XMP lock waits per thread (ms, %% of the whole load):");
    for (double w : lock.waitedMsPerThread)
        std::printf(" %.1f (%.0f %%)", w, 100.0 * w / cold.wholeMs);
    std::printf("\n");
#else
    std::printf("XMP lock: not counted in this build\n");
#endif
    std::printf("peak resident memory: %.1f MiB\n", peakResidentKiB() / 1024.0);
    store.reset();
    waitForWrites();
    std::printf("RESULT first=%.1f exif=%.1f whole=%.1f read=%.1f", cold.firstScreenMs, cold.exifMs, cold.wholeMs,
                readCold / 1e6);
#ifdef VANTELLE_BENCH_LOCK_STATS
    if (exifPassMs > 0)
        std::printf(" lock=%.2f", 100.0 * lock.heldMs / exifPassMs);
    std::printf(" lockms=%.1f", lock.heldMs);
#endif
    std::printf("\n");
    return 0;
}
