// Marks stored in the forms other writers use, and sidecars in shapes our own writer never
// makes: every write must leave what the readers consult holding the user's last word.
#include "XmpTestHelpers.h"
#include "files/XMPManager.h"

#include "TestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

using namespace xmptest;

namespace {

QJsonObject exiftoolRead(const QString& path)
{
    // An element and an attribute holding the same property come out under the same key, so the
    // tests can check a result without caring which form the write chose.
    const auto r = vtest::runTool("exiftool", {"-j", "-n", "-G1", "-XMP:all", path});
    return QJsonDocument::fromJson(r.out).array().at(0).toObject();
}

// A packet that holds a pick, 3 stars and a red label but cannot take our block: no room
// after it, or no "</rdf:RDF>" to put it before.
QByteArray markedPacket(bool withRdfEnd)
{
    QByteArray p = "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
                   "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
                   " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
                   "  <rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\"\n"
                   "    xmlns:xmpDM=\"http://ns.adobe.com/xmp/1.0/DynamicMedia/\"\n"
                   "   xmpDM:pick=\"1\" xmp:Rating=\"3\" xmp:Label=\"Red\"/>\n";
    // Without this line the packet is not well-formed XML, yet its marks are still expected to be
    // readable.
    if (withRdfEnd)
        p += " </rdf:RDF>\n";
    // end="w" declares the packet writable, but no padding precedes it, so the text has no room to
    // grow in place.
    p += "</x:xmpmeta>\n<?xpacket end=\"w\"?>";
    return p;
}

} // namespace

TEST(XmpMarkForms, ClearingMarksThePacketCannotTakeLandsInTheSidecar)
{
    QTemporaryDir dir;
    // An optional left unset means the field is not passed to write and keeps its value. That
    // differs from an empty label or a rating of 0, which clear the mark.
    struct Op {
        const char* name;
        bool tagged;
        std::optional<QString> label;
        std::optional<int> rating;
        std::optional<int> rotation;
        XMPManager::SidecarState expected;
    };
    // Fills just the three fields that are compared below; the rest of the state keeps its
    // defaults.
    auto st = [](bool tagged, std::optional<int> rating, std::optional<QString> label) {
        XMPManager::SidecarState s;
        s.isTagged = tagged;
        s.rating = rating;
        s.colourLabel = label;
        return s;
    };
    // The packet holds a pick, 3 stars and Red. The first three rows repeat those values except
    // for one, so "rating0" must lose the stars and still read as picked and Red.
    const Op ops[] = {
        {"unpick", false, QString("Red"), 3, 0, st(false, 3, "Red")},
        {"rating0", true, QString("Red"), 0, 0, st(true, 0, "Red")},
        {"nolabel", true, QString(""), 3, 0, st(true, 3, std::nullopt)},
        {"clearall", false, QString(""), 0, std::nullopt, st(false, 0, std::nullopt)}, // as clearing all marks passes them
        // Fields not passed keep the packet's values in the sidecar that now takes over.
        {"unpickonly", false, std::nullopt, std::nullopt, std::nullopt, st(false, 3, "Red")},
    };
    int n = 0;
    for (bool withRdfEnd : {true, false}) {
        for (const Op& op : ops) {
            // Names repeat in the second pass over the operations. The running number keeps a
            // sidecar from the first pass from being found for a second-pass image.
            const QString dng = dir.filePath(QString("%1_%2.dng").arg(op.name).arg(n++));
            ASSERT_TRUE(makeDng(dng, markedPacket(withRdfEnd)));
            // The packet's pick has to be visible first, otherwise the un-pick rows would pass
            // without write doing anything.
            ASSERT_TRUE(XMPManager::readSidecar(dng, false).isTagged);
            ASSERT_TRUE(XMPManager::write(op.tagged, false, op.label, op.rating, op.rotation, dng).ok) << op.name;
            // The packet in the DNG may still say picked, so this read succeeds only if the
            // sidecar's values win over it.
            const XMPManager::SidecarState read = XMPManager::readSidecar(dng, false);
            const auto where = QString("%1 rdfEnd=%2").arg(op.name).arg(withRdfEnd).toStdString();
            EXPECT_EQ(read.isTagged, op.expected.isTagged) << where;
            // A cleared rating may be absent or 0, so both count as 0 here. The label is compared
            // as an optional: once cleared it must read as unset, not as an empty string.
            EXPECT_EQ(read.rating.value_or(0), op.expected.rating.value_or(0)) << where;
            EXPECT_EQ(read.colourLabel, op.expected.colourLabel) << where;
        }
    }
    // Asking for what the packet already holds writes nothing.
    const QString same = dir.filePath("same.dng");
    ASSERT_TRUE(makeDng(same, markedPacket(false)));
    // Uses the packet without the closing tag, where a real change would have gone to a sidecar. A
    // request that changes nothing must still report ok.
    ASSERT_TRUE(XMPManager::write(true, false, QString("Red"), 3, 0, same).ok);
    EXPECT_FALSE(XMPManager::existingSidecarPath(same));
}

TEST(XmpMarkForms, PickInElementFormIsReadAndReplaced)
{
    QTemporaryDir dir;
    struct Case {
        const char* name;
        QByteArray body;
        bool tagged, rejected;
    };
    // Covers a pick with its companion good element, a reject, and a value padded with blanks,
    // where " 1 " must count as 1.
    const Case cases[] = {
        {"pick", "\n   <xmpDM:pick>1</xmpDM:pick>\n   <xmpDM:good>True</xmpDM:good>", true, false},
        {"reject", "\n   <xmpDM:pick>-1</xmpDM:pick>", false, true},
        {"spaced", "\n   <xmpDM:pick> 1 </xmpDM:pick>", true, false},
    };
    // The prefix has to be declared on the description, or the elements in the body would be in no
    // known namespace.
    const QByteArray declared = "\n    xmlns:xmpDM=\"http://ns.adobe.com/xmp/1.0/DynamicMedia/\"";
    for (const Case& c : cases) {
        const QByteArray text = sidecarWith(declared, c.body);
        const auto parsed = XMPManager::parse(text);
        EXPECT_EQ(parsed.isTagged, c.tagged) << c.name;
        EXPECT_EQ(parsed.isRejected, c.rejected) << c.name;

        const QString img = makeRaw(dir.path(), QString("%1.nef").arg(c.name), 1);
        ASSERT_TRUE(writeFile(XMPManager::sidecarPath(img), text));
        // Un-picking removes every form; picking again leaves exactly one pick.
        ASSERT_TRUE(XMPManager::write(false, false, QString(), 0, 0, img).ok) << c.name;
        QByteArray after = readFile(XMPManager::sidecarPath(img));
        // Searching for the prefixed name finds elements and attributes alike, but not the
        // xmlns:xmpDM declaration, which may stay.
        EXPECT_FALSE(after.contains("xmpDM:pick")) << c.name << after.constData();
        EXPECT_FALSE(after.contains("xmpDM:good")) << c.name;
        // The mark is flipped: the picked cases become rejected and the rejected one becomes
        // picked.
        ASSERT_TRUE(XMPManager::write(!c.tagged, c.tagged, QString(), 0, 0, img).ok);
        after = readFile(XMPManager::sidecarPath(img));
        // One occurrence also means the attribute form, since an element would count twice, once
        // for its opening and once for its closing tag.
        EXPECT_EQ(after.count("xmpDM:pick"), 1) << c.name;
        EXPECT_EQ(XMPManager::parse(after).isTagged, !c.tagged);
    }
}

TEST(XmpMarkForms, AnUnpickIsSeenByExiftoolWhenThePickWasAnElement)
{
    VT_REQUIRE_TOOL("exiftool");
    QTemporaryDir dir;
    const QString img = makeRaw(dir.path(), "E.nef", 1);
    const QString xmp = XMPManager::sidecarPath(img);
    // Written as a non-compact RDF writer stores it: every property an element.
    ASSERT_TRUE(writeFile(xmp, sidecarWith("\n    xmlns:xmpDM=\"http://ns.adobe.com/xmp/1.0/DynamicMedia/\"",
                                           "\n   <xmpDM:pick>1</xmpDM:pick>\n   <xmp:Rating>2</xmp:Rating>")));
    // Both readers must see the pick before it is removed, so that its absence afterwards is the
    // work of the write.
    ASSERT_EQ(exiftoolRead(xmp).value("XMP-xmpDM:Pick").toInt(), 1);
    ASSERT_TRUE(XMPManager::readSidecar(img, false).isTagged);
    // The rating is passed with the value it already has as an element, and has to read as 2
    // afterwards.
    ASSERT_TRUE(XMPManager::write(false, false, QString(), 2, 0, img).ok);
    const QJsonObject t = exiftoolRead(xmp);
    EXPECT_FALSE(t.contains("XMP-xmpDM:Pick")) << QJsonDocument(t).toJson().constData();
    EXPECT_EQ(t.value("XMP-xmp:Rating").toInt(), 2);
}

TEST(XmpMarkForms, IntegralDecimalRatingsReadAsWholeNumbers)
{
    struct Case {
        QByteArray attrs, body;
        std::optional<int> rating;
    };
    // Zeros after the point, or nothing at all, leave a whole number: "3.00" is 3 and "5." is 5. A
    // true fraction such as 2.5 is not rounded but gives no rating. Single quotes and the element
    // form follow the same rule.
    const Case cases[] = {
        {"\n   xmp:Rating=\"5.0\"", {}, 5},
        {"\n   xmp:Rating='3.00'", {}, 3},
        {{}, "\n   <xmp:Rating>4.0</xmp:Rating>", 4},
        {"\n   xmp:Rating=\"2.5\"", {}, std::nullopt},
        {"\n   xmp:Rating=\"5.\"", {}, 5},
    };
    for (const Case& c : cases)
        EXPECT_EQ(XMPManager::parse(sidecarWith(c.attrs, c.body)).rating, c.rating) << c.attrs.constData() << c.body.constData();

    // Clearing such a rating replaces it instead of leaving the old value readable.
    QTemporaryDir dir;
    const QString img = makeRaw(dir.path(), "R.nef", 1);
    ASSERT_TRUE(writeFile(XMPManager::sidecarPath(img), sidecarWith("\n   xmp:Rating=\"5.0\"")));
    ASSERT_TRUE(XMPManager::write(false, false, QString(), 0, 0, img).ok);
    // No rating and a rating of 0 are both accepted; a surviving "5.0" would read as 5 and fail.
    EXPECT_EQ(XMPManager::readSidecar(img, false).rating.value_or(0), 0);
}

TEST(XmpMarkForms, AnEmptySidecarIsReplacedByAFreshOne)
{
    QTemporaryDir dir;
    int n = 0;
    // Neither content has a description element to put attributes on. The write must therefore
    // build a whole sidecar rather than report the file as unreadable, and blanks and line breaks
    // count as empty.
    for (const QByteArray& content : {QByteArray(), QByteArray(" \n\t\r\n  ")}) {
        const QString img = makeRaw(dir.path(), QString("Z%1.nef").arg(n++), 1);
        const QString xmp = XMPManager::sidecarPath(img);
        ASSERT_TRUE(writeFile(xmp, content));
        const auto result = XMPManager::write(true, false, QString("Green"), 4, 0, img);
        ASSERT_TRUE(result.ok) << result.error.toStdString();
        const auto s = XMPManager::readSidecar(img, false);
        EXPECT_TRUE(s.isTagged);
        EXPECT_EQ(s.rating, 4);
        EXPECT_EQ(s.colourLabel, "Green");
    }
}

TEST(XmpMarkForms, APrefixIsDeclaredOnTheElementThatReceivesTheAttribute)
{
    VT_REQUIRE_TOOL("exiftool");
    QTemporaryDir dir;
    // "xmp" is bound to the meta namespace at the root; the description does not rebind it.
    const QByteArray text = "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
                            "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\" xmlns:xmp=\"adobe:ns:meta/\">\n"
                            " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
                            "  <rdf:Description rdf:about=\"\"\n"
                            "    xmlns:crs=\"http://ns.adobe.com/camera-raw-settings/1.0/\"\n"
                            "   crs:Version=\"15.0\"/>\n"
                            " </rdf:RDF>\n"
                            "</x:xmpmeta>\n"
                            "<?xpacket end=\"w\"?>";
    const QString img = makeRaw(dir.path(), "N.nef", 1);
    const QString xmp = XMPManager::sidecarPath(img);
    ASSERT_TRUE(writeFile(xmp, text));
    // In XML the nearest declaration wins. If the write relied on the one at the root, xmp:Label
    // and xmp:Rating would land in the meta namespace and exiftool would not list them under
    // XMP-xmp. The description therefore needs its own binding.
    ASSERT_TRUE(XMPManager::write(true, false, QString("Red"), 3, 0, img).ok);
    const QJsonObject t = exiftoolRead(xmp);
    EXPECT_EQ(t.value("XMP-xmp:Label").toString(), "Red") << QJsonDocument(t).toJson().constData();
    EXPECT_EQ(t.value("XMP-xmp:Rating").toInt(), 3);
    EXPECT_EQ(t.value("XMP-xmpDM:Pick").toInt(), 1);

    // A description that already binds the prefix right gets no second declaration.
    const QString img2 = makeRaw(dir.path(), "M.nef", 1);
    ASSERT_TRUE(writeFile(XMPManager::sidecarPath(img2), sidecarWith({})));
    ASSERT_TRUE(XMPManager::write(false, false, QString("Red"), 0, 0, img2).ok);
    // The equals sign in the search text keeps xmlns:xmpDM= from being counted.
    EXPECT_EQ(readFile(XMPManager::sidecarPath(img2)).count("xmlns:xmp="), 1);
}

TEST(XmpMarkForms, ASidecarWithCrlfLineEndsKeepsThem)
{
    QTemporaryDir dir;
    const QString img = makeRaw(dir.path(), "W.nef", 1);
    const QString xmp = XMPManager::sidecarPath(img);
    ASSERT_TRUE(writeFile(xmp, sidecarWith({}).replace("\n", "\r\n")));
    // Setting pick, label, rating and rotation together makes the write add several attributes,
    // giving it several chances to insert a line break of its own.
    ASSERT_TRUE(XMPManager::write(true, false, QString("Blue"), 2, 90, img).ok);
    const QByteArray after = readFile(xmp);
    const auto s = XMPManager::parse(after);
    // Makes sure the marks really arrived, since an untouched file would pass the line end check
    // as well.
    ASSERT_TRUE(s.isTagged);
    ASSERT_EQ(s.colourLabel, "Blue");
    // Every "\r\n" also contains a '\n', so the counts agree only while no bare '\n' exists. With
    // 12 CRLF lines and one bare line feed they would be 13 and 12.
    EXPECT_EQ(after.count('\n'), after.count("\r\n")) << after.constData();
}
