/*
 * Drives FaceAnalysisState with a fake analyser, so that each test decides when an answer arrives
 * and in which order. Every analysis asked for is recorded with its cancel flag and promise; the
 * test answers it by index and then runs the event loop until the state has taken the result in.
 * Making sharper crops runs on a thread pool, and the fake generator waits at a gate until the
 * test releases it. This makes the awkward orders repeatable, such as a late answer or a selection
 * that moves on during the work.
 */
#include "faces/FaceAnalysisState.h"
#include "faces/FaceDetection.h"
#include "files/FolderIdentity.h"

#include "TestSupport.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QPromise>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QThreadPool>
#include <deque>

namespace {

// The width serves as the face's mark: the tests tell by it which answer is being shown.
FaceResult faceOfWidth(int width)
{
    FaceResult face;
    face.cropImage = QImage(width, 4, QImage::Format_RGB32);
    return face;
}

// An analyser whose answers the test hands out one by one.
struct FakeAnalyzer {
    // What the state passed in for one analysis. The cancel flag is shared with the state, so the
    // test sees it change after the call was made. The promise is held here because destroying an
    // unfinished QPromise would cancel its future.
    struct Call {
        QString url;
        std::optional<ThumbnailLoader::CacheRequest> request;
        FaceAnalyzer::Priority priority;
        FaceAnalysisState::Cancelled cancelled;
        std::shared_ptr<QPromise<QList<FaceResult>>> promise;
    };
    std::deque<Call> calls;
    QThreadPool pool;
    QSemaphore generationGate;
    // Atomic, like the flag below, because the generator uses them on a pool thread while the test
    // reads or sets them on its own.
    std::atomic<int> generations = 0;
    std::atomic<bool> generates = true;

    // The functions capture this, so the fake must outlive the state that uses them. The tests
    // declare the analyzer before the state, which destroys the state first.
    FaceAnalysisState::Service service()
    {
        FaceAnalysisState::Service s;
        s.analyze = [this](const QString& url, const std::optional<ThumbnailLoader::CacheRequest>& request,
                           FaceAnalyzer::Priority priority, FaceAnalysisState::Cancelled cancelled) {
            auto promise = std::make_shared<QPromise<QList<FaceResult>>>();
            // Started before the future is handed out, so that it counts as running until answer()
            // finishes it.
            promise->start();
            calls.push_back({ url, request, priority, std::move(cancelled), promise });
            return promise->future();
        };
        s.generateCropsIfMissing = [this](const QImage&, const QString&, const ThumbnailLoader::CacheRequest&) {
            // Takes one permit for each generation. The count goes up after the gate but before
            // the result is returned, so a test that has seen the new count must still let the
            // result arrive.
            generationGate.acquire();
            ++generations;
            return generates.load();
        };
        s.generationPool = &pool;
        return s;
    }
    void answer(int index, QList<FaceResult> faces)
    {
        calls[index].promise->addResult(std::move(faces));
        calls[index].promise->finish();
    }
    int callsFor(const QString& url) const
    {
        return int(std::count_if(calls.begin(), calls.end(), [&](const Call& c) { return c.url == url; }));
    }
};

ImageItemList items(int n)
{
    ImageItemList list;
    // The file name is the item's index, which lets the prefetch test read the indexes back from
    // the paths.
    for (int i = 0; i < n; ++i)
        list.append(ImageItem::create(QStringLiteral("/shoot/%1.jpg").arg(i), QStringLiteral("/shoot")));
    return list;
}

const ThumbnailLoader::CacheRequest requestA { { "folder-key" }, "a.jpg", 0 };

} // namespace

TEST(FaceAnalysisState, NeverShowsThePreviousImagesFacesAfterTheSelectionMovesOn)
{
    FakeAnalyzer analyzer;
    FaceAnalysisState state(nullptr, analyzer.service());
    EXPECT_FALSE(state.isAnalyzing());

    state.analyze("/a.jpg", requestA);
    EXPECT_TRUE(state.isAnalyzing());
    ASSERT_EQ(analyzer.calls.size(), 1u);
    EXPECT_EQ(analyzer.calls[0].priority, FaceAnalyzer::Priority::UserInitiated);
    EXPECT_EQ(analyzer.calls[0].request->itemKey, "a.jpg");

    state.analyze("/a.jpg", std::nullopt); // same file, other request: nothing new
    EXPECT_EQ(analyzer.calls.size(), 1u);

    state.analyze("/b.jpg", std::nullopt);
    // The flag only asks the old analysis to stop. The fake answers anyway, as one that was nearly
    // finished would.
    EXPECT_TRUE(analyzer.calls[0].cancelled->load());
    // The first image's answer arrives late: dropped, still analysing.
    analyzer.answer(0, { faceOfWidth(10) });
    QCoreApplication::processEvents();
    // There is no event to wait for when nothing should happen, so the loop runs for a while to
    // give a wrong update the chance to appear.
    vtest::spinEvents(50);
    EXPECT_TRUE(state.faces().isEmpty());
    EXPECT_TRUE(state.isAnalyzing());

    analyzer.answer(1, { faceOfWidth(20), faceOfWidth(21) });
    ASSERT_TRUE(vtest::waitUntil([&] { return !state.isAnalyzing(); }));
    ASSERT_EQ(state.faces().size(), 2);
    EXPECT_EQ(state.faces()[0].cropImage.width(), 20);

    // Moving on empties the strip at once, before the next answer.
    state.analyze("/c.jpg", std::nullopt);
    EXPECT_TRUE(state.faces().isEmpty());
    EXPECT_TRUE(state.isAnalyzing());
    // An empty answer ends the analysis too: isAnalyzing() is what tells "no faces" from "not
    // known yet".
    analyzer.answer(2, {});
    ASSERT_TRUE(vtest::waitUntil([&] { return !state.isAnalyzing(); }));
    EXPECT_TRUE(state.faces().isEmpty()); // shown: no faces
}

TEST(FaceAnalysisState, ClearAndForceReanalyze)
{
    FakeAnalyzer analyzer;
    FaceAnalysisState state(nullptr, analyzer.service());
    state.analyze("/a.jpg", requestA);
    state.clear();
    EXPECT_FALSE(state.isAnalyzing());
    EXPECT_FALSE(state.currentURL().has_value());
    // Answers the analysis that was running when the state was cleared; neither its faces nor its
    // file may come back.
    analyzer.answer(0, { faceOfWidth(10) });
    vtest::spinEvents(50);
    EXPECT_TRUE(state.faces().isEmpty());
    EXPECT_FALSE(state.isAnalyzing());

    state.analyze("/a.jpg", requestA); // after clear the same file is analysed again
    ASSERT_EQ(analyzer.calls.size(), 2u);
    analyzer.answer(1, { faceOfWidth(10) });
    ASSERT_TRUE(vtest::waitUntil([&] { return !state.isAnalyzing(); }));

    // Only the file now shown can be forced; any other is ignored.
    state.forceReanalyze("/other.jpg", std::nullopt);
    EXPECT_EQ(analyzer.calls.size(), 2u);
    // A plain analyze() of the same file would do nothing here. Forcing it starts a third call and
    // empties the strip at once.
    state.forceReanalyze("/a.jpg", requestA);
    EXPECT_EQ(analyzer.calls.size(), 3u);
    EXPECT_TRUE(state.isAnalyzing());
    EXPECT_TRUE(state.faces().isEmpty());
}

TEST(FaceAnalysisState, PrefetchStartsTheNeighboursWithinTheWindow)
{
    struct Case {
        const char* name;
        int count, around, window;
        QStringList expected;
    };
    // The window reaches that many items to either side, without the item itself, and is cut at
    // the ends of the list. Around 5 with window 3 it covers 2 to 8 less 5. Around 9 in a list of
    // 4 it would start at 6, past the last index 3, so nothing starts.
    const Case cases[] = {
        { "start of the list", 10, 0, 3, { "1", "2", "3" } },
        { "middle", 10, 5, 3, { "2", "3", "4", "6", "7", "8" } },
        { "end of the list", 10, 9, 3, { "6", "7", "8" } },
        { "one item", 1, 0, 3, {} },
        { "empty list", 0, 0, 3, {} },
        { "index far beyond the list", 4, 9, 3, {} },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeAnalyzer analyzer;
        FaceAnalysisState state(nullptr, analyzer.service());
        state.prefetch(c.around, items(c.count), c.window, std::nullopt);
        QStringList started;
        for (const auto& call : analyzer.calls) {
            started << QFileInfo(call.url).baseName();
            EXPECT_EQ(call.priority, FaceAnalyzer::Priority::Utility);
            EXPECT_FALSE(call.request.has_value()); // no scope: the disk cache is not read
        }
        // Compares the order as well: ascending by index, not nearest first.
        EXPECT_EQ(started, c.expected);
        EXPECT_EQ(state.prefetchCount(), c.expected.size());
    }

    FakeAnalyzer analyzer;
    FaceAnalysisState state(nullptr, analyzer.service());
    const ImageItemList list = items(3);
    // Item 2 is the second neighbour of item 1, so its rotation has to turn up in calls[1].
    list[2]->setRotation(90);
    state.prefetch(1, list, 3, PreviewCache::Scope { "folder-key" });
    ASSERT_EQ(analyzer.calls.size(), 2u);
    EXPECT_EQ(analyzer.calls[1].request->scope.folderKey, "folder-key");
    EXPECT_EQ(analyzer.calls[1].request->itemKey, list[2]->cacheKey);
    EXPECT_EQ(analyzer.calls[1].request->rotation, 90);
    state.prefetch(0, list, 3, std::nullopt); // a new prefetch cancels the running ones
    EXPECT_TRUE(analyzer.calls[0].cancelled->load());
    EXPECT_TRUE(analyzer.calls[1].cancelled->load());
    state.cancelPrefetch();
    // The count drops to 0 at once, although none of these analyses was ever answered.
    EXPECT_EQ(state.prefetchCount(), 0);
    EXPECT_TRUE(analyzer.calls.back().cancelled->load());
}

TEST(FaceAnalysisState, SharperCropsReplaceTheShownOnesOnlyWhileTheirFileIsCurrent)
{
    FakeAnalyzer analyzer;
    FaceAnalysisState state(nullptr, analyzer.service());
    state.analyze("/a.jpg", requestA);
    analyzer.answer(0, { faceOfWidth(10) });
    ASSERT_TRUE(vtest::waitUntil([&] { return !state.isAnalyzing(); }));

    // Crops made: the current file is analysed again, finding them.
    state.generateSharperCrops(QImage(8, 8, QImage::Format_RGB32), "/a.jpg", requestA);
    analyzer.generationGate.release();
    // The generator's result has to travel back from the pool thread through the event loop before
    // the second analysis is asked for.
    ASSERT_TRUE(vtest::waitUntil([&] { return analyzer.calls.size() == 2; }));
    EXPECT_EQ(analyzer.calls[1].url, "/a.jpg");
    analyzer.answer(1, { faceOfWidth(40) });
    ASSERT_TRUE(vtest::waitUntil([&] { return !state.isAnalyzing(); }));
    EXPECT_EQ(state.faces()[0].cropImage.width(), 40);

    // Crops already stored: no new analysis.
    analyzer.generates = false;
    state.generateSharperCrops(QImage(8, 8, QImage::Format_RGB32), "/a.jpg", requestA);
    analyzer.generationGate.release();
    // Reaching 2 shows only that the generator got past the gate. The events run afterwards would
    // deliver a wrong re-analysis.
    ASSERT_TRUE(vtest::waitUntil([&] { return analyzer.generations == 2; }));
    vtest::spinEvents(50);
    EXPECT_EQ(analyzer.calls.size(), 2u);

    // The selection moves on while crops are being made: they are stored, nothing is re-analysed.
    analyzer.generates = true;
    state.generateSharperCrops(QImage(8, 8, QImage::Format_RGB32), "/a.jpg", requestA);
    // The order matters: the generation was asked for while a.jpg was current and cannot get past
    // the gate before the selection has moved to b.jpg.
    state.analyze("/b.jpg", std::nullopt);
    analyzer.generationGate.release();
    ASSERT_TRUE(vtest::waitUntil([&] { return analyzer.generations == 3 || analyzer.pool.activeThreadCount() == 0; }));
    // Once the pool is idle the result has been produced, and running the events lets the state
    // react to it before the calls are counted.
    analyzer.pool.waitForDone();
    vtest::spinEvents(50);
    // The two are the first analysis and the one after the first crops were made.
    EXPECT_EQ(analyzer.callsFor("/a.jpg"), 2);
    EXPECT_EQ(analyzer.callsFor("/b.jpg"), 1);
}

// Without a detector (none installed, or its model missing) a full-quality decode has no crops
// to offer: the strip is left as it is, not analysed again.
TEST(FaceAnalysisState, SharperCropsWithoutADetectorChangeNothing)
{
    QTemporaryDir dir;
    const QString photo = dir.filePath("a.jpg");
    QImage picture(64, 48, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    ASSERT_TRUE(picture.save(photo, "JPEG"));
    // The key comes from the real folder, as the real generator and crop cache work with this
    // request.
    const ThumbnailLoader::CacheRequest request { { FolderIdentity::key(dir.path()) }, "a.jpg", 0 };
    // The analyzer is shared by the whole process, so the backend is reset in a destructor, which
    // also runs when an ASSERT leaves the test early.
    struct Reset {
        ~Reset() { FaceAnalyzer::shared().setBackend(nullptr); }
    } reset;
    const std::shared_ptr<FaceAnalyzer::Backend> backends[] = {
        nullptr, std::make_shared<FaceDetectionBackend>(dir.filePath("no-such-model.dat")) };
    for (const auto& backend : backends) {
        SCOPED_TRACE(backend ? "model missing" : "no detector");
        FaceAnalyzer::shared().setBackend(backend);
        FakeAnalyzer analyzer;
        FaceAnalysisState::Service service = analyzer.service();
        // Generation is the real function here, so nothing waits at the gate. Analyses still go to
        // the fake, whose call list shows whether another one was asked for.
        service.generateCropsIfMissing = &FaceAnalyzer::generateCropsIfMissing;
        FaceAnalysisState state(nullptr, service);
        state.analyze(photo, request);
        analyzer.answer(0, {});
        ASSERT_TRUE(vtest::waitUntil([&] { return !state.isAnalyzing(); }));

        state.generateSharperCrops(picture, photo, request);
        analyzer.pool.waitForDone();
        // The worker has finished by now, so its answer is already queued and can be delivered
        // without waiting.
        QCoreApplication::sendPostedEvents(); // the generation's answer
        EXPECT_EQ(analyzer.calls.size(), 1u) << "analysed again";
        EXPECT_FALSE(state.isAnalyzing());
        EXPECT_FALSE(FaceCropCache::contains(request.scope, request.itemKey, photo));
    }
}
