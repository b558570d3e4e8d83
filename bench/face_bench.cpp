// Face detection timings: the landmark model's load, then faces per image on every file of
// a folder (default: the shared fixtures' "faces" folder) and on a 24-megapixel image made by
// upscaling one of them. Each image is timed from the file (load for detection, tiled search,
// crops) and, for the large one, also on the decoded image alone. Prints the median of the
// runs, the processor count and the load average before and after.
//
// Usage: face_bench [FOLDER] [RUNS]
// Run by hand; never a timed test.
#include "LoadAverage.h"
#include "faces/FaceDetection.h"
#include "platform/DecoderProcess.h"
#include "platform/ImageEncoder.h"
#include "platform/ThreadPools.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QCoreApplication>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <vector>

#ifndef VANTELLE_FIXTURES_DIR
#define VANTELLE_FIXTURES_DIR ""
#endif

namespace {


template <typename Fn>
double medianMs(int runs, Fn fn)
{
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        fn();
        times.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    DecoderProcess::serveIfAsked(argc, argv);
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const QString folder = args.size() > 1 && !args[1].isEmpty() ? args[1] : QStringLiteral(VANTELLE_FIXTURES_DIR "/faces");
    const int runs = args.size() > 2 ? std::max(1, args[2].toInt()) : 5;
    std::printf("processors %d, face tile workers %d, load average before: %s\n", QThread::idealThreadCount(),
                ThreadPools::faceTiles()->maxThreadCount(), qPrintable(loadAverage()));

    QElapsedTimer timer;
    timer.start();
    const std::shared_ptr<FaceEngine> engine = FaceEngine::load(FaceEngine::defaultLandmarkModelPath());
    std::printf("model load: %.0f ms\n", double(timer.nsecsElapsed()) / 1e6);
    if (!engine)
        return 1;
    FaceDetectionBackend backend;
    backend.engine(); // loaded before the timings start

    QStringList files;
    for (const QFileInfo& info : QDir(folder).entryInfoList(QDir::Files, QDir::Name))
        files << info.absoluteFilePath();
    if (files.isEmpty()) {
        std::fprintf(stderr, "no images in %s\n", qPrintable(folder));
        return 2;
    }
    std::printf("%-28s %11s %6s %10s\n", "image", "pixels", "faces", "ms/image");
    for (const QString& path : files) {
        int faces = 0;
        const QImage probe = FaceDetection::loadForDetection(path);
        const double ms = medianMs(runs, [&] { faces = int(backend.detectFaces(path).value_or(QList<FaceResult>()).size()); });
        std::printf("%-28s %5dx%-5d %6d %10.0f\n", qPrintable(QFileInfo(path).fileName()), probe.width(), probe.height(),
                    faces, ms);
    }

    // 24 megapixels: the first file with faces, scaled up to 6000 x 4000 (cropped to 3:2).
    const QImage source = FaceDetection::loadForDetection(files.first());
    const QImage big = source.scaled(6000, 4000, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation)
                           .copy(0, 0, 6000, 4000)
                           .convertToFormat(QImage::Format_RGB32);
    QTemporaryDir dir;
    const QString bigPath = dir.filePath(QStringLiteral("large.jpg"));
    QFile out(bigPath);
    if (!out.open(QIODevice::WriteOnly) || out.write(ImageEncoder::jpeg(big, 0.9)) <= 0)
        return 3;
    out.close();
    int bigFaces = 0;
    const double fromFile = medianMs(runs, [&] { bigFaces = int(backend.detectFaces(bigPath).value_or(QList<FaceResult>()).size()); });
    const double decoded = medianMs(runs, [&] { backend.detectOn(big); });
    const double loading = medianMs(runs, [&] { FaceDetection::loadForSearch(bigPath); });
    std::printf("24 MP (%s upscaled, %dx%d): %d faces, %.0f ms from the JPEG file, %.0f ms on the decoded image, "
                "%.0f ms to load it for the search\n",
                qPrintable(QFileInfo(files.first()).fileName()), big.width(), big.height(), bigFaces, fromFile, decoded,
                loading);
    std::printf("load average after: %s\n", qPrintable(loadAverage()));
    return 0;
}
