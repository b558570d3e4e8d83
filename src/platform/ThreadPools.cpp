/*
 * Each accessor makes its pool at its first call, in a function-local static that C++ initialises
 * once even under concurrent calls. make() sizes the pool through configure() and enters it in a
 * registry guarded by a mutex; adopt() adds pools made elsewhere. waitForAll() works from that
 * registry, so it knows only pools that have been used or adopted by then.
 */
#include "platform/ThreadPools.h"

#include <QDeadlineTimer>
#include <QMutex>
#include <QThreadPool>
#include <algorithm>
#include <cerrno>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace ThreadPools {

namespace {

int atLeastTwo() { return std::max(2, QThread::idealThreadCount()); }

QMutex registryMutex;
std::vector<QThreadPool*> registry; // every shared pool made so far

QThreadPool* make(const char* name, int maxThreads, QThread::Priority priority, int expiryMs = -1)
{
    auto* pool = new QThreadPool; // lives for the process
    configure(*pool, name, maxThreads, priority, expiryMs);
    QMutexLocker lock(&registryMutex);
    registry.push_back(pool);
    return pool;
}

} // namespace

void configure(QThreadPool& pool, const char* name, int maxThreads, QThread::Priority priority, int expiryMs)
{
    pool.setObjectName(QString::fromLatin1(name));
    pool.setMaxThreadCount(std::max(1, maxThreads));
    if (priority != QThread::InheritPriority)
        pool.setThreadPriority(priority);
    if (expiryMs >= 0)
        pool.setExpiryTimeout(expiryMs);
}

void adopt(QThreadPool& pool)
{
    QMutexLocker lock(&registryMutex);
    // Only the address is kept and no entry is ever removed, so a pool destroyed later would leave
    // waitForAll a dangling pointer.
    registry.push_back(&pool);
}

bool waitForAll(int msecs)
{
    std::vector<QThreadPool*> pools;
    {
        QMutexLocker lock(&registryMutex);
        // Copied so that the waits run without the mutex: a running task may use a pool for the
        // first time, and make() would then block on the registry while this function waits for
        // that task.
        pools = registry;
    }
    const QDeadlineTimer deadline(msecs);
    bool done = true;
    // All pools share one deadline: of 1000 ms, a first pool that takes 700 leaves 300 for the
    // next. The wait stands left of && so that each pool is still asked after one has failed; once
    // the time is up it is asked with 0.
    for (QThreadPool* pool : pools)
        done = pool->waitForDone(int(std::max<qint64>(0, deadline.remainingTime()))) && done;
    return done;
}

// Counts at most eight processors and leaves two of them free: 4 give 2, 8 or more give 6, and 1
// to 3 give the minimum of 1.
int scanConcurrencyFor(int activeProcessors) { return std::max(1, std::min(activeProcessors, 8) - 2); }

int scanConcurrency()
{
    static const int value = scanConcurrencyFor(QThread::idealThreadCount());
    return value;
}

QThreadPool* userInitiated()
{
    static QThreadPool* const pool = make("userInitiated", atLeastTwo(), QThread::NormalPriority);
    return pool;
}

QThreadPool* gridScaling()
{
    static QThreadPool* const pool = make("gridScaling", 2, QThread::NormalPriority);
    return pool;
}

QThreadPool* utility()
{
    static QThreadPool* const pool = make("utility", atLeastTwo(), QThread::LowPriority);
    return pool;
}

QThreadPool* readAhead()
{
    // Half of the scan's width, rounded down but at least one: on 8 processors 6 / 2 = 3 workers,
    // on 2 processors 1.
    static QThreadPool* const pool = make("readAhead", std::max(1, scanConcurrency() / 2), QThread::LowPriority);
    return pool;
}

// The thread_local initialiser runs once per thread, so a task may call this each time it starts
// without adding another 10 to the nice value.
void lowerThisThread()
{
    // Linux keeps a nice value and an I/O priority per thread: this thread's nice value is raised
    // by 10, and its reads take the lowest level of the best-effort class.
    thread_local const bool lowered = [] {
        const pid_t self = pid_t(::gettid());
        // -1 is a valid nice value as well as the error result of getpriority, so only errno,
        // cleared first, tells them apart. The new value stops at 19, the highest: a thread at 12
        // goes to 19, not 22.
        errno = 0;
        const int now = ::getpriority(PRIO_PROCESS, self);
        if (errno == 0)
            ::setpriority(PRIO_PROCESS, self, std::min(19, now + 10));
        // The kernel takes class and level packed in one number, the class from bit 13 up: 2 << 13
        // | 7 = 16391.
        constexpr int kWhoProcess = 1, kClassBestEffort = 2, kClassShift = 13, kLowestLevel = 7;
        ::syscall(SYS_ioprio_set, kWhoProcess, self, (kClassBestEffort << kClassShift) | kLowestLevel);
        return true;
    }();
    (void)lowered;
}

QThreadPool* hashing()
{
    static QThreadPool* const pool = make("hashing", scanConcurrency() + 2, QThread::LowPriority);
    return pool;
}

QThreadPool* index()
{
    static QThreadPool* const pool = make("index", 4, QThread::LowPriority);
    return pool;
}

QThreadPool* hiResPreview()
{
    static QThreadPool* const pool = make("hiResPreview", 8, QThread::LowPriority);
    return pool;
}

QThreadPool* rawRender()
{
    static QThreadPool* const pool = make("rawRender", atLeastTwo(), QThread::InheritPriority);
    return pool;
}

QThreadPool* faceAnalysis()
{
    static QThreadPool* const pool = make("faceAnalysis", 1, QThread::InheritPriority, 60000);
    return pool;
}

QThreadPool* faceTiles()
{
    // Five tiles per image; the calling thread searches one of them itself.
    static QThreadPool* const pool = make("faceTiles", std::min(4, atLeastTwo()), QThread::InheritPriority);
    return pool;
}

QThreadPool* rawCamera()
{
    static QThreadPool* const pool = make("rawCamera", 1, QThread::InheritPriority, 30000);
    return pool;
}

QThreadPool* timeShift()
{
    static QThreadPool* const pool = make("timeShift", scanConcurrency() + 1, QThread::NormalPriority);
    return pool;
}

QThreadPool* fileCopies()
{
    static QThreadPool* const pool = make("fileCopies", 4, QThread::NormalPriority);
    return pool;
}

QThreadPool* background()
{
    static QThreadPool* const pool = make("background", 2, QThread::LowestPriority);
    return pool;
}

QThreadPool* remotePreview()
{
    static QThreadPool* const pool = make("remotePreview", 4, QThread::LowPriority);
    return pool;
}

QThreadPool* remoteZoom()
{
    static QThreadPool* const pool = make("remoteZoom", 2, QThread::NormalPriority);
    return pool;
}

QThreadPool* remoteResume()
{
    static QThreadPool* const pool = make("remoteResume", 1, QThread::LowPriority);
    return pool;
}

QThreadPool* services()
{
    static QThreadPool* const pool = make("services", 2, QThread::LowPriority);
    return pool;
}

} // namespace ThreadPools
