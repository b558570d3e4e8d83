// The rating read from a file's own XMP packet, on sound packets and on packets made to cost the
// reader as much as they can (many attributes, many namespaces, megabytes of text), up to the
// 16 MiB a CR3's XMP box may hold; then the whole fact read of a CR3 whose XMP box holds 100,000
// attributes, beside the same file with a camera's packet. Run by hand: build/bench/xmp_rating_bench
#include "files/ExifReader.h"
#include "platform/XmpRating.h"
#include "../tests/support/Cr3Builder.h"
#include "LoadAverage.h"

#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <cstdio>

namespace {

const QByteArray kXmpUuid = QByteArray::fromHex("be7acfcb97a942e89c71999491e3afac");

QByteArray packet(const QByteArray& descriptions)
{
    return "<?xpacket begin='\xEF\xBB\xBF' id='W5M0MpCehiHzreSzNTczkc9d'?>\n<x:xmpmeta xmlns:x='adobe:ns:meta/'>"
           "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
        + descriptions + "</rdf:RDF></x:xmpmeta>\n<?xpacket end='w'?>";
}

QByteArray description(const QByteArray& inside)
{
    return "<rdf:Description rdf:about='' xmlns:xmp='http://ns.adobe.com/xap/1.0/'" + inside;
}

QByteArray attributes(int n)
{
    QByteArray a;
    for (int i = 0; i < n; ++i)
        a += " xmp:P" + QByteArray::number(i) + "='v'";
    return a;
}

const QByteArray& camera()
{
    static const QByteArray p = packet(description(" xmp:Rating='3'/>")) + QByteArray(2048, ' ');
    return p;
}

QByteArray packetOf(int kind)
{
    switch (kind) {
    case 0: return camera();
    case 1: return packet(description(attributes(300) + " xmp:Rating='5'/>")); // an editor's settings
    case 2: return packet(description(" xmp:Rating='4'><xmp:T>" + QByteArray(250 << 10, 'a') + "</xmp:T></rdf:Description>"));
    case 3: return packet(description(" xmp:Rating='3'" + attributes(100000) + "/>"));
    case 4: return packet(description(" xmp:Rating='3'/>") + description(attributes(100000) + "/>"));
    case 5: {
        QByteArray namespaces, elements;
        for (int i = 0; i < 2000; ++i)
            namespaces += " xmlns:n" + QByteArray::number(i) + "='http://example.com/n" + QByteArray::number(i) + "'";
        for (int i = 0; i < 100000; ++i)
            elements += "<xmp:E/>";
        return packet(description(namespaces + " xmp:Rating='2'>" + elements + "</rdf:Description>"));
    }
    case 6: return packet(description("><xmp:T>" + QByteArray(16 << 20, 'a') + "</xmp:T><xmp:Rating>4</xmp:Rating></rdf:Description>"));
    default: return camera() + QByteArray(16 << 20, ' ');
    }
}

const char* const kNames[] = { "camera packet", "300 attributes", "256 KiB of text", "100,000 attributes beside the rating",
                               "100,000 attributes after the rating", "100,000 names, 2,000 namespaces",
                               "16 MiB of text", "16 MiB of padding" };

void readPacket(benchmark::State& state)
{
    const QByteArray p = packetOf(int(state.range(0)));
    state.SetLabel(kNames[state.range(0)]);
    for (auto _ : state)
        benchmark::DoNotOptimize(XmpRating::read(p));
    state.SetBytesProcessed(state.iterations() * p.size());
}
BENCHMARK(readPacket)->DenseRange(0, 7)->Unit(benchmark::kMicrosecond);

// A camera-like CR3 whose XMP box (after the movie box, as cameras place it) holds the packet.
QString writeCr3(const QString& path, const QByteArray& xmp)
{
    const QByteArray file = cr3test::cr3WithPreview(QByteArray(), 0, 0, 1, 6000, 4000);
    const qsizetype preview = file.indexOf(cr3test::previewUuid) - 8;
    const QByteArray box = cr3test::box("uuid", kXmpUuid + xmp);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(file.left(preview) + box + file.mid(preview)) <= 0)
        return {};
    return path;
}

void readCr3Facts(benchmark::State& state)
{
    QTemporaryDir dir;
    const QByteArray xmp = state.range(0) == 0 ? camera() : packetOf(3);
    state.SetLabel(state.range(0) == 0 ? "camera packet" : "100,000 attributes");
    const QString path = writeCr3(dir.filePath("IMG_0001.CR3"), xmp);
    for (auto _ : state)
        benchmark::DoNotOptimize(ExifReader::readExifSync(path));
}
BENCHMARK(readCr3Facts)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    std::printf("load average before: %s\n", qPrintable(loadAverage()));
    benchmark::RunSpecifiedBenchmarks();
    std::printf("load average after: %s\n", qPrintable(loadAverage()));
    benchmark::Shutdown();
    return 0;
}
