// Times the full decode of every RAW file below a folder (LibRaw's unpack and processing, the
// path the single-image view and the thumbnails of files without a preview take), a few files
// at a time. Prints the wall time, the process's processor time and the decodes that gave no
// picture; a last line "RESULT wall=… cpu=… failed=…" (milliseconds) is read by
// bench/compare-builds.
//
// Usage: raw_decode_bench [--threads N] [--size PIXELS] FOLDER
// --threads: decodes at once (default: the processor count); --size: the longest side asked
// for (default 0, the whole picture). The files are read once beforehand, so the figures are
// the decoder's, not the disk's. The processor time counts the decoder processes the decodes run
// in, besides this process's own. Run by hand; never a timed test.
#include "LoadAverage.h"
#include "platform/DecoderPool.h"
#include "platform/DecoderProcess.h"
#include "platform/ImageDecode.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <atomic>
#include <cstdio>
#include <sys/resource.h>
#include <thread>
#include <vector>

namespace {

double processorMs()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

} // namespace

int main(int argc, char** argv)
{
    DecoderProcess::serveIfAsked(argc, argv);
    QCoreApplication app(argc, argv);
    int threads = QThread::idealThreadCount();
    int size = 0;
    QString folder;
    const QStringList args = app.arguments().mid(1);
    for (int i = 0; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--threads") && i + 1 < args.size())
            threads = std::max(1, args[++i].toInt());
        else if (args[i] == QLatin1String("--size") && i + 1 < args.size())
            size = std::max(0, args[++i].toInt());
        else if (folder.isEmpty())
            folder = args[i];
        else
            folder.clear();
    }
    if (folder.isEmpty() || !QFileInfo(folder).isDir()) {
        std::fprintf(stderr, "usage: %s [--threads N] [--size PIXELS] FOLDER\n", argv[0]);
        return 2;
    }
    QStringList files;
    QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (ImageDecode::isRawPath(path))
            files << path;
    }
    files.sort();
    for (const QString& path : files) { // into the page cache
        QFile f(path);
        if (f.open(QIODevice::ReadOnly))
            while (!f.read(1 << 20).isEmpty()) {
            }
    }

    // As many decoder processes as decodes at once.
    DecoderPool::sizeShared(threads);
    std::atomic<int> next { 0 }, failed { 0 };
    const double cpuBefore = processorMs() + DecoderPool::shared().processorMilliseconds();
    QElapsedTimer clock;
    clock.start();
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&] {
            for (int i = next++; i < files.size(); i = next++) {
                auto source = ImageDecode::open(files[i]);
                ImageDecode::ThumbnailOptions options;
                options.maxPixelSize = size;
                options.mode = ImageDecode::ThumbnailMode::FromImageAlways;
                if (!source || source->thumbnail(options).isNull())
                    ++failed;
            }
        });
    for (auto& worker : workers)
        worker.join();
    const double wallMs = clock.nsecsElapsed() / 1e6;
    const double cpuMs = processorMs() + DecoderPool::shared().processorMilliseconds() - cpuBefore;

    std::printf("folder: %s (%lld RAW files), %d at a time, longest side %d\n", qPrintable(folder), qlonglong(files.size()),
                threads, size);
    std::printf("load average: %s\n", qPrintable(loadAverage()));
    std::printf("wall %.1f ms, processor time %.1f ms, no picture from %d\n", wallMs, cpuMs, failed.load());
    std::printf("RESULT wall=%.1f cpu=%.1f failed=%d\n", wallMs, cpuMs, failed.load());
    return 0;
}
