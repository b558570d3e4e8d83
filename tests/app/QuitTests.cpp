#include "app/QuitController.h"
#include "platform/AppPaths.h"
#include "platform/FolderCheck.h"

#include <QDir>
#include <QFile>
#include <QProcess>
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
    QList<QuitController::Notice> shown;
    int hidden = 0;

    explicit QuitHarness(std::chrono::milliseconds bound)
    {
        quit = std::make_unique<QuitController>(gate, bound, scheduler);
        quit->setTerminate([this] { ++terminated; });
        quit->setPresenter({ [this](const QuitController::Notice& n) { shown.append(n); }, [this] { ++hidden; } });
    }
    ~QuitHarness() { latch.release(); }
    void stuckWrite(const QString& key) { gate.write(key, [this] { latch.wait(); }); }
};

// The drive of the paths under /shoot is "SLOWBK"; everything else lies on the system disk,
// which has no label.
class LabelledDrive {
public:
    LabelledDrive()
    {
        FolderCheck::setForTesting({ nullptr,
                                     [](const QString& path) {
                                         return path == "/shoot" || path.startsWith("/shoot/") ? QStringLiteral("/shoot")
                                                                                               : QStringLiteral("/");
                                     },
                                     [](const QString& drive) -> std::optional<QString> {
                                         if (drive == "/shoot")
                                             return QStringLiteral("SLOWBK");
                                         return std::nullopt;
                                     } });
    }
    ~LabelledDrive() { FolderCheck::setForTesting({}); }
};

TEST(Quit, NothingPendingEndsAtOnce)
{
    QuitHarness h(std::chrono::seconds(10));
    EXPECT_EQ(h.quit->applicationShouldTerminate(), QuitController::Reply::terminateNow);
    h.quit->requestQuit();
    EXPECT_EQ(h.terminated, 1);
    EXPECT_TRUE(h.shown.isEmpty());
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
    EXPECT_TRUE(h.shown.isEmpty()) << "a quit that ended before the notice's time showed it";
    EXPECT_EQ(h.gate.pending(), 0);
}

// Writes that cannot finish (a drive that stopped answering): the notice says at once what the
// quit waits for and on which drive, and the quit ends when the bound has passed, naming the
// unsaved files in its log; the writes are not waited for any longer.
TEST(Quit, WritesThatCannotFinishAreToldAtOnceAndEndTheQuitAtTheBound)
{
    LabelledDrive drive;
    QuitHarness h(std::chrono::seconds(10));
    h.stuckWrite("/shoot/Day1/a.xmp");
    h.stuckWrite("/shoot/Day1/b.xmp");
    h.stuckWrite("/shoot/Day1/b.xmp"); // queued behind the first write of b
    h.quit->requestQuit();
    EXPECT_TRUE(h.shown.isEmpty());
    // The label is read off the main thread; the notice names it once known.
    vtest::spinEvents(50);
    h.scheduler->advanceMs(QuitController::kNoticeAfterMs + QuitController::kWatchIntervalMs);
    ASSERT_TRUE(vtest::waitUntil([&] { return !h.shown.isEmpty() && h.shown.last().title.contains("SLOWBK"); }))
        << (h.shown.isEmpty() ? std::string("no notice") : h.shown.last().title.toStdString());
    EXPECT_EQ(h.shown.last().title.toStdString(), "Saving 3 changes to \u201CSLOWBK\u201D\u2026");
    EXPECT_TRUE(h.shown.last().message.contains("10 seconds at most")) << h.shown.last().message.toStdString();
    EXPECT_EQ(h.terminated, 0);

    // The seconds count down while it waits; the window's event loop runs throughout.
    h.scheduler->advanceMs(5000);
    EXPECT_TRUE(h.shown.last().message.contains("5 seconds at most")) << h.shown.last().message.toStdString();
    EXPECT_EQ(h.terminated, 0);

    h.scheduler->advanceMs(5000);
    EXPECT_EQ(h.terminated, 1) << "the quit still waits past its bound";
    EXPECT_FALSE(h.quit->shownNotice().has_value());
    EXPECT_GE(h.hidden, 1);
    // The log is written off the main thread.
    const QDir logs(AppPaths::logs());
    QStringList files;
    ASSERT_TRUE(vtest::waitUntil([&] {
        files = logs.entryList({ "Quit-*.txt" }, QDir::Files);
        return !files.isEmpty();
    }));
    QFile log(logs.filePath(files.last()));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(log.readAll());
    EXPECT_TRUE(text.contains("3 unsaved")) << text.toStdString();
    EXPECT_TRUE(text.contains("/shoot/Day1/a.xmp\n/shoot/Day1/b.xmp")) << text.toStdString();
}

TEST(Quit, QuitAnywayEndsAtOnce)
{
    LabelledDrive drive;
    QuitHarness h(std::chrono::seconds(10));
    h.stuckWrite("/elsewhere/a.xmp");
    h.quit->requestQuit();
    h.scheduler->advanceMs(QuitController::kNoticeAfterMs + QuitController::kWatchIntervalMs);
    ASSERT_FALSE(h.shown.isEmpty());
    EXPECT_EQ(h.shown.last().title.toStdString(), "Saving 1 change to \u201Celsewhere\u201D\u2026")
        << "a drive without a label is named by the folder";
    h.quit->quitAnyway();
    EXPECT_EQ(h.terminated, 1);
    // The bound passing later does nothing more.
    h.scheduler->advanceMs(20000);
    EXPECT_EQ(h.terminated, 1);
}

TEST(Quit, TheNoticeGoesAwayWhenTheWritesFinish)
{
    QuitHarness h(std::chrono::seconds(10));
    h.stuckWrite("/shoot/a.xmp");
    h.quit->requestQuit();
    h.scheduler->advanceMs(QuitController::kNoticeAfterMs + QuitController::kWatchIntervalMs);
    ASSERT_TRUE(h.quit->shownNotice().has_value());

    h.latch.release();
    ASSERT_TRUE(vtest::waitUntil([&] { return h.terminated == 1; }));
    EXPECT_FALSE(h.quit->shownNotice().has_value());
    EXPECT_EQ(h.hidden, 1);
}

TEST(Quit, NoticeTexts)
{
    struct Case {
        int pending;
        QStringList drives;
        int seconds;
        const char* title;
        const char* message;
    } cases[] = {
        { 1, { "SLOWBK" }, 10, "Saving 1 change to \u201CSLOWBK\u201D\u2026",
          "Vantelle quits as soon as the drive has confirmed the marks, or in 10 seconds at most. If it is not written "
          "by then it is lost; its file stays as it was." },
        { 2, { "A", "B" }, 1, "Saving 2 changes to \u201C" "A\u201D and \u201C" "B\u201D\u2026",
          "Vantelle quits as soon as the drives have confirmed the marks, or in 1 second at most. Changes not written "
          "by then are lost; their files stay as they were." },
        { 3, { "A", "B", "C" }, 4, "Saving 3 changes to \u201C" "A\u201D, \u201C" "B\u201D and \u201C" "C\u201D\u2026", nullptr },
        { 2, {}, 7, "Saving 2 changes\u2026",
          "Vantelle quits as soon as the changes are written, or in 7 seconds at most. Changes not written by then are "
          "lost; their files stay as they were." },
    };
    for (const Case& c : cases) {
        const QuitController::Notice n = QuitController::noticeFor(c.pending, c.drives, c.seconds);
        EXPECT_EQ(n.title.toStdString(), c.title);
        if (c.message) {
            EXPECT_EQ(n.message.toStdString(), c.message);
        }
    }
}

// The program ends while a worker holds the sidecar lock and waits on something that never
// answers (as a write into a drive that stopped answering does): the process ends a moment
// after its event loop, and never destroys the lock the worker still holds.
TEST(Quit, AWriteThatCannotFinishHoldsNeitherTheEndNorItsLock)
{
    QProcess child;
    child.start(QStringLiteral(VANTELLE_QUIT_END_CHILD), { "pipe" });
    ASSERT_TRUE(child.waitForStarted(20000));
    ASSERT_TRUE(child.waitForFinished(20000)) << "the process still runs, held by the write";
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0);
    EXPECT_TRUE(child.readAllStandardOutput().contains("HANDED"));
    const QByteArray err = child.readAllStandardError();
    EXPECT_FALSE(err.contains("destroying locked mutex")) << err.toStdString();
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
