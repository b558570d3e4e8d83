// The loader's job rules and the limiter's order, with a fake decoder; the acceptance rule of
// embedded previews, with a fake source.
#include "TestSupport.h"
#include "Cr3Builder.h"
#include "FileBytes.h"
#include "files/DecodeFailures.h"
#include "files/DecodeLimiter.h"
#include "files/ThumbnailLoader.h"
#include "platform/ImageDecode.h"
#include "platform/ImageEncoder.h"
#include "platform/Exiv2Setup.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <thread>
#include <iostream>
#include <sys/inotify.h>
#include <unistd.h>
#include <vector>

namespace {

// A decoder that blocks until released and counts its calls.
struct GatedDecoder {
    // Starts with no permits, so each call waits inside the decoder until a test releases one. One
    // permit lets exactly one decode finish, which lets a test hold jobs in the started state.
    QSemaphore gate;
    std::atomic<int> calls { 0 };
    // Guards `order`, which is appended to from the loader's worker threads. `calls` is atomic
    // because tests poll it without taking the lock.
    QMutex mutex;
    // Paths in the order the decoder was entered, not the order the decodes ended.
    QStringList order;

    // The returned function keeps a pointer to this object, so the decoder must outlive the loader
    // that calls it. The tests declare it before the loader, and locals are destroyed in reverse
    // order.
    ThumbnailLoader::Decoder decoder()
    {
        return [this](const QString& path, int size, const std::optional<ThumbnailLoader::CacheRequest>&,
                      const std::atomic<bool>&) {
            {
                // Counted once its place in the order is taken: a test that waits for the count
                // then finds the order complete.
                QMutexLocker lock(&mutex);
                order << path;
                ++calls;
            }
            // Waits after the mutex has been given up. Were it still held, a second decode could
            // not record itself while the first one waits, and a test waiting for two running
            // decodes would never see them.
            gate.acquire();
            // The width equals the requested size, so a result shows which request it was decoded
            // for: 400 gives 400 x 200, 800 gives 800 x 400.
            QImage image(size, size / 2, QImage::Format_RGBX8888);
            image.fill(Qt::red);
            return ThumbnailResult::fromImage(image);
        };
    }
};

bool waitFor(const std::function<bool()>& predicate) { return vtest::waitUntil(predicate, 5000); }

} // namespace

TEST(ThumbnailLoader, IdenticalRequestsJoinAndAnotherSizeStartsItsOwnJob)
{
    DecodeLimiter limiter(4);
    GatedDecoder fake;
    ThumbnailLoader loader(limiter, fake.decoder());
    auto a = loader.load("/x/a.nef", 400);
    auto b = loader.load("/x/a.nef", 400);
    auto c = loader.load("/x/a.nef", 800);
    // Four slots are free, so nothing but joining can keep the count at 2 for three requests. Both
    // decodes are now held at the gate, which keeps the in-flight count steady for the next check.
    ASSERT_TRUE(waitFor([&] { return fake.calls.load() == 2; }));
    EXPECT_EQ(loader.inFlightCount(), 2);
    // Two permits for two decodes. A third decode would find none and its future would not finish.
    fake.gate.release(2);
    a.waitForFinished();
    b.waitForFinished();
    c.waitForFinished();
    ASSERT_TRUE(a.result().isImage());
    EXPECT_EQ(a.result().image.width(), 400);
    EXPECT_EQ(b.result().image.cacheKey(), a.result().image.cacheKey()); // the same decoded image
    EXPECT_EQ(c.result().image.width(), 800);
    EXPECT_EQ(fake.calls.load(), 2);
    // Checked with no further wait, so a job has to leave the in-flight table before its callers
    // see their futures finish.
    EXPECT_EQ(loader.inFlightCount(), 0);
}

TEST(ThumbnailLoader, RotationIsPartOfTheJobKeyButNotTheFolder)
{
    // The two requests differ in scope and item key but share the rotation. Their keys must be
    // equal, so that the same picture asked for through two folders is decoded once. A request
    // without a cache part counts as rotation 0.
    ThumbnailLoader::CacheRequest r90 { { "k1" }, "a.nef", 90 };
    ThumbnailLoader::CacheRequest other { { "k2" }, "b.nef", 90 };
    EXPECT_EQ(ThumbnailLoader::jobKey("/x/a.nef", 400, std::nullopt), "/x/a.nef::400::0");
    EXPECT_EQ(ThumbnailLoader::jobKey("/x/a.nef", 400, r90), "/x/a.nef::400::90");
    EXPECT_EQ(ThumbnailLoader::jobKey("/x/a.nef", 400, r90), ThumbnailLoader::jobKey("/x/a.nef", 400, other));
}

TEST(ThumbnailLoader, CallerStoppedBeforeLoadIsSupersededWithoutAJob)
{
    DecodeLimiter limiter(2);
    GatedDecoder fake;
    ThumbnailLoader loader(limiter, fake.decoder());
    std::stop_source stop;
    stop.request_stop();
    auto f = loader.load("/x/a.nef", 400, std::nullopt, std::nullopt, stop.get_token());
    // Asserted without waiting: the future has to be finished already when load() returns, since
    // there is no job that could finish it later.
    ASSERT_TRUE(f.isFinished());
    EXPECT_TRUE(f.result().isSuperseded());
    EXPECT_EQ(loader.inFlightCount(), 0);
    EXPECT_EQ(fake.calls.load(), 0);
}

TEST(ThumbnailLoader, AbandonedUnstartedJobEndsSupersededAndAJoinerKeepsItAlive)
{
    DecodeLimiter limiter(1);
    GatedDecoder fake;
    // The last argument is the abandon delay, the time a job that has not started is kept after
    // its last caller stops. It is short here so that the sleep below can outlast it.
    ThumbnailLoader loader(limiter, fake.decoder(), 100);
    auto blocker = loader.load("/x/blocker.nef", 400); // holds the only slot
    // The blocker must be inside the decoder before the next requests are made. Only then are they
    // sure to queue for the slot, and only a job that has not started can be abandoned.
    ASSERT_TRUE(waitFor([&] { return fake.calls.load() == 1; }));

    std::stop_source leaving;
    auto abandoned = loader.load("/x/gone.nef", 400, std::nullopt, std::nullopt, leaving.get_token());
    std::stop_source leavingToo;
    auto kept = loader.load("/x/kept.nef", 400, std::nullopt, std::nullopt, leavingToo.get_token());
    // Both jobs lose their only caller here. What sets them apart is the joiner below, which gives
    // the second one a caller again before the delay runs out.
    leaving.request_stop();
    leavingToo.request_stop();
    auto joiner = loader.load("/x/kept.nef", 400); // joins within the delay
    QThread::msleep(600);                          // well past the abandon delay

    // A new request for the abandoned key now starts a job of its own.
    fake.gate.release(10);
    // Only the blocker and the kept job need a permit, and ten were released. A wrongly started
    // decode of the abandoned file would therefore run through and show up in `order`, rather than
    // hang the test.
    ASSERT_TRUE(waitFor([&] { return abandoned.isFinished() && kept.isFinished() && joiner.isFinished(); }));
    blocker.waitForFinished();
    EXPECT_TRUE(abandoned.result().isSuperseded());
    EXPECT_TRUE(kept.result().isImage()); // the stopped caller still receives the image
    EXPECT_TRUE(joiner.result().isImage());
    EXPECT_FALSE(fake.order.contains("/x/gone.nef"));
    // The abandoned job ended while still queued, so it must neither take a slot later nor leave
    // one counted as taken.
    EXPECT_EQ(limiter.running(), 0);
}

TEST(ThumbnailLoader, StartedJobIsNeverCancelled)
{
    DecodeLimiter limiter(2);
    GatedDecoder fake;
    ThumbnailLoader loader(limiter, fake.decoder(), 20);
    std::stop_source stop;
    auto f = loader.load("/x/a.nef", 400, std::nullopt, std::nullopt, stop.get_token());
    // The stop has to come after the decoder was entered, because the test is about a started job;
    // an earlier stop could take the abandon path instead.
    ASSERT_TRUE(waitFor([&] { return fake.calls.load() == 1; }));
    stop.request_stop();
    // Three times the abandon delay of 20 given to the loader, so a cancellation set off by the
    // stop would have happened before the decode is let go.
    QThread::msleep(60);
    fake.gate.release();
    f.waitForFinished();
    EXPECT_TRUE(f.result().isImage());
}

TEST(ThumbnailLoader, CallbackIsDeliveredOnTheContextThread)
{
    DecodeLimiter limiter(2);
    GatedDecoder fake;
    // The permit is given beforehand, so the decode runs straight through and this thread is free
    // to wait for the callback.
    fake.gate.release(1);
    ThumbnailLoader loader(limiter, fake.decoder());
    // Created on the test's thread, which makes that the thread the callback has to run on,
    // although the decode itself runs on a worker.
    QObject context;
    std::optional<ThumbnailResult> got;
    QThread* deliveredOn = nullptr;
    loader.load("/x/a.nef", 200, ThumbnailLoader::Priority::UserInitiated, std::nullopt, {}, &context,
                [&](const ThumbnailResult& r) {
                    got = r;
                    deliveredOn = QThread::currentThread();
                });
    // The callback is delivered on this same thread during the wait, so `got` and `deliveredOn`
    // need no lock.
    ASSERT_TRUE(vtest::waitUntil([&] { return got.has_value(); }));
    EXPECT_TRUE(got->isImage());
    EXPECT_EQ(deliveredOn, QThread::currentThread());
}

TEST(ThumbnailLoader, NothingReachesAGoneContextOrAGoneLoader)
{
    DecodeLimiter limiter(2);
    GatedDecoder fake;
    // Declared outside the loader's block so that it outlives the loader and can still be asked to
    // stop after the loader is gone.
    std::stop_source stop;
    int delivered = 0;
    QFuture<ThumbnailResult> kept;
    {
        ThumbnailLoader loader(limiter, fake.decoder());
        auto context = std::make_unique<QObject>();
        loader.load("/x/a.nef", 200, std::nullopt, std::nullopt, {}, context.get(),
                    [&](const ThumbnailResult&) { ++delivered; });
        kept = loader.load("/x/b.nef", 200, std::nullopt, std::nullopt, stop.get_token());
        // Both decodes must have started before the context is destroyed, so that each job ends
        // with a result and the first one has something to deliver to a receiver that no longer
        // exists.
        ASSERT_TRUE(waitFor([&] { return fake.calls.load() == 2; }));
        context.reset(); // the view went away while its decode ran
        fake.gate.release(2);
        kept.waitForFinished();
    } // the loader waits for its jobs and goes
    // A stop after the job ended reaches no loader.
    stop.request_stop();
    // A callback posted to this thread would run only when events are processed. These rounds give
    // a wrongly kept one the chance to arrive before the count is checked.
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    EXPECT_EQ(delivered, 0);
    EXPECT_TRUE(kept.result().isImage());
}

// A decode that never returns (as LibRaw's parser on some damaged CR3 files) is given up after
// the decode limit: its job ends failed, its slot and a fresh pool thread serve the other files,
// the file is not handed to the decoder again while that decode lasts, and a try of it on another
// path (a turn) does not wait for it. Once it returns at last, the pool is as before and the file
// may be tried again.
TEST(ThumbnailLoader, ADecodeThatNeverReturnsIsGivenUpAndTheOtherFilesGoOn)
{
    const QString stuckPath = QStringLiteral("/x/stuck.cr3");
    DecodeLimiter limiter(1); // one slot and one pool thread, both taken by the stuck decode
    // Has no permits, so the stuck file's decode blocks until the test lets it go near the end.
    // The decoder captures these locals by reference, which is why they come before the loader.
    QSemaphore stuckGate;
    std::atomic<int> stuckCalls { 0 };
    std::atomic<int> otherCalls { 0 };
    const auto decoder = [&](const QString& path, int size, const std::optional<ThumbnailLoader::CacheRequest>&,
                             const std::atomic<bool>&) {
        QImage image(size, size / 2, QImage::Format_RGBX8888);
        image.fill(Qt::red);
        if (path == stuckPath) {
            ++stuckCalls;
            stuckGate.acquire();
            return ThumbnailResult::fromImage(image); // too late for anyone
        }
        ++otherCalls;
        return ThumbnailResult::fromImage(image);
    };
    // 250 is the abandon delay and 100 ms the decode limit. No caller stops here, so the decode
    // limit alone is what ends the stuck job.
    ThumbnailLoader loader(limiter, decoder, 250, std::chrono::milliseconds(100));

    auto stuck = loader.load(stuckPath, 400);
    // The stuck decode must hold the only slot before the others are queued; otherwise they could
    // finish first and would prove nothing about the slot being handed back.
    ASSERT_TRUE(waitFor([&] { return stuckCalls.load() == 1; }));
    std::vector<QFuture<ThumbnailResult>> others;
    for (int i = 0; i < 3; ++i)
        others.push_back(loader.load(QStringLiteral("/x/other-%1.nef").arg(i), 400));
    ASSERT_TRUE(waitFor([&] {
        return stuck.isFinished() && std::all_of(others.begin(), others.end(), [](const auto& f) { return f.isFinished(); });
    }));
    EXPECT_TRUE(stuck.result().isFailed());
    for (const auto& other : others)
        EXPECT_TRUE(other.result().isImage());
    EXPECT_EQ(otherCalls.load(), 3);
    // The caller's future has already finished as failed, but the decoder call itself has not
    // returned, so it still counts as stuck.
    EXPECT_EQ(loader.stuckCount(), 1);
    EXPECT_TRUE(DecodeFailures::isStuck(stuckPath));
    EXPECT_TRUE(DecodeFailures::knownToFail(stuckPath));

    // Asked again, at another size, while the decode is still stuck: failed, with no new decode.
    auto again = loader.load(stuckPath, 800);
    ASSERT_TRUE(waitFor([&] { return again.isFinished(); }));
    EXPECT_TRUE(again.result().isFailed());
    EXPECT_EQ(stuckCalls.load(), 1);
    // A try elsewhere (the large image, face search) does not wait for the stuck one's turn.
    {
        // While the path is marked stuck, holding a turn does not keep others out. The second
        // thread must get its own turn although this one is still held; with an ordinary path it
        // would wait for the block to end.
        DecodeFailures::Turn held(stuckPath); // as the stuck decoder holds it
        std::atomic<bool> through { false };
        std::thread other([&] {
            const DecodeFailures::Turn turn(stuckPath);
            through = true;
        });
        EXPECT_TRUE(waitFor([&] { return through.load(); }));
        other.join();
    }

    // It returns at last: nothing more reaches anyone, and the file is tried anew next time.
    stuckGate.release();
    // The count falls only once the decoder call has really returned, so this wait marks the point
    // from which the file may be tried again.
    ASSERT_TRUE(waitFor([&] { return loader.stuckCount() == 0; }));
    EXPECT_FALSE(DecodeFailures::isStuck(stuckPath));
    // The late decode did return an image. The result given to the caller at the time limit must
    // not be replaced by it.
    EXPECT_TRUE(stuck.result().isFailed());
    EXPECT_EQ(limiter.running(), 0);
    // The first permit was used up by the stuck call. This one is for the retry, which goes
    // through the same gate and then returns at once.
    stuckGate.release();
    auto retried = loader.load(stuckPath, 400);
    ASSERT_TRUE(waitFor([&] { return retried.isFinished(); }));
    EXPECT_TRUE(retried.result().isImage());
    // The stuck call and this retry. The request at size 800 was answered as failed without
    // reaching the decoder.
    EXPECT_EQ(stuckCalls.load(), 2);
    EXPECT_EQ(loader.inFlightCount(), 0);
}

// The rows fit the number of cores minus two, but at least 2: 8 gives 6 and 5 gives 3, while 4 and
// 1 both give 2. On the smallest machines the minimum wins over keeping cores free.
TEST(DecodeLimiter, LimitKeepsTwoCoresFree)
{
    EXPECT_EQ(DecodeLimiter::limitFor(1), 2);
    EXPECT_EQ(DecodeLimiter::limitFor(4), 2);
    EXPECT_EQ(DecodeLimiter::limitFor(5), 3);
    EXPECT_EQ(DecodeLimiter::limitFor(8), 6);
}

TEST(DecodeLimiter, WaitersAreServedStrictlyInArrivalOrder)
{
    DecodeLimiter limiter(2);
    std::vector<int> order;
    for (int i = 1; i <= 5; ++i)
        limiter.acquire([&order, i] { order.push_back(i); });
    // No wait is needed: with a free slot, acquire() runs its function before it returns. Calls 1
    // and 2 ran in the loop, and 3 to 5 were queued.
    EXPECT_EQ(order, (std::vector<int> { 1, 2 }));
    EXPECT_EQ(limiter.running(), 2);
    EXPECT_EQ(limiter.waitingCount(), 3);
    limiter.release(); // passes the slot to 3, running stays 2
    EXPECT_EQ(limiter.running(), 2);
    limiter.release();
    limiter.release();
    EXPECT_EQ(order, (std::vector<int> { 1, 2, 3, 4, 5 }));
    // Five acquires need five releases. The first three each passed their slot to a waiter, so two
    // slots are still held; with nobody waiting, these last releases bring the count down.
    for (int i = 0; i < 2; ++i)
        limiter.release();
    EXPECT_EQ(limiter.running(), 0);
}

TEST(DecodeLimiter, LoaderStartsQueuedJobsInTheOrderTheyAsked)
{
    DecodeLimiter limiter(2);
    GatedDecoder fake;
    ThumbnailLoader loader(limiter, fake.decoder());
    QList<QFuture<ThumbnailResult>> futures;
    for (int i = 1; i <= 5; ++i)
        futures << loader.load(QStringLiteral("/x/%1.nef").arg(i), 100);
    ASSERT_TRUE(waitFor([&] { return fake.calls.load() == 2; }));
    // One permit at a time frees one slot at a time, so there is a single candidate for the next
    // place in `order`. Releasing several at once would let worker threads race for it.
    for (int started = 3; started <= 5; ++started) {
        fake.gate.release(); // one job ends; the oldest waiter gets its slot
        ASSERT_TRUE(waitFor([&] { return fake.calls.load() == started; }));
    }
    // Five decodes have started and three permits were given, so two are still held at the gate.
    fake.gate.release(2);
    for (auto& f : futures)
        f.waitForFinished();
    // The first two jobs start side by side on different threads and may enter the decoder in
    // either order, so they are compared as a set. From the third on, the order is fixed.
    EXPECT_EQ(QSet<QString>(fake.order.begin(), fake.order.begin() + 2), (QSet<QString> { "/x/1.nef", "/x/2.nef" }));
    EXPECT_EQ(fake.order.mid(2), (QStringList { "/x/3.nef", "/x/4.nef", "/x/5.nef" }));
}

// ---- acceptance of the embedded preview ---------------------------------------------------

namespace {

struct FakeSource : ImageDecode::Source {
    // Left empty, it stands for a source that does not know its pixel size, which leaves no sensor
    // aspect to compare a preview with.
    QSize size;
    int orient = 1;
    QSize preview;   // what the first try gives (null: none)
    QSize full;      // what the full decode gives
    // Borrowed from the test and written to without a null check, so it must be set before
    // thumbnail() is called and outlive the source.
    QStringList *log = nullptr;
    QString typeIdentifier() const override { return "public.fake"; }
    QSize pixelSize() const override { return size; }
    int orientation() const override { return orient; }
    // Returns the configured size whatever maximum is asked for. The log keeps that maximum, so a
    // row can check both which try was made and the target size it was made with.
    QImage thumbnail(const ImageDecode::ThumbnailOptions& o) override
    {
        const bool first = o.mode == ImageDecode::ThumbnailMode::FromImageIfAbsent;
        *log << QStringLiteral("%1@%2").arg(first ? "first" : "full").arg(o.maxPixelSize);
        const QSize s = first ? preview : full;
        // An empty size gives a null image, which is how a missing preview or a failed full decode
        // is played.
        if (s.isEmpty())
            return {};
        QImage image(s, QImage::Format_RGBX8888);
        image.fill(first ? Qt::green : Qt::blue);
        return image;
    }
};

struct Case {
    const char* name;
    QSize sensor;
    QSize preview;
    int request;
    // With a cache the target size T is 1300, the size of the stored preview, however small the
    // request; without one T is the request itself.
    bool withCache;
    QStringList expectedCalls;
    QSize expectedResult;
};

} // namespace

TEST(ThumbnailLoaderDecode, EmbeddedPreviewAcceptanceTable)
{
    QTemporaryDir dir;
    const QString source = dir.filePath("IMG_0001.NEF");
    QFile f(source);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("not really a raw file");
    f.close();
    // A preview passes if its long side reaches 0.8 x T and its aspect matches the sensor's. For T
    // = 1300 the bound is 1040, so 1040 passes and 1039 does not; for T = 1400 it is 1120. A
    // sensor 1000 pixels long lowers it to 800. 1300x975 is long enough, but its 4:3 does not
    // match 3:2. With an unknown size the aspect is not checked, so 1040x400 passes.
    const std::vector<Case> cases {
        { "accepted 1300x867", { 6000, 4000 }, { 1300, 867 }, 400, true, { "first@1300" }, { 400, 267 } },
        { "wrong aspect", { 6000, 4000 }, { 1300, 975 }, 400, true, { "first@1300", "full@1300" }, { 400, 267 } },
        { "too small", { 6000, 4000 }, { 960, 640 }, 400, true, { "first@1300", "full@1300" }, { 400, 267 } },
        { "1300 request is not reduced", { 6000, 4000 }, { 1300, 867 }, 1300, true, { "first@1300" }, { 1300, 867 } },
        { "no cache: T is the request", { 6000, 4000 }, { 1400, 933 }, 1400, false, { "first@1400" }, { 1400, 933 } },
        { "no cache: 1119 < 0.8x1400", { 6000, 4000 }, { 1119, 746 }, 1400, false, { "first@1400", "full@1400" }, { 1300, 867 } },
        { "unknown size: long side only", { 0, 0 }, { 1040, 400 }, 400, true, { "first@1300" }, { 400, 154 } },
        { "unknown size: below 0.8xT", { 0, 0 }, { 1039, 400 }, 400, true, { "first@1300", "full@1300" }, { 400, 267 } },
        { "small image: threshold from N", { 1000, 500 }, { 800, 400 }, 400, true, { "first@1300" }, { 400, 200 } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QStringList calls;
        std::atomic<bool> cancelled { false };
        auto opener = [&](const QString&) {
            auto s = std::make_unique<FakeSource>();
            s->size = c.sensor;
            s->preview = c.preview;
            s->full = c.request > 1300 && !c.withCache ? QSize(1300, 867) : QSize(1300, 867);
            s->log = &calls;
            return std::unique_ptr<ImageDecode::Source>(std::move(s));
        };
        std::optional<ThumbnailLoader::CacheRequest> cache;
        // The row's name is the item key, so each row has a stored preview of its own. With a
        // shared key, the preview stored by one row could answer the next, and the expected calls
        // would not be made.
        if (c.withCache)
            cache = ThumbnailLoader::CacheRequest { { QString(64, QLatin1Char('a')) }, QString::fromLatin1(c.name), 0 };
        const ThumbnailResult r = ThumbnailLoader::decode(source, c.request, cache, cancelled, opener);
        ASSERT_TRUE(r.isImage());
        EXPECT_EQ(calls, c.expectedCalls);
        EXPECT_EQ(r.image.size(), c.expectedResult);
    }
}

TEST(ThumbnailLoaderDecode, RejectedPreviewOfACancelledJobIsSuperseded)
{
    QStringList calls;
    std::atomic<bool> cancelled { true };
    auto opener = [&](const QString&) {
        auto s = std::make_unique<FakeSource>();
        s->size = { 6000, 4000 };
        // Rejected on both counts: 160 is below 0.8 x 400 = 320, and 4:3 is not the sensor's 3:2.
        // That brings the job to the point where it would start the full decode.
        s->preview = { 160, 120 };
        s->log = &calls;
        return std::unique_ptr<ImageDecode::Source>(std::move(s));
    };
    EXPECT_TRUE(ThumbnailLoader::decode("/nowhere.nef", 400, std::nullopt, cancelled, opener).isSuperseded());
    // The first try is made even though the job was cancelled from the start. The flag is looked
    // at before the costly second decode, which must not appear here.
    EXPECT_EQ(calls, QStringList { "first@400" });
}

TEST(ThumbnailLoaderDecode, FailedFullDecodeKeepsTheFirstTry)
{
    QStringList calls;
    std::atomic<bool> cancelled { false };
    auto opener = [&](const QString&) {
        auto s = std::make_unique<FakeSource>();
        // `full` stays empty, so the second decode gives nothing. The preview that was rejected as
        // too small is then still better than no picture, and it comes back at its own size, not
        // enlarged to 400.
        s->size = { 6000, 4000 };
        s->preview = { 160, 120 };
        s->log = &calls;
        return std::unique_ptr<ImageDecode::Source>(std::move(s));
    };
    const auto r = ThumbnailLoader::decode("/nowhere.nef", 400, std::nullopt, cancelled, opener);
    ASSERT_TRUE(r.isImage());
    EXPECT_EQ(r.image.size(), QSize(160, 120));
}

TEST(ThumbnailLoaderDecode, Downscale)
{
    QImage image(6000, 4000, QImage::Format_RGBX8888);
    EXPECT_EQ(ThumbnailLoader::downscale(image, 400).size(), QSize(400, 267));
    // A null image means there is nothing to reduce: the long side already fits the limit, and the
    // caller goes on with the image it has.
    EXPECT_TRUE(ThumbnailLoader::downscale(image, 6000).isNull());
    // 3 x 100 / 1000 is 0.3, which would round to a width of 0 and give an empty image; the short
    // side is kept at 1 or more.
    EXPECT_EQ(ThumbnailLoader::downscale(QImage(3, 1000, QImage::Format_RGBX8888), 100).size(), QSize(1, 100));
}

// ---- one decode for the stored preview and the caller's size -------------------------------

namespace {

// A real source that counts its decodes.
struct CountingSource : ImageDecode::Source {
    std::unique_ptr<ImageDecode::Source> inner;
    // Borrowed counter that outlives the sources. The test owns it so that it can still be read
    // after decode() has destroyed the source.
    int* decodes = nullptr;
    QString typeIdentifier() const override { return inner->typeIdentifier(); }
    ImageDecode::Status status() const override { return inner->status(); }
    QSize pixelSize() const override { return inner->pixelSize(); }
    int orientation() const override { return inner->orientation(); }
    QImage thumbnail(const ImageDecode::ThumbnailOptions& o) override
    {
        ++*decodes;
        return inner->thumbnail(o);
    }
    // Handing out the JPEG to decode counts as its decode.
    QByteArray thumbnailJpeg(int maxPixelSize) override
    {
        // Only a JPEG that was really handed out is counted. An empty answer decodes nothing, and
        // a caller that then turns to thumbnail() is counted there, so one decode is not counted
        // twice.
        QByteArray jpeg = inner->thumbnailJpeg(maxPixelSize);
        *decodes += !jpeg.isEmpty();
        return jpeg;
    }
};

QString writeSyntheticJpeg(const QString& path, QSize size)
{
    QImage image(size, QImage::Format_RGBX8888);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            image.setPixel(x, y, qRgb(x * 255 / size.width(), y * 255 / size.height(), 128));
    QFile file(path);
    // An encoder failure leaves nothing to write, and write() then returns 0, so it ends in the
    // same empty path as a file that cannot be opened.
    if (!file.open(QIODevice::WriteOnly) || file.write(ImageEncoder::jpeg(image, 0.9)) <= 0)
        return {};
    return path;
}

// A 2000 x 1000 JPEG, its left third red and the rest green, stored turned: EXIF orientation 6.
QString writeTurnedJpeg(const QString& path)
{
    QImage image(2000, 1000, QImage::Format_RGBX8888);
    image.fill(Qt::green);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width() / 3; ++x)
            image.setPixel(x, y, qRgb(255, 0, 0));
    const QByteArray jpeg = ImageEncoder::jpeg(image, 0.9);
    // Little-endian TIFF with one IFD0 entry: Orientation (0x0112), SHORT, 1, value 6.
    const QByteArray tiff("II*\0\x08\0\0\0\x01\0\x12\x01\x03\0\x01\0\0\0\x06\0\0\0\0\0\0\0", 26);
    // Both byte strings contain NULs, so their lengths are given explicitly; without them the
    // arrays would end at the first NUL.
    const QByteArray app1 = QByteArray("Exif\0\0", 6) + tiff;
    // The segment length counts its own two bytes but not the marker: 6 + 26 + 2 = 34. It is
    // written high byte first, as JPEG requires, although the TIFF data inside is little-endian.
    const int length = int(app1.size()) + 2;
    // The first two bytes of a JPEG are its start marker. The EXIF segment goes right behind them,
    // and the encoder's remaining output follows unchanged.
    QByteArray file = jpeg.left(2) + QByteArray("\xFF\xE1", 2) + char(length >> 8) + char(length & 0xFF) + app1 + jpeg.mid(2);
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly) || out.write(file) != file.size())
        return {};
    return path;
}

} // namespace

TEST(ThumbnailLoaderDecode, StoredPreviewAndResultFollowTheFileOrientationAndTheUserRotation)
{
    QTemporaryDir dir;
    const QString path = writeTurnedJpeg(dir.filePath("turned.jpg"));
    ASSERT_FALSE(path.isEmpty());
    const auto source = ImageDecode::open(path);
    ASSERT_TRUE(source);
    // Checks the hand-made EXIF segment first. If the orientation were not read back, the sizes
    // and colours below would fail for a reason that has nothing to do with the decode.
    ASSERT_EQ(source->orientation(), 6);
    const PreviewCache::Scope scope { QString(64, QLatin1Char('c')) };
    struct Row {
        int rotation;
        // Both sizes already include the two turns. The 2000 x 1000 pixels stand upright as 1000 x
        // 2000, so the preview is 650 x 1300 and the result 200 x 400; the user's quarter turn
        // swaps the sides.
        QSize stored, result;
        QPoint red, green; // in the result
    };
    // Upright, the red third is on top; turned a further quarter clockwise, on the right.
    const std::vector<Row> rows { { 0, { 650, 1300 }, { 200, 400 }, { 100, 30 }, { 100, 370 } },
                                  { 90, { 1300, 650 }, { 400, 200 }, { 370, 100 }, { 30, 100 } } };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.rotation);
        std::atomic<bool> cancelled { false };
        const ThumbnailLoader::CacheRequest cache { scope, QStringLiteral("turned.jpg"), row.rotation };
        const ThumbnailResult r = ThumbnailLoader::decode(path, 400, cache, cancelled);
        ASSERT_TRUE(r.isImage());
        ASSERT_EQ(r.image.size(), row.result);
        EXPECT_GT(r.image.pixelColor(row.red).red(), 200);
        EXPECT_GT(r.image.pixelColor(row.green).green(), 200);
        // Both rows use the same item key, so the rotation has to tell their previews apart. The
        // second row must find its own 1300 x 650 file, not the upright one stored before it.
        const auto stored = PreviewCache::previewPath(scope, cache.itemKey, path, row.rotation);
        ASSERT_TRUE(stored);
        const QImage file(*stored);
        ASSERT_EQ(file.size(), row.stored);
        // Maps a point of the result to the stored file: 650 / 200 = 3.25, so the red point (100,
        // 30) is looked up at (325, 97).
        const double s = double(row.stored.width()) / row.result.width();
        EXPECT_GT(file.pixelColor(QPoint(int(row.red.x() * s), int(row.red.y() * s))).red(), 200);
        EXPECT_GT(file.pixelColor(QPoint(int(row.green.x() * s), int(row.green.y() * s))).green(), 200);
    }
}

TEST(ThumbnailLoaderDecode, OneRequestNeedingBothSizesDecodesItsSourceOnce)
{
    QTemporaryDir dir;
    struct Row {
        QString path;
        QSize stored; // the preview file
        QSize result; // what the caller gets
    };
    std::vector<Row> rows { { writeSyntheticJpeg(dir.filePath("synthetic.jpg"), { 4000, 3000 }), { 1300, 975 }, { 400, 300 } } };
    if (!vtest::fixturesDir().isEmpty()) // a RAW file's embedded 1620x1080 preview
        rows.push_back({ vtest::fixture("raw/Canon-R6-pruned.CR3"), { 1300, 867 }, { 400, 267 } });
    ASSERT_FALSE(rows.front().path.isEmpty());
    // Each test with a cache uses a scope of its own, so a preview stored by one cannot answer a
    // request in another.
    const PreviewCache::Scope scope { QString(64, QLatin1Char('b')) };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path.toStdString());
        int opens = 0, decodes = 0;
        auto opener = [&](const QString& path) -> std::unique_ptr<ImageDecode::Source> {
            ++opens;
            auto inner = ImageDecode::open(path);
            if (!inner)
                return nullptr;
            auto counting = std::make_unique<CountingSource>();
            counting->inner = std::move(inner);
            counting->decodes = &decodes;
            return counting;
        };
        std::atomic<bool> cancelled { false };
        const ThumbnailLoader::CacheRequest cache { scope, QFileInfo(row.path).fileName(), 0 };
        const ThumbnailResult r = ThumbnailLoader::decode(row.path, 400, cache, cancelled, opener);
        ASSERT_TRUE(r.isImage());
        EXPECT_EQ(r.image.size(), row.result);
        EXPECT_EQ(opens, 1);
        EXPECT_EQ(decodes, 1);
        // The 1300-pixel file came from the same decode...
        const auto stored = PreviewCache::previewPath(scope, cache.itemKey, row.path, 0);
        ASSERT_TRUE(stored);
        // Opened directly, not through the counting opener, so looking at the stored file does not
        // disturb the counts checked below.
        auto file = ImageDecode::open(*stored);
        ASSERT_TRUE(file);
        EXPECT_EQ(file->pixelSize(), row.stored);
        // ...and now answers the next request without the source.
        const ThumbnailResult again = ThumbnailLoader::decode(row.path, 600, cache, cancelled, opener);
        ASSERT_TRUE(again.isImage());
        EXPECT_EQ(std::max(again.image.width(), again.image.height()), 600);
        EXPECT_EQ(opens, 1);
        EXPECT_EQ(decodes, 1);
    }
}

// A CR3's thumbnail and stored preview come from its preview box, turned as its IFD0 says, with
// neither LibRaw nor Exiv2 opening the file (so without the XMP toolkit's process-wide lock).
TEST(ThumbnailLoaderDecode, Cr3PreviewBoxIsReadWithoutTheXmpLock)
{
    QTemporaryDir dir;
    QImage image(1620, 1080, QImage::Format_RGBX8888);
    image.fill(Qt::green);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width() / 3; ++x)
            image.setPixel(x, y, qRgb(255, 0, 0));
    const QString path = dir.filePath("turned.CR3");
    // The last argument is the orientation. 1620 x 1080 turned by 6 stands upright as 1080 x 1620,
    // which gives the 867 x 1300 preview and the 267 x 400 result expected below.
    ASSERT_TRUE(vtest::writeFile(path, cr3test::cr3WithPreview(ImageEncoder::jpeg(image, 0.9), 1620, 1080, 6)));
    const PreviewCache::Scope scope { QString(64, QLatin1Char('d')) };
    const ThumbnailLoader::CacheRequest cache { scope, QStringLiteral("turned.CR3"), 0 };
    Exiv2Setup::setLockAccounting(true);
    // The count covers the whole process and may not start at zero, so it is the difference from
    // this reading that matters.
    const long long holds = Exiv2Setup::lockStats().holds;
    std::atomic<bool> cancelled { false };
    // The second pass has no cache request, so the preview stored by the first cannot answer it
    // and the CR3 is read again. Both ways of reading must do without the lock.
    for (const bool stored : { true, false }) {
        SCOPED_TRACE(stored ? "with a stored preview" : "without");
        const ThumbnailResult r = ThumbnailLoader::decode(path, 400, stored ? std::optional(cache) : std::nullopt, cancelled);
        ASSERT_TRUE(r.isImage());
        ASSERT_EQ(r.image.size(), QSize(267, 400));
        // Upright, the red third is on top.
        EXPECT_GT(r.image.pixelColor(133, 30).red(), 200);
        EXPECT_GT(r.image.pixelColor(133, 370).green(), 200);
    }
    const auto file = PreviewCache::previewPath(scope, cache.itemKey, path, 0);
    ASSERT_TRUE(file);
    EXPECT_EQ(QImage(*file).size(), QSize(867, 1300));
    EXPECT_EQ(Exiv2Setup::lockStats().holds, holds);
    Exiv2Setup::setLockAccounting(false);
}

namespace {

// Counts the opens of one file by anyone in this process.
class OpenCounter {
public:
    // Non-blocking, so that opens() can empty the queue and return when no event is left instead
    // of waiting for the next one.
    explicit OpenCounter(const QString& path)
        : m_fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        if (m_fd >= 0)
            ::inotify_add_watch(m_fd, QFile::encodeName(path).constData(), IN_OPEN);
    }
    ~OpenCounter()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool valid() const { return m_fd >= 0; }
    int opens()
    {
        // Events are read in place through a cast, so the buffer needs the alignment of their
        // struct.
        alignas(inotify_event) char buffer[4096];
        // One read can return several events of different length. Each is a fixed header followed
        // by `len` bytes of name, so the step to the next is the sum of the two.
        for (ssize_t n; (n = ::read(m_fd, buffer, sizeof buffer)) > 0;)
            for (char* at = buffer; at < buffer + n; at += sizeof(inotify_event) + reinterpret_cast<inotify_event*>(at)->len)
                if (reinterpret_cast<inotify_event*>(at)->mask & IN_OPEN)
                    ++m_opens;
        // A running total since construction. Callers compare two readings, and an equal one means
        // the file was not opened in between.
        return m_opens;
    }

private:
    int m_fd;
    int m_opens = 0;
};

} // namespace

// A file that gives no picture is read once, however many sizes are asked of it; a change of
// the file, or a folder opened anew, lets it be tried again.
TEST(ThumbnailLoader, AnUnchangedBrokenFileIsReadOnce)
{
    QTemporaryDir dir;
    QStringList files { "garbage.nef" };
    ASSERT_TRUE(vtest::writeFile(dir.path() + "/garbage.nef", QByteArray("not a raw file ").repeated(400)));
    if (!vtest::fixturesDir().isEmpty()) {
        for (const QString& name : { QString("Nikon.nef"), QString("DNG.dng") }) {
            ASSERT_TRUE(QFile::copy(vtest::fixture("raw/" + name), dir.path() + '/' + name));
            files << name;
        }
    } else {
        std::cout << "[ SKIPPED  ] the real broken RAWs: shared fixtures folder not found\n";
    }
    const auto load = [](const QString& path, int size) {
        auto future = ThumbnailLoader::shared().load(path, size);
        future.waitForFinished();
        return future.result();
    };
    for (const QString& name : files) {
        SCOPED_TRACE(name.toStdString());
        const QString path = dir.path() + '/' + name;
        // A copied fixture keeps the permissions of its source, which may be read-only; the append
        // further down needs write access.
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
        // The shared loader's record of failures lives as long as the process, so each file starts
        // from an empty one.
        DecodeFailures::forgetAll();
        OpenCounter counter(path);
        ASSERT_TRUE(counter.valid());
        ASSERT_TRUE(load(path, 256).isFailed());
        // One failed load may open the file more than once as different readers try it, so this
        // reading is the baseline rather than an assumed 1.
        const int first = counter.opens();
        ASSERT_GT(first, 0);
        // Each new size is a job of its own and joins nothing. It is the remembered failure of the
        // file, whatever the size, that keeps these loads from opening it.
        for (const int size : { 256, 120, 800, 1600 })
            EXPECT_TRUE(load(path, size).isFailed());
        EXPECT_EQ(counter.opens(), first) << "an unchanged broken file was read again";

        // Another stamp: tried again, once.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::Append));
        file.write("x");
        file.close();
        EXPECT_TRUE(load(path, 256).isFailed());
        const int changed = counter.opens();
        EXPECT_GT(changed, first);
        EXPECT_TRUE(load(path, 256).isFailed());
        EXPECT_EQ(counter.opens(), changed);

        // The file has not changed since its last failed load, so clearing the record is the only
        // thing that can make the next load open it again.
        DecodeFailures::forgetAll();
        EXPECT_TRUE(load(path, 256).isFailed());
        EXPECT_GT(counter.opens(), changed);
    }
}
