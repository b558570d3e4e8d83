#include "platform/Exiv2Setup.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>
#pragma GCC diagnostic pop

#include <mutex>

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

} // namespace Exiv2Setup
