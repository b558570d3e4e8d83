#include "platform/Exiv2Setup.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>
#pragma GCC diagnostic pop

#include <QFile>

#include <fcntl.h>
#include <mutex>
#include <unistd.h>
#include <vector>

namespace Exiv2Setup {

// Taken by Exiv2 around its XMP toolkit's namespace registry. Recursive: a registration may
// run inside another on the same thread.
std::recursive_mutex& xmpMutex()
{
    static std::recursive_mutex mutex;
    return mutex;
}

namespace {

void lockXmp(void* data, bool lock)
{
    auto* mutex = static_cast<std::recursive_mutex*>(data);
    if (lock)
        mutex->lock();
    else
        mutex->unlock();
}

} // namespace

void initialize()
{
    static std::once_flag once;
    std::call_once(once, [] {
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
        Exiv2::enableBMFF(true);
        Exiv2::XmpParser::initialize(&lockXmp, &xmpMutex());
    });
}

namespace {

// Enough for the metadata of the formats read here: TIFF-based RAWs' IFDs, a CR3's boxes, a
// JPEG's APP segments.
constexpr size_t kHeadBytes = 256 << 10;

void readHead(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return;
    thread_local std::vector<char> scratch(kHeadBytes);
    size_t done = 0;
    while (done < kHeadBytes) {
        const ssize_t n = ::read(fd, scratch.data(), kHeadBytes - done);
        if (n <= 0)
            break;
        done += size_t(n);
    }
    ::close(fd);
}

} // namespace

void readMetadata(Exiv2::Image& image, const QString& path)
{
    readHead(path);
    const std::lock_guard lock(xmpMutex());
    image.readMetadata();
}

} // namespace Exiv2Setup
