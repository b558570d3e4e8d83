// Sorting, the display list, counts and stepping on a large folder held in memory.
// Run by hand: build/bench/navigation_bench
#include "library/ImageStore.h"
#include "platform/DecoderProcess.h"

#include <QCoreApplication>
#include <benchmark/benchmark.h>

namespace {

// Builds the same n items on every call, so runs can be compared. 7919 is prime and divides
// neither 2000 nor 10000, so each number below n is used for one name: with n = 10000, items 1 and
// 2 become IMG_7919 and IMG_5838.
ImageItemList makeFolder(int n)
{
    ImageItemList items;
    items.reserve(n);
    const QDateTime start(QDate(2024, 5, 1), QTime(9, 0), Qt::UTC);
    for (int i = 0; i < n; ++i) {
        // Names out of order, every tenth image undated, bursts sharing a second.
        auto item = ImageItem::create(QString("/shoot/IMG_%1.CR3").arg((i * 7919) % n), "/shoot");
        ExifInfo exif = item->exifInfo();
        if (i % 10 != 0)
            exif.captureDate = start.addSecs((i * 31) % n / 3);
        exif.cameraModel = i % 3 ? "Canon EOS R5" : "Canon EOS R6";
        item->setExifInfo(exif);
        item->setIsTagged(i % 4 == 0);
        item->setStarRating(i % 6);
        items.append(item);
    }
    return items;
}

void BM_SortByCaptureDate(benchmark::State& state)
{
    ImageStore store;
    const ImageItemList folder = makeFolder(int(state.range(0)));
    for (auto _ : state) {
        // Puts the unsorted folder back each round; otherwise later rounds would sort a list
        // already in order. Its cost is part of the figure.
        store.setItems(folder);
        store.applySort();
    }
}
BENCHMARK(BM_SortByCaptureDate)->Arg(2000)->Arg(10000)->Unit(benchmark::kMillisecond);

// The items are set outside the timed loop, so the figure is that of setSortOrder.
void BM_SortByFilename(benchmark::State& state)
{
    ImageStore store;
    store.setItems(makeFolder(int(state.range(0))));
    for (auto _ : state)
        store.setSortOrder(SortOrder::filename);
}
BENCHMARK(BM_SortByFilename)->Arg(2000)->Arg(10000)->Unit(benchmark::kMillisecond);

// The argument adds filters step by step: 0 has none, 1 the star filter, 2 the star filter and the
// search text. Ratings run from 0 to 5 in turn, so 3,333 of the 10,000 items have 3 or 5 stars.
void BM_DisplayPairs(benchmark::State& state)
{
    ImageStore store;
    store.setItems(makeFolder(10000));
    if (state.range(0) >= 1)
        store.setFilterStars({ 3, 5 });
    if (state.range(0) >= 2)
        store.setSearchText("img_1");
    for (auto _ : state)
        benchmark::DoNotOptimize(store.displayPairs());
}
BENCHMARK(BM_DisplayPairs)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

void BM_FilterBarCountsRecomputed(benchmark::State& state)
{
    ImageStore store;
    store.setItems(makeFolder(10000));
    for (auto _ : state) {
        // Comes before each call so that counts kept from the round before cannot answer it.
        ImageItem::bumpMetadataGeneration();
        benchmark::DoNotOptimize(store.filterBarCounts());
    }
}
BENCHMARK(BM_FilterBarCountsRecomputed)->Unit(benchmark::kMicrosecond);

void BM_SelectNextThroughTheFolder(benchmark::State& state)
{
    ImageStore store;
    store.setItems(makeFolder(10000));
    for (auto _ : state) {
        store.isSystemReselecting = true;
        // Every round steps from the middle, where a next image exists; without the reset the
        // selection would run to the end of the folder. The flag is lowered again before the timed
        // step.
        store.setSelectedIndex(5000);
        store.isSystemReselecting = false;
        store.selectNext();
    }
}
BENCHMARK(BM_SelectNextThroughTheFolder)->Unit(benchmark::kMicrosecond);

} // namespace

// Written out instead of BENCHMARK_MAIN, so that the decoder call and the application object come
// before any benchmark runs.
int main(int argc, char** argv)
{
    DecoderProcess::serveIfAsked(argc, argv);
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
