#include "platform/BackgroundWork.h"
#include "platform/ThreadPools.h"

#include <QCoreApplication>
#include <QSet>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

namespace {

// Runs the event loop until `done` or a generous number of rounds pass.
void pumpUntil(const std::function<bool()>& done)
{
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
        context.reset();
        release = true;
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
    EXPECT_EQ(names.size(), pools.size());
    EXPECT_EQ(ThreadPools::rawCamera()->maxThreadCount(), 1);
    EXPECT_EQ(ThreadPools::hashing()->maxThreadCount(), ThreadPools::scanConcurrency() + 2);
}
