// Times ImageStore::loadFolder on a folder: the first screen published (items shown after the
// first 40 thumbnails) and the whole load (sidecar rescan and EXIF pass included), first with
// empty caches, then a second open of the same folder with the metadata and preview caches
// warm. Prints the peak resident memory and the processor count.
//
// Usage: folder_load_bench FOLDER
// The caches live in a fresh temporary home, so the real home is never touched and every run
// starts cold. Run by hand; never a timed test.
#include "library/ImageStore.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QThread>
#include <cstdio>
#include <sys/resource.h>

namespace {

struct Timing {
    double firstScreenMs = -1;
    double wholeMs = -1;
    int items = 0;
};

Timing timeLoad(ImageStore& store, const QString& folder)
{
    Timing timing;
    QElapsedTimer clock;
    const auto connection = QObject::connect(&store, &ImageStore::isLoadingChanged, [&] {
        if (!store.isLoading() && timing.firstScreenMs < 0)
            timing.firstScreenMs = clock.nsecsElapsed() / 1e6;
    });
    clock.start();
    store.loadFolder(folder);
    const TaskHandle task = *store.loadTask;
    while (!task.future().isFinished())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    timing.wholeMs = clock.nsecsElapsed() / 1e6;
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
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    const QString folder = QFileInfo(QString::fromLocal8Bit(argv[1])).absoluteFilePath();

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
    std::printf("cold: first screen published %.1f ms, whole load %.1f ms\n", cold.firstScreenMs, cold.wholeMs);
    std::printf("warm: first screen published %.1f ms, whole load %.1f ms\n", warm.firstScreenMs, warm.wholeMs);
    std::printf("peak resident memory: %.1f MiB\n", peakResidentKiB() / 1024.0);
    return 0;
}
