// The child process of the shortened-file tests: a file is cut to BYTES at the moment it is
// first read, as when another program rewrites it in place during a load, and this process
// reads it and says on standard output what the read gave. A read that raises SIGBUS ends this
// process, which the test sees, and not the test's own.
//   shrink_read_child exiv2|properties|decode BYTES FILE
//       one read of FILE: Exiv2's metadata, the load's properties, or a decode (its properties
//       and a thumbnail); prints "read" or "failed".
//   shrink_read_child load BYTES FILE
//       a folder load of FILE's folder, then FILE's grid thumbnail; prints "loaded N" (the items)
//       and "thumbnail image" or "thumbnail failed".
//
// "First read" is either moment a reader can take: a map of the file being made (the file is cut
// right after it), or the first read of Exiv2's reader of its own.
#include "files/ThumbnailLoader.h"
#include "library/ImageStore.h"
#include "platform/DecoderProcess.h"
#include "platform/Exiv2PreadIo.h"
#include "platform/Exiv2Setup.h"
#include "platform/ImageDecode.h"
#include "platform/ImageSource.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>
#pragma GCC diagnostic pop

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QFileInfo>
#include <atomic>
#include <climits>
#include <cstdio>
#include <string>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

std::string target;
off_t cutTo = 0;
std::atomic<bool> cut { false };

void cutOnce()
{
    if (!target.empty() && !cut.exchange(true))
        if (::truncate(target.c_str(), cutTo) != 0)
            std::perror("truncate");
}

bool isTarget(int fd)
{
    if (fd < 0 || target.empty())
        return false;
    char link[PATH_MAX];
    const std::string proc = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(proc.c_str(), link, sizeof link - 1);
    return n > 0 && std::string(link, size_t(n)) == target;
}

// Serves events until `done` holds; false after a minute.
template <typename Done>
bool waitUntil(Done done)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > 60000)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

} // namespace

// Every map a library makes passes here: one of the target cuts the file once it is made.
extern "C" void* mmap(void* addr, size_t length, int prot, int flags, int fd, off_t offset) noexcept
{
    void* mapped = reinterpret_cast<void*>(::syscall(SYS_mmap, addr, length, prot, flags, fd, offset));
    if (mapped != MAP_FAILED && isTarget(fd))
        cutOnce();
    return mapped;
}

int main(int argc, char** argv)
{
    DecoderProcess::serveIfAsked(argc, argv);
    QCoreApplication app(argc, argv);
    if (argc != 4) {
        std::fprintf(stderr, "usage: shrink_read_child exiv2|properties|decode|load BYTES FILE\n");
        return 2;
    }
    const std::string mode = argv[1];
    cutTo = off_t(std::stoll(argv[2]));
    const QString path = QFileInfo(QString::fromLocal8Bit(argv[3])).canonicalFilePath();
    target = QFile::encodeName(path).toStdString();
    Exiv2Setup::initialize();
    Exiv2PreadIo::setBeforeFirstRead([](const std::string& path, int) {
        if (path == target)
            cutOnce();
    });

    if (mode == "exiv2") {
        bool read = false;
        try {
            if (auto image = Exiv2Setup::open(path)) {
                Exiv2Setup::readMetadata(*image, path);
                read = true;
            }
        } catch (...) {
        }
        std::printf("%s\n", read ? "read" : "failed");
    } else if (mode == "properties") {
        std::printf("%s\n", ImageSource::copyProperties(path) ? "read" : "failed");
    } else if (mode == "decode") {
        bool read = false;
        if (auto source = ImageDecode::open(path)) {
            source->properties();
            read = !source->thumbnail({ 256, ImageDecode::ThumbnailMode::FromImageIfAbsent, true }).isNull();
        }
        std::printf("%s\n", read ? "read" : "failed");
    } else if (mode == "load") {
        ImageStore store;
        store.loadFolder(QFileInfo(path).absolutePath());
        if (!store.loadTask)
            return 3;
        const TaskHandle task = *store.loadTask;
        if (!waitUntil([&] { return task.future().isFinished(); }))
            return 3;
        std::printf("loaded %d\n", int(store.items().size()));
        auto thumbnail = ThumbnailLoader::shared().load(path, 256, ThumbnailLoader::Priority::UserInitiated);
        if (!waitUntil([&] { return thumbnail.isFinished(); }))
            return 3;
        std::printf("thumbnail %s\n", thumbnail.result().isImage() ? "image" : "failed");
    } else {
        return 2;
    }
    std::fflush(stdout);
    return 0;
}
