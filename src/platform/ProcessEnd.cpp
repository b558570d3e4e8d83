/*
 * Gives running work a bounded time to end, then either lets main() return or flushes what is
 * buffered and leaves through _exit.
 */
#include "platform/ProcessEnd.h"

#include "platform/DriveWork.h"
#include "platform/ThreadPools.h"
#include "platform/UserDefaults.h"

#include <QDeadlineTimer>
#include <QThread>
#include <cstdio>
#include <unistd.h>

namespace ProcessEnd {

bool settle(int waitMs)
{
    // Started before the pool wait, so both waits share waitMs: pools that take 1500 of 2000 ms
    // leave the drive reads 500.
    const QDeadlineTimer deadline(waitMs);
    const bool pools = ThreadPools::waitForAll(waitMs);
    // Drive reads run on threads of their own, counted rather than joined.
    while (DriveWork::runningThreads().load() > 0 && !deadline.hasExpired())
        QThread::msleep(10);
    return pools && DriveWork::runningThreads().load() == 0;
}

void endNow(int code)
{
    UserDefaults::standard().flush();
    std::fflush(nullptr);
    ::_exit(code);
}

int finish(int code)
{
    if (!settle())
        endNow(code);
    return code;
}

} // namespace ProcessEnd
