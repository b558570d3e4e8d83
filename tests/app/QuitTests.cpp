#include "app/QuitController.h"
#include "platform/AppPaths.h"

#include <QDir>
#include <QFile>
#include <TestSupport.h>
#include <gtest/gtest.h>
#include <condition_variable>
#include <mutex>

namespace {

// A write that stays pending until released.
struct Latch {
    std::mutex mutex;
    std::condition_variable cv;
    bool open = false;
    void wait()
    {
        std::unique_lock lock(mutex);
        cv.wait(lock, [this] { return open; });
    }
    void release()
    {
        {
            std::lock_guard lock(mutex);
            open = true;
        }
        cv.notify_all();
    }
};

struct QuitHarness {
    std::shared_ptr<ManualScheduler> scheduler = std::make_shared<ManualScheduler>();
    PersistenceGate gate { 4 };
    Latch latch;
    std::unique_ptr<QuitController> quit;
    int terminated = 0;
    int asked = 0;
    int askedWithPending = -1;
    std::function<void(QuitController::Choice)> answer;

    explicit QuitHarness(std::chrono::milliseconds bound)
    {
        quit = std::make_unique<QuitController>(gate, bound, scheduler);
        quit->setTerminate([this] { ++terminated; });
        quit->setAsk([this](int pending, std::function<void(QuitController::Choice)> a) {
            ++asked;
            askedWithPending = pending;
            answer = std::move(a);
        });
    }
    ~QuitHarness() { latch.release(); }
    void stuckWrite(const QString& key) { gate.write(key, [this] { latch.wait(); }); }
};

TEST(Quit, NothingPendingEndsAtOnce)
{
    QuitHarness h(std::chrono::seconds(10));
    EXPECT_EQ(h.quit->applicationShouldTerminate(), QuitController::Reply::terminateNow);
    h.quit->requestQuit();
    EXPECT_EQ(h.terminated, 1);
    EXPECT_EQ(h.asked, 0);
}

TEST(Quit, WritesHandedInWhenTheQuitIsAskedForAreWaitedFor)
{
    // A quick-tag click still waiting out the double-click interval is written on quitRequested.
    QuitHarness h(std::chrono::seconds(60));
    QObject::connect(h.quit.get(), &QuitController::quitRequested, [&] { h.stuckWrite("/shoot/a.xmp"); });
    h.quit->requestQuit();
    EXPECT_TRUE(h.quit->isWaiting());
    EXPECT_EQ(h.terminated, 0);
    h.latch.release();
    EXPECT_TRUE(vtest::waitUntil([&] { return h.terminated == 1; }));
}

TEST(Quit, PendingWritesAreWaitedForThenTheApplicationEnds)
{
    QuitHarness h(std::chrono::seconds(60)); // far beyond what the writes take
    h.stuckWrite("/shoot/a.xmp");
    h.stuckWrite("/shoot/b.xmp");
    h.quit->requestQuit();
    EXPECT_TRUE(h.quit->isWaiting());
    EXPECT_EQ(h.terminated, 0);
    // A second request while waiting changes nothing.
    EXPECT_EQ(h.quit->applicationShouldTerminate(), QuitController::Reply::terminateLater);

    h.latch.release();
    EXPECT_TRUE(vtest::waitUntil([&] { return h.terminated == 1; }));
    EXPECT_EQ(h.asked, 0);
    EXPECT_EQ(h.gate.pending(), 0);
}

TEST(Quit, WritesStuckPastTheBoundAskTheUser)
{
    QuitHarness h(std::chrono::milliseconds(20));
    h.stuckWrite("/shoot/a.xmp");
    h.stuckWrite("/shoot/b.xmp");
    h.stuckWrite("/shoot/b.xmp"); // queued behind the first write of b
    h.quit->requestQuit();
    ASSERT_TRUE(vtest::waitUntil([&] { return h.asked == 1; }));
    EXPECT_EQ(h.askedWithPending, 3);
    EXPECT_EQ(h.terminated, 0);

    // Keep waiting: another bounded wait, then the question again.
    h.answer(QuitController::Choice::keepWaiting);
    ASSERT_TRUE(vtest::waitUntil([&] { return h.asked == 2; }));
    EXPECT_EQ(h.terminated, 0);

    // Quit anyway: ends now and names the unsaved files in the log.
    h.answer(QuitController::Choice::quitAnyway);
    EXPECT_EQ(h.terminated, 1);
    const QDir logs(AppPaths::logs());
    const QStringList files = logs.entryList({ "Quit-*.txt" }, QDir::Files);
    ASSERT_FALSE(files.isEmpty());
    QFile log(logs.filePath(files.last()));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(log.readAll());
    EXPECT_TRUE(text.contains("3 unsaved")) << text.toStdString();
    EXPECT_TRUE(text.contains("/shoot/a.xmp\n/shoot/b.xmp")) << text.toStdString();
    // A late answer does nothing more.
    h.answer(QuitController::Choice::keepWaiting);
    EXPECT_EQ(h.terminated, 1);
}

TEST(Quit, TheQuestionGoesAwayWhenTheWritesFinish)
{
    QuitHarness h(std::chrono::milliseconds(20));
    h.stuckWrite("/shoot/a.xmp");
    h.quit->requestQuit();
    ASSERT_TRUE(vtest::waitUntil([&] { return h.asked == 1; }));
    h.scheduler->advanceMs(QuitController::kWatchIntervalMs);
    EXPECT_TRUE(h.quit->isAsking());

    h.latch.release();
    ASSERT_TRUE(vtest::waitUntil([&] { return h.gate.pending() == 0; }));
    h.scheduler->advanceMs(QuitController::kWatchIntervalMs);
    EXPECT_FALSE(h.quit->isAsking());
    EXPECT_EQ(h.terminated, 1);
    h.answer(QuitController::Choice::quitAnyway); // the stale answer is ignored
    EXPECT_EQ(h.terminated, 1);
}

TEST(Quit, BeforeTerminateRunsOnEveryPath)
{
    QuitHarness h(std::chrono::milliseconds(20));
    int flushed = 0;
    h.quit->addBeforeTerminate([&] { ++flushed; });
    h.stuckWrite("/shoot/a.xmp");
    h.quit->forceQuit();
    EXPECT_EQ(flushed, 1);
    EXPECT_EQ(h.terminated, 1);
    h.quit->requestQuit();
    EXPECT_EQ(flushed, 1);
}

} // namespace
