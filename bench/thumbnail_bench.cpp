// Loads the 400-pixel thumbnail of every image in a folder through ThumbnailLoader (all
// cores, decode limiter in force), first with an empty preview cache (cold), then with the
// preview files in place (warm), and prints files per second, the processor time and the
// peak resident memory.
//
// Before them runs the floor pass: the work a cold thumbnail cannot avoid, on as many threads
// as the decode limit. For each file: one read, one TurboJPEG decode of its largest JPEG (the
// embedded preview, or the file itself) at the DCT scale that still covers 1300 pixels, and
// one JPEG encode of 1300 pixels of it. Files without a JPEG inside are left out of it (and
// counted). The cold pass's ratio to the floor is printed by wall time and by processor time.
// With ROUNDS, floor and cold passes alternate that many times (the preview files removed
// before each cold pass) and the median ratios are printed too: on a shared machine one pair
// of passes can be minutes apart in what the machine gives it.
//   thumbnail_bench FOLDER [SIZE] [ROUNDS]
// The preview cache goes to a fresh temporary folder, never the user's.
#include "files/FolderIdentity.h"
#include "files/PreviewCache.h"
#include "files/ThumbnailLoader.h"
#include "platform/DecoderProcess.h"
#include "platform/ImageDecode.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentMap>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <turbojpeg.h>
#include <vector>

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

double processorSeconds()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct Pass {
    double seconds = 0;
    double processor = 0;
    int images = 0, failed = 0, superseded = 0;
};

// ---- floor pass ----

constexpr int kPreviewPixels = 1300;

// Where the largest JPEG in a file starts (0 for a JPEG file); nullopt when there is none.
std::optional<qsizetype> largestJpeg(const QByteArray& bytes)
{
    tjhandle tj = tjInitDecompress();
    std::optional<qsizetype> best;
    qint64 bestArea = 0;
    for (qsizetype at = bytes.indexOf("\xFF\xD8\xFF"); at >= 0; at = bytes.indexOf("\xFF\xD8\xFF", at + 3)) {
        int w = 0, h = 0, subsampling = 0, colourspace = 0;
        if (tjDecompressHeader3(tj, reinterpret_cast<const uchar*>(bytes.constData() + at), ulong(bytes.size() - at), &w,
                                &h, &subsampling, &colourspace)
                == 0
            && qint64(w) * h > bestArea) {
            bestArea = qint64(w) * h;
            best = at;
        }
    }
    tjDestroy(tj);
    return best;
}

struct FloorJob {
    QString path;
    qsizetype offset = 0;
};

// One read, one decode at the scale that covers the preview size, one encode of that size.
bool floorWork(const FloorJob& job)
{
    QFile file(job.path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray bytes = file.readAll();
    if (job.offset >= bytes.size())
        return false;
    const auto* data = reinterpret_cast<const uchar*>(bytes.constData() + job.offset);
    const ulong size = ulong(bytes.size() - job.offset);
    tjhandle dec = tjInitDecompress();
    tjhandle enc = tjInitCompress();
    bool ok = false;
    int w = 0, h = 0, subsampling = 0, colourspace = 0;
    if (tjDecompressHeader3(dec, data, size, &w, &h, &subsampling, &colourspace) == 0) {
        tjscalingfactor scale { 1, 1 };
        for (int denom : { 8, 4, 2 }) {
            if (std::max(w, h) / denom >= kPreviewPixels) {
                scale = { 1, denom };
                break;
            }
        }
        const int sw = TJSCALED(w, scale), sh = TJSCALED(h, scale);
        // Left uninitialised, as a decoder's own buffer is.
        const std::unique_ptr<uchar[]> pixels(new uchar[size_t(sw) * sh * 4]);
        const int flags = std::max(sw, sh) > kPreviewPixels ? (TJFLAG_FASTDCT | TJFLAG_FASTUPSAMPLE) : 0;
        if (tjDecompress2(dec, data, size, pixels.get(), sw, sw * 4, sh, TJPF_RGBX, flags) == 0
            || tjGetErrorCode(dec) == TJERR_WARNING) {
            // 1300 pixels of the decoded image on its long side, as the preview file holds.
            const int ew = sw >= sh ? std::min(sw, kPreviewPixels) : sw * std::min(sh, kPreviewPixels) / sh;
            const int eh = sw >= sh ? sh * ew / sw : std::min(sh, kPreviewPixels);
            uchar* out = nullptr;
            ulong outSize = 0;
            ok = tjCompress2(enc, pixels.get(), std::max(1, ew), sw * 4, std::max(1, eh), TJPF_RGBX, &out, &outSize,
                             TJSAMP_420, 70, 0)
                == 0;
            tjFree(out);
        }
    }
    tjDestroy(enc);
    tjDestroy(dec);
    return ok;
}

Pass floorPass(const QList<FloorJob>& jobs, int threads)
{
    QThreadPool pool;
    pool.setMaxThreadCount(threads);
    const double processorBefore = processorSeconds();
    QElapsedTimer timer;
    timer.start();
    const QList<bool> done = QtConcurrent::blockingMapped(&pool, jobs, floorWork);
    Pass pass;
    pass.seconds = timer.nsecsElapsed() / 1e9;
    pass.processor = processorSeconds() - processorBefore;
    pass.images = int(std::count(done.begin(), done.end(), true));
    pass.failed = int(done.size()) - pass.images;
    return pass;
}

Pass run(const QString& folder, const QStringList& files, int size, const PreviewCache::Scope& scope)
{
    const double processorBefore = processorSeconds();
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
    pass.processor = processorSeconds() - processorBefore;
    return pass;
}

void printPass(const char* name, const Pass& p, qsizetype files)
{
    std::printf("%s: %.2f s, %.0f files/s, %.2f s processor, %d images, %d failed, %d superseded, peak RSS %.0f MiB\n",
                name, p.seconds, files / p.seconds, p.processor, p.images, p.failed, p.superseded, peakRssKb() / 1024.0);
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

} // namespace

int main(int argc, char** argv)
{
    DecoderProcess::serveIfAsked(argc, argv);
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
    const int rounds = std::max(1, args.size() > 3 ? args[3].toInt() : 1);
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

    // Where each file's JPEG lies is found beforehand, outside the timing.
    QList<FloorJob> jobs;
    for (const QString& path : files) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        if (const auto offset = largestJpeg(file.readAll()))
            jobs.append({ path, *offset });
    }
    std::vector<double> wallRatios, processorRatios;
    for (int round = 0; round < rounds; ++round) {
        resetPeakRss();
        const Pass floor = floorPass(jobs, DecodeLimiter::shared().limit());
        std::printf("floor: %.2f s, %.0f files/s, %.2f s processor, %d decoded and encoded, %lld without a JPEG left "
                    "out, peak RSS %.0f MiB\n",
                    floor.seconds, jobs.size() / floor.seconds, floor.processor, floor.images,
                    qlonglong(files.size() - jobs.size()), peakRssKb() / 1024.0);
        if (round > 0)
            if (const auto dir = PreviewCache::directory(scope))
                QDir(*dir + QStringLiteral("/previews")).removeRecursively();
        resetPeakRss();
        const Pass cold = run(folder, files, size, scope);
        printPass("cold", cold, files.size());
        if (floor.seconds > 0 && floor.processor > 0) {
            wallRatios.push_back(cold.seconds / floor.seconds);
            processorRatios.push_back(cold.processor / floor.processor);
            std::printf("cold / floor: %.2fx by wall time, %.2fx by processor time%s\n", wallRatios.back(),
                        processorRatios.back(),
                        jobs.size() < files.size() ? " (the floor leaves out the files without a JPEG)" : "");
        }
    }
    if (rounds > 1 && !wallRatios.empty())
        std::printf("median of %d rounds, cold / floor: %.2fx by wall time, %.2fx by processor time\n", rounds,
                    median(wallRatios), median(processorRatios));
    resetPeakRss();
    printPass("warm", run(folder, files, size, scope), files.size());
    return 0;
}
