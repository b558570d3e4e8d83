// Face recall on group photos: how many of the faces a photographer sees the tiled detection
// finds. Group pictures are composed here from the faces of the shared fixtures (each face
// found on its own photo at full size, cut with its head and shoulders and pasted, scaled, in
// rows onto a plain room), so every face's place and size is known; the fixture photos
// themselves are counted too, with the faces their README lists. Prints one line per image:
// its size, the faces visible, the faces found, and the detection time (median of the runs).
//
// Usage: face_recall [FIXTURES] [RUNS] [OUTPUT-FOLDER]
// With an output folder, the composed pictures are written there as PNG for a look.
// Run by hand; never a timed test.
#include "GroupPhoto.h"
#include "LoadAverage.h"
#include "faces/FaceDetection.h"
#include "platform/DecoderProcess.h"
#include "platform/ThreadPools.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <algorithm>
#include <cstdio>
#include <vector>

#ifndef VANTELLE_FIXTURES_DIR
#define VANTELLE_FIXTURES_DIR ""
#endif

using namespace vtest;

int main(int argc, char** argv)
{
    DecoderProcess::serveIfAsked(argc, argv);
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const QString fixtures = args.size() > 1 && !args[1].isEmpty() ? args[1] : QStringLiteral(VANTELLE_FIXTURES_DIR);
    const int runs = args.size() > 2 ? std::max(1, args[2].toInt()) : 3;
    const QString out = args.size() > 3 ? args[3] : QString();
    std::printf("processors %d, load average before: %s\n", QThread::idealThreadCount(), qPrintable(loadAverage()));

    const std::shared_ptr<FaceEngine> engine = FaceEngine::load(FaceEngine::defaultLandmarkModelPath());
    if (!engine)
        return 1;
    const QDir faces(fixtures + QStringLiteral("/faces"));
    const QStringList files = stickerPhotos(faces.path());
    const std::vector<Sticker> stickers = stickersFrom(*engine, files);
    if (stickers.empty()) {
        std::fprintf(stderr, "no faces found in %s\n", qPrintable(faces.path()));
        return 2;
    }
    std::printf("%zu faces cut from %lld fixture photos\n", stickers.size(), qlonglong(files.size()));

    std::vector<Group> groups;
    groups.push_back(compose("ten at a table", QSize(782, 519), { 5, 5 }, 30, 40, stickers, 1));
    groups.push_back(compose("ten, smaller faces", QSize(782, 519), { 5, 5 }, 26, 32, stickers, 7));
    groups.push_back(compose("eight, larger faces", QSize(640, 427), { 4, 4 }, 36, 48, stickers, 2));
    groups.push_back(compose("twelve, small faces", QSize(1024, 683), { 6, 6 }, 24, 32, stickers, 3));
    groups.push_back(compose("twenty in three rows", QSize(1600, 1067), { 6, 7, 7 }, 30, 44, stickers, 4));
    groups.push_back(compose("class of thirty, 24 MP", QSize(6000, 4000), { 10, 10, 10 }, 150, 210, stickers, 5));
    groups.push_back(compose("twelve, 24 MP", QSize(6000, 4000), { 6, 6 }, 220, 320, stickers, 6));
    // A real photo of two, reduced until its faces are as small as at the table.
    if (faces.exists(QStringLiteral("portrait.jpg"))) {
        const QImage portrait = FaceDetection::loadForDetection(faces.filePath(QStringLiteral("portrait.jpg")));
        const QList<FaceEngine::Detection> reference = engine->detect(portrait.convertToFormat(QImage::Format_Grayscale8));
        if (!reference.isEmpty()) {
            const double k = 34.0 / reference[0].box.width();
            Group small { QStringLiteral("portrait, reduced"), portrait.scaled((QSizeF(portrait.size()) * k).toSize(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation), {} };
            for (const FaceEngine::Detection& f : reference)
                small.faces.append(QRectF(f.box.topLeft() * k, f.box.size() * k));
            groups.push_back(small);
        }
    }
    // The fixture photos as they are, with the faces a person sees on them.
    const struct {
        const char* file;
        int visible;
    } photos[] = { { "astronaut.png", 1 }, { "Issue_116.jpg", 1 }, { "portrait.jpg", 2 }, { "portrait-orientation-6.jpg", 2 },
                   { "JVC_GR-DC2000.jpg", 2 }, { "Samsung_GT-I9000.jpg", 1 } };

    if (!out.isEmpty())
        QDir().mkpath(out);
    std::printf("\n%-28s %11s %8s %6s %9s\n", "image", "pixels", "visible", "found", "ms");
    int totalVisible = 0, totalFound = 0;
    for (const Group& g : groups) {
        QList<FaceTiling::DetectedFace> found;
        std::vector<double> times;
        for (int r = 0; r < runs; ++r) {
            QElapsedTimer timer;
            timer.start();
            found = FaceDetection::detectWithTiling(*engine, g.image, ThreadPools::faceTiles());
            times.push_back(double(timer.nsecsElapsed()) / 1e6);
        }
        std::sort(times.begin(), times.end());
        const int hits = countFound(g.faces, found, g.image.size());
        totalVisible += int(g.faces.size());
        totalFound += hits;
        std::printf("%-28s %5dx%-5d %8lld %6d %9.0f\n", qPrintable(g.name), g.image.width(), g.image.height(),
                    qlonglong(g.faces.size()), hits, times[times.size() / 2]);
        if (!out.isEmpty()) {
            g.image.save(QDir(out).filePath(g.name + QStringLiteral(".png")), "PNG");
        }
    }
    for (const auto& photo : photos) {
        const QString path = faces.filePath(QString::fromLatin1(photo.file));
        const QImage image = FaceDetection::loadForDetection(path);
        if (image.isNull())
            continue;
        const QList<FaceTiling::DetectedFace> found = FaceDetection::detectWithTiling(*engine, image, ThreadPools::faceTiles());
        const int hits = std::min(photo.visible, int(found.size()));
        totalVisible += photo.visible;
        totalFound += hits;
        std::printf("%-28s %5dx%-5d %8d %6d %9s\n", photo.file, image.width(), image.height(), photo.visible,
                    int(found.size()), "");
    }
    std::printf("%-28s %11s %8d %6d\n", "all", "", totalVisible, totalFound);
    std::printf("load average after: %s\n", qPrintable(loadAverage()));
    return 0;
}
