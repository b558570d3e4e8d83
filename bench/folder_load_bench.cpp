// Times ImageStore::loadFolder on a folder: the first screen published (items shown after the
// first 40 thumbnails), the end of the sidecar rescan, the end of the EXIF pass and the whole
// load (cache writes included), first with
// empty caches, then a second open of the same folder with the metadata and preview caches
// warm. Prints the peak resident memory and the processor count.
//
// Usage: folder_load_bench [--disk-cold] FOLDER
// The caches live in a fresh temporary home, so the real home is never touched and every run
// starts cold. With --disk-cold the page cache is dropped first as well (sync, then
// /proc/sys/vm/drop_caches), as for a folder just copied from a card or opened after a restart:
// that needs root, and without it the bench says so and skips the mode. Prints the load
// average. Run by hand (under `nice -n -20`, and `taskset -c 0,1` for two cores); never a timed
// test.
#include "LoadAverage.h"
#include "library/ImageStore.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFutureWatcher>
#include <QFileInfo>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QThread>
#include <cstdio>
#include <sys/resource.h>
#include <unistd.h>

namespace {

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
    for (const auto& connection : connections)
        QObject::disconnect(connection);
    timing.items = int(store.items().size());
    return timing;
}

// Writes back dirty pages and drops the page cache, dentries and inodes; false with the reason
// when that cannot be done.
bool dropPageCache(QString* why)
{
    if (::geteuid() != 0) {
        *why = QStringLiteral("dropping the page cache needs root");
        return false;
    }
    ::sync();
    QFile control(QStringLiteral("/proc/sys/vm/drop_caches"));
    if (!control.open(QIODevice::WriteOnly) || control.write("3\n") != 2) {
        *why = QStringLiteral("cannot write /proc/sys/vm/drop_caches: %1").arg(control.errorString());
        return false;
    }
    return true;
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
    const bool diskCold = argc > 2 && QByteArray(argv[1]) == "--disk-cold";
    if (argc < 2 || (argc > 2 && !diskCold)) {
        std::fprintf(stderr, "usage: %s [--disk-cold] FOLDER\n", argv[0]);
        return 2;
    }
    const QString folder = QFileInfo(QString::fromLocal8Bit(argv[argc - 1])).absoluteFilePath();
    if (diskCold) {
        QString why;
        if (!dropPageCache(&why)) {
            std::printf("disk-cold mode skipped: %s\n", qPrintable(why));
            return 0;
        }
    }

    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/vantelle-bench-home-XXXXXX"));
    if (!home.isValid())
        return 2;
    const QByteArray root = QFile::encodeName(home.path());
    qputenv("HOME", root);
    for (const char* name : { "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_CONFIG_HOME" }) {
        const QByteArray dir = root + '/' + QByteArray(name).toLower();
        QDir().mkpath(QFile::decodeName(dir));
        qputenv(name, dir);
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("Vantelle"));

    ImageStore store;
    const Timing cold = timeLoad(store, folder);
    const Timing warm = timeLoad(store, folder);

    std::printf("folder: %s (%d images)\n", qPrintable(folder), cold.items);
    std::printf("processors (nproc): %d, scan width: %d\n", QThread::idealThreadCount(), ImageStore::scanConcurrency());
    std::printf("load average: %s\n", qPrintable(loadAverage()));
    for (const auto& [name, t] : { std::pair { diskCold ? "cold (page cache dropped)" : "cold", cold }, std::pair { "warm", warm } })
        std::printf("%s: first screen published %.1f ms, sidecar rescan done %.1f ms, EXIF pass done %.1f ms, whole "
                    "load %.1f ms\n",
                    name, t.firstScreenMs, t.marksMs, t.exifMs, t.wholeMs);
    std::printf("peak resident memory: %.1f MiB\n", peakResidentKiB() / 1024.0);
    return 0;
}
