// The child process of the XMP-reading test: reads the capture facts of the given files on many
// threads that all start at once, as the folder loader's readers do in a fresh process; half of
// them open the file for a thumbnail first, as the thumbnail loader does. Exits with 0 when every
// read gave the expected rating, 1 when any did not.
#include "files/ExifReader.h"
#include "platform/ImageDecode.h"

#include <QCoreApplication>
#include <atomic>
#include <cstdio>
#include <latch>
#include <thread>
#include <vector>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: xmp_read_child RATING FILE...\n");
        return 2;
    }
    const qint64 expected = QByteArray(argv[1]).toLongLong();
    QStringList files;
    for (int i = 2; i < argc; ++i)
        files << QString::fromLocal8Bit(argv[i]);

    constexpr int threads = 16;
    std::latch start(threads);
    std::atomic<int> wrong { 0 };
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            start.arrive_and_wait();
            for (int round = 0; round < 3; ++round) {
                const QString& path = files[(t + round) % files.size()];
                if (t % 2)
                    ImageDecode::open(path);
                if (ExifReader::readExifTakingGate(path).cameraRating != expected)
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
