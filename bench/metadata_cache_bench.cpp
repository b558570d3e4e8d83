// What a mark costs in the metadata cache of a large folder (the whole file is read, changed and
// written back), a burst of marks from many threads at once, and the encoding of a long project
// list. Run by hand: nice -n -20 build/bench/metadata_cache_bench
#include "LoadAverage.h"
#include "files/MetadataCache.h"
#include "projects/Project.h"

#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

CachedItemMetadata record(int i)
{
    CachedItemMetadata r;
    r.captureDate = QDateTime::fromMSecsSinceEpoch(1'650'000'000'000LL + qint64(i) * 250, Qt::UTC);
    r.isTagged = i % 5 == 0;
    r.starRating = i % 6;
    r.pixelWidth = 6000;
    r.pixelHeight = 4000;
    r.isRejected = i % 7 == 0;
    r.cameraModel = QStringLiteral("Canon EOS R6");
    r.rotation = i % 2 ? 0 : 90;
    r.sourceModified = QDateTime::fromMSecsSinceEpoch(1'650'000'100'000LL + qint64(i) * 1000, Qt::UTC);
    r.sourceSize = 24'000'000 + i * 1013;
    return r;
}

QString keyOf(int i) { return QStringLiteral("IMG_%1.CR3").arg(i, 5, 10, QLatin1Char('0')); }

// An application-support folder of its own and a folder whose cache holds `count` records.
struct CachedFolder {
    QTemporaryDir support;
    QTemporaryDir folder;
    explicit CachedFolder(int count)
    {
        qputenv("XDG_DATA_HOME", support.path().toUtf8());
        MetadataCache::Records records;
        for (int i = 0; i < count; ++i)
            records.insert(keyOf(i), record(i));
        MetadataCache::merge(records, folder.path());
    }
};

void oneMark(benchmark::State& state)
{
    const int count = int(state.range(0));
    CachedFolder cache(count);
    int n = 0;
    for (auto _ : state) {
        MetadataCache::updateTagged(n % 2 == 0, keyOf((n * 7919) % count), cache.folder.path());
        ++n;
    }
    state.SetLabel(("load " + loadAverage()).toStdString());
}
BENCHMARK(oneMark)->Arg(1000)->Arg(5000)->Arg(20000)->Arg(40000)->Unit(benchmark::kMillisecond)->UseRealTime();

// 32 marks made at once (as the persistence gate's threads make them), until all are written.
void burstOf32Marks(benchmark::State& state)
{
    const int count = int(state.range(0));
    CachedFolder cache(count);
    int round = 0;
    for (auto _ : state) {
        std::vector<std::thread> threads;
        for (int t = 0; t < 32; ++t)
            threads.emplace_back([&, t] {
                MetadataCache::updateTagged(round % 2 == 0, keyOf((t * 331) % count), cache.folder.path());
            });
        for (auto& t : threads)
            t.join();
        ++round;
    }
    state.SetLabel(("load " + loadAverage()).toStdString());
}
BENCHMARK(burstOf32Marks)->Arg(1000)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond)->UseRealTime();

void projectListEncode(benchmark::State& state)
{
    QList<Project> projects;
    for (int i = 0; i < int(state.range(0)); ++i) {
        Project p;
        p.id = QUuid::createUuid();
        p.name = QStringLiteral("Shoot %1").arg(i);
        p.folderPath = QStringLiteral("/media/card/DCIM/%1CANON").arg(100 + i);
        p.lastOpenedAt = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000LL + qint64(i) * 60'000, Qt::UTC);
        p.taggedCount = i % 50;
        p.totalCount = 400 + i % 300;
        projects.append(p);
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(ProjectList::encode(projects));
    state.SetLabel(("load " + loadAverage()).toStdString());
}
BENCHMARK(projectListEncode)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
