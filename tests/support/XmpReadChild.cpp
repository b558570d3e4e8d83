// The child process of the XMP-reading test: reads the capture facts of the given files on many
// threads that all start at once, as the folder loader's readers do in a fresh process; half of
// them open the file for a thumbnail first, as the thumbnail loader does. Each argument is
// "RATING:FILE". Exits with 0 when every read gave the file's rating, 1 when any did not.
#include "files/ExifReader.h"
#include "platform/DecoderProcess.h"
#include "platform/ImageDecode.h"

#include <QCoreApplication>
#include <atomic>
#include <cstdio>
#include <latch>
#include <thread>
#include <vector>

int main(int argc, char** argv)
{
    DecoderProcess::serveIfAsked(argc, argv);
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: xmp_read_child RATING:FILE...\n");
        return 2;
    }
    QStringList files;
    QList<qint64> ratings;
    for (int i = 1; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        const qsizetype colon = arg.indexOf(QLatin1Char(':'));
        ratings << arg.left(colon).toLongLong();
        files << arg.mid(colon + 1);
    }

    constexpr int threads = 16;
    std::latch start(threads);
    std::atomic<int> wrong { 0 };
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            start.arrive_and_wait();
            for (int round = 0; round < 3; ++round) {
                const qsizetype i = (t + round) % files.size();
                if (t % 2)
                    ImageDecode::open(files[i]);
                if (ExifReader::readExifTakingGate(files[i]).cameraRating != ratings[i])
                    ++wrong;
            }
        });
    }
    for (std::thread& worker : workers)
        worker.join();
    if (wrong > 0)
        std::fprintf(stderr, "%d reads without the rating\n", wrong.load());
    return wrong > 0 ? 1 : 0;
}
