// Copies or moves every image of a folder into another with the export engine's per-file step
// (ImageStore::copyOne: partial file, fsync, rename, the image's sidecar along; for a move the
// byte-for-byte check read from the disk, then the delete), four files in flight on the
// file-copy pool as in a run. The images are the files the program lists (sidecars travel with
// them, as in a run); the images of a RAW+JPEG pair may be in flight at once, sharing their
// sidecar. Prints the images, the megabytes of every file, seconds and MB/s.
// scripts/bench-export runs it beside rsync.
//
// Usage: export_bench copy|move SOURCE DEST
// Run by hand; never a timed test.
#include "library/ImageStore.h"
#include "platform/DecoderProcess.h"
#include "platform/ThreadPools.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QtConcurrent/QtConcurrentMap>
#include <atomic>
#include <cstdio>

int main(int argc, char** argv)
{
    DecoderProcess::serveIfAsked(argc, argv);
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 4 || (args[1] != "copy" && args[1] != "move")) {
        std::fprintf(stderr, "usage: export_bench copy|move SOURCE DEST\n");
        return 2;
    }
    const bool move = args[1] == "move";
    const QString source = QDir(args[2]).absolutePath();
    const QString dest = QDir(args[3]).absolutePath();
    QDir().mkpath(dest);

    QStringList files;
    qint64 bytes = 0;
    int others = 0;
    for (const QFileInfo& info : QDir(source).entryInfoList(QDir::Files, QDir::Name)) {
        bytes += info.size();
        if (ImageStore::supportedExtensionsStatic().contains(info.suffix().toLower()))
            files << info.absoluteFilePath();
        else
            ++others;
    }

    std::atomic<int> failed = 0, kept = 0;
    QElapsedTimer timer;
    timer.start();
    QtConcurrent::blockingMap(ThreadPools::fileCopies(), files, [&](const QString& src) {
        const auto [outcome, sourceStayed] = ImageStore::copyOne(src, dest, false, move);
        if (outcome.kind != ImageStore::CopyOutcome::Kind::copied) {
            ++failed;
            std::fprintf(stderr, "%s: %s\n", qPrintable(src), qPrintable(outcome.reason));
        }
        if (sourceStayed)
            ++kept;
    });
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    const double mb = double(bytes) / 1e6;
    std::printf("%s %d images (and %d sidecars or other files), %.1f MB in %.2f s: %.1f MB/s (%d failed, %d sources "
                "kept; %d processors)\n",
                move ? "move" : "copy", int(files.size()), others, mb, seconds, mb / seconds, failed.load(), kept.load(),
                QThread::idealThreadCount());
    return failed == 0 ? 0 : 1;
}
