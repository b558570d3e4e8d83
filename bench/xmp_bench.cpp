// Sidecar reads and writes, and the orientation header walk, on small real-shaped files.
// Run by hand: build/bench/xmp_bench
#include "files/EmbeddedOrientation.h"
#include "files/XMPManager.h"

#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

namespace {

const QByteArray sidecar =
    "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
    "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\" x:xmptk=\"Adobe XMP Core 7.0-c000\">\n"
    " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
    "  <rdf:Description rdf:about=\"\"\n"
    "    xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\"\n"
    "    xmlns:crs=\"http://ns.adobe.com/camera-raw-settings/1.0/\"\n"
    "   xmp:Rating=\"2\"\n"
    "   xmp:Label=\"Blue\"\n"
    "   crs:Exposure2012=\"+0.35\">\n"
    "   <crs:ToneCurvePV2012>\n"
    "    <rdf:Seq>\n"
    "     <rdf:li>0, 0</rdf:li>\n"
    "    </rdf:Seq>\n"
    "   </crs:ToneCurvePV2012>\n"
    "  </rdf:Description>\n"
    " </rdf:RDF>\n"
    "</x:xmpmeta>\n"
    "<?xpacket end=\"w\"?>";

// A TIFF head with orientation 6, standing in for a TIFF-based RAW file.
const QByteArray rawHead("MM\0*\0\0\0\x08\0\x01\x01\x12\0\x03\0\0\0\x01\0\x06\0\0\0\0\0\0", 26);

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
    big.insert(big.indexOf("   <crs:ToneCurvePV2012>"), QByteArray("   <crs:Other>x</crs:Other>\n").repeated(400));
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

void orientationHeader(benchmark::State& state)
{
    Folder folder;
    for (auto _ : state)
        benchmark::DoNotOptimize(EmbeddedOrientation::degrees(folder.image));
}
BENCHMARK(orientationHeader);

} // namespace

BENCHMARK_MAIN();
