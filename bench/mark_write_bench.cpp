// Times the two mark writes that come in bursts, as the store makes them, until every write has
// answered (its sidecar renamed into place and, where the build flushes folders, its folder
// flushed): a rating given to a selection of all N images of a folder ("burst", median of
// several), and a folder load that adopts the in-camera rating of N images without sidecars and
// so writes N sidecars ("load", the first open of a fresh copy of the folder, caches empty).
//
// Usage: mark_write_bench [--images N] [--rounds R]   (defaults 2000 and 3)
// The folders live under the temporary folder (TMPDIR), on the disk whose speed is measured;
// the caches in a fresh temporary home. Prints "RESULT burst=… load=…" (milliseconds) for
// bench/compare-builds (mark-writes), which alternates two builds. Run by hand (under
// `taskset -c 0,1` for two cores); never a timed test.
#include "BenchHome.h"
#include "LoadAverage.h"
#include "files/PersistenceGate.h"
#include "library/ImageStore.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QGuiApplication>
#include <QImage>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exiv2/exiv2.hpp>
#include <unistd.h>

namespace {

// A real JPEG with an in-camera rating of 3, written once and copied for every image.
QByteArray ratedJpeg(const QString& scratch)
{
    const QString path = scratch + QStringLiteral("/rated.jpg");
    QImage image(160, 120, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    image.save(path, "JPEG");
    auto exiv = Exiv2::ImageFactory::open(std::string(QFile::encodeName(path).constData()));
    exiv->readMetadata();
    exiv->exifData()["Exif.Image.Model"] = std::string("Bench Camera");
    exiv->exifData()["Exif.Photo.DateTimeOriginal"] = std::string("2024:06:01 08:00:00");
    exiv->exifData()["Exif.Image.Rating"] = uint16_t(3);
    exiv->writeMetadata();
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

void makeFolder(const QString& folder, const QByteArray& jpeg, int count)
{
    QDir().mkpath(folder);
    for (int i = 0; i < count; ++i) {
        QFile f(folder + QStringLiteral("/IMG_%1.JPG").arg(i, 5, 10, QLatin1Char('0')));
        f.open(QIODevice::WriteOnly);
        f.write(jpeg);
    }
    // What was written reaches the disk before any timing starts.
    ::sync();
}

// Waits in the event loop (deliveries to the store run meanwhile) until `done` holds.
void waitFor(const std::function<bool()>& done)
{
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    poll.start(1);
    if (!done())
        loop.exec();
}

bool loaded(ImageStore& store)
{
    return store.loadTask && store.loadTask->future().isFinished() && !store.isLoading();
}

double median(std::vector<double> xs)
{
    std::sort(xs.begin(), xs.end());
    return xs.empty() ? -1 : xs[xs.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    int images = 2000, rounds = 3;
    for (int i = 1; i + 1 < argc; i += 2) {
        const QByteArray arg(argv[i]);
        if (arg == "--images")
            images = std::max(1, atoi(argv[i + 1]));
        else if (arg == "--rounds")
            rounds = std::max(1, atoi(argv[i + 1]));
    }
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/vantelle-bench-home-XXXXXX"));
    useBenchHome(home.path());
    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("Vantelle"));
    PersistenceGate& gate = PersistenceGate::shared();
    const auto written = [&gate] { return gate.pending() == 0; };

    QTemporaryDir work(QDir::tempPath() + QStringLiteral("/vantelle-mark-bench-XXXXXX"));
    const QByteArray jpeg = ratedJpeg(work.path());

    // The load: N sidecars written as the ratings are adopted, until the last has answered.
    const QString loadFolder = work.path() + QStringLiteral("/load");
    makeFolder(loadFolder, jpeg, images);
    QElapsedTimer clock;
    double loadMs = -1;
    {
        ImageStore store;
        clock.start();
        store.loadFolder(loadFolder);
        waitFor([&] { return loaded(store) && written(); });
        loadMs = clock.nsecsElapsed() / 1e6;
    }
    const int sidecars = int(QDir(loadFolder).entryList({ QStringLiteral("*.xmp") }, QDir::Files).size());

    // The burst: a rating on every image of the folder at once, then another, and so on.
    ImageStore store;
    store.loadFolder(loadFolder);
    waitFor([&] { return loaded(store) && written(); });
    UuidSet all;
    for (const ImageItemPtr& item : store.items())
        all.insert(item->id);
    store.setSelectedIDs(all);
    std::vector<double> bursts;
    for (int r = 0; r < rounds; ++r) {
        clock.start();
        store.setStarRating(r % 2 == 0 ? 5 : 1);
        waitFor(written);
        bursts.push_back(clock.nsecsElapsed() / 1e6);
    }

    std::printf("images: %d, sidecars written by the load: %d, processors (nproc): %d\n", images, sidecars,
                QThread::idealThreadCount());
    std::printf("load average: %s\n", qPrintable(loadAverage()));
    std::printf("load until every adopted rating answered: %.1f ms\n", loadMs);
    for (size_t i = 0; i < bursts.size(); ++i)
        std::printf("burst %zu: %.1f ms\n", i + 1, bursts[i]);
    std::printf("RESULT burst=%.1f load=%.1f\n", median(bursts), loadMs);
    return 0;
}
