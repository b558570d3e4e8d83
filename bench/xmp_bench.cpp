// Sidecar reads and writes, and the orientation header walk, on small real-shaped files.
// Run by hand: build/bench/xmp_bench
#include "files/EmbeddedOrientation.h"
#include "files/PersistenceGate.h"
#include "files/XMPManager.h"
#include "../tests/files/XmpTestHelpers.h"
#include "LoadAverage.h"

#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

namespace {

// The Lightroom-like sidecar and the TIFF head of the tests.
const QByteArray sidecar = xmptest::sidecarWith("\n   xmp:Rating=\"2\"\n   xmp:Label=\"Blue\"");
const QByteArray rawHead = xmptest::tiffHead(6);

struct Folder {
    QTemporaryDir dir;
    QString image;
    Folder()
    {
        image = dir.filePath("IMG_0001.nef");
        QFile f(image);
        f.open(QIODevice::WriteOnly);
        f.write(rawHead + QByteArray(4096, '\0'));
        QFile s(dir.filePath("IMG_0001.xmp"));
        s.open(QIODevice::WriteOnly);
        s.write(sidecar);
    }
};

void parse(benchmark::State& state)
{
    // A Lightroom-sized sidecar: the same text padded with develop settings.
    QByteArray big = sidecar;
    big.insert(big.indexOf("   <crs:Look>"), QByteArray("   <crs:Other>x</crs:Other>\n").repeated(400));
    for (auto _ : state)
        benchmark::DoNotOptimize(XMPManager::parse(big));
    state.SetBytesProcessed(state.iterations() * big.size());
}
BENCHMARK(parse);

void readSidecar(benchmark::State& state)
{
    Folder folder;
    for (auto _ : state)
        benchmark::DoNotOptimize(XMPManager::readSidecar(folder.image, false));
}
BENCHMARK(readSidecar);

void readMissingSidecar(benchmark::State& state)
{
    QTemporaryDir dir;
    const QString image = dir.filePath("IMG_0002.cr3");
    for (auto _ : state)
        benchmark::DoNotOptimize(XMPManager::readSidecar(image, false));
}
BENCHMARK(readMissingSidecar);

void writeSidecar(benchmark::State& state)
{
    Folder folder;
    int rating = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(XMPManager::write(true, false, QString("Red"), (rating++ % 5) + 1, 90, folder.image));
}
BENCHMARK(writeSidecar);

// A mark on every image of a large folder at once (select all, then pick): one gate item per
// image, as the store hands them over, each rewriting the image's sidecar on disk. Argument:
// images. Real time, since the work runs on the gate's threads.
void markBurst(benchmark::State& state)
{
    QTemporaryDir dir;
    const int count = int(state.range(0));
    QStringList images;
    for (int i = 0; i < count; ++i) {
        const QString name = QStringLiteral("IMG_%1").arg(i, 5, 10, QLatin1Char('0'));
        images.append(dir.filePath(name + ".nef"));
        QFile s(dir.filePath(name + ".xmp"));
        s.open(QIODevice::WriteOnly);
        s.write(sidecar);
    }
    PersistenceGate gate;
    bool tagged = false;
    for (auto _ : state) {
        tagged = !tagged;
        // As the store hands them over: each answers once its folder is flushed, with the burst's.
        for (const QString& image : images)
            gate.writeFlushed(image, [image, tagged] {
                XMPManager::write(tagged, false, std::nullopt, std::nullopt, std::nullopt, image);
                return PersistenceGate::Answer();
            });
        gate.waitForPendingWrites(std::chrono::minutes(10));
    }
    state.SetItemsProcessed(state.iterations() * count);
    state.SetLabel(("load " + loadAverage()).toStdString());
}
BENCHMARK(markBurst)->Arg(2000)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

void orientationHeader(benchmark::State& state)
{
    Folder folder;
    for (auto _ : state)
        benchmark::DoNotOptimize(EmbeddedOrientation::degrees(folder.image));
}
BENCHMARK(orientationHeader);

// Hostile sidecars: the work must grow linearly with the size. Argument: bytes of hostile text.
void parseLabelOfEntities(benchmark::State& state)
{
    const QByteArray label = QByteArray("&amp;&#x41;").repeated(state.range(0) / 11);
    const QByteArray text = xmptest::sidecarWith("\n   xmp:Label=\"" + label + "\"");
    for (auto _ : state)
        benchmark::DoNotOptimize(XMPManager::parse(text));
    state.SetBytesProcessed(state.iterations() * text.size());
}
BENCHMARK(parseLabelOfEntities)->Arg(1 << 16)->Arg(1 << 18)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

void repairManyMisplacedMarks(benchmark::State& state)
{
    const QByteArray mark("<rdf:li xmp:Rating=\"1\"/>\n");
    const QByteArray text = xmptest::sidecarWith("", mark.repeated(state.range(0) / mark.size()));
    for (auto _ : state)
        benchmark::DoNotOptimize(XMPManager::repairMisplacedMarks(text));
    state.SetBytesProcessed(state.iterations() * text.size());
}
BENCHMARK(repairManyMisplacedMarks)->Arg(1 << 16)->Arg(1 << 18)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

void repairLongWhitespace(benchmark::State& state)
{
    const QByteArray text = xmptest::sidecarWith("", QByteArray(state.range(0), ' ') + "<x xmp:Label=\"Red\"/>");
    for (auto _ : state)
        benchmark::DoNotOptimize(XMPManager::repairMisplacedMarks(text));
    state.SetBytesProcessed(state.iterations() * text.size());
}
BENCHMARK(repairLongWhitespace)->Arg(1 << 16)->Arg(1 << 18)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
