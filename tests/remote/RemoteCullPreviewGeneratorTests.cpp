// The remote preview generator: its prefetch windows, the shared cap and the images it makes.
#include "RemoteTestSupport.h"
#include "remote/RemoteCullPreviewGenerator.h"

#include <QFile>
#include <atomic>

using namespace remotetest;

// Checks which images the generator renders ahead and what it returns for a request. Two static
// functions list candidate indexes around the phone's cursor and its grid; the refill calls then
// start renders for candidates not yet stored, at most four at once over both in-flight maps. The
// PrefetchTest fixture swaps in a renderer that blocks until released, so the maps hold still
// while they are compared. The last tests go through the data callback with real files and check
// image sizes and stored copies.
TEST(RemotePrefetchWindows, CandidatesInSchedulingOrder)
{
    auto range = [](int from, int to) {
        QList<int> out;
        for (int i = from; i < to; ++i)
            out.append(i);
        return out;
    };
    // The window runs from 10 before the cursor up to 30 past it, end excluded and cut to the
    // valid indexes: cursor 50 gives 40 to 79, and 99 of 100 gives 89 to 99. Lists are compared in
    // order, as the order decides what renders first.
    struct {
        int cursor, count;
        QList<int> expected;
    } single[] = {
        { 0, 100, range(0, 30) },  { 0, 12, range(0, 12) }, { 5, 100, range(0, 35) },
        { 50, 100, range(40, 80) }, { 99, 100, range(89, 100) }, { 0, 0, {} },
    };
    for (const auto& c : single)
        EXPECT_EQ(RemoteCullPreviewGenerator::windowCandidates(c.cursor, c.count), c.expected)
            << c.cursor << "/" << c.count;

    // The grid window adds 6 on both sides of the visible part: top 20 with 9 visible gives 14 to
    // 34. With -30 visible the end falls at -4, before the start, so nothing is listed.
    struct {
        int top, visible, count;
        QList<int> expected;
    } grid[] = {
        { 20, 9, 100, range(14, 35) }, { 20, 0, 100, range(14, 26) }, { 2, 9, 100, range(0, 17) },
        { 20, -30, 100, {} },          { 95, 9, 100, range(89, 100) },
        { 10, std::numeric_limits<int>::max(), 30, range(4, 30) }, // no overflow
    };
    for (const auto& c : grid)
        EXPECT_EQ(RemoteCullPreviewGenerator::gridCandidates(c.top, c.visible, c.count), c.expected)
            << c.top << "+" << c.visible << "/" << c.count;
}

namespace {

// A generator whose renders wait until released; shared with the render threads.
struct HeldRenders {
    std::atomic<int> started { 0 };
    std::atomic<bool> release { false };
};

// No session runs here: tests set cursor or gridTopIndex by hand and call the refills themselves,
// so a render starts only when a test asks for one.
class PrefetchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        items = makeItems(dir.path(), 40);
        generator.items = items;
        generator.scope = scopeOf(dir.path());
        // The closure holds its own reference to the flags, so a render thread can still read them
        // after the fixture's member is gone.
        generator.renderer.sized = [held = held](const QString&, int) {
            held->started++;
            while (!held->release)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            return QImage(8, 8, QImage::Format_RGB32);
        };
    }
    void TearDown() override
    {
        // Must come first: blocked renders would otherwise keep the maps full and the pools busy,
        // and both waits below depend on them finishing.
        held->release = true;
        vtest::waitUntil([&] { return generator.inFlight.isEmpty() && generator.gridInFlight.isEmpty(); });
        waitForRemotePools();
    }
    QStringList keys(const QHash<QString, TaskHandle>& map) const
    {
        // QHash has no fixed order, so both sides of a comparison are sorted.
        QStringList out = map.keys();
        out.sort();
        return out;
    }
    QStringList names(std::initializer_list<int> indices) const
    {
        QStringList out;
        for (int i : indices)
            out.append(items[i]->cacheKey);
        out.sort();
        return out;
    }

    QTemporaryDir dir;
    ImageItemList items;
    RemoteCullPreviewGenerator generator;
    std::shared_ptr<HeldRenders> held = std::make_shared<HeldRenders>();
};

} // namespace

TEST_F(PrefetchTest, FourRendersAcrossBothWindowsFarthestBehindFirst)
{
    // The window for cursor 5 is 0 to 34, and the cap of four is used up from its low end, before
    // the cursor's own image gets a turn.
    generator.cursor = 5;
    generator.refillWindow();
    EXPECT_EQ(keys(generator.inFlight), names({ 0, 1, 2, 3 }));
    generator.gridTopIndex = 20;
    generator.refillGridWindow();
    EXPECT_TRUE(generator.gridInFlight.isEmpty()) << "the cap counts both maps";
    generator.cursor = 6;
    generator.refillWindow();
    EXPECT_EQ(generator.inFlight.size(), 4) << "the cursor's own image waits too";

    // Finished renders free their slots; the next refill schedules without repeating.
    held->release = true;
    ASSERT_TRUE(vtest::waitUntil([&] { return generator.inFlight.isEmpty(); }));
    held->release = false;
    // Grid top 20 starts its window at 14, and with the slots free again the first four candidates
    // are taken.
    generator.refillGridWindow();
    EXPECT_EQ(keys(generator.gridInFlight), names({ 14, 15, 16, 17 }));
}

TEST_F(PrefetchTest, StoredImagesTakeNoSlotAndStopClearsEverything)
{
    const QImage image(8, 8, QImage::Format_RGB32);
    for (int i : { 0, 1, 3 })
        ASSERT_TRUE(PreviewCache::storeRemote(image, *generator.scope, items[i]->cacheKey, items[i]->url, 0));
    // Candidates 0, 1 and 3 are already stored, so the four slots go to the next ones that are
    // missing.
    generator.refillWindow();
    EXPECT_EQ(keys(generator.inFlight), names({ 2, 4, 5, 6 }));
    // A rotated image's stored file no longer matches.
    items[0]->setRotation(90);
    held->release = true;
    ASSERT_TRUE(vtest::waitUntil([&] { return generator.inFlight.isEmpty(); }));
    held->release = false;
    // Images 2, 4, 5 and 6 were stored by the renders just released; 0 is due again for its new
    // rotation, and 7 to 9 fill the other slots.
    generator.refillWindow();
    EXPECT_EQ(keys(generator.inFlight), names({ 0, 7, 8, 9 }));

    // Stopped while four renders are still blocked: the map empties at once instead of waiting for
    // them.
    generator.stop();
    EXPECT_TRUE(generator.inFlight.isEmpty());
    EXPECT_TRUE(generator.items.isEmpty());
    EXPECT_FALSE(generator.scope);
    generator.refillWindow();
    generator.refillGridWindow();
    EXPECT_TRUE(generator.inFlight.isEmpty() && generator.gridInFlight.isEmpty());
}

namespace {
std::optional<QByteArray> fetch(RemoteCullPreviewGenerator& generator, RemoteCullPreviewGenerator::Kind kind,
                                const ImageItemPtr& item, const PreviewCache::Scope& scope)
{
    // The outer optional tells whether the callback has run, the inner one whether it brought an
    // image. A plain optional could not tell "no answer yet" from "no image".
    std::optional<std::optional<QByteArray>> result;
    generator.data(kind, item, scope, [&](std::optional<QByteArray> data) { result = data; });
    vtest::waitUntil([&] { return result.has_value(); }, 60000);
    return result ? *result : std::nullopt;
}
} // namespace

TEST(RemotePreviews, SmallEmbeddedThumbnailIsNotServedAsThePreview)
{
    VT_REQUIRE_FIXTURES();
    VT_REQUIRE_TOOL("identify");
    const QString source = vtest::fixture(QStringLiteral("jpeg/nikon-e2100.jpg"));
    if (!QFile::exists(source))
        GTEST_SKIP() << "fixture jpeg/nikon-e2100.jpg is missing";
    QTemporaryDir dir;
    const QString copy = dir.path() + QStringLiteral("/nikon.jpg");
    ASSERT_TRUE(QFile::copy(source, copy));
    const ImageItemPtr item = ImageItem::create(copy, dir.path());
    RemoteCullPreviewGenerator generator;
    const auto scope = scopeOf(dir.path());

    const auto preview = fetch(generator, RemoteCullPreviewGenerator::Kind::preview, item, scope);
    ASSERT_TRUE(preview);
    const QString stored = *PreviewCache::directory(scope) + QStringLiteral("/remote/")
        + *PreviewCache::baseName(item->cacheKey, copy, 0) + QStringLiteral("@2048.jpg");
    ASSERT_TRUE(QFile::exists(stored));
    const auto size = vtest::runTool(QStringLiteral("identify"), { QStringLiteral("-format"), QStringLiteral("%w %h"), stored });
    EXPECT_EQ(size.out, QByteArray("1200 1600")) << "the full image, upright";

    const auto grid = fetch(generator, RemoteCullPreviewGenerator::Kind::grid, item, scope);
    ASSERT_TRUE(grid);
    // The grid image's long side is 960: 1200 x 1600 scaled by 0.6 gives 720 x 960.
    EXPECT_EQ(QImage::fromData(*grid).size(), QSize(720, 960));
}

TEST(RemotePreviews, FilmstripThumbnailComesFromAStoredPreview)
{
    QTemporaryDir dir;
    const ImageItemList items = makeItems(dir.path(), 1, 1200, 800);
    items[0]->setRotation(270);
    RemoteCullPreviewGenerator generator;
    const auto scope = scopeOf(dir.path());
    const auto thumb = fetch(generator, RemoteCullPreviewGenerator::Kind::thumb, items[0], scope);
    ASSERT_TRUE(thumb);
    // Turned by 270 degrees, 1200 x 800 becomes 800 x 1200; a long side of 200 then leaves 133 for
    // the width.
    EXPECT_EQ(QImage::fromData(*thumb).size(), QSize(133, 200));
    EXPECT_TRUE(PreviewCache::loadRemote(scope, items[0]->cacheKey, items[0]->url, 270)) << "the preview was stored first";
    // A vanished file has no name in the store: nothing is served.
    QFile::remove(items[0]->url);
    EXPECT_FALSE(fetch(generator, RemoteCullPreviewGenerator::Kind::thumb, items[0], scope));
    EXPECT_FALSE(fetch(generator, RemoteCullPreviewGenerator::Kind::zoom, items[0], scope));
    EXPECT_FALSE(fetch(generator, RemoteCullPreviewGenerator::Kind::grid, items[0], scope));
}
