// The box structure of CR3 files, checked before LibRaw parses them: sound files pass, damaged
// ones (a length shrunk, grown past its parent, zero, or 1 with a bogus 64-bit length, which
// sends LibRaw's parser round in circles, a box too short for its fields, metadata records
// whose lengths wrap LibRaw's place round) are refused, by the check and by every decode path,
// which must return at once. The decodes run in a child process so that a regression that
// hangs ends the child, never the test run. LibRaw's calls are also bounded by a deadline.
#include "platform/Cr3Preview.h"
#include "platform/Cr3Structure.h"
#include "platform/ImageDecode.h"
#include "platform/ImageEncoder.h"
#include "platform/LibRawDeadline.h"

#include "Cr3Builder.h"
#include "FileBytes.h"
#include "TestSupport.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QtEndian>
#include <gtest/gtest.h>
#include <libraw/libraw.h>

namespace {

QByteArray u32(quint32 v)
{
    QByteArray b(4, '\0');
    qToBigEndian(v, b.data());
    return b;
}

QByteArray u64(quint64 v)
{
    QByteArray b(8, '\0');
    qToBigEndian(v, b.data());
    return b;
}

QByteArray box(const char* type, const QByteArray& content)
{
    return u32(quint32(8 + content.size())) + QByteArray(type, 4) + content;
}

QByteArray zeros(int n) { return QByteArray(n, '\0'); }

const QByteArray canonUuid = QByteArray::fromHex("85c0b687820f11e08111f4ce462b6a48");

// A small CR3 as a camera lays one out: the file type, the movie box with Canon's metadata box
// (whose IFD0 LibRaw parses, so that it goes on to the tracks) and one metadata track whose
// records lie in the media data box at the end.
QByteArray syntheticCr3(const QByteArray& records, int extraNesting = 0)
{
    const QByteArray ftyp = box("ftyp", "crx " + u32(1) + "crx isom");
    QByteArray nested = box("free", zeros(4));
    for (int i = 0; i < extraNesting; ++i)
        nested = box("skip", nested);
    auto moov = [&](quint64 recordsOffset) {
        const QByteArray stbl = box("stbl", box("stsd", u32(0) + u32(1) + box("CTMD", zeros(68)))
                                                + box("stsz", u32(0) + u32(quint32(records.size())) + u32(1))
                                                + box("co64", u32(0) + u32(1) + u64(recordsOffset)));
        const QByteArray mdia = box("mdia", box("mdhd", zeros(24)) + box("hdlr", zeros(8) + "meta" + zeros(13))
                                                + box("minf", box("nmhd", zeros(4)) + stbl));
        return box("moov", box("uuid", canonUuid + box("CNCV", "CanonCR3_001/00.09.00/00.00.00")
                                           + box("CMT1", QByteArray("II*\0\x08\0\0\0", 8) + zeros(8)))
                               + box("trak", box("tkhd", zeros(84)) + mdia) + nested);
    };
    const QByteArray head = ftyp + moov(0);
    const QByteArray file = ftyp + moov(quint64(head.size() + 8));
    return file + box("mdat", records);
}

// Metadata records: little-endian length, type, then content.
QByteArray record(quint16 type, int contentSize)
{
    QByteArray r(6 + contentSize, '\0');
    qToLittleEndian(quint32(r.size()), r.data());
    qToLittleEndian(type, r.data() + 4);
    return r;
}

const QByteArray sampleRecords = record(1, 18) + record(3, 10) + record(4, 18);

// The records with the second one's length set so that LibRaw's 32-bit place in the records,
// moved on by it, wraps round to the first record: LibRaw 0.20's parser then walks them for ever
// while every box length still adds up.
QByteArray wrappingRecords()
{
    QByteArray r = sampleRecords;
    qToLittleEndian(quint32(0x100000000ULL - 24), r.data() + 24);
    return r;
}

// A maker-note record (type 8) holding one tag of length `tagLength` in its 30 content bytes.
QByteArray makerNoteRecord(quint32 tagLength)
{
    QByteArray r = record(8, 30);
    qToLittleEndian(tagLength, r.data() + 12);
    return r;
}

// The position of the length field of the first box of this type.
qsizetype boxAt(const QByteArray& file, const char* type)
{
    const qsizetype name = file.indexOf(QByteArray(type, 4), 8);
    return name < 4 ? -1 : name - 4;
}

quint32 lengthAt(const QByteArray& file, qsizetype at)
{
    return qFromBigEndian<quint32>(file.constData() + at);
}

QByteArray withLength(QByteArray file, qsizetype at, quint32 length)
{
    qToBigEndian(length, file.data() + at);
    return file;
}

struct Damage {
    const char* name;
    std::function<QByteArray(const QByteArray&)> apply;
};

// One damaged length each, as a bad card or a failed copy leaves it. Every case leaves the file
// readable as a CR3 (its first box intact).
const std::vector<Damage>& damages()
{
    static const std::vector<Damage> list {
        { "a track shrunk by 8", [](const QByteArray& f) { const auto at = boxAt(f, "trak"); return withLength(f, at, lengthAt(f, at) - 8); } },
        { "the last track grown past the movie box", [](const QByteArray& f) {
              const auto at = f.lastIndexOf("trak") - 4;
              return withLength(f, at, lengthAt(f, at) + 64);
          } },
        { "the movie box grown past the file", [](const QByteArray& f) { return withLength(f, boxAt(f, "moov"), quint32(f.size())); } },
        { "the handler box of length 0", [](const QByteArray& f) { return withLength(f, boxAt(f, "hdlr"), 0); } },
        { "the handler box of length 1 with a bogus 64-bit length", [](const QByteArray& f) { return withLength(f, boxAt(f, "hdlr"), 1); } },
        { "a metadata box shorter than its header", [](const QByteArray& f) { return withLength(f, boxAt(f, "CMT1"), 4); } },
        // Cut to 4 content bytes, the rest made a box of its own: every length adds up, but the
        // handler type is read from the next box's header.
        { "the handler box too short for its fields", [](const QByteArray& f) {
              const auto at = boxAt(f, "hdlr");
              QByteArray out = withLength(f, at, 12);
              qToBigEndian(quint32(lengthAt(f, at) - 12), out.data() + at + 12);
              out.replace(at + 16, 4, "free");
              return out;
          } },
    };
    return list;
}

} // namespace

TEST(Cr3Structure, SoundFilesPassAndOtherKindsAreNotJudged)
{
    EXPECT_EQ(Cr3Structure::check(syntheticCr3(sampleRecords)).verdict, Cr3Structure::Verdict::Sound);
    EXPECT_EQ(Cr3Structure::check(syntheticCr3(sampleRecords, 10)).verdict, Cr3Structure::Verdict::Sound);
    EXPECT_EQ(Cr3Structure::check(syntheticCr3(sampleRecords + makerNoteRecord(18))).verdict, Cr3Structure::Verdict::Sound);
    // A HEIC is ISO base media too, of another brand; a JPEG is not.
    EXPECT_EQ(Cr3Structure::check(box("ftyp", "heic" + u32(0) + "mif1heic") + box("free", {})).verdict,
              Cr3Structure::Verdict::NotCr3);
    EXPECT_EQ(Cr3Structure::check(QByteArray("\xFF\xD8\xFF\xE0\0\x10JFIF\0", 12)).verdict, Cr3Structure::Verdict::NotCr3);
    EXPECT_EQ(Cr3Structure::check(QByteArray()).verdict, Cr3Structure::Verdict::NotCr3);
    // A last box running to the end of the file (length 0) is allowed at the top level only.
    const QByteArray open = syntheticCr3(sampleRecords);
    EXPECT_EQ(Cr3Structure::check(withLength(open, boxAt(open, "mdat"), 0)).verdict, Cr3Structure::Verdict::Sound);

    if (vtest::fixturesDir().isEmpty())
        return;
    for (const char* name : { "raw/CanonRaw.cr3", "raw/Canon-R6-pruned.CR3" }) {
        const Cr3Structure::Result result = Cr3Structure::check(vtest::fixture(name));
        EXPECT_EQ(result.verdict, Cr3Structure::Verdict::Sound) << name << ": " << result.problem.toStdString();
    }
}

TEST(Cr3Structure, DamagedLengthsAreRefused)
{
    struct File {
        QString name;
        QByteArray bytes;
    };
    std::vector<File> files { { "synthetic", syntheticCr3(sampleRecords) } };
    if (!vtest::fixturesDir().isEmpty())
        for (const char* name : { "raw/CanonRaw.cr3", "raw/Canon-R6-pruned.CR3" })
            files.push_back({ name, vtest::readFile(vtest::fixture(name)) });
    for (const File& file : files) {
        ASSERT_FALSE(file.bytes.isEmpty()) << file.name.toStdString();
        for (const Damage& damage : damages()) {
            const Cr3Structure::Result result = Cr3Structure::check(damage.apply(file.bytes));
            EXPECT_EQ(result.verdict, Cr3Structure::Verdict::Broken) << file.name.toStdString() << ": " << damage.name;
            EXPECT_FALSE(result.problem.isEmpty());
        }
    }

    const struct {
        const char* name;
        QByteArray file;
    } synthetic[] = {
        { "nested deeper than a camera nests", syntheticCr3(sampleRecords, Cr3Structure::maxDepth) },
        { "a metadata record of length 0", syntheticCr3(record(1, 18) + QByteArray(24, '\0')) },
        { "a metadata record shorter than its header", [] {
              QByteArray r = sampleRecords;
              qToLittleEndian(quint32(2), r.data() + 24); // the second record
              return syntheticCr3(r);
          }() },
        { "a metadata record whose length wraps the 32-bit place round", syntheticCr3(wrappingRecords()) },
        { "a maker-note tag of length 0", syntheticCr3(sampleRecords + makerNoteRecord(0)) },
        { "a maker-note tag running past its record", syntheticCr3(sampleRecords + makerNoteRecord(28)) },
        { "a 64-bit length shorter than its header", [] {
              const QByteArray f = syntheticCr3(sampleRecords);
              const qsizetype at = boxAt(f, "mdat");
              return f.left(at) + u32(1) + "mdat" + u64(8) + f.mid(at + 8);
          }() },
    };
    for (const auto& c : synthetic)
        EXPECT_EQ(Cr3Structure::check(c.file).verdict, Cr3Structure::Verdict::Broken) << c.name;
}

// Each damaged file, under a RAW name LibRaw would open it by, goes through the decoder and the
// property reader in a child process; each must come back refused. A child still running after
// 30 seconds has hung (the check itself takes microseconds) and is killed.
TEST(Cr3Structure, EveryDecodePathReturnsAtOnceWithABrokenFile)
{
    QTemporaryDir dir;
    int n = 0;
    const auto expectRefused = [&](const std::string& what, const QByteArray& damaged) {
        for (const char* suffix : { "cr3", "nef" }) { // LibRaw knows a CR3 by its content
            const QString path = dir.filePath(QStringLiteral("damaged-%1.%2").arg(++n).arg(suffix));
            ASSERT_TRUE(vtest::writeFile(path, damaged));
            QProcess child;
            child.start(QStringLiteral(VANTELLE_DECODE_CHILD), { path });
            ASSERT_TRUE(child.waitForStarted());
            const bool returned = child.waitForFinished(30000);
            if (!returned) {
                child.kill();
                child.waitForFinished();
            }
            EXPECT_TRUE(returned) << what << " (." << suffix << "): the decode hung";
            EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << what;
            EXPECT_EQ(child.exitCode(), 0) << what << " (." << suffix << "): not refused";
        }
    };
    std::vector<std::pair<QString, QByteArray>> sources { { "synthetic", syntheticCr3(sampleRecords) } };
    if (!vtest::fixturesDir().isEmpty())
        sources.push_back({ "CanonRaw", vtest::readFile(vtest::fixture("raw/CanonRaw.cr3")) });
    for (const auto& [name, bytes] : sources)
        for (const Damage& damage : damages())
            expectRefused(name.toStdString() + ", " + damage.name, damage.apply(bytes));
    // Records on which LibRaw's own parse loops for ever.
    expectRefused("records whose lengths wrap round", syntheticCr3(wrappingRecords()));
}

// The preview box is found by the same walk; a PRVW box any of whose lengths does not fit its
// parent gives no preview (the thumbnail then goes the usual way), and leaves the verdict as the
// rest of the file makes it.
TEST(Cr3Structure, PreviewBoxTable)
{
    const QByteArray jpeg = QByteArray("\xFF\xD8\xFF\xE0") + QByteArray(200, 'j') + QByteArray("\xFF\xD9");
    const QByteArray file = cr3test::cr3WithPreview(jpeg, 1620, 1080);
    const qsizetype prvw = file.indexOf("PRVW") - 4;
    const qsizetype jpegAt = file.indexOf(jpeg);
    ASSERT_GT(prvw, 0);
    ASSERT_EQ(jpegAt, prvw + 24);
    const auto setU32 = [](QByteArray f, qsizetype at, quint32 v) {
        qToBigEndian(v, f.data() + at);
        return f;
    };
    const auto setU16 = [](QByteArray f, qsizetype at, quint16 v) {
        qToBigEndian(v, f.data() + at);
        return f;
    };
    const quint32 prvwLength = qFromBigEndian<quint32>(file.constData() + prvw);
    const QByteArray withoutPreview = file.left(file.indexOf(cr3test::previewUuid) - 8) + file.right(24);
    struct Case {
        const char* name;
        QByteArray file;
        Cr3Structure::Verdict verdict;
        bool found;
    };
    using V = Cr3Structure::Verdict;
    const Case cases[] = {
        { "as a camera writes it", file, V::Sound, true },
        { "no preview box", withoutPreview, V::Sound, false },
        { "a uuid box of another kind", [&] { QByteArray f = file; f[prvw - 24] = '\x00'; return f; }(), V::Sound, false },
        { "a box other than PRVW", [&] { QByteArray f = file; f.replace(prvw + 4, 4, "PRVX"); return f; }(), V::Sound, false },
        { "the PRVW box grown past its parent", setU32(file, prvw, prvwLength + 1), V::Sound, false },
        { "the PRVW length wrapped round", setU32(file, prvw, 0xFFFFFFFFu), V::Sound, false },
        { "the PRVW length shorter than its fields", setU32(file, prvw, 16), V::Sound, false },
        { "the PRVW length 1 (a 64-bit length)", setU32(file, prvw, 1), V::Sound, false },
        { "the PRVW length 0", setU32(file, prvw, 0), V::Sound, false },
        { "the JPEG length past the PRVW box", setU32(file, prvw + 20, quint32(jpeg.size() + 1)), V::Sound, false },
        { "the JPEG length wrapped round", setU32(file, prvw + 20, 0xFFFFFFFFu), V::Sound, false },
        { "the JPEG length 0", setU32(file, prvw + 20, 0), V::Sound, false },
        { "a width of 0", setU16(file, prvw + 14, 0), V::Sound, false },
        { "a preview box too short for the PRVW fields",
          withoutPreview.left(withoutPreview.size() - 24) + cr3test::box("uuid", cr3test::previewUuid + cr3test::u64(1) + cr3test::box("PRVW", QByteArray(8, '\0')))
              + withoutPreview.right(24),
          V::Sound, false },
        { "the preview box cut by the end of the file", file.left(jpegAt + 100), V::Broken, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Cr3Structure::Result result = Cr3Structure::check(c.file);
        EXPECT_EQ(result.verdict, c.verdict) << result.problem.toStdString();
        EXPECT_EQ(result.preview.has_value(), c.found);
    }
    const Cr3Structure::Result sound = Cr3Structure::check(file);
    ASSERT_TRUE(sound.preview);
    EXPECT_EQ(sound.preview->jpeg.offset, jpegAt);
    EXPECT_EQ(sound.preview->jpeg.length, jpeg.size());
    EXPECT_EQ(sound.preview->width, 1620);
    EXPECT_EQ(sound.preview->height, 1080);
    ASSERT_TRUE(sound.ifd0 && sound.exifIfd);
    EXPECT_EQ(file.mid(sound.ifd0->offset - 4, 8), QByteArray("CMT1II*\0", 8));
    EXPECT_EQ(file.mid(sound.exifIfd->offset - 4, 8), QByteArray("CMT2II*\0", 8));
}

namespace {

QByteArray jpegOf(QSize size)
{
    QImage image(size, QImage::Format_RGBX8888);
    image.fill(Qt::darkCyan);
    return ImageEncoder::jpeg(image, 0.8);
}

} // namespace

// The thumbnail's read of a CR3 preview: the JPEG's bytes with the file's orientation and pixel
// size, only from a sound file whose preview box holds a JPEG large enough for the request.
TEST(Cr3Preview, FoundOnlyWhereTheBoxHoldsAJpegLargeEnough)
{
    QTemporaryDir dir;
    const QByteArray jpeg = jpegOf({ 1620, 1080 });
    ASSERT_FALSE(jpeg.isEmpty());
    const QByteArray turned = cr3test::cr3WithPreview(jpeg, 1620, 1080, 6);
    struct Case {
        const char* name;
        QByteArray file;
        int maxPixelSize;
        bool found;
    };
    const Case cases[] = {
        { "a camera's preview", turned, 1300, true },
        { "its full size asked for", turned, 1620, true },
        { "more asked for than it holds", turned, 1621, false },
        { "the box's size larger than its JPEG's", cr3test::cr3WithPreview(jpegOf({ 200, 133 }), 1620, 1080), 1300, false },
        { "a placeholder in place of a JPEG", cr3test::cr3WithPreview(QByteArray("<Dummy Preview Data>"), 1620, 1080), 1300, false },
        { "a JPEG cut short in its header", cr3test::cr3WithPreview(jpeg.left(20), 1620, 1080), 1300, false },
        { "the movie box grown past the file", [&] {
              QByteArray f = turned;
              qToBigEndian(quint32(f.size()), f.data() + f.indexOf("moov") - 4);
              return f;
          }(), 1300, false },
        { "a JPEG file", jpeg, 1300, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QStringLiteral("%1.CR3").arg(&c - cases));
        ASSERT_TRUE(vtest::writeFile(path, c.file));
        const auto preview = ImageDecode::cr3Preview(path, c.maxPixelSize);
        ASSERT_EQ(preview.has_value(), c.found);
        if (!preview)
            continue;
        EXPECT_EQ(preview->jpeg, jpeg);
        EXPECT_EQ(preview->jpegSize, QSize(1620, 1080));
        EXPECT_EQ(preview->orientation, 6);
        EXPECT_EQ(preview->pixelSize, QSize(6000, 4000));
        EXPECT_EQ(preview->orientedPixelSize(), QSize(4000, 6000));
    }
    EXPECT_FALSE(ImageDecode::cr3Preview(dir.filePath("missing.CR3"), 0));
}

// Exiv2 hands a CR3's XMP box, whatever its size, to the XMP toolkit under its process-wide lock:
// only a file whose box holds a packet the toolkit reads quickly, wherever the box lies, is given
// to it. The walk notes the box's packet.
TEST(Cr3Structure, OnlyACr3WhoseXmpPacketTheToolkitReadsQuicklyGoesToExiv2)
{
    QTemporaryDir dir;
    const QByteArray xmpUuid = QByteArray::fromHex("be7acfcb97a942e89c71999491e3afac");
    const QByteArray camera = "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
                              "<rdf:Description rdf:about='' xmlns:xmp='http://ns.adobe.com/xap/1.0/' xmp:Rating='3'/>"
                              "</rdf:RDF></x:xmpmeta>" + QByteArray(8192, ' ');
    QByteArray flood = camera;
    for (int i = 0; i < 1000; ++i)
        flood.insert(flood.indexOf("/>"), " xmp:P" + QByteArray::number(i) + "='v'");
    const QByteArray plain = cr3test::cr3WithPreview(jpegOf({ 16, 8 }), 16, 8);
    const qsizetype preview = plain.indexOf(cr3test::previewUuid) - 8;
    const auto withBox = [&](const QByteArray& packet, bool last) {
        const QByteArray box = cr3test::box("uuid", xmpUuid + packet);
        return last ? plain + box : plain.left(preview) + box + plain.mid(preview);
    };
    const struct {
        const char* name;
        QByteArray file;
        bool quick;
    } cases[] = {
        { "no XMP box", plain, true },
        { "a camera's packet, padded", withBox(camera, false), true },
        { "1,000 attributes", withBox(flood, false), false },
        { "1,000 attributes in a box after the samples", withBox(flood, true), false },
        { "boxes that do not fit together", [&] {
              QByteArray f = withBox(camera, false);
              qToBigEndian(quint32(f.size()), f.data() + f.indexOf("moov") - 4);
              return f;
          }(), false },
        { "a JPEG", jpegOf({ 16, 8 }), true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QStringLiteral("%1.CR3").arg(&c - cases));
        ASSERT_TRUE(vtest::writeFile(path, c.file));
        EXPECT_EQ(Cr3Structure::toolkitReadsXmpQuickly(path), c.quick);
        const Cr3Structure::Result result = Cr3Structure::check(c.file);
        if (result.xmp) {
            const QByteArray packet = c.file.mid(result.xmp->offset, result.xmp->length);
            EXPECT_TRUE(packet == camera || packet == flood);
        }
        EXPECT_EQ(result.xmp.has_value(), c.file.contains(xmpUuid) && result.verdict == Cr3Structure::Verdict::Sound);
    }
    EXPECT_TRUE(Cr3Structure::toolkitReadsXmpQuickly(dir.filePath("missing.CR3")));
}

// The buffers a thread keeps from one preview read to the next each own their bytes: a file
// whose EXIF box lies past the first 64 KiB, read after a small one whose boxes all lay in them,
// reads its own boxes and not memory the small one's read left behind (which AddressSanitizer
// reports as a read after free), and the small one read again reads its own.
TEST(Cr3Preview, EachFileReadsItsOwnBoxesAfterAnother)
{
    QTemporaryDir dir;
    const QByteArray jpeg = jpegOf({ 16, 8 });
    ASSERT_FALSE(jpeg.isEmpty());
    const QByteArray small = cr3test::cr3WithPreview(jpeg, 16, 8, 6, 6000, 4000);
    const QByteArray far = cr3test::cr3WithPreview(jpeg, 16, 8, 8, 5000, 3000, 70000);
    ASSERT_LT(small.size(), 2048);
    ASSERT_GT(far.indexOf("CMT2"), 65536);
    ASSERT_TRUE(vtest::writeFile(dir.filePath("small.CR3"), small));
    ASSERT_TRUE(vtest::writeFile(dir.filePath("far.CR3"), far));
    const struct {
        const char* name;
        int orientation;
        QSize pixelSize;
    } reads[] = {
        { "small.CR3", 6, { 6000, 4000 } }, { "far.CR3", 8, { 5000, 3000 } }, { "small.CR3", 6, { 6000, 4000 } },
        { "far.CR3", 8, { 5000, 3000 } },   { "far.CR3", 8, { 5000, 3000 } }, { "small.CR3", 6, { 6000, 4000 } },
    };
    for (const auto& r : reads) {
        SCOPED_TRACE(r.name);
        const auto preview = ImageDecode::cr3Preview(dir.filePath(QString::fromLatin1(r.name)), 0);
        ASSERT_TRUE(preview);
        EXPECT_EQ(preview->jpeg, jpeg);
        EXPECT_EQ(preview->orientation, r.orientation);
        EXPECT_EQ(preview->pixelSize, r.pixelSize);
    }
}

// The real files: the same JPEG, orientation and size as opening the file gives (LibRaw, then
// Exiv2's previews), and no preview where the file's box holds a placeholder.
TEST(Cr3Preview, RealFilesGiveWhatOpeningThemGives)
{
    VT_REQUIRE_FIXTURES();
    const QString pruned = vtest::fixture("raw/Canon-R6-pruned.CR3");
    const auto preview = ImageDecode::cr3Preview(pruned, 1300);
    ASSERT_TRUE(preview);
    const auto source = ImageDecode::open(pruned);
    ASSERT_TRUE(source);
    const QByteArray before = source->thumbnailJpeg(1300);
    ASSERT_FALSE(before.isEmpty());
    EXPECT_TRUE(preview->jpeg == before);
    EXPECT_EQ(preview->jpegSize, QSize(1620, 1080));
    EXPECT_EQ(preview->orientation, source->orientation());
    EXPECT_EQ(preview->pixelSize, source->pixelSize());
    // Its preview box holds 26 bytes of text, and its PRVW box runs past its parent.
    EXPECT_FALSE(ImageDecode::cr3Preview(vtest::fixture("raw/CanonRaw.cr3"), 0));
}

TEST(LibRawDeadline, APassedDeadlineCancelsTheDecoderAndAnEndedGuardLeavesNoFlag)
{
    struct Decoder : LibRaw {
        using LibRaw::checkCancel; // where LibRaw's decoders look for the flag
    } raw;
    const auto cancelled = [&raw] {
        try {
            raw.checkCancel();
            return false;
        } catch (...) {
            return true; // LibRaw's decoders stop here
        }
    };
    {
        LibRawDeadline::Guard guard(raw, std::chrono::milliseconds(0));
        EXPECT_TRUE(vtest::waitUntil([&] { return guard.expired(); }));
        EXPECT_TRUE(cancelled());
    }
    {
        LibRawDeadline::Guard guard(raw, std::chrono::milliseconds(0));
        EXPECT_TRUE(vtest::waitUntil([&] { return guard.expired(); }));
    } // ended before the decoder looked: the next call starts clean
    EXPECT_FALSE(cancelled());
    {
        LibRawDeadline::Guard guard(raw);
        EXPECT_FALSE(guard.expired());
        EXPECT_FALSE(cancelled());
    }
}
