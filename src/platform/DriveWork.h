#pragma once
// Reads that may wait on a drive for ever (a network share that stopped answering, a FUSE
// daemon that was stopped, a disk spinning up) run here: each on a thread of its own, never on a
// worker of a shared pool, so a read that never returns holds its own thread and nothing the
// loader or the copies need. The result reaches the main thread through BackgroundWork::deliver.
// The thread is detached: one still blocked when the process ends is left behind. Callers that
// ask about one drive again and again keep to one read of it at a time, so a drive that stopped
// answering holds one thread however often it is asked about.
#include "platform/BackgroundWork.h"

#include <QCoreApplication>
#include <QPointer>
#include <atomic>
#include <pthread.h>
#include <thread>
#include <type_traits>
#include <utility>

namespace DriveWork {

// Threads of drive reads still running, these and the drive lanes' (DriveQueue): the process's
// end waits a little for them, and ends without destroying its statics while one still runs.
inline std::atomic<int>& runningThreads()
{
    static std::atomic<int> count { 0 };
    return count;
}

template <typename Work, typename Done>
void run(QObject* context, Work work, Done done)
{
    Q_ASSERT(context && context->thread() == QCoreApplication::instance()->thread());
    QPointer<QObject> target(context);
    ++runningThreads();
    std::thread([target, work = std::move(work), done = std::move(done)]() mutable {
        pthread_setname_np(pthread_self(), "driveRead"); // told apart in a stack dump
        auto result = work();
        if (QCoreApplication::instance()) // else answered after the application ended
            BackgroundWork::deliver(target, [done = std::move(done), result = std::move(result)]() mutable {
                done(std::move(result));
            });
        --runningThreads();
    }).detach();
}

} // namespace DriveWork
