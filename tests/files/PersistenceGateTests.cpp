#include "files/PersistenceGate.h"
#include "platform/AtomicFile.h"

#include "TestSupport.h"

#include <QElapsedTimer>
#include <QFile>
#include <QObject>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <atomic>
#include <latch>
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
