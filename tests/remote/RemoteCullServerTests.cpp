// The HTTP routes of a remote-culling session, driven by a real client on 127.0.0.1.
#include "RemoteTestSupport.h"
#include "platform/ThreadPools.h"
#include "remote/RemoteCullResumeStore.h"

#include <QFile>
#include <QThreadPool>
#include <QtConcurrent>
#include <atomic>
#include <thread>

using namespace remotetest;

namespace {

using RemoteRoutes = Session;

// Starts real sessions through the store and talks to them over HTTP, then compares the answers
// with the state of the items, the store, the server and the resume file. Requests are answered on
// other threads while marks land on the main thread, so a test waits or runs the event loop before
// it checks a mark. Idle time is driven by a fake clock and scheduler, and slow renders by gates
// the test opens itself. Several tests set up items or limits before startWith, because the
// session takes them over when it starts.
struct Case {
    const char* method;
    std::string path; // token appended unless noToken
    std::string body;
    int status;
    bool noToken = false;
};

// The path comes apart from the case, so the caller decides whether a token is added. The method
// is passed on as plain text, which lets the tables use verbs that the client has no function for.
Response send(int port, const Case& c, const std::string& path)
{
    return call(port, [c, path](httplib::Client& client) {
        httplib::Request req;
        req.method = c.method;
        req.path = path;
        req.body = c.body;
        if (!c.body.empty())
            req.set_header("Content-Type", "application/json");
        return client.send(req);
    });
}

} // namespace

TEST_F(RemoteRoutes, TokenIsCheckedFirstAndOldTokensStopWorking)
{
    startWith(4);
    const std::string oldToken = server->token.toStdString();
    // A restart through the store replaces the token.
    ASSERT_TRUE(store.startRemoteCullSession());
    // The restart has made a new token and may have bound another port, while these two still
    // describe the first session; later requests would miss the server or get 401.
    port = server->boundPort();
    tokenQuery = "token=" + server->token.toStdString();
    ASSERT_NE(oldToken, server->token.toStdString());

    const std::string good = server->token.toStdString();
    std::string lower = good;
    std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
    // The POST with the old token also has a bad body and still expects 401, not 400, which shows
    // that the token is checked before the body. With two token parameters, one good one is
    // enough. The two scripts are served without a token.
    const Case cases[] = {
        { "GET", "/", "", 401, true },
        { "GET", "/?token=" + oldToken, "", 401, true },
        { "GET", "/manifest?token=", "", 401, true },
        { "GET", "/manifest?token=" + lower, "", 401, true },
        { "POST", "/cursor?token=" + oldToken, "not json", 401, true },
        { "GET", "/image/img-00.jpg?token=" + oldToken, "", 401, true },
        { "GET", "/panzoom.min.js", "", 200, true },
        { "GET", "/remote-cull.js", "", 200, true },
        { "GET", "/manifest?token=x&token=" + good, "", 200, true },
        { "GET", "/", "", 200 },
    };
    for (const Case& c : cases) {
        const std::string path = c.noToken ? c.path : withToken(c.path);
        const Response r = send(port, c, path);
        EXPECT_EQ(r.status, c.status) << c.method << " " << path;
        // The token travels in the URL, and this header keeps browsers from passing that URL on as
        // a referrer. It is expected on refusals too.
        EXPECT_EQ(r.header("Referrer-Policy"), "no-referrer") << path;
        if (c.status == 401) {
            EXPECT_TRUE(r.body.empty()) << path;
        }
    }
    EXPECT_EQ(get(port, "/panzoom.min.js").header("Content-Type"), "application/javascript");
    EXPECT_EQ(get(port, withToken("/")).header("Content-Type"), "text/html; charset=utf-8");
}

TEST_F(RemoteRoutes, BadRequestsGetAClearStatusAndChangeNothing)
{
    startWith(4);
    const ImageItemPtr first = items.first();
    first->setStarRating(2);
    const std::string id = R"("id": "img-01.jpg")";
    // With four images the valid indexes are 0 to 3, so 4 is the first one refused. Numbers must
    // be whole and fit an integer: 2.5, 1e300 and a 20-digit index all get 400. A known path with
    // the wrong method gets 404, the same as an unknown path.
    const Case cases[] = {
        { "POST", "/cursor", R"({"index": 4})", 400 },
        { "POST", "/cursor", R"({"index": -1})", 400 },
        { "POST", "/cursor", R"({"index": 2.5})", 400 },
        { "POST", "/cursor", R"({"index": 1e300})", 400 },
        { "POST", "/cursor", R"({"index": 99999999999999999999})", 400 },
        { "POST", "/cursor", R"({"index": "2"})", 400 },
        { "POST", "/cursor", "not json", 400 },
        { "POST", "/cursor", "[2]", 400 },
        { "POST", "/cursor", "", 400 },
        { "GET", "/cursor", "", 404 },
        { "PUT", "/cursor", R"({"index": 1})", 404 },
        { "POST", "/gridscroll", R"({"topIndex": 0})", 400 },
        { "POST", "/gridscroll", R"({"topIndex": 4, "visibleCount": 3})", 400 },
        { "POST", "/gridscroll", R"({"topIndex": 0, "visibleCount": 1e300})", 400 },
        { "POST", "/decision", R"({"id": "img-01.jpg", "tagged": "yes"})", 400 },
        { "POST", "/decision", R"({"id": "img-01.jpg"})", 400 },
        { "POST", "/decision", R"({"id": "nope.jpg", "tagged": true})", 400 },
        { "POST", "/decision", "{" + id + R"(, "tagged": true, "rating": "yes"})", 400 },
        { "POST", "/decision", "{" + id + R"(, "tagged": true, "rating": 7})", 400 },
        { "POST", "/decision", "{" + id + R"(, "tagged": true, "rating": -1})", 400 },
        { "POST", "/decision", "{" + id + R"(, "tagged": true, "rating": 2.5})", 400 },
        { "POST", "/decision", "{" + id + R"(, "tagged": true, "colour": "Magenta"})", 400 },
        { "POST", "/decision", "{" + id + R"(, "tagged": true, "rejected": "no"})", 400 },
        { "GET", "/decision", "", 404 },
        { "GET", "/nowhere", "", 404 },
        { "DELETE", "/image/img-00.jpg", "", 404 },
        { "GET", "/image/nope.jpg", "", 404 },
        { "BREW", "/", "", 400 }, // not a method at all: the library refuses it
    };
    for (const Case& c : cases) {
        const Response r = send(port, c, withToken(c.path));
        EXPECT_EQ(r.status, c.status) << c.method << " " << c.path << " " << c.body;
        EXPECT_TRUE(r.body.empty()) << c.method << " " << c.path;
    }
    // Decisions are applied on the main thread, so anything queued there by mistake has to run
    // before the marks are checked.
    QCoreApplication::processEvents();
    EXPECT_EQ(server->currentIndex(), 0);
    for (const ImageItemPtr& item : items) {
        EXPECT_FALSE(item->isTagged());
        EXPECT_FALSE(item->isRejected());
    }
    EXPECT_EQ(first->starRating(), 2);
    EXPECT_FALSE(store.lastMarkedKey());
}

TEST_F(RemoteRoutes, BodiesAreBoundedAndGridCountsAreTakenAsSent)
{
    startWith(4);
    // 71,680 bytes of spaces: the size alone refuses it, before the missing JSON could give a 400.
    const Response big = post(port, withToken("/decision"), std::string(70 * 1024, ' '));
    EXPECT_EQ(big.status, 413);
    EXPECT_EQ(big.header("Referrer-Policy"), "no-referrer");
    EXPECT_EQ(post(port, withToken("/gridscroll"), R"({"topIndex": 1, "visibleCount": -5})").status, 200);
    EXPECT_EQ(post(port, withToken("/gridscroll"), R"({"topIndex": 1, "visibleCount": 9223372036854775807})").status,
              200);
    // The largest 64-bit count was accepted and then cut down, unlike 1e300, which is no such
    // integer and is refused.
    EXPECT_EQ(server->generator()->gridVisibleCount, 4); // clamped to the number of images
    EXPECT_EQ(server->currentIndex(), 0);                // a grid scroll leaves the cursor alone
}

TEST_F(RemoteRoutes, ManifestReportsMarksCursorAndDeskImage)
{
    startWith(5, 3);
    items[1]->setIsTagged(true);
    items[1]->setStarRating(4);
    items[1]->setColourLabel(QStringLiteral("Blue"));
    items[2]->setIsRejected(true);
    // Starting a session does not count as a connection; the first manifest request does.
    EXPECT_FALSE(server->isConnected());

    json m = get(port, withToken("/manifest")).object();
    EXPECT_TRUE(server->isConnected());
    EXPECT_TRUE(store.remoteCullConnected());
    EXPECT_EQ(m["ids"], json({ "img-00.jpg", "img-01.jpg", "img-02.jpg", "img-03.jpg", "img-04.jpg" }));
    // A braced list of name and value pairs becomes a JSON object here, while the plain strings
    // above become an array.
    EXPECT_EQ(m["statuses"][1], json({ { "tagged", true }, { "rejected", false }, { "rating", 4 }, { "colour", "Blue" } }));
    EXPECT_EQ(m["statuses"][2]["rejected"], true);
    EXPECT_EQ(m["statuses"][0]["colour"], "");
    EXPECT_EQ(m["currentIndex"], 0);
    EXPECT_EQ(m["thumbCount"], 5);
    // The desk's image is reported next to the phone's cursor and does not move it: one is 3, the
    // other still 0.
    EXPECT_EQ(m["desktopIndex"], 3);
    EXPECT_EQ(m["desktopFilename"], "img-03.jpg");

    EXPECT_EQ(post(port, withToken("/cursor"), R"({"index": 4})").object(), json({ { "ok", true } }));
    EXPECT_EQ(get(port, withToken("/manifest")).object()["currentIndex"], 4);
    EXPECT_EQ(store.remoteCullCurrentIndex(), 4);
    // The point is written by a background worker after the answer has gone out, so the file is
    // polled.
    EXPECT_TRUE(vtest::waitUntil([&] { return RemoteCullResumeStore::load(scopeOf(folder)) == 4; }));
    // A grid scroll also saves a resume point, its top index, so 2 replaces the 4 left by the
    // cursor.
    EXPECT_EQ(post(port, withToken("/gridscroll"), R"({"topIndex": 2, "visibleCount": 9})").status, 200);
    EXPECT_TRUE(vtest::waitUntil([&] { return RemoteCullResumeStore::load(scopeOf(folder)) == 2; }));
}

TEST_F(RemoteRoutes, DeskOnTheFirstImageIsNotReported)
{
    startWith(3, 0);
    // Index 0 leaves both fields out instead of sending 0, so a reader of the manifest must allow
    // for their absence.
    const json m = get(port, withToken("/manifest")).object();
    EXPECT_FALSE(m.contains("desktopIndex"));
    EXPECT_FALSE(m.contains("desktopFilename"));
}

TEST_F(RemoteRoutes, ResumePointIsClampedAndGoesWithAUserStop)
{
    items = makeItems(folder, 6);
    for (const auto& [stored, expected] : { std::pair { 500, 5 }, { -3, 0 }, { 4, 4 } }) {
        // The last session's own write of its point (queued on the resume worker) lands first.
        ASSERT_TRUE(ThreadPools::remoteResume()->waitForDone(10000));
        // The store keeps the number as given; the session clamps it at the start. With six images
        // 500 becomes 5, -3 becomes 0 and 4 stays.
        RemoteCullResumeStore::save(stored, folder, scopeOf(folder));
        startWith(6);
        // The point is read off the main thread; the manifest waits for it.
        EXPECT_EQ(get(port, withToken("/manifest")).object()["currentIndex"], expected);
        EXPECT_EQ(server->currentIndex(), expected) << stored;
        EXPECT_EQ(server->generator()->cursor, expected);
    }
    // Closing the folder keeps the point for the next session; a user stop removes it.
    post(port, withToken("/cursor"), R"({"index": 2})");
    ASSERT_TRUE(vtest::waitUntil([&] { return RemoteCullResumeStore::load(scopeOf(folder)) == 2; }));
    // Ends the session as a side effect, which is not a user stop, so the file must outlive it.
    store.closeFolder();
    EXPECT_FALSE(store.isRemoteCullActive());
    EXPECT_FALSE(server->isRunning());
    ASSERT_TRUE(RemoteCullResumeStore::fileURL(scopeOf(folder)));
    EXPECT_TRUE(QFile::exists(*RemoteCullResumeStore::fileURL(scopeOf(folder))));
    startWith(6);
    store.stopRemoteCullSession();
    // The file is removed in the background, so it may still be there when the stop returns.
    EXPECT_TRUE(vtest::waitUntil([&] { return !QFile::exists(*RemoteCullResumeStore::fileURL(scopeOf(folder))); }));
    EXPECT_FALSE(store.remoteCullQRURL());
    EXPECT_FALSE(server->sessionURL());
}

TEST_F(RemoteRoutes, DecisionsLandLikeDeskMarks)
{
    startWith(4);
    // A planted entry, so that the empty stack after the second start proves it was cleared.
    store.undoStack.append(UndoableAction {});
    startWith(4);
    EXPECT_TRUE(store.undoStack.isEmpty()) << "a session start clears the desk's undo history";

    // The answer comes before the marks are applied, so each check below first waits for a mark
    // that this decision must change.
    EXPECT_EQ(post(port, withToken("/decision"), R"({"id": "img-01.jpg", "tagged": true, "rejected": true})").status, 200);
    ASSERT_TRUE(vtest::waitUntil([&] { return items[1]->isRejected(); }));
    EXPECT_FALSE(items[1]->isTagged()) << "a rejected image is never tagged";
    EXPECT_EQ(store.lastMarkedKey(), QStringLiteral("img-01.jpg"));

    post(port, withToken("/decision"), R"({"id": "img-02.jpg", "tagged": true, "rating": 3, "colour": "Red"})");
    ASSERT_TRUE(vtest::waitUntil([&] { return items[2]->isTagged(); }));
    EXPECT_EQ(items[2]->starRating(), 3);
    EXPECT_EQ(items[2]->colourLabel(), QStringLiteral("Red"));
    EXPECT_EQ(store.taggedCount(), 1);
    EXPECT_EQ(store.lastMarkedKey(), QStringLiteral("img-02.jpg"));

    // Null counts as absent; repeating the marks and clearing the label moves no last mark.
    store.setLastMarkedKey(QStringLiteral("img-00.jpg"));
    // The last marked key was just moved to another image, so any change of it by this request
    // would show. The tag repeats what is set, the null rating leaves 3 stars, and the empty
    // colour clears the label, which gives the wait something to see.
    post(port, withToken("/decision"), R"({"id": "img-02.jpg", "tagged": true, "rating": null, "colour": ""})");
    ASSERT_TRUE(vtest::waitUntil([&] { return !items[2]->colourLabel(); }));
    EXPECT_EQ(items[2]->starRating(), 3);
    EXPECT_EQ(store.lastMarkedKey(), QStringLiteral("img-00.jpg"));
    // Unlike null, 0 is a real rating and takes the stars away, yet it does not count as marking
    // the image.
    post(port, withToken("/decision"), R"({"id": "img-02.jpg", "tagged": true, "rating": 0})");
    ASSERT_TRUE(vtest::waitUntil([&] { return items[2]->starRating() == 0; }));
    EXPECT_EQ(store.lastMarkedKey(), QStringLiteral("img-00.jpg"));
    EXPECT_EQ(server->currentIndex(), 0) << "a decision does not move the cursor";

    // The desk cannot mark while the session runs.
    store.setStarRating(5, items[3]);
    // The call is ignored without an error; the same call takes effect once the session has
    // stopped.
    EXPECT_EQ(items[3]->starRating(), 0);
    store.stopRemoteCullSession();
    store.setStarRating(5, items[3]);
    EXPECT_EQ(items[3]->starRating(), 5);
}

TEST_F(RemoteRoutes, ProgressAndTimer)
{
    startWith(8);
    struct { int tagged; int percent; } cases[] = { { 3, 38 }, { 1, 13 }, { 0, 0 }, { 8, 100 } };
    for (const auto& c : cases) {
        for (int i = 0; i < 8; ++i)
            items[i]->setIsTagged(i < c.tagged);
        // The loop sets the items directly, behind the store's back, so its counts must be renewed
        // before the progress is asked for.
        store.refreshCounts();
        EXPECT_EQ(get(port, withToken("/progress")).object(),
                  json({ { "total", 8 }, { "tagged", c.tagged }, { "percent", c.percent } }));
    }
    const json timer = get(port, withToken("/timer")).object();
    EXPECT_EQ(timer["isRunning"], false);
    EXPECT_EQ(timer["isAutoPaused"], false);
    // While the timer is not running there is no estimate, and the field is sent as null instead
    // of being left out.
    EXPECT_TRUE(timer["etaSeconds"].is_null());
    EXPECT_TRUE(timer["elapsedSeconds"].is_number());
}

TEST_F(RemoteRoutes, OnlyCountedRequestsKeepTheSessionAlive)
{
    startWith(3);
    // The clock measures idle time, while the scheduler fires the check that reads it. The ping at
    // 1700 s restarts the count; without it the first check, at 3400 s, would end the session.
    clock->advanceSeconds(1700);
    EXPECT_EQ(get(port, withToken("/ping")).object(), json({ { "ok", true } }));
    clock->advanceSeconds(1700);
    get(port, withToken("/timer"));
    get(port, withToken("/progress"));
    get(port, "/remote-cull.js");
    get(port, "/manifest?token=wrong");
    scheduler->advanceMs(RemoteCullServer::idleCheckIntervalMs);
    EXPECT_TRUE(store.isRemoteCullActive()) << "1700 s since the ping";
    // Now 1801 s have passed since the ping. Had the timer, the progress, the script or the wrong
    // token counted as activity, only 101 s would have passed and the session would live on.
    clock->advanceSeconds(101);
    scheduler->advanceMs(RemoteCullServer::idleCheckIntervalMs);
    EXPECT_FALSE(store.isRemoteCullActive());
    EXPECT_FALSE(server->isRunning());
    EXPECT_FALSE(store.remoteCullQRURL());
}

TEST_F(RemoteRoutes, ImageKindsFollowTheQueryAndCarryTheRotation)
{
    // Made before the start, so that the session serves these large images and the rotation is
    // already set.
    items = makeItems(folder, 2, 3000, 2000);
    items[1]->setRotation(90);
    startWith(2);
    // When several parameters are given, zoom=full wins over thumb, and thumb wins over grid.
    // zoom=1 is not full resolution: it gives the same 2048 size as no parameter, where 3000 x
    // 2000 becomes 2048 x 1365.
    struct {
        std::string query;
        QSize size;
    } cases[] = {
        { "zoom=full&thumb=1", { 3000, 2000 } },
        { "thumb=1&grid=1", { 200, 133 } },
        { "grid=1", { 960, 640 } },
        { "zoom=1", { 2048, 1365 } },
        { "", { 2048, 1365 } },
    };
    for (const auto& c : cases) {
        for (int i = 0; i < 2; ++i) {
            const Response r = getImage(port, withToken("/image/img-0" + std::to_string(i) + ".jpg?" + c.query));
            ASSERT_EQ(r.status, 200) << c.query;
            EXPECT_EQ(r.header("Content-Type"), "image/jpeg");
            EXPECT_EQ(r.header("Cache-Control"), "no-store");
            const QImage image = QImage::fromData(QByteArray::fromStdString(r.body), "JPEG");
            // The second image is turned by 90 degrees, so its width and height change places, for
            // example 133 x 200 as a thumbnail.
            const QSize expected = i == 1 ? c.size.transposed() : c.size;
            EXPECT_NEAR(image.width(), expected.width(), 1) << c.query << " item " << i;
            EXPECT_NEAR(image.height(), expected.height(), 1) << c.query << " item " << i;
        }
    }
    QFile::remove(items[0]->url);
    items[0]->setRotation(180); // not the zoom image made above
    EXPECT_EQ(getImage(port, withToken("/image/img-00.jpg?zoom=full")).status, 404) << "a vanished file";
}

TEST_F(RemoteRoutes, ASlowRenderAnswersNotFoundAndStopReleasesWaitingWorkers)
{
    // Short, so that the first held request gives up quickly and gets its 404.
    server->renderLimit = std::chrono::milliseconds(300);
    startWith(3);
    // Shared with the render threads, which may outlive the test.
    struct Gate {
        std::atomic<int> entered { 0 };
        std::atomic<bool> release { false };
    };
    const auto gate = std::make_shared<Gate>();
    // A shared_ptr runs its deleter even for a null pointer, so this opens the gate whenever the
    // test ends, also after a failed assert. Otherwise the render threads would loop on.
    const std::shared_ptr<void> letGo(nullptr, [gate](void*) { gate->release = true; });
    server->generator()->renderer.sized = [gate](const QString&, int size) {
        // Grid images, which only the requests below ask for, are held; the session's
        // prefetched previews pass.
        if (size != RemoteCullPreviewGenerator::gridSize)
            return QImage(8, 8, QImage::Format_RGB32);
        gate->entered++;
        while (!gate->release)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return QImage();
    };
    EXPECT_EQ(get(port, withToken("/image/img-02.jpg?grid=1")).status, 404);

    // Sent from another thread, as the request blocks until the stop below. The client's own 60 s
    // timeout is far longer than the render limit, so it is the server that ends the wait.
    auto waiting = std::async(std::launch::async, [port = port, path = withToken("/image/img-01.jpg?grid=1")] {
        httplib::Client client("127.0.0.1", port);
        client.set_read_timeout(60, 0);
        const httplib::Result r = client.Get(path.c_str());
        return r ? r->status : 0;
    });
    // The first render is still held, so the second entry is the waiting request's own. The stop
    // has to follow within the 300 ms limit, or the worker would answer 404 by itself.
    ASSERT_TRUE(vtest::waitUntil([&] { return gate->entered >= 2; }));
    store.stopRemoteCullSession(); // returns although a worker waits for a render
    EXPECT_FALSE(server->isRunning());
    ASSERT_TRUE(vtest::waitUntil([&] { return waiting.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    // 503 tells a wait ended by the stop from one that ran out of time, which gives 404.
    EXPECT_EQ(waiting.get(), 503);
}

TEST_F(RemoteRoutes, DecisionsChangeOnlyTheMarksTheyCarry)
{
    startWith(3);
    const ImageItemPtr item = items[1];
    // Two phones on one image, each sending only what its user changed.
    struct Step {
        const char* decision;
        bool tagged, rejected;
        int rating;
        std::optional<QString> colour;
    } steps[] = {
        { R"({"id": "img-01.jpg", "tagged": true})", true, false, 0, std::nullopt },
        { R"({"id": "img-01.jpg", "rating": 4})", true, false, 4, std::nullopt },
        { R"({"id": "img-01.jpg", "colour": "Blue"})", true, false, 4, QStringLiteral("Blue") },
        { R"({"id": "img-01.jpg", "rejected": true})", false, true, 4, QStringLiteral("Blue") },
        // A lone tag does not lift a reject: a rejected image is never tagged.
        { R"({"id": "img-01.jpg", "tagged": true})", false, true, 4, QStringLiteral("Blue") },
        { R"({"id": "img-01.jpg", "tagged": true, "rejected": false})", true, false, 4, QStringLiteral("Blue") },
        { R"({"id": "img-01.jpg", "colour": ""})", true, false, 4, std::nullopt },
    };
    for (const Step& step : steps) {
        ASSERT_EQ(post(port, withToken("/decision"), step.decision).status, 200) << step.decision;
        // The marks route reads them after the decision is applied.
        const json marks = get(port, withToken("/marks/img-01.jpg")).object();
        // The whole object is compared, so an extra field would fail too. An image without a label
        // is sent with an empty colour, not null.
        EXPECT_EQ(marks, json({ { "tagged", step.tagged },
                                { "rejected", step.rejected },
                                { "rating", step.rating },
                                { "colour", step.colour.value_or(QString()).toStdString() } }))
            << step.decision;
        EXPECT_EQ(item->isTagged(), step.tagged) << step.decision;
        EXPECT_EQ(item->starRating(), step.rating) << step.decision;
    }
    EXPECT_FALSE(items[0]->isTagged());
    EXPECT_EQ(get(port, withToken("/marks/nope.jpg")).status, 404);
    EXPECT_EQ(get(port, "/marks/img-01.jpg").status, 401);
    EXPECT_EQ(post(port, withToken("/marks/img-01.jpg"), "{}").status, 404);

    // Reading marks is no activity: a device that only watches lets the session end.
    clock->advanceSeconds(1801);
    get(port, withToken("/marks/img-01.jpg"));
    // The last counted request was a decision 1801 s ago; had the read counted, the idle time
    // would be 0.
    scheduler->advanceMs(RemoteCullServer::idleCheckIntervalMs);
    EXPECT_FALSE(store.isRemoteCullActive());
}

TEST_F(RemoteRoutes, ZoomImagesAreMadeOffTheRequestAndAskedForAgain)
{
    struct Gate {
        std::atomic<int> entered { 0 };
        std::atomic<bool> release { false };
    };
    const auto gate = std::make_shared<Gate>();
    const std::shared_ptr<void> letGo(nullptr, [gate](void*) { gate->release = true; });
    startWith(6);
    // Stands in for the full-size decode. The last image gets a null result, which marks a failed
    // decode.
    server->generator()->renderer.zoom = [gate](const QString& path, const ThumbnailLoader::CacheRequest&) {
        gate->entered++;
        while (!gate->release)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return path.endsWith(QLatin1String("img-05.jpg")) ? QImage() : QImage(300, 200, QImage::Format_RGB32);
    };
    // Six phones ask for full resolution while the decodes are held: each is told at once to
    // ask again, and nothing else waits.
    for (int i = 0; i < 6; ++i) {
        // Plain get shows the first answer as it is; getImage is kept for the places that need the
        // finished image.
        const Response r = get(port, withToken("/image/img-0" + std::to_string(i) + ".jpg?zoom=full"));
        EXPECT_EQ(r.status, 202) << i;
        EXPECT_EQ(r.header("Retry-After"), "1");
        EXPECT_EQ(r.header("Cache-Control"), "no-store");
    }
    // Six requests were answered alike, yet the number of decodes taken on stays within its limit;
    // asking again is what brings in the rest.
    EXPECT_LE(server->generator()->zoomsInFlight(), RemoteCullPreviewGenerator::maxZoomsQueued);
    EXPECT_EQ(get(port, withToken("/ping")).status, 200);
    EXPECT_EQ(get(port, withToken("/manifest")).status, 200);
    // A grid image is rendered from start to finish while the decodes are still held, so they do
    // not use up the threads it needs.
    EXPECT_EQ(getImage(port, withToken("/image/img-02.jpg?grid=1")).status, 200);
    EXPECT_EQ(get(port, withToken("/image/img-00.jpg?zoom=full")).status, 202) << "asked again while it is made";

    gate->release = true;
    const Response zoomed = getImage(port, withToken("/image/img-00.jpg?zoom=full"));
    ASSERT_EQ(zoomed.status, 200);
    EXPECT_EQ(QImage::fromData(QByteArray::fromStdString(zoomed.body), "JPEG").size(), QSize(300, 200));
    // A failed decode must end in 404, as another 202 would keep the phone asking for ever.
    EXPECT_EQ(getImage(port, withToken("/image/img-05.jpg?zoom=full")).status, 404) << "a decode that fails";
}

TEST_F(RemoteRoutes, ARestartKeepsThePreviewsItsSessionMade)
{
    items = makeItems(folder, 3);
    // The resume queue is held, as a slow disk would hold it, while the session stops (its
    // cache clearing waits there) and the next one starts.
    auto queueHeld = std::make_shared<std::atomic<bool>>(true);
    // Frees the resume worker on every way out of the test; left held, it would loop on and block
    // whatever waits for that queue.
    const std::shared_ptr<void> letGo(nullptr, [queueHeld](void*) { *queueHeld = false; });
    (void)QtConcurrent::run(ThreadPools::remoteResume(), [queueHeld] {
        while (*queueHeld)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    startWith(3);
    store.stopRemoteCullSession();
    ASSERT_TRUE(store.startRemoteCullSession());
    vtest::spinEvents(300); // the new session's prefetches would run now
    *queueHeld = false;

    // Looks for the file under the name for rotation 0, the one these images have. Both lookups
    // may give nothing, which counts as not stored.
    const auto previewStored = [&](int i) {
        const std::optional<QString> dir = PreviewCache::directory(scopeOf(folder));
        const std::optional<QString> base = PreviewCache::baseName(items[i]->cacheKey, items[i]->url, 0);
        return dir && base && QFile::exists(*dir + QStringLiteral("/remote/") + *base + QStringLiteral("@2048.jpg"));
    };
    ASSERT_TRUE(vtest::waitUntil([&] { return previewStored(0) && previewStored(1) && previewStored(2); }));
    // Seeing the files once is not enough, because the old session's clearing may still be
    // running. After the queues have drained it has had its chance, and the files are checked
    // again.
    waitForRemotePools();
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(previewStored(i)) << "the new session's preview " << i << " was cleared with the old session";
}
