#include "files/PersistenceGate.h"
#include "platform/AtomicFile.h"

#include "TestSupport.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QObject>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <atomic>
#include <latch>
#include <map>
#include <mutex>
#include <numeric>
#include <semaphore>
#include <thread>

using namespace std::chrono_literals;

TEST(PersistenceGate, QuitWithNothingPendingTerminatesAtOnce)
{
    PersistenceGate gate;
    QObject context;
    bool replied = false;
    QElapsedTimer t;
    t.start();
    EXPECT_TRUE(gate.shouldTerminateNow(&context, [&] { replied = true; }));
    EXPECT_TRUE(gate.waitForPendingWrites());
    EXPECT_LT(t.elapsed(), 100);
    EXPECT_FALSE(replied);
    EXPECT_EQ(&PersistenceGate::shared(), &PersistenceGate::shared());
}

TEST(PersistenceGate, QuitWaitsForARunningWriteAndNoLonger)
{
    PersistenceGate gate;
    std::binary_semaphore release(0);
    std::atomic<bool> done = false;
    gate.write("a.xmp", [&] {
        release.acquire();
        done = true;
    });
    EXPECT_EQ(gate.pending(), 1); // counted before write() returned

    QObject context;
    std::atomic<bool> replied = false;
    EXPECT_FALSE(gate.shouldTerminateNow(&context, [&] { replied = true; }));
    std::thread releaser([&] {
        std::this_thread::sleep_for(150ms);
        release.release();
    });
    QElapsedTimer t;
    t.start();
    EXPECT_TRUE(gate.waitForPendingWrites());
    const qint64 waited = t.elapsed();
    EXPECT_TRUE(done);
    EXPECT_GE(waited, 100);
    EXPECT_LT(waited, 5000);
    EXPECT_TRUE(vtest::waitUntil([&] { return replied.load(); }, 5000));
    releaser.join();
}

TEST(PersistenceGate, QuitWaitIsBounded)
{
    PersistenceGate gate;
    std::binary_semaphore release(0);
    gate.write("stuck.xmp", [&] { release.acquire(); });
    QElapsedTimer t;
    t.start();
    EXPECT_FALSE(gate.waitForPendingWrites(200ms));
    EXPECT_GE(t.elapsed(), 190);
    EXPECT_LT(t.elapsed(), 5000);
    EXPECT_EQ(PersistenceGate::kQuitWaitBound, 10s);

    QObject context;
    std::atomic<bool> replied = false;
    EXPECT_FALSE(gate.shouldTerminateNow(&context, [&] { replied = true; }, 200ms));
    EXPECT_TRUE(vtest::waitUntil([&] { return replied.load(); }, 5000)) << "the reply comes when the bound passes";
    EXPECT_EQ(gate.pending(), 1);
    release.release();
    EXPECT_TRUE(gate.waitForPendingWrites());
}

TEST(PersistenceGate, BurstOnManyImagesRunsConcurrentlyAndDrains)
{
    PersistenceGate gate(4);
    std::atomic<int> running = 0, maxRunning = 0, finished = 0;
    constexpr int kItems = 64;
    for (int i = 0; i < kItems; ++i) {
        gate.write(QStringLiteral("img%1.xmp").arg(i % 16), [&] {
            const int now = ++running;
            int seen = maxRunning.load();
            while (now > seen && !maxRunning.compare_exchange_weak(seen, now)) {
            }
            std::this_thread::sleep_for(5ms);
            --running;
            ++finished;
        });
    }
    EXPECT_TRUE(gate.waitForPendingWrites());
    EXPECT_EQ(finished, kItems);
    EXPECT_EQ(gate.pending(), 0);
    EXPECT_GE(maxRunning, 2);
}

// Two quick marks on one image: the sidecar must end with the newer one, every time.
TEST(PersistenceGate, WritesOfOneImageLandInOrderUnderLoad)
{
    QTemporaryDir dir;
    PersistenceGate gate(8);
    constexpr int kImages = 24, kWrites = 12;
    std::mutex m;
    std::vector<std::vector<int>> order(kImages);
    for (int img = 0; img < kImages; ++img) {
        for (int round = 0; round < kWrites; ++round) {
            const QString path = dir.filePath(QStringLiteral("IMG_%1.xmp").arg(img));
            gate.write(path, [&, img, round, path] {
                // Older writes take longer, which is what would let a newer one overtake them.
                std::this_thread::sleep_for(std::chrono::microseconds(QRandomGenerator::global()->bounded(2000) + (kWrites - round) * 100));
                AtomicFile::write(path, QByteArray::number(round));
                std::lock_guard lock(m);
                order[img].push_back(round);
            });
        }
    }
    ASSERT_TRUE(gate.waitForPendingWrites());
    for (int img = 0; img < kImages; ++img) {
        std::vector<int> expected(kWrites);
        std::iota(expected.begin(), expected.end(), 0);
        EXPECT_EQ(order[img], expected) << img;
        QFile f(dir.filePath(QStringLiteral("IMG_%1.xmp").arg(img)));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), QByteArray::number(kWrites - 1));
    }
}

TEST(PersistenceGate, AThrowingWriteStillLeavesTheCounter)
{
    PersistenceGate gate;
    std::atomic<bool> nextRan = false;
    gate.write("x.xmp", [] { throw std::runtime_error("disk full"); });
    gate.write("x.xmp", [&] { nextRan = true; });
    EXPECT_TRUE(gate.waitForPendingWrites(5s));
    EXPECT_TRUE(nextRan);
    EXPECT_EQ(gate.pending(), 0);
}

namespace {

// Folder flushes and renames on one clock, for the order of a burst's steps.
struct FlushRecorder {
    static inline FlushRecorder* current = nullptr;
    std::mutex mutex;
    std::atomic<int> clock { 0 };
    std::map<QString, int> renamedAt;             // file name -> tick of its rename
    std::vector<std::pair<int, int>> flushes;     // ticks of each folder flush's begin and end
    std::atomic<int> answer { 0 };                // what the flushes answer
    std::atomic<int> flushMs { 0 };               // how long each flush takes

    FlushRecorder()
    {
        current = this;
        AtomicFile::setStageHookForTesting([](AtomicFile::Stage stage, const QString& temporary) {
            if (stage != AtomicFile::Stage::renamed)
                return;
            std::lock_guard lock(current->mutex);
            current->renamedAt[QFileInfo(temporary).fileName().chopped(7)] = ++current->clock;
        });
        AtomicFile::setFolderSyncForTesting([](int) {
            const int begin = ++current->clock;
            if (const int ms = current->flushMs.load())
                std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            std::lock_guard lock(current->mutex);
            current->flushes.emplace_back(begin, ++current->clock);
            return current->answer.load();
        });
    }
    ~FlushRecorder()
    {
        AtomicFile::setStageHookForTesting(nullptr);
        AtomicFile::setFolderSyncForTesting(nullptr);
        current = nullptr;
    }
    size_t renames()
    {
        std::lock_guard lock(mutex);
        return renamedAt.size();
    }
    size_t flushCount()
    {
        std::lock_guard lock(mutex);
        return flushes.size();
    }
    // Whether a flush that began after the file's rename ended before `tick`.
    bool flushedBefore(const QString& name, int tick)
    {
        std::lock_guard lock(mutex);
        const auto renamed = renamedAt.find(name);
        return renamed != renamedAt.end()
            && std::any_of(flushes.begin(), flushes.end(),
                           [&](const std::pair<int, int>& f) { return f.first > renamed->second && f.second < tick; });
    }
};

// Holds every write of the gate until released, so that a burst is handed over whole first.
struct Gatekeeper {
    std::binary_semaphore open { 0 };
    explicit Gatekeeper(PersistenceGate& gate)
    {
        gate.write(QString(), [this] { open.acquire(); });
    }
    void release() { open.release(); }
};

} // namespace

// A burst of marks, as a selection's rating hands them over: every write is renamed into the
// folder, the folder is flushed once for all of them, and no write answers before a flush that
// began after its rename ended.
TEST(PersistenceGate, ABurstSharesOneFolderFlushAndEachAnswerFollowsIt)
{
    QTemporaryDir dir;
    FlushRecorder recorder;
    PersistenceGate gate(4, std::chrono::hours(1));
    constexpr int kImages = 49;
    std::mutex answersMutex;
    std::map<QString, std::pair<int, int>> answered; // name -> tick, flush error
    Gatekeeper keeper(gate);
    for (int i = 0; i < kImages; ++i) {
        const QString name = QStringLiteral("IMG_%1.xmp").arg(i, 4, 10, QLatin1Char('0'));
        gate.writeFlushed(name, [&, name, path = dir.filePath(name)] {
            const bool written = AtomicFile::write(path, "<x:xmpmeta/>");
            return PersistenceGate::Answer([&, name, written](int error) {
                std::lock_guard lock(answersMutex);
                answered[name] = { written ? ++recorder.clock : -1, error };
            });
        });
    }
    EXPECT_EQ(gate.pending(), kImages + 1);
    keeper.release();
    ASSERT_TRUE(gate.waitForPendingWrites(60s));
    ASSERT_EQ(answered.size(), size_t(kImages));
    EXPECT_EQ(recorder.renames(), size_t(kImages));
    EXPECT_EQ(recorder.flushCount(), 1u) << "the writes of one burst share one flush of their folder";
    EXPECT_EQ(gate.flushesRun(), 1);
    for (const auto& [name, answer] : answered) {
        EXPECT_EQ(answer.second, 0) << qPrintable(name);
        EXPECT_TRUE(recorder.flushedBefore(name, answer.first)) << qPrintable(name) << " answered before its flush";
    }
}

// A flush that fails reaches the answer of every write it covered; a write with nothing to flush
// answers without waiting for one, but never ahead of an earlier item of its key.
TEST(PersistenceGate, AFailedFlushReachesTheAnswersAndAKeysAnswersKeepTheirOrder)
{
    QTemporaryDir dir;
    FlushRecorder recorder;
    recorder.answer = EIO;
    recorder.flushMs = 100; // the first item's flush is still running when the second is done
    PersistenceGate gate(4, std::chrono::hours(1));
    std::mutex m;
    std::vector<std::pair<QString, int>> answers;
    const auto record = [&](const QString& what) {
        return PersistenceGate::Answer([&, what](int error) {
            std::lock_guard lock(m);
            answers.emplace_back(what, error);
        });
    };
    gate.writeFlushed("IMG_1", [&] {
        AtomicFile::write(dir.filePath("IMG_1.xmp"), "1");
        return record("written");
    });
    gate.writeFlushed("IMG_1", [&] { return record("nothing to write"); });
    gate.writeFlushed(QString(), [&] { return record("keyless"); });
    ASSERT_TRUE(gate.waitForPendingWrites(60s));
    ASSERT_EQ(answers.size(), 3u);
    const auto at = [&](const QString& what) {
        return std::find_if(answers.begin(), answers.end(), [&](const auto& a) { return a.first == what; }) - answers.begin();
    };
    EXPECT_LT(at("written"), at("nothing to write"));
    EXPECT_EQ(answers[at("written")].second, EIO);
    EXPECT_EQ(answers[at("nothing to write")].second, 0);
    EXPECT_EQ(answers[at("keyless")].second, 0);
}

// While a hold lives, finished writes wait for its end to be flushed (a load's adopted ratings),
// and count as pending meanwhile; the hold's end flushes them once. A quit's wait flushes at
// once, hold or not; and no write waits longer than the gate's bound.
TEST(PersistenceGate, AHoldKeepsTheFlushForItsEndUnlessAQuitWaitsOrTheBoundPasses)
{
    QTemporaryDir dir;
    FlushRecorder recorder;
    const auto writeOne = [&](PersistenceGate& gate, int i, std::atomic<int>& answered) {
        gate.writeFlushed(QStringLiteral("IMG_%1").arg(i), [&, i] {
            AtomicFile::write(dir.filePath(QStringLiteral("IMG_%1.xmp").arg(i)), "x");
            return PersistenceGate::Answer([&](int) { ++answered; });
        });
    };
    {
        PersistenceGate gate(4, std::chrono::hours(1));
        std::atomic<int> answered = 0;
        auto hold = gate.holdFlushes();
        for (int i = 0; i < 3; ++i) {
            writeOne(gate, i, answered);
            // Written one by one, as a load adopts them: the gate's queue runs dry in between.
            ASSERT_TRUE(vtest::waitUntil([&] { return recorder.renames() == size_t(i + 1); }));
        }
        vtest::spinEvents(50);
        EXPECT_EQ(recorder.flushCount(), 0u);
        EXPECT_EQ(gate.pending(), 3);
        EXPECT_EQ(gate.pendingKeys(), (QStringList { "IMG_0", "IMG_1", "IMG_2" }));
        hold.reset();
        ASSERT_TRUE(vtest::waitUntil([&] { return answered == 3; }));
        EXPECT_EQ(recorder.flushCount(), 1u);
        EXPECT_EQ(gate.pending(), 0);
    }
    {
        PersistenceGate gate(4, std::chrono::hours(1));
        std::atomic<int> answered = 0;
        auto hold = gate.holdFlushes();
        writeOne(gate, 10, answered);
        ASSERT_TRUE(vtest::waitUntil([&] { return recorder.renames() == 4; }));
        EXPECT_TRUE(gate.waitForPendingWrites(60s)) << "a quit's wait flushes what is written";
        EXPECT_EQ(answered, 1);
    }
    {
        PersistenceGate gate(4, 50ms);
        std::atomic<int> answered = 0;
        auto hold = gate.holdFlushes();
        writeOne(gate, 20, answered);
        EXPECT_TRUE(vtest::waitUntil([&] { return answered == 1; })) << "the bound passed and nothing flushed";
    }
}
