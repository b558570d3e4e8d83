/*
 * Checks how XMPManager parses, creates, edits, repairs and dates the XMP sidecars that lie next
 * to raw images. The file-based tests take one path: the fixture makes a raw image with a chosen
 * camera orientation, a sidecar is planted or left out, a call on XMPManager follows, and the
 * result is judged both as raw bytes and through readSidecar. The byte checks catch doubled or
 * stray attributes that a read back alone would not show. Two tests install AtomicFile hooks and
 * one changes the default locale; these last beyond a test body, so they are put back before the
 * test ends.
 */
#include "XmpTestHelpers.h"
#include "files/XMPManager.h"
#include "platform/AtomicFile.h"

#include "TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimeZone>
#include <atomic>
#include <cerrno>
#include <thread>

using namespace xmptest;
using State = XMPManager::SidecarState;

namespace {

// The orientation argument is in degrees, as parse reports it (code 6 is 90), not the TIFF code.
// An empty optional means that no usable value was found, which differs from 0. The rotation field
// is left at its default, because it depends on the camera's orientation and parse sees just the
// text.
State state(bool tagged, bool rejected, std::optional<int> rating, std::optional<QString> label,
            std::optional<int> orientation = std::nullopt, bool legacy = false)
{
    State s;
    s.isTagged = tagged;
    s.isRejected = rejected;
    s.rating = rating;
    s.colourLabel = label;
    s.orientation = orientation;
    s.isLegacyRelativeOrientation = legacy;
    return s;
}

// googletest builds a new fixture for each test, so the fixed file names used below cannot meet
// those of another test. The folder is deleted along with the fixture.
class XmpSidecar : public ::testing::Test {
protected:
    QTemporaryDir dir;
    // The code is the orientation the camera recorded in the image. With the default 1 it is 0
    // degrees, so the stored orientation and the user's rotation are then the same number.
    QString image(const QString& name = "IMG_0001.nef", std::optional<int> code = 1) { return makeRaw(dir.path(), name, code); }
    // The answer depends on what is on disk: when just an upper-case .XMP exists, that path comes
    // back. Ask again after adding or removing sidecars instead of keeping an old result.
    QString sidecarOf(const QString& img) { return XMPManager::sidecarPath(img); }
    // Every field passed, as the store does.
    XMPManager::WriteResult writeAll(const QString& img, bool tagged, bool rejected, const QString& label, int rating, int rotation)
    {
        // With a value in each field, "" and 0 count as instructions: an empty label removes the
        // label and rotation 0 asks for the camera's own orientation. Tests that want a field left
        // alone call XMPManager::write with std::nullopt instead.
        return XMPManager::write(tagged, rejected, label, rating, rotation, img);
    }
};

} // namespace

TEST(XmpParse, EdgeCases)
{
    struct Case {
        const char* text;
        State expected;
    };
    // A pick counts only as exactly "1" or "-1"; "01" and "2" give neither mark. A rating of 7 is
    // passed on unclamped, while -1 gives none. The 20-digit rating does not fit an int, so the
    // element's 2 is used, yet an empty label attribute hides the element's "Red". Blanks are
    // trimmed from element text and kept in attributes. The toolkit name without a version marks
    // the file as legacy only if an orientation is present.
    const Case cases[] = {
        {R"(<d xmpDM:pick="1"/>)", state(true, false, {}, {})},
        {R"(<d xmpDM:pick = "1"/>)", state(true, false, {}, {})},
        {R"(<d xmpDM:pick="-1"/>)", state(false, true, {}, {})},
        {R"(<d xmpDM:pick="0"/>)", state(false, false, {}, {})},
        {R"(<d xmpDM:pick="01"/>)", state(false, false, {}, {})},
        {R"(<d xmpDM:pick="2"/>)", state(false, false, {}, {})},
        {R"(<d xmp:Rating="7"/>)", state(false, false, 7, {})},
        {R"(<d xmp:Rating="-1"/>)", state(false, false, {}, {})},
        {R"(<d><xmp:Rating> 4 </xmp:Rating></d>)", state(false, false, 4, {})},
        {R"(<d xmp:Rating="99999999999999999999"><xmp:Rating>2</xmp:Rating></d>)", state(false, false, 2, {})},
        {R"(<d xmp:Label=""><xmp:Label>Red</xmp:Label></d>)", state(false, false, {}, {})},
        {R"(<d><xmp:Label>  Red
 </xmp:Label></d>)", state(false, false, {}, QString("Red"))},
        {R"(<d xmp:Label=" Red "/>)", state(false, false, {}, QString(" Red "))},
        {R"(<d xmp:Label="R&amp;D &quot;x&quot; &#233;"/>)", state(false, false, {}, QString("R&D \"x\" \u00e9"))},
        {R"(<d xap:Rating="3" xap:Label="blau"/>)", state(false, false, 3, QString("blau"))},
        {R"(<d tiff:Orientation="2"/>)", state(false, false, {}, {}, 0)},
        {R"(<d tiff:Orientation="6"/>)", state(false, false, {}, {}, 90)},
        {R"(<d tiff:Orientation="3"/>)", state(false, false, {}, {}, 180)},
        {R"(<d tiff:Orientation="8"/>)", state(false, false, {}, {}, 270)},
        {R"(<d tiff:Orientation="9"/>)", state(false, false, {}, {}, 0)},
        {R"(<x:xmpmeta x:xmptk="Vantelle"><d tiff:Orientation="6"/>)", state(false, false, {}, {}, 90, true)},
        {R"(<x:xmpmeta x:xmptk="Vantelle 1.3.4"><d tiff:Orientation="6"/>)", state(false, false, {}, {}, 90, false)},
        {R"(<x:xmpmeta x:xmptk="Vantelle"><d/>)", state(false, false, {}, {})},
        {"", state(false, false, {}, {})},
        // Single-quoted values, as XML allows and exiftool's shorthand writes.
        {"<d xmpDM:pick='1' xmp:Rating='4' xmp:Label='Red' tiff:Orientation='6'/>", state(true, false, 4, QString("Red"), 90)},
        // The element form of the orientation, as exiftool writes it.
        {"<d><tiff:Orientation>8</tiff:Orientation></d>", state(false, false, {}, {}, 270)},
    };
    // The rows have no names, so the streamed text tells which input failed.
    for (const Case& c : cases)
        EXPECT_EQ(XMPManager::parse(c.text), c.expected) << c.text;
}

TEST(XmpOrientation, CodeArithmetic)
{
    // Degrees are taken modulo 360 before the lookup: 450 becomes 90 and gives code 6, and -90
    // becomes 270 and gives code 8. An angle that is not a quarter turn, such as 45, falls back to
    // code 1, which is no rotation.
    const std::pair<int, int> codes[] = {{0, 1}, {90, 6}, {180, 3}, {270, 8}, {360, 1}, {450, 6}, {-90, 8}, {45, 1}};
    for (auto [deg, code] : codes)
        EXPECT_EQ(XMPManager::orientationCode(deg), code) << deg;
}

TEST_F(XmpSidecar, SidecarNameReplacesTheExtension)
{
    // None of these paths needs to exist; with no sidecar on disk the lower-case name is the
    // answer. Just the last suffix is exchanged, so "IMG_0001.tar.jpg" keeps its ".tar", and a
    // name without a suffix gets ".xmp" appended.
    EXPECT_EQ(XMPManager::sidecarPath("/a/IMG_0001.CR3"), "/a/IMG_0001.xmp");
    EXPECT_EQ(XMPManager::sidecarPath("/a/IMG_0001.tar.jpg"), "/a/IMG_0001.tar.xmp");
    EXPECT_EQ(XMPManager::sidecarPath("/a/README"), "/a/README.xmp");
}

TEST_F(XmpSidecar, NewSidecarWorkedExamples)
{
    // The lines member holds what is expected after the fixed header, in file order, so these rows
    // also fix the order in which attributes are written.
    struct Case {
        bool tagged, rejected;
        QString label;
        int rating, rotation;
        QList<QByteArray> lines;
    };
    // The tiff namespace is declared only when an orientation is written, so it counts as a
    // variable line and leads the rows that have a rotation.
    const QByteArray tiffDecl = "xmlns:tiff=\"http://ns.adobe.com/tiff/1.0/\"";
    const Case cases[] = {
        {true, false, "", 0, 0, {"xmpDM:good=\"true\"", "xmpDM:pick=\"1\""}},
        {false, true, "", 0, 0, {"xmpDM:pick=\"-1\""}},
        {false, false, "", 3, 0, {"xmp:Rating=\"3\""}},
        {false, false, "Red", 0, 0, {"xmp:Label=\"Red\""}},
        {false, false, "", 0, 90, {tiffDecl, "tiff:Orientation=\"6\""}},
        {true, false, "Green", 5, 270,
         {tiffDecl, "xmp:Label=\"Green\"", "xmp:Rating=\"5\"", "tiff:Orientation=\"8\"", "xmpDM:good=\"true\"", "xmpDM:pick=\"1\""}},
    };
    int n = 0;
    for (const Case& c : cases) {
        // The row number goes into the name, so each row starts without a sidecar and takes the
        // path that creates one. N0 is read again after the loop.
        const QString img = image(QString("N%1.nef").arg(n++));
        ASSERT_TRUE(writeAll(img, c.tagged, c.rejected, c.label, c.rating, c.rotation));
        const QList<QByteArray> lines = readFile(sidecarOf(img)).split('\n');
        // Six lines come before the marks and three after them, which makes nine. The first row
        // has two marks, so 6 + 2 + 3 = 11 lines. The file has no final newline; one would add an
        // empty entry to the split.
        ASSERT_EQ(lines.size(), 9 + c.lines.size());
        for (int i = 0; i < c.lines.size(); ++i) {
            // Variable lines are indented by 14 spaces and start at index 6. The last one also
            // closes the description, since a new sidecar has no content inside it.
            QByteArray expected = QByteArray(14, ' ') + c.lines[i];
            if (i == c.lines.size() - 1)
                expected += "/>";
            EXPECT_EQ(lines[6 + i], expected);
        }
    }
    // The whole file of the first row, byte for byte.
    const QByteArray expected =
        "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\" x:xmptk=\"Vantelle 1.3.4\">\n"
        "  <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
        "    <rdf:Description rdf:about=\"\"\n"
        "      xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\"\n"
        "      xmlns:xmpDM=\"http://ns.adobe.com/xmp/1.0/DynamicMedia/\"\n"
        "              xmpDM:good=\"true\"\n"
        "              xmpDM:pick=\"1\"/>\n"
        "  </rdf:RDF>\n"
        "</x:xmpmeta>\n"
        "<?xpacket end=\"w\"?>";
    EXPECT_EQ(readFile(sidecarOf(dir.path() + "/N0.nef")), expected);

    // Nothing to record: no file.
    const QString img = image("Empty.nef");
    // Having nothing to store is a success, not an error, and must not litter the folder with
    // empty sidecars.
    ASSERT_TRUE(writeAll(img, false, false, "", 0, 0));
    EXPECT_FALSE(QFile::exists(sidecarOf(img)));
}

TEST_F(XmpSidecar, EditWorkedExamples)
{
    // The head is added to the description's start tag and the body goes inside the element, so a
    // row can plant a value as attribute, as element or as both. The fields that follow are what
    // is then written.
    struct Case {
        QByteArray head;   // attributes in the description start tag
        QByteArray body;   // elements inside the description
        bool tagged = false, rejected = false;
        QString label;
        int rating = 0, rotation = 0;
        std::optional<int> camera; // orientation code of the image file
        // These are plain substring searches over the whole file. A short entry therefore covers
        // several forms: "Label" rules out the attribute, both element tags and either prefix.
        QList<QByteArray> present;
        QList<QByteArray> absent;
    };
    // Clearing is not the same for each form: a rating element is set to 0 in place, while a label
    // is removed. Picking also drops lr:pickState, which could otherwise contradict the new mark.
    // The rotation rows add the camera's angle: code 6 is 90 degrees, so a rotation of 90 gives
    // 180 and code 3, and 270 gives 360, that is 0, and code 1. An unreadable orientation such as
    // "oops" is overwritten.
    const Case cases[] = {
        {"\n   xmpDM:good=\"true\"\n   xmpDM:pick=\"1\"", {}, false, false, "", 0, 0, 1, {}, {"xmpDM:", "xmp:Rating", "tiff:"}},
        {"\n   xmp:Rating=\"2\"", {}, true, false, "", 4, 0, 1,
         {"xmp:Rating=\"4\"", "xmlns:xmpDM=\"http://ns.adobe.com/xmp/1.0/DynamicMedia/\"\n              xmpDM:good=\"true\"\n              xmpDM:pick=\"1\">"},
         {"xmp:Rating=\"2\""}},
        {{}, "\n   <xmp:Rating>2</xmp:Rating>", false, false, "", 0, 0, 1, {"<xmp:Rating>0</xmp:Rating>"}, {"xmp:Rating="}},
        {"\n   xmp:Label=\"Yellow\"", {}, false, false, "", 0, 0, 1, {"crs:Version=\"15.0\">"}, {"Label"}},
        {"\n   tiff:Orientation=\"6\"", {}, false, false, "", 0, 0, 6, {"tiff:Orientation=\"6\""}, {}},
        {{}, {}, false, false, "", 0, 0, 6, {}, {"tiff:"}},
        {"\n   xmpDM:pick=\"-1\"\n   lr:pickState=\"x\"", {}, true, false, "", 0, 0, 1,
         {"xmpDM:good=\"true\"", "xmpDM:pick=\"1\""}, {"lr:pick", "xmpDM:pick=\"-1\""}},
        // Another program's reject stays with rating 0 and is replaced, never doubled, by a rating.
        {"\n   xmp:Rating=\"-1\"", {}, false, false, "", 0, 0, 1, {"xmp:Rating=\"-1\""}, {}},
        {"\n   xmp:Rating=\"-1\"", {}, false, false, "", 3, 0, 1, {"xmp:Rating=\"3\""}, {"\"-1\""}},
        // A label in element form is replaced or removed like the attribute.
        {{}, "\n   <xmp:Label>Blue</xmp:Label>", false, false, "", 0, 0, 1, {}, {"Label"}},
        {{}, "\n   <xmp:Label>Blue</xmp:Label>", false, false, "Red", 0, 0, 1, {"<xmp:Label>Red</xmp:Label>"}, {"xmp:Label=", "Blue"}},
        {"\n   xmp:Label=\"Blue\"", "\n   <xmp:Label>Blue</xmp:Label>", false, false, "Red", 0, 0, 1, {"xmp:Label=\"Red\""}, {"<xmp:Label>", "Blue"}},
        // Labels are escaped in attributes.
        {{}, {}, false, false, "A \"B\" & <C>", 0, 0, 1, {"xmp:Label=\"A &quot;B&quot; &amp; &lt;C&gt;\""}, {}},
        // Single-quoted values are replaced, never doubled.
        {"\n   xmp:Rating='2'\n   xmp:Label='Blue'\n   xmpDM:pick='-1'", {}, true, false, "Red", 3, 0, 1,
         {"xmp:Rating=\"3\"", "xmp:Label=\"Red\""}, {"'2'", "Blue", "'-1'"}},
        // The old prefix of the XMP Basic namespace keeps its prefix.
        {"\n   xap:Rating=\"3\"\n   xap:Label=\"blau\"", {}, false, false, "Green", 5, 0, 1, {"xap:Rating=\"5\"", "xap:Label=\"Green\""}, {"xmp:Rating", "xmp:Label"}},
        // Rotation relative to the camera.
        {{}, {}, false, false, "", 0, 90, 6, {"tiff:Orientation=\"3\""}, {}},
        {"\n   tiff:Orientation=\"3\"", {}, false, false, "", 0, 270, 6, {"tiff:Orientation=\"1\""}, {}},
        {"\n   tiff:Orientation=\"oops\"", {}, false, false, "", 0, 90, 1, {"tiff:Orientation=\"6\""}, {"oops"}},
    };
    int n = 0;
    for (const Case& c : cases) {
        // Taken before n is raised below, so a failure reports the zero-based row, which is also
        // the number in the image's name.
        SCOPED_TRACE(n);
        const QString img = image(QString("E%1.nef").arg(n++), c.camera);
        // The original bytes are kept because the tail is compared with them after the write.
        const QByteArray before = sidecarWith(c.head, c.body);
        ASSERT_TRUE(writeFile(sidecarOf(img), before));
        ASSERT_TRUE(writeAll(img, c.tagged, c.rejected, c.label, c.rating, c.rotation));
        const QByteArray after = readFile(sidecarOf(img));
        for (const QByteArray& p : c.present)
            EXPECT_TRUE(after.contains(p)) << p.constData() << "\n" << after.constData();
        for (const QByteArray& a : c.absent)
            EXPECT_FALSE(after.contains(a)) << a.constData() << "\n" << after.constData();
        // The tail from "</x:xmpmeta>" on is untouched.
        EXPECT_TRUE(after.endsWith(before.mid(before.indexOf("</x:xmpmeta>"))));
        // What was meant reads back.
        const State s = XMPManager::readSidecar(img, false);
        EXPECT_EQ(s.isTagged, c.tagged);
        // Tagging has precedence over rejecting, as both share the one pick value. The rows that
        // start with a pick of -1 and are then tagged must no longer read as rejected.
        EXPECT_EQ(s.isRejected, c.rejected && !c.tagged);
        // An empty label must read back as no label at all, not as an empty string, so this branch
        // tests the optional itself.
        if (!c.label.isEmpty()) {
            EXPECT_EQ(s.colourLabel, c.label);
        } else {
            EXPECT_FALSE(s.colourLabel);
        }
        // Rating 0 has no single form on disk: the rows above leave an element holding 0, a
        // foreign -1 or no rating, and these do not all read back alike. Their bytes are checked
        // through present and absent instead.
        if (c.rating != 0) {
            EXPECT_EQ(s.rating, c.rating);
        }
        // The value read back is relative to the camera, so it must equal what was passed in,
        // whatever code the file holds.
        if (c.rotation != 0) {
            EXPECT_EQ(s.rotation, c.rotation);
        }
    }
}

TEST_F(XmpSidecar, RotationWorkedExamplesReadBack)
{
    // E = 90 (camera code 6).
    const QString portrait = image("P.nef", 6);
    // The file stores the sum of both angles: 90 from the camera plus 90 from the user is 180,
    // which is code 3. Reading subtracts the camera's part again, 180 - 90 = 90.
    ASSERT_TRUE(writeAll(portrait, false, false, "", 0, 90));
    EXPECT_TRUE(readFile(sidecarOf(portrait)).contains("tiff:Orientation=\"3\""));
    EXPECT_EQ(XMPManager::readSidecar(portrait, false).rotation, 90);
    // Here both directions wrap: 90 + 270 = 360 is stored as 0 degrees, code 1, and reading gives
    // 0 - 90 = -90, which is 270.
    ASSERT_TRUE(writeAll(portrait, false, false, "", 0, 270));
    EXPECT_TRUE(readFile(sidecarOf(portrait)).contains("tiff:Orientation=\"1\""));
    EXPECT_EQ(XMPManager::readSidecar(portrait, false).rotation, 270);
    // E = 0.
    const QString landscape = image("L.nef", 1);
    // Code 3 is in the file again, as in the first portrait case, but with the camera at 0 degrees
    // it means a rotation of 180. The code alone does not tell the rotation; the image is needed
    // too.
    ASSERT_TRUE(writeAll(landscape, false, false, "", 0, 180));
    EXPECT_TRUE(readFile(sidecarOf(landscape)).contains("tiff:Orientation=\"3\""));
    EXPECT_EQ(XMPManager::readSidecar(landscape, false).rotation, 180);
}

TEST_F(XmpSidecar, LegacyToolkitHoldsTheRelativeRotation)
{
    // The toolkit name has no version here, and that is what makes the reader take code 6 as the
    // user's own 90 degrees instead of as the sum with the camera's angle.
    const QByteArray legacy = "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
                              "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\" x:xmptk=\"Vantelle\">\n"
                              "  <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
                              "    <rdf:Description rdf:about=\"\"\n"
                              "      xmlns:tiff=\"http://ns.adobe.com/tiff/1.0/\"\n"
                              "              tiff:Orientation=\"6\"/>\n"
                              "  </rdf:RDF>\n"
                              "</x:xmpmeta>\n"
                              "<?xpacket end=\"w\"?>";
    // The result must be 90 for camera angles of 0, 90 and 270 alike. If the camera's part were
    // subtracted as for current files, code 6 would give 0 and code 8 would give 180.
    for (int code : {1, 6, 8}) {
        const QString img = image(QString("Legacy%1.nef").arg(code), code);
        ASSERT_TRUE(writeFile(sidecarOf(img), legacy));
        EXPECT_EQ(XMPManager::readSidecar(img, false).rotation, 90) << code;
    }
    // The first rotation write stores the absolute code and marks the file as current.
    const QString img = dir.path() + "/Legacy6.nef";
    // The camera's 90 plus the rotation of 90 gives 180, code 3. The code and the toolkit name
    // have to change in the same write: a 3 under the old name would be read as a rotation of 180.
    ASSERT_TRUE(writeAll(img, false, false, "", 0, 90));
    const QByteArray after = readFile(sidecarOf(img));
    EXPECT_TRUE(after.contains("x:xmptk=\"Vantelle 1.3.4\""));
    EXPECT_TRUE(after.contains("tiff:Orientation=\"3\""));
    EXPECT_EQ(XMPManager::readSidecar(img, false).rotation, 90);
    EXPECT_FALSE(XMPManager::readSidecar(img, false).isLegacyRelativeOrientation);
}

TEST_F(XmpSidecar, QuotedGreaterThanDoesNotEndTheStartTag)
{
    const QString img = image("Q.nef");
    // XML allows a bare > inside a quoted value. A search for the first > would take it for the
    // end of the tag and put the new attributes in the middle of the name.
    const QByteArray before = sidecarWith("\n   crs:Name=\"a > b\"");
    ASSERT_TRUE(writeFile(sidecarOf(img), before));
    ASSERT_TRUE(writeAll(img, true, false, "", 0, 0));
    const QByteArray after = readFile(sidecarOf(img));
    // The new namespace declaration must follow the closing quote directly, which shows that the
    // insertion point is the real end of the start tag.
    EXPECT_TRUE(after.contains("crs:Name=\"a > b\"\n              xmlns:xmpDM=")) << after.constData();
}

TEST_F(XmpSidecar, UpperCaseExtensionSidecarIsReadAndEditedInPlace)
{
    const QString img = image("IMG_0002.nef");
    const QString upper = dir.path() + "/IMG_0002.XMP";
    ASSERT_TRUE(writeFile(upper, sidecarWith("\n   xmp:Rating=\"2\"")));
    // The lower-case name would be the usual answer; the existing upper-case file replaces it, so
    // that one image does not end up with two sidecars that disagree.
    EXPECT_EQ(XMPManager::sidecarPath(img), upper);
    EXPECT_EQ(XMPManager::readSidecar(img, false).rating, 2);
    ASSERT_TRUE(writeAll(img, true, false, "", 5, 0));
    // Needs a file system that tells upper from lower case, where the two names are two different
    // files.
    EXPECT_FALSE(QFile::exists(dir.path() + "/IMG_0002.xmp"));
    EXPECT_EQ(XMPManager::readSidecar(img, false).rating, 5);
    EXPECT_TRUE(XMPManager::readSidecar(img, false).isTagged);
    // The lower-case sidecar wins when both exist.
    ASSERT_TRUE(writeFile(dir.path() + "/IMG_0002.xmp", sidecarWith("\n   xmp:Rating=\"1\"")));
    EXPECT_EQ(XMPManager::readSidecar(img, false).rating, 1);
}

TEST_F(XmpSidecar, FailedWritesAreReportedAndLeaveTheFileAlone)
{
    // An existing sidecar that is not UTF-8 is neither read nor rewritten.
    const QString img = image("Bad.nef");
    // The bytes FF and FE do not occur in valid UTF-8. The rating beside them is well formed, so
    // the reads and writes below show that the file is refused as a whole and not used in part.
    const QByteArray bad = sidecarWith("\n   xmp:Rating=\"2\"\n   crs:X=\"\xFF\xFE\"");
    ASSERT_TRUE(writeFile(sidecarOf(img), bad));
    const auto result = writeAll(img, true, false, "", 3, 0);
    EXPECT_FALSE(result.ok);
    EXPECT_FALSE(result.error.isEmpty());
    EXPECT_EQ(readFile(sidecarOf(img)), bad);
    // The rating of 2 must not come through: the state is the default one, as if nothing had been
    // recorded.
    EXPECT_EQ(XMPManager::readSidecar(img, false), State{});
    EXPECT_FALSE(XMPManager::writeDateShift(QDateTime::currentDateTime(), img));
    // A sidecar without a description cannot take new marks: reported, unchanged.
    const QString bare = image("Bare.nef");
    // The pick sits on an rdf:Seq, so the file does hold a mark, but there is no rdf:Description
    // start tag into which new attributes could go.
    const QByteArray noDescription = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
                                     "<rdf:Seq xmpDM:pick=\"1\"/></rdf:RDF></x:xmpmeta>";
    ASSERT_TRUE(writeFile(sidecarOf(bare), noDescription));
    // Reject, label and rating are tried one at a time, so each has to be refused for itself and
    // not because of another mark in the same call.
    for (auto marks : {std::tuple(false, true, QString(), 0), std::tuple(false, false, QString("Red"), 0), std::tuple(false, false, QString(), 2)}) {
        EXPECT_FALSE(XMPManager::write(std::get<0>(marks), std::get<1>(marks), std::get<2>(marks), std::get<3>(marks), 0, bare).ok);
        EXPECT_EQ(readFile(sidecarOf(bare)), noDescription);
    }
    // Removing marks needs no description.
    EXPECT_TRUE(XMPManager::write(false, false, QString(), 0, 0, bare).ok);
    EXPECT_FALSE(readFile(sidecarOf(bare)).contains("xmpDM:pick"));
    // A new sidecar that cannot be created.
    const QString missing = dir.path() + "/no-such-folder/IMG.nef";
    EXPECT_FALSE(XMPManager::write(true, false, QString(), 0, 0, missing).ok);
}

namespace {
// Kept outside the test because the hook captures nothing, and atomic because the write may call
// it on another thread. The lock counter is not reset between the cases, so its final check covers
// all of them together.
std::atomic<int> folderFlushes { 0 };
std::atomic<int> flushesUnderTheLock { 0 };
std::atomic<int> flushAnswer { 0 };
} // namespace

// A mark is answered as written only once the sidecar's folder is flushed to disk, and that
// flush is made after writeLock is let go (the writes queued behind it share it); a failed
// flush is a failed write, named after the sidecar.
TEST_F(XmpSidecar, AMarkIsWrittenOnceItsFolderIsFlushed)
{
    AtomicFile::setFolderSyncForTesting([](int) {
        ++folderFlushes;
        // A failed tryLock means that writeLock is held during the flush. When it succeeds the
        // hook now owns the lock and has to release it, or later writes would wait for good.
        if (!XMPManager::writeLock().tryLock())
            ++flushesUnderTheLock;
        else
            XMPManager::writeLock().unlock();
        // The value stands for an errno: 0 confirms the flush, and EIO plays a drive that reports
        // an error.
        return flushAnswer.load();
    });
    const struct {
        const char* name;
        bool existing;
        int answer;
    } cases[] = {
        { "New", false, 0 },
        { "Edited", true, 0 },
        { "NewUnflushed", false, EIO },
        { "EditedUnflushed", true, EIO },
    };
    for (const auto& c : cases) {
        const QString img = image(QString(c.name) + ".nef");
        if (c.existing) {
            ASSERT_TRUE(writeFile(sidecarOf(img), sidecarWith("\n   xmp:Rating=\"2\"")));
        }
        folderFlushes = 0;
        flushAnswer = c.answer;
        // Rotation is passed as std::nullopt, so the write concerns the marks alone and the
        // orientation stays out of it.
        const auto result = XMPManager::write(true, false, QString("Red"), 3, std::nullopt, img);
        EXPECT_EQ(result.ok, c.answer == 0) << c.name;
        // Creating and editing a sidecar must both flush the folder exactly once, also when that
        // flush fails; it is not tried again.
        EXPECT_EQ(folderFlushes.load(), 1) << c.name;
        if (c.answer != 0) {
            EXPECT_EQ(result.error, "the card or drive did not confirm the write (it may be damaged or was pulled out)");
        }
        // The file is in place either way: a later write finds it.
        EXPECT_EQ(XMPManager::readSidecar(img, false), state(true, false, 3, QString("Red"))) << c.name;
    }
    // The hook is process-wide. Left in place, it would go on answering the flushes of later tests
    // with the last EIO.
    AtomicFile::setFolderSyncForTesting(nullptr);
    EXPECT_EQ(flushesUnderTheLock.load(), 0);
}

namespace {
// Set before the hook is installed and only read by it afterwards, so unlike the two values below
// it needs no atomic.
QString changedMeanwhile;
std::atomic<int> syncTurns { 0 };
std::atomic<bool> lockFreeWhileSyncing { false };
} // namespace

// The new sidecar's data reaches the disk with writeLock let go (the writes of a burst sync
// together); another program that changes the sidecar meanwhile keeps its change: the sidecar
// is read and edited anew before the rename.
TEST_F(XmpSidecar, ASidecarChangedWhileTheMarksDataSyncsIsEditedAnew)
{
    const QString img = image("Changed.nef");
    changedMeanwhile = sidecarOf(img);
    ASSERT_TRUE(writeFile(changedMeanwhile, sidecarWith("\n   xmp:Rating=\"2\"")));
    syncTurns = 0;
    lockFreeWhileSyncing = false;
    // The hook is called for other stages and paths as well. The path it gets is that of the final
    // sidecar and not of a temporary, which is why it can be compared with the planted file.
    AtomicFile::setStageHookForTesting([](AtomicFile::Stage stage, const QString& path) {
        if (stage != AtomicFile::Stage::dataSynced || path != changedMeanwhile)
            return;
        if (XMPManager::writeLock().tryLock()) {
            lockFreeWhileSyncing = true;
            XMPManager::writeLock().unlock();
        }
        // Only the first turn changes the file. Changing it on each turn would make each new
        // attempt outdated as well, and the write would not settle.
        if (syncTurns++ == 0) // another program labels the image meanwhile
            writeFile(changedMeanwhile, sidecarWith("\n   xmp:Rating=\"2\"\n   xmp:Label=\"Blue\""));
    });
    // The label is std::nullopt, so it must stay as found. That is what lets the other program's
    // "Blue" show whether the second attempt started from the changed file or from the old text.
    const auto result = XMPManager::write(true, false, std::nullopt, 4, std::nullopt, img);
    AtomicFile::setStageHookForTesting(nullptr);
    EXPECT_TRUE(result.ok) << result.error.toStdString();
    EXPECT_TRUE(lockFreeWhileSyncing.load());
    // One sync belongs to the attempt that was thrown away and one to the attempt made from the
    // changed text. A count of 1 would mean that "Blue" had been overwritten by the rename.
    EXPECT_EQ(syncTurns.load(), 2) << "the sidecar changed meanwhile was not read anew";
    EXPECT_EQ(XMPManager::readSidecar(img, false), state(true, false, 4, QString("Blue")));
    // Hidden files are listed too, so the temporary of the abandoned first attempt is found even
    // if its name is kept out of normal listings.
    EXPECT_TRUE(QDir(dir.path()).entryList({ "Changed.xmp.*" }, QDir::Files | QDir::Hidden).isEmpty())
        << "a temporary was left";
}

TEST_F(XmpSidecar, ConcurrentWritesLeaveOneCompleteFile)
{
    const QString img = image("C.nef");
    ASSERT_TRUE(writeFile(sidecarOf(img), sidecarWith("\n   xmp:Rating=\"2\"")));
    std::vector<std::thread> threads;
    // The thread number is captured by value because the loop goes on changing it. Even threads
    // tag and clear the label, odd ones reject and set "Red", so the 100 writes keep replacing
    // each other's marks, and a writer working from an outdated text would show up as a doubled or
    // lost attribute.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 25; ++i)
                EXPECT_TRUE(XMPManager::write(t % 2 == 0, t % 2 == 1, QString(t % 2 ? "Red" : ""), (t + i) % 6, 0, img).ok);
        });
    // A std::thread destroyed while still joinable ends the program, and the final write must come
    // after all the others for its result to be predictable.
    for (auto& th : threads)
        th.join();
    ASSERT_TRUE(XMPManager::write(true, false, QString("Blue"), 4, 0, img).ok);
    const QByteArray after = readFile(sidecarOf(img));
    // Two racing inserts would leave an attribute twice, which is not well-formed XML. The reader
    // might still return a value, so the occurrences are counted in the bytes.
    EXPECT_EQ(after.count("xmpDM:pick"), 1);
    EXPECT_EQ(after.count("xmp:Rating"), 1);
    EXPECT_EQ(after.count("xmp:Label"), 1);
    EXPECT_EQ(XMPManager::readSidecar(img, false), state(true, false, 4, QString("Blue")));
}

TEST_F(XmpSidecar, RepairMovesMisplacedMarksIntoTheDescription)
{
    struct Case {
        QByteArray body;
        QByteArray head;
        QList<QByteArray> inTag;      // expected inside the first description start tag afterwards
        bool changed;
    };
    const Case cases[] = {
        {"\n   <crs:Look xmp:Rating=\"4\" xmpDM:pick=\"1\"/>", {}, {"xmp:Rating=\"4\"", "xmpDM:pick=\"1\""}, true},
        // The description's own value wins: the misplaced one is dropped.
        {"\n   <crs:Look xmp:Rating=\"4\"/>", "\n   xmp:Rating=\"2\"", {"xmp:Rating=\"2\""}, true},
        {{}, "\n   xmp:Rating=\"2\"", {"xmp:Rating=\"2\""}, false},
    };
    for (const Case& c : cases) {
        const QByteArray text = sidecarWith(c.head, c.body);
        // The text is cut before the closing xmpmeta tag, so the packet's tail is not part of what
        // these functions receive.
        const auto head = text.left(text.indexOf("</x:xmpmeta>"));
        // This is the cheap check made ahead of the repair. It must say yes for the second row
        // too, where the description already has a rating of its own.
        EXPECT_EQ(XMPManager::mayHaveMisplacedMarks(head), !c.body.isEmpty());
        const auto repaired = XMPManager::repairMisplacedMarks(head);
        // An empty result means that there was nothing to move, which lets a caller skip rewriting
        // an intact file.
        ASSERT_EQ(repaired.has_value(), c.changed);
        if (!repaired)
            continue;
        const auto tags = XMPManager::descriptionStartTags(*repaired, 1);
        ASSERT_EQ(tags.size(), 1u);
        // Each pair holds the offset of the tag's < and the offset just past its >, so the
        // difference is the tag's length, and the second offset is where the remaining text
        // begins.
        const QByteArray tag = repaired->mid(tags[0].first, tags[0].second - tags[0].first);
        for (const QByteArray& a : c.inTag)
            EXPECT_TRUE(tag.contains(a)) << tag.constData();
        EXPECT_FALSE(repaired->mid(tags[0].second).contains("xmp:Rating"));
        EXPECT_FALSE(repaired->mid(tags[0].second).contains("xmpDM:pick"));
    }
    // Through the reader with repair on: the file is rewritten and the marks are read.
    QTemporaryDir d;
    const QString img = makeRaw(d.path(), "R.nef", 1);
    ASSERT_TRUE(writeFile(XMPManager::sidecarPath(img), sidecarWith({}, "\n   <crs:Look xmp:Rating=\"4\"/>")));
    // The second argument turns the repair on, which means that this read may write to the disk.
    // The other tests pass false, so that what they see is the file as the write left it.
    EXPECT_EQ(XMPManager::readSidecar(img, true).rating, 4);
    const QByteArray after = readFile(XMPManager::sidecarPath(img));
    EXPECT_LT(after.indexOf("xmp:Rating"), after.indexOf("<crs:Look"));
}

// Hostile sizes: the entity decoding of a long label and the repair of many misplaced marks
// take linear time (3 MB of label took 47 s before); a sidecar far beyond any real one is
// refused for editing and left untouched.
TEST_F(XmpSidecar, HostileSizesAreReadInLinearTimeAndOversizedSidecarsAreNotEdited)
{
    // Each of the 196,608 copies holds four references, named, hexadecimal and decimal, and
    // decodes to the four characters &AB<.
    const int repeats = 3 << 18; // 3 MiB of references
    const QByteArray label = QByteArray("&amp;&#x41;&#66;&lt;").repeated(repeats / 4);
    EXPECT_EQ(XMPManager::parse(sidecarWith("\n   xmp:Label=\"" + label + "\"")).colourLabel,
              QString("&AB<").repeated(repeats / 4));
    // Each reference is decoded once; unknown ones and lone ampersands stay as written.
    EXPECT_EQ(XMPManager::parse(sidecarWith("\n   xmp:Label=\"&amp;lt; &#38;lt; &bogus; & &#0; &#xD800;\"")).colourLabel,
              QString("&lt; &lt; &bogus; & &#0; &#xD800;"));

    // Marks spread through the text are moved in document order, once each.
    const QByteArray spread = "\n   <a xmpDM:pick=\"1\"/><b xmp:Label=\"Red\"/><c tiff:Orientation=\"6\"/><d xmp:Rating=\"3\"/>";
    const QByteArray many = QByteArray("\n   <rdf:li xmp:Rating=\"1\"/>").repeated(1 << 17); // 4 MiB
    const auto repaired = XMPManager::repairMisplacedMarks(sidecarWith({}, spread + many));
    ASSERT_TRUE(repaired);
    const auto tags = XMPManager::descriptionStartTags(*repaired, 1);
    ASSERT_EQ(tags.size(), 1u);
    const QByteArray tag = repaired->mid(tags[0].first, tags[0].second - tags[0].first);
    // The tiff declaration is expected directly before the orientation that needs it. Since each
    // entry must lie behind the one before it, an entry missing later in the list gives index -1
    // and fails as well.
    const QList<QByteArray> order = {"xmpDM:pick=\"1\"", "xmp:Label=\"Red\"", "xmlns:tiff=", "tiff:Orientation=\"6\"", "xmp:Rating=\"3\""};
    for (qsizetype i = 1; i < order.size(); ++i)
        EXPECT_LT(tag.indexOf(order[i - 1]), tag.indexOf(order[i])) << tag.constData();
    EXPECT_EQ(tag.count("xmp:Rating"), 1);
    EXPECT_FALSE(repaired->mid(tags[0].second).contains("xmp:Rating"));

    // Past 16 MiB: no edit, a clear reason, the file as it was; nor is it read (the folder load
    // reports it as a sidecar it could not read).
    const QString img = image("Huge.nef");
    // The padding alone is 17 MiB, already past the bound of 16 MiB. The text is otherwise valid
    // and holds a rating, so its size is the one reason to refuse it.
    const QByteArray huge = sidecarWith("\n   xmp:Rating=\"2\"", "\n   <crs:Padding>" + QByteArray(17 << 20, 'x') + "</crs:Padding>");
    ASSERT_TRUE(writeFile(sidecarOf(img), huge));
    const auto result = writeAll(img, true, false, "", 3, 0);
    EXPECT_FALSE(result.ok);
    EXPECT_TRUE(result.error.contains("larger than 16 MiB")) << result.error.toStdString();
    EXPECT_FALSE(XMPManager::writeDateShift(QDateTime::currentDateTime(), img));
    // Compared inside EXPECT_TRUE, because EXPECT_EQ would print both texts of 17 MiB on a
    // mismatch.
    EXPECT_TRUE(readFile(sidecarOf(img)) == huge);
    EXPECT_EQ(XMPManager::readSidecar(img, false), State {});
}

// The bound of a sidecar, with sparse files: one of exactly 16 MiB is read, one byte more is not
// (a 1 GB sidecar held the folder load for a minute and 3 GB).
TEST_F(XmpSidecar, ASidecarPastItsBoundIsNotRead)
{
    const QString img = image("Bound.nef");
    const QByteArray text = sidecarWith("\n   xmpDM:pick=\"1\" xmp:Rating=\"2\"");
    for (const qint64 size : { XMPManager::kMaxSidecarBytes, XMPManager::kMaxSidecarBytes + 1 }) {
        vtest::writeSparseFile(sidecarOf(img), text, size);
        // The read has to come before the write below, which replaces the file at the accepted
        // size.
        const State read = XMPManager::readSidecar(img, false);
        const bool past = size > XMPManager::kMaxSidecarBytes;
        EXPECT_EQ(read.isTagged, !past) << size;
        EXPECT_EQ(read.rating, past ? std::nullopt : std::optional<int>(2)) << size;
        EXPECT_EQ(XMPManager::write(false, false, {}, 4, 0, img).ok, !past) << size;
        // A refused write leaves the size as it was, while an accepted one writes a file of
        // another length. The comparison must therefore be true exactly for the oversized case.
        EXPECT_EQ(QFileInfo(sidecarOf(img)).size() == size, past) << size;
    }
}

TEST(XmpTags, DescriptionStartTags)
{
    // The first element's name merely begins with rdf:Description and must not match. The second
    // holds a > and a foreign quote inside quoted values, neither of which may end the value or
    // the tag.
    const QByteArray t = "<rdf:Descriptions a='1'/><rdf:Description a='x>y' b=\"'\"/><rdf:Description>";
    const auto tags = XMPManager::descriptionStartTags(t, 5);
    // The second argument is an upper limit and not a demand: five are allowed and two are found.
    // With a limit of 1 the search stops after the first.
    ASSERT_EQ(tags.size(), 2u);
    EXPECT_EQ(t.mid(tags[0].first, tags[0].second - tags[0].first), "<rdf:Description a='x>y' b=\"'\"/>");
    EXPECT_EQ(t.mid(tags[1].first, tags[1].second - tags[1].first), "<rdf:Description>");
    EXPECT_EQ(XMPManager::descriptionStartTags(t, 1).size(), 1u);
    // A tag whose quote is never closed has no end, so it yields nothing instead of a range that
    // runs to the end of the text.
    EXPECT_TRUE(XMPManager::descriptionStartTags("<rdf:Description a=\"", 5).empty());
}

// Older Adobe software binds the xmp namespace to "xap": the date is edited under that prefix,
// in place, and never doubled by a second CreateDate under "xmp".
TEST_F(XmpSidecar, DateShiftEditsTheCreateDateUnderWhicheverPrefixBindsIt)
{
    struct Case {
        const char* what;
        QByteArray description; // the rdf:Description's attributes and content
        QByteArray expected;    // what the date reads as after the shift
    };
    const QByteArray head = "<?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
                            "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n";
    const QByteArray tail = " </rdf:RDF>\n</x:xmpmeta>\n<?xpacket end=\"w\"?>";
    // The three rows take the three ways a date can be stored: replaced in an attribute, replaced
    // in an element, and added. In the last one xap is already bound, so the new attribute must
    // use it instead of declaring xmp.
    const Case cases[] = {
        { "attribute",
          "  <rdf:Description rdf:about=\"\" xmlns:xap=\"http://ns.adobe.com/xap/1.0/\"\n"
          "    xap:CreateDate=\"2001-01-01T00:00:00\" xap:Rating=\"3\"/>\n",
          "xap:CreateDate=\"2024-03-05T14:07:09\"" },
        { "element",
          "  <rdf:Description rdf:about=\"\" xmlns:xap=\"http://ns.adobe.com/xap/1.0/\">\n"
          "   <xap:CreateDate>2001-01-01T00:00:00</xap:CreateDate>\n  </rdf:Description>\n",
          "<xap:CreateDate>2024-03-05T14:07:09</xap:CreateDate>" },
        { "bound but no date yet",
          "  <rdf:Description rdf:about=\"\" xmlns:xap=\"http://ns.adobe.com/xap/1.0/\" xap:Rating=\"2\"/>\n",
          "xap:CreateDate=\"2024-03-05T14:07:09\"" },
    };
    // Built without a time zone, and the expected texts carry no offset either: the clock time is
    // written as it is.
    const QDateTime when(QDate(2024, 3, 5), QTime(14, 7, 9));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString img = image("LR.cr2");
        ASSERT_TRUE(writeFile(sidecarOf(img), head + c.description + tail));
        ASSERT_TRUE(XMPManager::writeDateShift(when, img));
        const QByteArray after = readFile(sidecarOf(img));
        EXPECT_TRUE(after.contains(c.expected)) << after.toStdString();
        EXPECT_FALSE(after.contains("xmp:CreateDate")) << after.toStdString();
        EXPECT_FALSE(after.contains("2001-01-01")) << "the old date stays nowhere";
        // An element names CreateDate twice, in its opening and closing tag, and an attribute
        // names it once. A higher count would mean a second date.
        EXPECT_EQ(after.count("CreateDate"), c.expected.startsWith('<') ? 2 : 1);
        // An independent reader confirms the result when it is installed. It addresses the tag by
        // namespace and not by prefix, so the xap form is found under XMP-xmp, and it prints dates
        // with colons.
        if (vtest::haveTool("exiftool")) {
            const auto read = vtest::runTool("exiftool", { "-s3", "-XMP-xmp:CreateDate", sidecarOf(img) });
            EXPECT_EQ(read.out, "2024:03:05 14:07:09\n");
        }
    }
}

TEST_F(XmpSidecar, DateShiftRewritesOrAddsTheThreeDates)
{
    const QString img = image("D.nef");
    // The sidecar is arranged so that one call takes three ways: DateTimeOriginal is rewritten as
    // an attribute, CreateDate as an element, and photoshop:DateCreated is added together with its
    // namespace.
    ASSERT_TRUE(writeFile(sidecarOf(img), sidecarWith("\n   xmlns:exif=\"http://ns.adobe.com/exif/1.0/\"\n   exif:DateTimeOriginal=\"2001-01-01T00:00:00\"",
                                                      "\n   <xmp:CreateDate>2001-01-01T00:00:00</xmp:CreateDate>")));
    const QDateTime when(QDate(2024, 3, 5), QTime(14, 7, 9));
    // Fixed Gregorian digits whatever the user's locale.
    QLocale::setDefault(QLocale(QLocale::Arabic, QLocale::SaudiArabia));
    // The result is stored first and asserted after the locale is back, since a failing
    // ASSERT_TRUE returns at once and would leave the Arabic default to the tests that follow.
    const bool written = XMPManager::writeDateShift(when, img);
    QLocale::setDefault(QLocale::c());
    ASSERT_TRUE(written);
    const QByteArray after = readFile(sidecarOf(img));
    EXPECT_TRUE(after.contains("exif:DateTimeOriginal=\"2024-03-05T14:07:09\""));
    EXPECT_TRUE(after.contains("<xmp:CreateDate>2024-03-05T14:07:09</xmp:CreateDate>"));
    EXPECT_TRUE(after.contains("xmlns:photoshop=\"http://ns.adobe.com/photoshop/1.0/\""));
    EXPECT_TRUE(after.contains("photoshop:DateCreated=\"2024-03-05T14:07:09\""));
    // No sidecar: nothing to do.
    const QString other = image("NoSidecar.nef");
    // Unlike a write of marks, a date shift does not create a sidecar; it reports success and
    // leaves the folder as it was.
    EXPECT_TRUE(XMPManager::writeDateShift(when, other));
    EXPECT_FALSE(QFile::exists(sidecarOf(other)));
}

TEST_F(XmpSidecar, TheSidecarDateReadsWhatTheDateShiftWrote)
{
    using Status = XMPManager::SidecarDate::Status;
    const QString img = image("S.nef");
    // Asked before a sidecar is written, because a missing file and a file without a date are
    // different answers: noSidecar here, and read with an empty value in the first row below.
    EXPECT_EQ(XMPManager::readSidecarDate(img), (XMPManager::SidecarDate { Status::noSidecar, std::nullopt }));
    struct Case {
        const char* what;
        QByteArray sidecar;
        XMPManager::SidecarDate expected;
    } cases[] = {
        { "no date", sidecarWith("", ""), { Status::read, std::nullopt } },
        { "attribute", sidecarWith("\n   xmlns:exif=\"http://ns.adobe.com/exif/1.0/\" exif:DateTimeOriginal=\"2001-01-01T00:00:00\"", ""),
          { Status::read, QByteArray("2001-01-01T00:00:00") } },
        { "single quotes", sidecarWith("\n   xmlns:exif='http://ns.adobe.com/exif/1.0/' exif:DateTimeOriginal='2001-01-01T00:00:00.50'", ""),
          { Status::read, QByteArray("2001-01-01T00:00:00.50") } },
        { "element", sidecarWith("\n   xmlns:exif=\"http://ns.adobe.com/exif/1.0/\"", "\n   <exif:DateTimeOriginal> 2001-01-01T00:00:00 </exif:DateTimeOriginal>"),
          { Status::read, QByteArray("2001-01-01T00:00:00") } },
        { "not UTF-8", QByteArray("<x:xmpmeta>\xFF\xFE</x:xmpmeta>"), { Status::unreadable, std::nullopt } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(writeFile(sidecarOf(img), c.sidecar));
        EXPECT_EQ(XMPManager::readSidecarDate(img), c.expected);
    }
    // The last row left a file that is not UTF-8, which a date shift refuses to edit, so a
    // readable one without a date has to replace it first.
    ASSERT_TRUE(writeFile(sidecarOf(img), sidecarWith("", "")));
    // This variant takes the finished text instead of a QDateTime. The sidecar had no date, so the
    // value read back next must have been added by this call and under the name the reader looks
    // for.
    ASSERT_TRUE(XMPManager::writeDateShiftValue("2024-03-05T14:07:09", img));
    EXPECT_EQ(XMPManager::readSidecarDate(img), (XMPManager::SidecarDate { Status::read, QByteArray("2024-03-05T14:07:09") }));
}
