// Burst grouping of the image store: hashes from the index file, background hashing in
// batches, published groups, and the group navigation.
#include "files/FolderIdentity.h"
#include "files/IndexCache.h"
#include "files/SimilarityGrouper.h"
#include "library/ImageStore.h"
#include "platform/UserDefaults.h"

#include "TestSupport.h"

#include <QDir>
#include <QMutex>
#include <QPainter>
#include <QTest>
#include <QTemporaryDir>
#include <atomic>

namespace {

const QString kSetting = QStringLiteral("burstGroupsEnabled");

struct SettingGuard {
    explicit SettingGuard(const QVariant& value) { UserDefaults::standard().set(kSetting, value); }
    ~SettingGuard() { UserDefaults::standard().remove(kSetting); }
};

// A folder of n images whose hashes come from a table (no decoding), counting the calls.
struct Fixture {
    QTemporaryDir dir;
    ImageStore store;
    QHash<QString, std::optional<quint64>> hashes; // by file name
    std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
    QList<double> progress;

    explicit Fixture(const QList<std::optional<quint64>>& table)
    {
        ImageItemList items;
        for (int i = 0; i < table.size(); ++i) {
            const QString name = QStringLiteral("IMG_%1.jpg").arg(i, 4, 10, QLatin1Char('0'));
            hashes.insert(name, table[i]);
            items.append(ImageItem::create(dir.filePath(name), dir.path()));
        }
        store.setCurrentFolderURL(dir.path());
        store.setItems(items);
        auto table2 = hashes;
        auto counter = calls;
        store.hashImage = [table2, counter](const QString& url) {
            ++*counter;
            return table2.value(QFileInfo(url).fileName());
        };
        QObject::connect(&store, &ImageStore::hashingProgressChanged, &store,
                         [this] { progress.append(store.hashingProgress()); });
    }
    bool group()
    {
        store.startBackgroundGrouping();
        return vtest::waitUntil([&] { return store.isGroupingComplete(); });
    }
};

QList<std::optional<quint64>> burstTable()
{
    // Three frames of one burst, a cut, two frames of another, an unreadable frame, one more.
    return { 0x0ull, 0x1ull, 0x3ull, 0xFFFF0000FFFF0000ull, 0xFFFF0000FFFF0001ull, std::nullopt, 0xFFull };
}

} // namespace

TEST(BurstGrouping, SettingOffClearsGroupsAndReportsComplete)
{
    for (const QVariant& value : { QVariant(), QVariant(false), QVariant(QStringLiteral("yes")) }) {
        SettingGuard setting(value);
        Fixture f(burstTable());
        f.store.setGroupStarts({ 0, 0 });
        f.store.startBackgroundGrouping();
        EXPECT_TRUE(f.store.groupStarts().isEmpty());
        EXPECT_TRUE(f.store.isGroupingComplete());
        EXPECT_EQ(f.store.hashingProgress(), 0.0);
        QTest::qWait(20);
        EXPECT_EQ(f.calls->load(), 0);
    }
}

TEST(BurstGrouping, GroupsFollowTheKnownCutAndHashesAreReusedOnTheSecondRun)
{
    SettingGuard setting(true);
    Fixture f(burstTable());
    ASSERT_TRUE(f.group());
    EXPECT_EQ(f.store.groupStarts(), (QList<int> { 0, 0, 0, 3, 3, 5, 6 }));
    EXPECT_EQ(f.calls->load(), 7);
    EXPECT_EQ(f.store.hashingProgress(), 0.0);
    EXPECT_EQ(f.store.items()[3]->pHash, std::optional<quint64>(0xFFFF0000FFFF0000ull));
    EXPECT_FALSE(f.store.items()[5]->pHash.has_value());

    // The index holds every hash that was computed, and no entry for the failed one.
    const IndexCache::Entries stored = IndexCache::read(f.dir.path());
    EXPECT_EQ(stored.size(), 6);
    EXPECT_FALSE(stored.contains("IMG_0005.jpg"));

    // Second run (as after a sort change): only the failed image is hashed again.
    f.progress.clear();
    f.calls->store(0);
    ASSERT_TRUE(f.group());
    EXPECT_EQ(f.calls->load(), 1);
    EXPECT_EQ(f.store.groupStarts(), (QList<int> { 0, 0, 0, 3, 3, 5, 6 }));
}

TEST(BurstGrouping, FullyIndexedFolderRegroupsWithoutHashingAndProgressStaysZero)
{
    SettingGuard setting(true);
    Fixture f({ 0x0ull, 0x1ull, 0xFFFFFFFFull, 0xFFFFFFFEull });
    ASSERT_TRUE(f.group());
    f.progress.clear();
    f.calls->store(0);
    // A new order of the same items: groups follow the order, from the persisted hashes.
    ImageItemList reordered = f.store.items();
    std::swap(reordered[1], reordered[2]);
    f.store.setItems(reordered);
    ASSERT_TRUE(f.group());
    EXPECT_EQ(f.calls->load(), 0);
    EXPECT_EQ(f.store.groupStarts(), (QList<int> { 0, 1, 2, 3 }));
    for (double p : f.progress)
        EXPECT_EQ(p, 0.0);
}

TEST(BurstGrouping, NoItemsAndOneItem)
{
    SettingGuard setting(true);
    Fixture none({});
    ASSERT_TRUE(none.group());
    EXPECT_TRUE(none.store.groupStarts().isEmpty());
    Fixture one({ 0x5ull });
    ASSERT_TRUE(one.group());
    EXPECT_EQ(one.store.groupStarts(), QList<int> { 0 });
}

TEST(BurstGrouping, ProgressStartsAtThePersistedShareAndRisesPerBatch)
{
    SettingGuard setting(true);
    QList<std::optional<quint64>> table;
    for (int i = 0; i < 1000; ++i)
        table.append(quint64(i) << 20);
    Fixture f(table);
    {
        IndexCache::Session session(f.dir.path());
        IndexCache::Entries known;
        for (int i = 0; i < 400; ++i)
            known.insert(f.store.items()[i]->cacheKey, quint64(i) << 20);
        session.append(known);
    }
    ASSERT_TRUE(f.group());
    EXPECT_EQ(f.calls->load(), 600);
    // First the two resets of the start, then 0.4, one step per 200 results, and 0 at the end.
    ASSERT_GE(f.progress.size(), 5);
    const QList<double> tail = f.progress.mid(f.progress.size() - 5);
    EXPECT_EQ(tail, (QList<double> { 0.4, 0.6, 0.8, 1.0, 0.0 }));
    EXPECT_EQ(f.store.groupStarts().size(), 1000);
    EXPECT_EQ(IndexCache::read(f.dir.path()).size(), 1000);
}

TEST(BurstGrouping, ANewRunReplacesTheOldOneWhoseResultsAreDropped)
{
    SettingGuard setting(true);
    QList<std::optional<quint64>> table;
    for (int i = 0; i < 300; ++i)
        table.append(quint64(i % 3));
    Fixture f(table);
    f.store.startBackgroundGrouping();
    const TaskHandle first = *f.store.hashingTask;
    f.store.startBackgroundGrouping(); // at once: the first run stops at its next check
    EXPECT_TRUE(first.isCancelled());
    ASSERT_TRUE(vtest::waitUntil([&] { return f.store.isGroupingComplete(); }));
    EXPECT_EQ(f.store.groupStarts().size(), 300);
    QTest::qWait(50); // the old run's late end must not touch the published state
    EXPECT_TRUE(f.store.isGroupingComplete());
    EXPECT_EQ(f.store.hashingProgress(), 0.0);
    EXPECT_EQ(f.store.groupStarts().size(), 300);
}

TEST(BurstGrouping, ClosingTheFolderStopsTheRun)
{
    SettingGuard setting(true);
    Fixture f(burstTable());
    f.store.startBackgroundGrouping();
    f.store.closeFolder();
    QTest::qWait(50);
    EXPECT_TRUE(f.store.groupStarts().isEmpty());
    EXPECT_FALSE(f.store.isGroupingComplete());
    EXPECT_EQ(f.store.hashingProgress(), 0.0);
}

TEST(BurstGrouping, RealImagesHashFromTheirPixels)
{
    // Three JPEGs written by Qt: two near-identical frames and a different scene.
    QTemporaryDir dir;
    auto write = [&](const QString& name, bool mirrored, int shift) {
        QImage image(320, 240, QImage::Format_RGB32);
        QPainter painter(&image);
        QLinearGradient gradient(0, 0, 320, 0);
        gradient.setColorAt(mirrored ? 1 : 0, QColor(250, 250, 250));
        gradient.setColorAt(mirrored ? 0 : 1, QColor(10, 10, 10));
        painter.fillRect(image.rect(), gradient);
        painter.fillRect(QRect(100 + shift, 60, 60, 120), Qt::black);
        painter.end();
        const QString path = dir.filePath(name);
        EXPECT_TRUE(image.save(path, "JPEG", 90));
        return path;
    };
    const QString a = write("a.jpg", false, 0);
    const QString b = write("b.jpg", false, 2);
    const QString c = write("c.jpg", true, 0);
    const auto ha = SimilarityGrouper::loadAndHash(a);
    const auto hb = SimilarityGrouper::loadAndHash(b);
    const auto hc = SimilarityGrouper::loadAndHash(c);
    ASSERT_TRUE(ha && hb && hc);
    EXPECT_LT(PerceptualHash::distance(*ha, *hb), PerceptualHash::groupThreshold);
    EXPECT_GE(PerceptualHash::distance(*hb, *hc), PerceptualHash::groupThreshold);
    EXPECT_FALSE(SimilarityGrouper::loadAndHash(dir.filePath("missing.jpg")).has_value());
    QFile junk(dir.filePath("junk.jpg"));
    junk.open(QIODevice::WriteOnly);
    junk.write("not a jpeg");
    junk.close();
    EXPECT_FALSE(SimilarityGrouper::loadAndHash(junk.fileName()).has_value());

    SettingGuard setting(true);
    ImageStore store;
    store.setCurrentFolderURL(dir.path());
    store.setItems({ ImageItem::create(a, dir.path()), ImageItem::create(b, dir.path()), ImageItem::create(c, dir.path()) });
    store.startBackgroundGrouping();
    ASSERT_TRUE(vtest::waitUntil([&] { return store.isGroupingComplete(); }));
    EXPECT_EQ(store.groupStarts(), (QList<int> { 0, 0, 2 }));
}

TEST(BurstGrouping, RealCameraFileHashesFromItsEmbeddedPreview)
{
    VT_REQUIRE_FIXTURES();
    EXPECT_TRUE(SimilarityGrouper::loadAndHash(vtest::fixture("raw/colorchart.dng")).has_value());
}

// ----- Navigation -----

namespace {
struct NavFixture {
    ImageStore store;
    // Groups: [0 1 2] [3 4] [5 6 7]
    NavFixture()
    {
        ImageItemList items;
        for (int i = 0; i < 8; ++i)
            items.append(ImageItem::create(QStringLiteral("/shoot/%1.jpg").arg(i), QStringLiteral("/shoot")));
        store.setItems(items);
        store.setGroupStarts({ 0, 0, 0, 3, 3, 5, 5, 5 });
    }
    void select(int i)
    {
        store.isSystemReselecting = true;
        store.setSelectedIndex(i);
        store.isSystemReselecting = false;
    }
    struct Case {
        int selected;
        int current;
        std::optional<int> next;
        std::optional<int> previous;
    };
    void check(const QList<Case>& cases)
    {
        for (const Case& c : cases) {
            select(c.selected);
            EXPECT_EQ(store.currentGroupStart(), c.current) << c.selected;
            EXPECT_EQ(store.nextGroupStart(), c.next) << c.selected;
            EXPECT_EQ(store.previousGroupStart(), c.previous) << c.selected;
        }
    }
};
} // namespace

TEST(BurstNavigation, WithoutFiltersFollowsTheGroupStarts)
{
    NavFixture f;
    f.check({
        { 0, 0, 3, std::nullopt },            // first group, at its start
        { 1, 0, 3, std::nullopt },            // inside a group: no previous, current is its start
        { 3, 3, 5, 0 },                       // start of the second group
        { 4, 3, 5, std::nullopt },
        { 5, 5, std::nullopt, 3 },            // last group: no next
        { 7, 5, std::nullopt, std::nullopt },
    });
}

TEST(BurstNavigation, WithFiltersHiddenImagesAreNeverTargets)
{
    NavFixture f;
    // Tagged (shown): 1 2 | 4 | 6 7 -- every group's own start is hidden.
    for (int i : { 1, 2, 4, 6, 7 })
        f.store.items()[i]->setIsTagged(true);
    f.store.setFilterTagged(true);
    f.check({
        { 1, 1, 4, std::nullopt },            // first shown image of the first group
        { 2, 1, 4, std::nullopt },            // inside it: current is the first shown one
        { 4, 4, 6, 1 },                       // previous group's first shown image, not 0
        { 6, 6, std::nullopt, 4 },            // not 3, which is hidden
        { 7, 6, std::nullopt, std::nullopt },
    });
}

TEST(BurstNavigation, NoGroupsOrStaleGroups)
{
    NavFixture f;
    f.store.setGroupStarts({});
    f.select(4);
    EXPECT_EQ(f.store.currentGroupStart(), 4);
    EXPECT_FALSE(f.store.nextGroupStart().has_value());
    EXPECT_FALSE(f.store.previousGroupStart().has_value());
    f.store.setGroupStarts({ 0, 0, 2 }); // stale: shorter than the items
    f.select(6);
    EXPECT_EQ(f.store.currentGroupStart(), 6);
    EXPECT_FALSE(f.store.nextGroupStart().has_value());
    EXPECT_FALSE(f.store.previousGroupStart().has_value());
    f.select(1);
    EXPECT_EQ(f.store.nextGroupStart(), 2);
}

TEST(BurstGrouping, ARunOfAFolderNoLongerOpenPublishesNothing)
{
    SettingGuard setting(true);
    Fixture f(burstTable());
    f.store.startBackgroundGrouping();
    // Another folder's load replaces the items without cancelling the run.
    QTemporaryDir other;
    f.store.setCurrentFolderURL(other.path());
    f.store.setItems({ ImageItem::create(other.filePath("x.jpg"), other.path()) });
    QTest::qWait(100);
    EXPECT_TRUE(f.store.groupStarts().isEmpty());
    EXPECT_FALSE(f.store.isGroupingComplete());
    EXPECT_EQ(f.store.hashingProgress(), 0.0);

    // The same folder reloaded (new items): the old run's groups are not published either.
    Fixture g(burstTable());
    g.store.startBackgroundGrouping();
    ImageItemList reloaded;
    for (const auto& item : g.store.items())
        reloaded.append(ImageItem::create(item->url, g.dir.path()));
    g.store.setItems(reloaded);
    QTest::qWait(100);
    EXPECT_TRUE(g.store.groupStarts().isEmpty());
}
