// Loads the 400-pixel thumbnail of every image in a folder through ThumbnailLoader (all
// cores, decode limiter in force), first with an empty preview cache (cold), then with the
// preview files in place (warm), and prints files per second and the peak resident memory.
//   thumbnail_bench FOLDER [SIZE]
// The preview cache goes to a fresh temporary folder, never the user's.
#include "files/FolderIdentity.h"
#include "files/ThumbnailLoader.h"
#include "platform/ImageDecode.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>
#include <sys/resource.h>

namespace {

long peakRssKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith("VmHWM:"))
                return line.mid(6).trimmed().split(' ').value(0).toLong();
    }
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

void resetPeakRss()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

struct Pass {
    double seconds = 0;
    int images = 0, failed = 0, superseded = 0;
};

Pass run(const QString& folder, const QStringList& files, int size, const PreviewCache::Scope& scope)
{
    QElapsedTimer timer;
    timer.start();
    // Each result is counted and dropped as it arrives, as the grid would hand it on.
    std::atomic<int> images { 0 }, failed { 0 }, superseded { 0 };
    QList<QFuture<void>> done;
    done.reserve(files.size());
    for (const QString& path : files) {
        ThumbnailLoader::CacheRequest cache { scope, QDir(folder).relativeFilePath(path), 0 };
        done << ThumbnailLoader::shared()
                    .load(path, size, ThumbnailLoader::Priority::Utility, cache)
                    .then(QtFuture::Launch::Sync, [&](ThumbnailResult r) {
                        images += r.isImage();
                        failed += r.isFailed();
                        superseded += r.isSuperseded();
                    });
    }
    for (auto& f : done)
        f.waitForFinished();
    Pass pass;
    pass.images = images;
    pass.failed = failed;
    pass.superseded = superseded;
    pass.seconds = timer.nsecsElapsed() / 1e9;
    return pass;
}

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir cacheHome(QDir::tempPath() + QStringLiteral("/vantelle-bench-XXXXXX"));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(cacheHome.path()));
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: %s FOLDER [SIZE]\n", argv[0]);
        return 2;
    }
    const QString folder = QDir(args[1]).absolutePath();
    const int size = args.size() > 2 ? args[2].toInt() : 400;
    QStringList files;
    static const QStringList kinds { "jpg", "jpeg", "png", "tif", "tiff", "heic" };
    QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString suffix = QFileInfo(path).suffix().toLower();
        if (ImageDecode::isRawPath(path) || kinds.contains(suffix))
            files << path;
    }
    files.sort();
    if (files.isEmpty()) {
        std::fprintf(stderr, "no images in %s\n", qPrintable(folder));
        return 1;
    }
    const PreviewCache::Scope scope { FolderIdentity::key(folder) };
    std::printf("%lld files, %d px, %d processors, decode limit %d\n", qlonglong(files.size()), size,
                QThread::idealThreadCount(), DecodeLimiter::shared().limit());
    ImageDecode::initialize();
    for (const char* name : { "cold", "warm" }) {
        resetPeakRss();
        const Pass p = run(folder, files, size, scope);
        std::printf("%s: %.2f s, %.0f files/s, %d images, %d failed, %d superseded, peak RSS %.0f MiB\n", name,
                    p.seconds, files.size() / p.seconds, p.images, p.failed, p.superseded, peakRssKb() / 1024.0);
    }
    return 0;
}
