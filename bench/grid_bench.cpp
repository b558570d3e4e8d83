// The thumbnail grid over a real folder, in a grid area of 1600 x 1000 with 5 rows per screen:
//  1. cold: the time from the folder's publication (its items reach the store) to a paint that
//     shows every visible cell with its picture, with an empty preview cache;
//  2. warm: the same with the folder's preview cache filled by the cold pass (fresh store,
//     nothing in memory);
//  3. after a filling pass that makes every preview file, scrolling top to bottom at 60 steps a
//     second (one wheel step of 40 each) with a fresh memory, then again: every frame (the scroll
//     and the paint of what it uncovered) in wall and thread processor time, median, 95th
//     percentile and worst, and how many cells were painted before their picture arrived;
//  4. resident memory after the scrolls, with the grid's pixmap cache and the store's thumbnail
//     bytes beside it (run it on folders of different sizes to see that it does not grow).
// The load average is printed with the figures (the machine may be shared).
//   grid_bench FOLDER [ROWS] [--first-screen]   (the last: figures 1 and 2 only)
// The preview cache and settings go to a fresh temporary home, never the user's. Runs on the
// offscreen platform unless QT_QPA_PLATFORM says otherwise.
#include "files/PersistenceGate.h"
#include "library/ImageStore.h"
#include "platform/DecoderProcess.h"
#include "platform/UserDefaults.h"
#include "settings/AppSettings.h"
#include "ui/grid/GridView.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

namespace {

long statusKb(const char* key)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(int(qstrlen(key))).trimmed().split(' ').value(0).toLong();
    return -1;
}

QString loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("?");
    return QString::fromLatin1(file.readAll()).section(QLatin1Char(' '), 0, 2);
}

bool spinUntil(const std::function<bool()>& done, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    return true;
}

struct FirstScreen {
    double ms = -1;
    int cells = 0;
};

// Opens the folder in a fresh store under a shown grid; the clock starts when the items are
// published and stops at the first paint with every visible picture.
FirstScreen firstScreen(const QString& folder, AppSettings& settings)
{
    ImageStore store;
    GridView grid(GridView::Environment { store, settings });
    grid.resize(1600, 1000);
    grid.show();
    QApplication::processEvents();

    QElapsedTimer clock;
    bool published = false;
    QObject::connect(&store, &ImageStore::itemsChanged, &grid, [&] {
        if (!published && !store.items().isEmpty()) {
            published = true;
            clock.start();
        }
    });
    store.loadFolder(folder);
    FirstScreen result;
    const bool ok = spinUntil(
        [&] {
            return published && grid.visibleCellsHavePictures();
        },
        300000);
    if (ok) {
        // The last picture's paint is due: it ends the measure.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
        result.ms = clock.nsecsElapsed() / 1e6;
        grid.gridArea()->repaint();
        result.cells = grid.lastPaintCells();
    }
    spinUntil([&] { return !store.isLoading(); }, 300000);
    PersistenceGate::shared().waitForPendingWrites();
    return result;
}

} // namespace

int main(int argc, char** argv)
{
    DecoderProcess::serveIfAsked(argc, argv);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    for (const char* name : { "HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME" })
        qputenv(name, home.filePath(QString::fromLatin1(name)).toUtf8());
    QApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const QStringList args = QApplication::arguments();
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: grid_bench FOLDER [ROWS]\n");
        return 2;
    }
    const QString folder = args[1];
    const int rows = args.size() > 2 && args[2].toInt() > 0 ? args[2].toInt() : 5;

    UserDefaults defaults(home.filePath(QStringLiteral("defaults.json")));
    AppSettings settings(defaults);
    settings.setGridNumRows(rows);

    std::printf("grid 1600x1000, %d rows, folder %s, %d cores, load average %s\n", rows, qPrintable(folder),
                QThread::idealThreadCount(), qPrintable(loadAverage()));
    const FirstScreen cold = firstScreen(folder, settings);
    std::printf("publication -> every visible cell painted with its picture, cold: %.0f ms (%d cells)\n", cold.ms,
                cold.cells);
    const FirstScreen warm = firstScreen(folder, settings);
    std::printf("publication -> every visible cell painted with its picture, warm: %.0f ms (%d cells)\n", warm.ms,
                warm.cells);
    if (args.contains(QStringLiteral("--first-screen")))
        return 0;

    // Every preview file in place first: the grid walks the folder screen by screen, waiting at
    // each until its pictures are painted. Then a fresh store scrolls at 60 steps a second twice:
    // with the preview files on disk (nothing in memory), then again with what memory kept.
    ImageStore store;
    GridView grid(GridView::Environment { store, settings });
    grid.setScrollAnimated(false);
    grid.resize(1600, 1000);
    grid.show();
    store.loadFolder(folder);
    spinUntil([&] { return !store.isLoading() && !grid.mosaicRows().isEmpty(); }, 300000);
    QElapsedTimer filling;
    filling.start();
    for (int top = 0;; top += grid.viewportHeight()) {
        grid.setScrollTop(top);
        spinUntil([&] { return grid.visibleCellsHavePictures(); }, 120000);
        if (grid.scrollTop() < top)
            break;
    }
    std::printf("filling pass (screen by screen, every preview file made): %.1f s\n", filling.elapsed() / 1000.0);
    store.dropAllCachedImages();
    grid.setScrollTop(0);
    spinUntil([&] { return grid.visibleCellsHavePictures(); }, 60000);

    const long rssBefore = statusKb("VmRSS:");
    for (const char* pass : { "preview files warm", "memory warm" }) {
        std::vector<double> wall, cpu;
        QElapsedTimer pace;
        pace.start();
        qint64 nextStep = 0;
        int missing = 0, cells = 0;
        grid.setScrollTop(0);
        for (int top = 0;; top += 40) {
            // One frame: the scroll (the painted content moves) and the paint of what it uncovered.
            timespec c0 {}, c1 {};
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &c0);
            QElapsedTimer frame;
            frame.start();
            grid.setScrollTop(top);
            QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
            wall.push_back(frame.nsecsElapsed() / 1e6);
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &c1);
            cpu.push_back((c1.tv_sec - c0.tv_sec) * 1e3 + (c1.tv_nsec - c0.tv_nsec) / 1e6);
            missing += grid.lastPaintMissingPictures();
            cells += grid.lastPaintCells();
            if (grid.scrollTop() < top)
                break; // the end
            nextStep += 1000 / 60;
            while (pace.elapsed() < nextStep)
                QApplication::processEvents(QEventLoop::AllEvents, 2);
        }
        const auto stats = [](std::vector<double> v) {
            std::sort(v.begin(), v.end());
            const auto at = [&](double q) { return v[std::min(v.size() - 1, size_t(q * v.size()))]; };
            return QStringLiteral("median %1 ms, p95 %2 ms, worst %3 ms")
                .arg(at(0.5), 0, 'f', 2)
                .arg(at(0.95), 0, 'f', 2)
                .arg(v.back(), 0, 'f', 2);
        };
        int held = 0;
        for (const ImageItemPtr& item : store.items())
            held += item->thumbnail().isNull() ? 0 : 1;
        std::printf("images holding a thumbnail in memory: %d of %lld\n", held, qint64(store.items().size()));
        std::printf("scroll top to bottom (%s), %zu frames at 60 steps/s in %.1f s:\n  paint wall %s\n  paint "
                    "thread CPU %s\n  cells painted without their picture yet: %d of %d; load average %s\n",
                    pass, wall.size(), pace.elapsed() / 1000.0, qPrintable(stats(wall)), qPrintable(stats(cpu)),
                    missing, cells, qPrintable(loadAverage()));
    }
    spinUntil([] { return false; }, 2000); // let late results land
    std::printf("resident memory: %ld MiB before the scrolls, %ld MiB after (peak %ld MiB); pixmap cache %lld MiB "
                "(budget %lld), store thumbnails %lld MiB (budget %lld); load average %s\n",
                rssBefore / 1024, statusKb("VmRSS:") / 1024, statusKb("VmHWM:") / 1024,
                grid.pixmapCacheBytes() >> 20, GridView::kPixmapCacheBytes >> 20, store.thumbBytes >> 20,
                store.thumbnailBudget >> 20, qPrintable(loadAverage()));
    return 0;
}
