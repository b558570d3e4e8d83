/*
 * Checks how marks (tag, reject, rating, label, rotation) get into the XMP packet inside a DNG,
 * and when a sidecar holds them instead. Two tests work on packet text alone; the others put a
 * packet into a file in a temporary folder, keep a snapshot of its bytes, write through
 * XMPManager::write, compare the bytes and read the marks back with readSidecar. An edit in place
 * must keep the file's size and the bytes outside the packet. Where the packet is too small, lacks
 * its closing RDF tag or is not IFD0's, or where a sidecar already exists, the DNG must stay
 * unchanged. Where installed, exiftool serves as an independent reader.
 */
#include "XmpTestHelpers.h"
#include "files/XMPManager.h"

#include "TestSupport.h"
#include "../support/TiffBuilder.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

using namespace xmptest;

namespace {

// Builds a packet as a camera might leave it: one self-closing rdf:Description with a rating of 0
// and a CreatorTool, which edits must preserve. `padding` is the number of filler bytes before the
// trailer, the room an edit in place can grow into; withRdfEnd = false leaves out the tag in front
// of which new marks are inserted.
QByteArray cameraPacket(qsizetype padding, bool withRdfEnd = true)
{
    QByteArray p = "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
                   "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\" x:xmptk=\"Adobe XMP Core 5.6-c140\">\n"
                   " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
                   "  <rdf:Description rdf:about=\"\"\n"
                   "    xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\"\n"
                   "   xmp:Rating=\"0\"\n"
                   "   xmp:CreatorTool=\"Camera\"/>\n";
    if (withRdfEnd)
        p += " </rdf:RDF>\n";
    p += "</x:xmpmeta>\n";
    // Every 100th filler byte is a newline, so 2000 bytes make 20 lines and the last byte (i =
    // 1999) is a newline; with 0 the trailer follows </x:xmpmeta> and its newline directly.
    for (qsizetype i = 0; i < padding; ++i)
        p += (i % 100 == 99) ? '\n' : ' ';
    p += "<?xpacket end=\"w\"?>";
    return p;
}

// Offsets of the first packet's header and of its trailer. `end` is where "<?xpacket end" begins,
// so the range [start, end) takes in the padding but not the trailer; -1 means not found.
struct PacketSpan {
    qsizetype start = -1, end = -1;
};
PacketSpan spanOf(const QByteArray& file)
{
    const qsizetype s = file.indexOf("<?xpacket begin");
    return {s, file.indexOf("<?xpacket end", s + 1)};
}

// Declared ahead of the JSON includes and defined after them; unnamed namespaces in one source
// file are the same namespace, so both name one function.
QJsonObject exiftoolXmp(const QString& path);

} // namespace

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {
QJsonObject exiftoolXmp(const QString& path)
{
    // -G1 puts the group into each key ("XMP-xmp:Rating") and -n gives raw numbers, so an
    // orientation arrives as 8 and not as a phrase. exiftool prints an array with one object per
    // file, hence at(0); output that is not JSON ends up as an empty object.
    const auto r = vtest::runTool("exiftool", {"-j", "-n", "-G1", "-XMP:all", path});
    return QJsonDocument::fromJson(r.out).array().at(0).toObject();
}
} // namespace

TEST(DngPacket, PaddingRule)
{
    // Trailing whitespace is dropped before measuring, so old padding never counts as text: these
    // 6 bytes fit into 3.
    EXPECT_EQ(XMPManagerTesting::pad("abc  \n", 3), QByteArray("abc"));
    // What is left is filled with blanks and a final newline: 3 bytes of text + 4 blanks + 1
    // newline = 8. With one byte to spare it is the newline alone, and an exact fit gets neither.
    EXPECT_EQ(XMPManagerTesting::pad("abc", 8), QByteArray("abc    \n"));
    EXPECT_EQ(XMPManagerTesting::pad("abc", 4), QByteArray("abc\n"));
    // Text longer than the room is refused and not cut, since a cut packet would no longer be
    // well-formed XML.
    EXPECT_EQ(XMPManagerTesting::pad("abcd", 3), std::nullopt);
}

TEST(DngPacket, RebuildReplacesEveryMarkFormAndNeedsTheRdfEnd)
{
    // Opens the self-closing description to hold a label as a child element, so the packet carries
    // one mark as an attribute (the rating) and one as an element; the rebuild has to remove both
    // forms.
    const QByteArray packet = cameraPacket(0).replace("xmp:CreatorTool=\"Camera\"/>",
                                                      "xmp:CreatorTool=\"Camera\">\n   <xmp:Label>Old</xmp:Label>\n  </rdf:Description>");
    const auto once = XMPManagerTesting::rebuild(packet, true, false, 3, QString("Red"), 6);
    ASSERT_TRUE(once);
    EXPECT_FALSE(once->contains("xmp:Rating=\"0\""));
    EXPECT_FALSE(once->contains("<xmp:Label>"));
    EXPECT_TRUE(once->contains("xmpDM:good=\"true\" xmpDM:pick=\"1\" xmp:Rating=\"3\" xmp:Label=\"Red\" tiff:Orientation=\"6\"/></rdf:RDF>"));
    // Rebuilding from the first result must replace the earlier block, not add a second. Label and
    // orientation are absent this time and vanish from the block, while a rating of 0 is a value
    // and is written, unlike std::nullopt.
    const auto twice = XMPManagerTesting::rebuild(*once, false, true, 0, std::nullopt, std::nullopt);
    ASSERT_TRUE(twice);
    EXPECT_EQ(twice->count("xmlns:xmpDM"), 1);
    EXPECT_TRUE(twice->contains(" xmpDM:pick=\"-1\" xmp:Rating=\"0\"/></rdf:RDF>"));
    // Nothing to record: the stripped text; marks without "</rdf:RDF>": refused.
    const QByteArray noRdfEnd = cameraPacket(0, false);
    EXPECT_TRUE(XMPManagerTesting::rebuild(noRdfEnd, false, false, std::nullopt, std::nullopt, std::nullopt));
    EXPECT_FALSE(XMPManagerTesting::rebuild(noRdfEnd, true, false, std::nullopt, std::nullopt, std::nullopt));
}

TEST(DngPacket, WorkedExampleWritesInPlaceAndKeepsEveryOtherByte)
{
    QTemporaryDir dir;
    const QString dng = dir.filePath("IMG_0001.dng");
    ASSERT_TRUE(makeDng(dng, cameraPacket(2000), 6)); // E = 90
    const QByteArray before = readFile(dng);
    // Taken from the file before the write and used on both versions, which works only because the
    // size is unchanged and the trailer cannot have moved.
    const PacketSpan span = spanOf(before);
    ASSERT_GT(span.start, 0);

    ASSERT_TRUE(XMPManager::write(true, false, std::nullopt, 3, 0, dng).ok);
    const QByteArray after = readFile(dng);
    ASSERT_EQ(after.size(), before.size());
    EXPECT_EQ(after.left(span.start), before.left(span.start));
    EXPECT_EQ(after.mid(span.end), before.mid(span.end));
    const QByteArray packet = after.mid(span.start, span.end - span.start);
    EXPECT_FALSE(packet.contains("xmp:Rating=\"0\""));
    // Rotation 0 on a packet without an orientation adds none: the file's own orientation already
    // says the same.
    EXPECT_TRUE(packet.contains("tiff:Orientation") == false);
    EXPECT_TRUE(packet.contains(" xmlns:tiff=\"http://ns.adobe.com/tiff/1.0/\" xmpDM:good=\"true\" xmpDM:pick=\"1\" xmp:Rating=\"3\"/></rdf:RDF>\n</x:xmpmeta>"));
    // The block grew into the padding, and the remaining blanks still end in a newline right
    // before the trailer.
    EXPECT_TRUE(packet.endsWith(" \n"));
    EXPECT_FALSE(QFile::exists(dir.filePath("IMG_0001.xmp")));

    auto s = XMPManager::readSidecar(dng, false);
    EXPECT_TRUE(s.isTagged);
    EXPECT_EQ(s.rating, 3);
    EXPECT_EQ(s.rotation, 0);

    // Rotating by 90 adds the code of r + E = 180; a second block never appears.
    ASSERT_TRUE(XMPManager::write(true, false, std::nullopt, std::nullopt, 90, dng).ok);
    // The write passed no rating, and std::nullopt leaves the stored 3 alone. 90 + 90 = 180 is
    // orientation code 3; reading takes the file's 90 off again and gives a rotation of 90.
    const QByteArray rotated = readFile(dng);
    ASSERT_EQ(rotated.size(), before.size());
    EXPECT_EQ(rotated.count("xmlns:xmpDM"), 1);
    EXPECT_TRUE(rotated.contains("xmp:Rating=\"3\" tiff:Orientation=\"3\"/>"));
    s = XMPManager::readSidecar(dng, false);
    EXPECT_EQ(s.rotation, 90);
    EXPECT_EQ(s.rating, 3);

    // The same marks again: nothing is written.
    const QDateTime old = QDateTime::currentDateTimeUtc().addDays(-3);
    {
        QFile f(dng);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(old, QFileDevice::FileModificationTime));
    }
    ASSERT_TRUE(XMPManager::write(true, false, std::nullopt, 3, 90, dng).ok);
    EXPECT_EQ(QFileInfo(dng).lastModified().toSecsSinceEpoch(), old.toSecsSinceEpoch());

    // An explicit rating of 0 is written into the packet.
    ASSERT_TRUE(XMPManager::write(false, false, QString(""), 0, 0, dng).ok);
    // This time rotation 0 does write an orientation: the packet held code 3 from the last turn,
    // and 0 + 90 is code 6.
    EXPECT_TRUE(readFile(dng).contains(" xmp:Rating=\"0\" tiff:Orientation=\"6\"/>"));

    if (vtest::haveTool("exiftool")) {
        ASSERT_TRUE(XMPManager::write(false, true, QString("Green"), 2, 180, dng).ok);
        const QJsonObject t = exiftoolXmp(dng);
        EXPECT_EQ(t.value("XMP-xmp:Rating").toInt(), 2);
        EXPECT_EQ(t.value("XMP-xmp:Label").toString(), "Green");
        // Goes through QVariant so that the value compares alike whether the JSON holds a number
        // or a string.
        EXPECT_EQ(t.value("XMP-xmpDM:Pick").toVariant().toString(), "-1");
        EXPECT_EQ(t.value("XMP-tiff:Orientation").toInt(), 8); // 180 + 90
        EXPECT_EQ(t.value("XMP-xmp:CreatorTool").toString(), "Camera");
        const auto valid = vtest::runTool("exiftool", {"-validate", "-warning", "-a", dng});
        // Looks only for warnings that mention XMP; others about this small synthetic DNG do not
        // matter here.
        EXPECT_FALSE(valid.out.contains("XMP")) << valid.out.constData();
    }
}

TEST(DngPacket, OldAdobePrefixIsReplacedByTheBlock)
{
    QTemporaryDir dir;
    const QString dng = dir.filePath("Old.dng");
    QByteArray packet = cameraPacket(2000);
    // Only the prefix changes; the namespace URI it is bound to stays, so xap:Rating is the same
    // property as xmp:Rating. Were it left beside the new block, the packet would hold two
    // ratings, 1 and 4.
    packet.replace("xmlns:xmp=", "xmlns:xap=").replace("xmp:Rating=\"0\"", "xap:Rating=\"1\"").replace("xmp:CreatorTool", "xap:CreatorTool");
    ASSERT_TRUE(makeDng(dng, packet, 1));
    ASSERT_EQ(XMPManager::readSidecar(dng, false).rating, 1);
    ASSERT_TRUE(XMPManager::write(false, false, std::nullopt, 4, std::nullopt, dng).ok);
    EXPECT_FALSE(QFile::exists(dir.filePath("Old.xmp")));
    EXPECT_FALSE(readFile(dng).contains("xap:Rating"));
    EXPECT_EQ(XMPManager::readSidecar(dng, false).rating, 4);
}

TEST(DngPacket, MarksThatDoNotFitOrCannotBePlacedGoToTheSidecar)
{
    QTemporaryDir dir;
    struct Case {
        const char* name;
        QByteArray packet;
    };
    // small.dng has too little room: the new mark attributes alone take 63 bytes with their
    // spaces, while the 10 filler bytes and the removed rating free about 30. nordfend.dng has
    // ample room but no closing RDF tag to insert at.
    const Case cases[] = {
        {"small.dng", cameraPacket(10)},
        {"nordfend.dng", cameraPacket(2000, false)},
    };
    for (const Case& c : cases) {
        const QString dng = dir.filePath(c.name);
        ASSERT_TRUE(makeDng(dng, c.packet, 1));
        const QByteArray before = readFile(dng);
        {
            // The lock is held around the direct call to writeEmbedded, and the block releases it
            // before XMPManager::write runs below.
            QMutexLocker lock(&XMPManager::writeLock());
            const auto direct = XMPManager::writeEmbedded(true, false, QString("Red"), 4, 0, dng);
            EXPECT_FALSE(direct.ok) << c.name;
            EXPECT_FALSE(direct.error.isEmpty());
        }
        EXPECT_EQ(readFile(dng), before) << c.name;
        ASSERT_TRUE(XMPManager::write(true, false, QString("Red"), 4, 0, dng).ok);
        EXPECT_EQ(readFile(dng), before) << c.name;
        const QString sidecar = XMPManager::sidecarPath(dng);
        ASSERT_TRUE(QFile::exists(sidecar)) << c.name;
        const auto s = XMPManager::readSidecar(dng, false);
        EXPECT_TRUE(s.isTagged);
        EXPECT_EQ(s.rating, 4);
        EXPECT_EQ(s.colourLabel, "Red");
    }
}

TEST(DngPacket, ADngWithASidecarIsWrittenAndReadThroughTheSidecar)
{
    QTemporaryDir dir;
    const QString dng = dir.filePath("S.dng");
    ASSERT_TRUE(makeDng(dng, cameraPacket(2000), 1));
    const QByteArray before = readFile(dng);
    // The packet says rated 5; the sidecar says 2 and is what counts.
    ASSERT_TRUE(XMPManager::write(false, false, std::nullopt, 5, std::nullopt, dng).ok);
    const QByteArray packetRated = readFile(dng);
    // Proves that the rating of 5 went into the DNG while no sidecar existed; without this, the
    // later check that the file stays the same would say nothing about which place was chosen.
    ASSERT_NE(packetRated, before);
    ASSERT_TRUE(writeFile(dir.filePath("S.xmp"), XMPManagerTesting::makeMinimalXMP(false, false, "", 2, std::nullopt)));
    EXPECT_EQ(XMPManager::readSidecar(dng, false).rating, 2);
    ASSERT_TRUE(XMPManager::write(true, false, std::nullopt, 3, std::nullopt, dng).ok);
    EXPECT_EQ(readFile(dng), packetRated);
    const auto s = XMPManager::readSidecar(dng, false);
    EXPECT_TRUE(s.isTagged);
    EXPECT_EQ(s.rating, 3);
}

TEST(DngPacket, RealFiles)
{
    VT_REQUIRE_FIXTURES();
    QTemporaryDir dir;
    // A real packet without padding: the marks land in a sidecar, the DNG keeps every byte.
    // A DNG whose only XMP has no packet wrapper is never edited.
    for (const char* name : {"DNG.dng", "IMG_1361.dng"}) {
        const QString dng = dir.filePath(name);
        // Works on a copy, so the shared fixture stays as it is and the sidecar lands in the
        // temporary folder.
        ASSERT_TRUE(QFile::copy(vtest::fixture(QString("raw/") + name), dng));
        const QByteArray before = readFile(dng);
        ASSERT_TRUE(XMPManager::write(true, false, QString("Purple"), 5, 90, dng).ok) << name;
        EXPECT_EQ(readFile(dng), before) << name;
        EXPECT_TRUE(QFile::exists(XMPManager::sidecarPath(dng))) << name;
        const auto s = XMPManager::readSidecar(dng, false);
        EXPECT_TRUE(s.isTagged);
        EXPECT_EQ(s.rating, 5);
        EXPECT_EQ(s.colourLabel, "Purple");
        EXPECT_EQ(s.rotation, 90) << name;
    }
    // Without a sidecar the packet is read: DNG.dng holds no marks, and the camera's
    // orientation (element form) equals the file's, so no rotation.
    const auto s = XMPManager::readSidecar(vtest::fixture("raw/DNG.dng"), false);
    // rating and colourLabel are tested for being present, so even a stored rating of 0 would fail
    // here.
    EXPECT_FALSE(s.isTagged || s.isRejected || s.rating || s.colourLabel);
    EXPECT_EQ(s.orientation, 0);
    EXPECT_EQ(s.rotation, 0);
}

// A DNG's own packet is the one IFD0's XMP tag (0x02BC) holds, wherever it lies: past the first
// 2 MiB behind the sensor data, after another packet-like text earlier in the file. A packet
// elsewhere (an auxiliary image's, in a SubIFD) is not the file's: its marks are not read, and
// new marks go to a sidecar. The rescan reads it and the writer writes it alike.
TEST(DngPacket, ThePacketIsTheOneIfd0NamesWhereverItLies)
{
    QTemporaryDir dir;
    auto rated = [](int rating, qsizetype padding) {
        return cameraPacket(padding).replace("xmp:Rating=\"0\"", "xmp:Rating=\"" + QByteArray::number(rating) + "\"");
    };
    auto ascii = [](const QByteArray& text) { return text + '\0'; };
    const QString far = dir.filePath("far.dng");
    ASSERT_TRUE(makeDng(far, rated(2, 2000), 1, 2048, 1200));
    // If the image data were too small to push the packet past this point, the case would pass
    // without testing a distant packet.
    ASSERT_GT(readFile(far).indexOf("<?xpacket begin"), 2 * 1024 * 1024) << "the packet lies in the first 2 MiB";
    // A description holding a packet of its own before IFD0's packet.
    tifftest::Layout decoy(true, 16 * 1024);
    // The description's packet at offset 200 is rated 5 and IFD0's at 4096 is rated 1, so a search
    // for the first packet text in the file would answer 5. Entries are in ascending tag order, as
    // TIFF requires.
    decoy.directory(8, { { 0x010e, 2, 0, ascii(rated(5, 0)), 200 },
                         { 0x0110, 2, 0, ascii("Decoy"), 3000 },
                         { 0x02bc, 1, 0, rated(1, 2000), 4096 } });
    // The only packet lies in a SubIFD.
    tifftest::Layout sub(true, 16 * 1024);
    sub.directory(8, { { 0x0110, 2, 0, ascii("Sub"), 200 }, sub.pointer(0x014a, 1024) });
    // The width is a little-endian 16; the explicit length of 4 is needed because the literal
    // contains zero bytes.
    sub.directory(1024, { { 0x0100, 4, 1, QByteArray("\x10\0\0\0", 4) }, { 0x02bc, 1, 0, rated(4, 2000), 4096 } });
    ASSERT_TRUE(writeFile(dir.filePath("decoy.dng"), decoy.bytes()));
    ASSERT_TRUE(writeFile(dir.filePath("sub.dng"), sub.bytes()));
    const struct {
        const char* name;
        // Also selects the expected outcome: a value means the packet is the file's own and is
        // edited in place, std::nullopt means the marks go to a sidecar.
        std::optional<int> rating; // what the file's own packet holds
    } cases[] = { { "far.dng", 2 }, { "decoy.dng", 1 }, { "sub.dng", std::nullopt } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString dng = dir.filePath(c.name);
        const QByteArray before = readFile(dng);
        // The file's own packet is the last one in each of these files.
        const qsizetype ownStart = before.lastIndexOf("<?xpacket begin");
        EXPECT_EQ(XMPManager::readSidecar(dng, true).rating, c.rating);
        ASSERT_TRUE(XMPManager::write(true, false, QString("Red"), 4, 0, dng).ok);
        const QByteArray after = readFile(dng);
        ASSERT_EQ(after.size(), before.size());
        EXPECT_EQ(QFile::exists(XMPManager::sidecarPath(dng)), !c.rating);
        const auto s = XMPManager::readSidecar(dng, false);
        EXPECT_TRUE(s.isTagged);
        EXPECT_EQ(s.rating, 4);
        // In sub.dng the SubIFD's packet already says 4, the very rating written, so there the tag
        // and the label show that the answer comes from the sidecar.
        EXPECT_EQ(s.colourLabel, "Red");
        if (!c.rating) {
            EXPECT_EQ(after, before) << "a packet that is not the file's was edited";
            continue;
        }
        // Only the own packet changed, and another tool reads the marks from it.
        qsizetype firstDiff = 0, lastDiff = after.size() - 1;
        while (firstDiff < after.size() && after[firstDiff] == before[firstDiff])
            ++firstDiff;
        while (lastDiff > firstDiff && after[lastDiff] == before[lastDiff])
            --lastDiff;
        EXPECT_GE(firstDiff, ownStart);
        // The search starts at ownStart to find this packet's own trailer; in decoy.dng one from
        // the start of the file would stop at the description's.
        EXPECT_LT(lastDiff, before.indexOf("<?xpacket end", ownStart));
        if (vtest::haveTool("exiftool")) {
            const QJsonObject x = exiftoolXmp(dng);
            EXPECT_EQ(x.value("XMP-xmp:Rating").toInt(), 4);
            EXPECT_EQ(x.value("XMP-xmp:Label").toString(), "Red");
        }
    }
}
