/*
 * Checks that background results reach their receiver through the event loop, that thread pools
 * are distinct, that serial jobs keep their order, and that timers die with their handles. The
 * test thread owns the receiving objects and has no running loop, so each test that expects a
 * callback processes events itself. Semaphores, flags and promises hold work back until the state
 * under test is set up, which fixes the order of events without sleeps.
 */
#include "platform/BackgroundWork.h"
#include "platform/Scheduler.h"
#include "platform/SerialQueue.h"
#include "platform/ThreadPools.h"

#include <QCoreApplication>
#include <QMutex>
#include <QPromise>
#include <QSemaphore>
#include <QSet>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <vector>

namespace {

// Runs the event loop until `done` or a generous number of rounds pass.
void pumpUntil(const std::function<bool()>& done)
{
    // A round returns as soon as no events are pending, so 2000 rounds can pass well before 2000
    // times 5 ms. Running out is not reported here; the caller's next expectation fails instead.
    for (int i = 0; i < 2000 && !done(); ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::yieldCurrentThread();
    }
}

} // namespace

TEST(BackgroundWork, AFinishedFutureIsDeliveredFromTheEventLoopNotInsideTheCall)
{
    QObject context;
    int delivered = 0;
    BackgroundWork::whenDone(QtFuture::makeReadyFuture(7), &context, [&](int v) { delivered = v; });
    EXPECT_EQ(delivered, 0) << "delivered synchronously, re-entering the caller";
    pumpUntil([&] { return delivered != 0; });
    EXPECT_EQ(delivered, 7);
}

// Two callers waiting on one shared future (two views joining one decode) both get the result.
TEST(BackgroundWork, EveryCallerOfASharedFutureGetsTheResult)
{
    QObject context;
    QPromise<QString> promise;
    promise.start();
    const QFuture<QString> shared = promise.future();
    QStringList delivered;
    // All three callers register while the promise is still pending. Copies of a QFuture share one
    // state with room for a single continuation, so a plain then() per caller would serve only the
    // last.
    for (int caller = 0; caller < 3; ++caller)
        BackgroundWork::whenDone(shared, &context, [&](const QString& v) { delivered << v; });
    promise.addResult(QStringLiteral("picture"));
    promise.finish();
    pumpUntil([&] { return delivered.size() == 3; });
    EXPECT_EQ(delivered, QStringList({ "picture", "picture", "picture" }));
}

TEST(BackgroundWork, NothingIsDeliveredOnceTheContextIsGone)
{
    std::atomic<bool> release { false };
    int delivered = 0;
    QFuture<void> work;
    {
        auto context = std::make_unique<QObject>();
        work = BackgroundWork::run(ThreadPools::utility(), context.get(), [&] {
            while (!release.load())
                QThread::yieldCurrentThread();
            return 1;
        }, [&](int v) { delivered = v; });
        // The context goes before the job is released, so no result can exist while it is still
        // alive.
        context.reset();
        release = true;
        // The job reads `release` by reference, so it has to end before this function returns.
        work.waitForFinished();
    }
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(delivered, 0);
}

TEST(BackgroundWork, RunDeliversBeforeTheWorkFutureFinishes)
{
    QObject context;
    int delivered = 0;
    BackgroundWork::run(ThreadPools::utility(), &context, [] { return 3; }, [&](int v) { delivered = v; })
        .waitForFinished();
    // One pass with no retry: the delivery must already be posted when the wait returns, or
    // `delivered` stays 0.
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(delivered, 3);
}

TEST(ThreadPools, EveryPoolHasItsOwnNameAndAtLeastOneWorker)
{
    const QList<QThreadPool*> pools { ThreadPools::userInitiated(), ThreadPools::utility(), ThreadPools::hashing(),
                                      ThreadPools::index(),         ThreadPools::hiResPreview(), ThreadPools::rawRender(),
                                      ThreadPools::rawCamera(),     ThreadPools::timeShift(),    ThreadPools::services() };
    QSet<QString> names;
    for (QThreadPool* pool : pools) {
        EXPECT_FALSE(pool->objectName().isEmpty());
        EXPECT_GE(pool->maxThreadCount(), 1);
        names.insert(pool->objectName());
    }
    // The set drops duplicates, so equal sizes mean that no two pools share a name.
    EXPECT_EQ(names.size(), pools.size());
    EXPECT_EQ(ThreadPools::rawCamera()->maxThreadCount(), 1);
    EXPECT_EQ(ThreadPools::hashing()->maxThreadCount(), ThreadPools::scanConcurrency() + 2);
}

TEST(SerialQueue, JobsRunInOrderWithoutOverlapAndAThrowingJobStopsNothing)
{
    QThreadPool pool;
    // With one thread the pool itself would serialise the jobs and hide a queue that does not.
    pool.setMaxThreadCount(4);
    QSemaphore gate;
    std::atomic<int> running { 0 };
    std::atomic<int> overlaps { 0 };
    QMutex mutex;
    std::vector<int> order;
    QFuture<void> firstDone;
    QFuture<void> lastDone;
    {
        SerialQueue queue(&pool);
        EXPECT_TRUE(queue.drained().isFinished()) << "an empty queue has nothing to wait for";
        firstDone = queue.enqueue([&] { gate.acquire(); }); // holds the queue until released
        for (int i = 0; i < 40; ++i) {
            queue.enqueue([&, i] {
                // fetch_add returns the earlier value: 0 for a job running alone, 1 or more when
                // another is still inside.
                if (running.fetch_add(1) != 0)
                    ++overlaps;
                {
                    QMutexLocker lock(&mutex);
                    order.push_back(i);
                }
                QThread::yieldCurrentThread();
                // Comes before the throw; otherwise job 7 would leave the count at 1 and jobs 8 to
                // 39 would all be counted as overlaps.
                running.fetch_sub(1);
                if (i == 7)
                    throw std::runtime_error("a failed write");
            });
        }
        lastDone = queue.drained();
        EXPECT_FALSE(lastDone.isFinished());
        // The queue object goes away with jobs still queued; they run all the same.
    }
    // Reaching this line shows that the queue's destructor does not wait for its jobs, since the
    // gate opens only below.
    EXPECT_FALSE(firstDone.isFinished());
    gate.release();
    lastDone.waitForFinished();
    EXPECT_TRUE(firstDone.isFinished());
    EXPECT_EQ(overlaps.load(), 0);
    ASSERT_EQ(order.size(), 40u);
    for (int i = 0; i < 40; ++i)
        EXPECT_EQ(order[size_t(i)], i);
    // The pool is declared first and so destroyed last; its workers must be done before the locals
    // the jobs refer to go away.
    pool.waitForDone();
}

TEST(Scheduler, AnEventLoopTimerIsFreedWithItsTaskAndMayEndItselfFromItsCallback)
{
    EventLoopScheduler scheduler;
    // Freed at once, without another turn of the event loop (none may come before exit).
    auto held = std::make_shared<int>(0);
    std::weak_ptr<int> watch = held;
    ScheduledTaskPtr idle = scheduler.every(60'000, [held] { ++*held; });
    // The callback now holds the only strong reference, so `watch` expires exactly when the
    // callback is destroyed.
    held.reset();
    EXPECT_TRUE(idle->isActive());
    idle.reset();
    EXPECT_TRUE(watch.expired()) << "the timer and its callback outlived the task";

    // A repeating task cancelled, and another destroyed, from inside their own callbacks.
    int cancelledFires = 0;
    int destroyedFires = 0;
    ScheduledTaskPtr cancelled;
    ScheduledTaskPtr destroyed;
    cancelled = scheduler.every(1, [&] {
        ++cancelledFires;
        cancelled->cancel();
    });
    destroyed = scheduler.every(1, [&] {
        ++destroyedFires;
        // Destroys the task while its callback is still on the stack, so the callback touches
        // nothing afterwards.
        destroyed.reset();
    });
    pumpUntil([&] { return cancelledFires > 0 && destroyedFires > 0; });
    EXPECT_FALSE(cancelled->isActive());
    EXPECT_EQ(destroyed, nullptr);
    // Gives a 1 ms timer that is still running further chances to fire, which would raise a count
    // to 2.
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    EXPECT_EQ(cancelledFires, 1);
    EXPECT_EQ(destroyedFires, 1);
}
