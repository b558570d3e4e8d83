// Independent readers (exiftool, exiv2) check what XMPManager writes, and XMPManager reads
// what exiftool writes.
#include "XmpTestHelpers.h"
#include "files/ByteRegex.h"
#include "files/XMPManager.h"

#include "TestSupport.h"

#include <QDirIterator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

using namespace xmptest;

namespace {

// The marks that one loop pass writes and then expects back from both tools. Rotation is held in
// degrees, while the sidecar stores an orientation code, so it is converted before comparing.
struct Marks {
    bool tagged = false, rejected = false;
    int rating = 0;
    QString label;
    int rotation = 0;
};

QJsonObject exiftoolRead(const QString& xmp)
{
    // -n asks for raw numbers instead of descriptions, and -G1 puts the namespace group in the
    // key, giving names such as "XMP-xmp:Rating". The JSON is an array with one object per file,
    // so element 0 is this sidecar. Output that is not JSON ends up as an empty object.
    const auto r = vtest::runTool("exiftool", {"-j", "-n", "-G1", "-XMP:all", xmp});
    return QJsonDocument::fromJson(r.out).array().at(0).toObject();
}

// Key -> interpreted value as `exiv2 -px` prints it.
QMap<QString, QString> exiv2Read(const QString& xmp)
{
    QMap<QString, QString> values;
    const auto r = vtest::runTool("exiv2", {"-px", xmp});
    // Columns are key, type, count and value. A line such as "Xmp.xmp.Rating XmpText 1  3" yields
    // the key and "3". Exactly two spaces are consumed after the count, so further leading blanks
    // stay part of the value. (?m) lets ^ and $ match at every line.
    static const ByteRegex line(R"re((?m)^(\S+)\s+\S+\s+\d+ {2}(.*)$)re");
    for (const auto& m : line.matchAll(r.out))
        values.insert(QString::fromUtf8(m.captured(r.out, 1)), QString::fromUtf8(m.captured(r.out, 2)));
    return values;
}

// Rating 2 and label Blue differ from every value the combinations write, so a stale mark cannot
// pass for a new one. The exposure setting stands for data a write has to carry through.
const QByteArray existingSidecar = sidecarWith("\n   xmp:Rating=\"2\"\n   xmp:Label=\"Blue\"\n   crs:Exposure2012=\"+0.35\"");

const char* orientationText(int code)
{
    // exiv2 prints orientation as words, not as the stored number. Code 6, for instance, which
    // belongs to a 90 degree rotation, is expected as "right, top".
    switch (code) {
    case 3: return "bottom, right";
    case 6: return "right, top";
    case 8: return "left, bottom";
    default: return "top, left";
    }
}

// Removes the mark attributes and the declarations a write may add, so that what is left
// must be the same before and after a write.
QByteArray skeleton(QByteArray text)
{
    // The leading \s* takes the line break and indent along with the attribute, so an added mark
    // leaves no blank gap in the comparison. Just the double-quoted attribute form is matched;
    // marks stored as elements stay in the text.
    static const ByteRegex marks(R"re(\s*(?:xmlns:(?:xmpDM|xmp|tiff)="[^"]*"|(?:xmpDM:good|xmpDM:pick|xmp:Rating|xap:Rating|xmp:Label|xap:Label|tiff:Orientation)="[^"]*"))re");
    return marks.removeAll(text).replace("x:xmptk=\"Vantelle 1.3.4\"", "x:xmptk=\"Vantelle\"");
}

} // namespace

TEST(XmpInterop, EveryCombinationReadsBackInExiftoolAndExiv2)
{
    // 3 picks, 2 ratings, 3 labels, 3 rotations and 2 starting states make 108 passes. The counter
    // n gives every pass its own image name, so no pass finds a sidecar left by an earlier one.
    VT_REQUIRE_TOOL("exiftool");
    VT_REQUIRE_TOOL("exiv2");
    QTemporaryDir dir;
    int n = 0;
    for (int pick = 0; pick < 3; ++pick)
        for (int rating : {0, 3})
            for (const QString& label : {QString(), QString("Red"), QString("A & \"B\"")})
                for (int rotation : {0, 90, 270})
                    for (bool existing : {false, true}) {
                        // pick 0 means unmarked, 1 tagged and 2 rejected, so the two flags are
                        // never set together.
                        const Marks m{pick == 1, pick == 2, rating, label, rotation};
                        const QString img = makeRaw(dir.path(), QString("I%1.nef").arg(n++), 1);
                        const QString xmp = XMPManager::sidecarPath(img);
                        if (existing) {
                            ASSERT_TRUE(writeFile(xmp, existingSidecar));
                        }
                        ASSERT_TRUE(XMPManager::write(m.tagged, m.rejected, m.label, m.rating, m.rotation, img).ok);
                        // With no marks to store and no sidecar to update, write must report
                        // success without creating a file. The readers are skipped then, as they
                        // would have nothing to open.
                        const bool nothing = !existing && !m.tagged && !m.rejected && m.rating == 0 && m.label.isEmpty() && m.rotation == 0;
                        if (nothing) {
                            EXPECT_FALSE(QFile::exists(xmp));
                            continue;
                        }
                        SCOPED_TRACE(QString("pick %1 rating %2 label '%3' rotation %4 existing %5")
                                         .arg(pick).arg(rating).arg(label).arg(rotation).arg(existing).toStdString());
                        const QJsonObject t = exiftoolRead(xmp);
                        const auto x = exiv2Read(xmp);
                        // Rating: a new sidecar records none for 0; an existing one is overwritten.
                        if (m.rating != 0 || existing) {
                            // The default of -9 tells a missing rating from a recorded 0; a plain
                            // toInt() would return 0 for both.
                            EXPECT_EQ(t.value("XMP-xmp:Rating").toInt(-9), m.rating);
                            EXPECT_EQ(x.value("Xmp.xmp.Rating"), QString::number(m.rating));
                        } else {
                            EXPECT_FALSE(t.contains("XMP-xmp:Rating"));
                            EXPECT_FALSE(x.contains("Xmp.xmp.Rating"));
                        }
                        if (m.label.isEmpty()) {
                            EXPECT_FALSE(t.contains("XMP-xmp:Label"));
                            EXPECT_FALSE(x.contains("Xmp.xmp.Label"));
                        } else {
                            // The label with an ampersand and quotes has to be escaped inside the
                            // attribute. Getting the plain text back from both tools shows that
                            // the escaping is valid XML.
                            EXPECT_EQ(t.value("XMP-xmp:Label").toString(), m.label);
                            EXPECT_EQ(x.value("Xmp.xmp.Label"), m.label);
                        }
                        const QString pickValue = m.tagged ? "1" : m.rejected ? "-1" : "";
                        // toVariant() turns a JSON number into text, where QJsonValue::toString()
                        // would give an empty string. A missing key also becomes empty text, which
                        // matches the empty pickValue of an unmarked image.
                        EXPECT_EQ(t.value("XMP-xmpDM:Pick").toVariant().toString(), pickValue);
                        EXPECT_EQ(x.value("Xmp.xmpDM.pick"), pickValue);
                        // A tagged image carries good beside pick, whereas a rejected one is told
                        // by pick -1 alone.
                        EXPECT_EQ(t.contains("XMP-xmpDM:Good"), m.tagged);
                        if (m.rotation != 0) {
                            // 90 degrees gives code 6 and 270 gives 8. exiftool is compared by
                            // number, exiv2 by its wording.
                            const int code = XMPManager::orientationCode(m.rotation);
                            EXPECT_EQ(t.value("XMP-tiff:Orientation").toInt(), code);
                            EXPECT_EQ(x.value("Xmp.tiff.Orientation"), orientationText(code));
                        } else {
                            EXPECT_FALSE(t.contains("XMP-tiff:Orientation"));
                        }
                        if (existing) {
                            // Going through QVariant accepts the exposure both as a JSON number
                            // and as text with a plus sign.
                            EXPECT_EQ(t.value("XMP-crs:Exposure2012").toVariant().toDouble(), 0.35);
                            EXPECT_EQ(skeleton(readFile(xmp)), skeleton(existingSidecar));
                        }
                    }
}

TEST(XmpInterop, RealSidecarsKeepEveryOtherByteAndStillParse)
{
    VT_REQUIRE_FIXTURES();
    VT_REQUIRE_TOOL("exiftool");
    QTemporaryDir dir;
    QDirIterator it(vtest::fixture("xmp"), {"*.xmp"}, QDir::Files, QDirIterator::Subdirectories);
    int count = 0;
    while (it.hasNext()) {
        const QString source = it.next();
        SCOPED_TRACE(source.toStdString());
        ++count;
        // The fixture is copied next to a dummy raw file and edited there, so the source stays
        // untouched.
        const QByteArray before = readFile(source);
        const QString img = makeRaw(dir.path(), QString("R%1.nef").arg(count), 1);
        const QString xmp = XMPManager::sidecarPath(img);
        ASSERT_TRUE(writeFile(xmp, before));
        // Taken before the write, as this is the reference for the property comparison further
        // down.
        const QJsonObject original = exiftoolRead(xmp);

        ASSERT_TRUE(XMPManager::write(true, false, QString("Red"), 4, 90, img).ok);
        const QByteArray after = readFile(xmp);
        EXPECT_EQ(skeleton(after), skeleton(before));
        // The tool is run directly here because the exit code and error output matter too, and
        // exiftoolRead drops both.
        const auto parsed = vtest::runTool("exiftool", {"-j", "-n", "-G1", "-XMP:all", xmp});
        EXPECT_EQ(parsed.exitCode, 0);
        EXPECT_FALSE(parsed.err.contains("Error")) << parsed.err.constData();
        const QJsonObject t = QJsonDocument::fromJson(parsed.out).array().at(0).toObject();
        EXPECT_EQ(t.value("XMP-xmp:Rating").toInt(), 4);
        EXPECT_EQ(t.value("XMP-xmp:Label").toString(), "Red");
        EXPECT_EQ(t.value("XMP-xmpDM:Pick").toInt(), 1);
        EXPECT_EQ(t.value("XMP-tiff:Orientation").toInt(), 6);
        // Everything else another program wrote still reads the same.
        for (auto k = original.begin(); k != original.end(); ++k) {
            // Marks the write may change are left out. Pick is not, so a fixture that already has
            // one must hold the 1 written above.
            if (k.key() == "SourceFile" || k.key().startsWith("XMP-xmp:Rating") || k.key() == "XMP-xmp:Label" || k.key() == "XMP-tiff:Orientation")
                continue;
            EXPECT_EQ(t.value(k.key()), k.value()) << k.key().toStdString();
        }
        const auto s = XMPManager::readSidecar(img, false);
        EXPECT_TRUE(s.isTagged);
        EXPECT_EQ(s.rating, 4);
        EXPECT_EQ(s.colourLabel, "Red");
        EXPECT_EQ(s.rotation, 90);

        // Clearing everything leaves no mark behind.
        ASSERT_TRUE(XMPManager::write(false, false, QString(""), 0, 0, img).ok);
        const QJsonObject cleared = exiftoolRead(xmp);
        EXPECT_FALSE(cleared.contains("XMP-xmp:Label"));
        EXPECT_FALSE(cleared.contains("XMP-xmpDM:Pick"));
        // Clearing an existing sidecar differs by field: label and pick disappear, while
        // orientation must be present as 1, the unrotated code. A missing rating and a rating of 0
        // both satisfy this check.
        EXPECT_EQ(cleared.value("XMP-xmp:Rating").toInt(), 0);
        EXPECT_EQ(cleared.value("XMP-tiff:Orientation").toInt(), 1);
    }
    // Guards against a moved or empty fixture directory, where the loop would pass without
    // checking anything.
    EXPECT_GE(count, 7);
}

TEST(XmpInterop, MarksWrittenByExiftoolAreRead)
{
    VT_REQUIRE_TOOL("exiftool");
    QTemporaryDir dir;
    struct Case {
        QStringList args;
        int rating;
        QString label;
        int rotation;
    };
    // exiftool writes properties as elements by default and as attributes with Compact=Shorthand,
    // so both forms are read. "#=" sets the raw number: code 6 must read as 90 degrees and 3 as
    // 180. Without an orientation the rotation must read as 0.
    const Case cases[] = {
        {{"-XMP-xmp:Rating=4", "-XMP-xmp:Label=Red", "-XMP-tiff:Orientation#=6"}, 4, "Red", 90},
        {{"-XMP-xmp:Rating=1", "-XMP-xmp:Label=Green & Blue"}, 1, "Green & Blue", 0},
        {{"-api", "Compact=Shorthand", "-XMP-xmp:Rating=5", "-XMP-xmp:Label=Yellow", "-XMP-tiff:Orientation#=3"}, 5, "Yellow", 180},
    };
    int n = 0;
    for (const Case& c : cases) {
        const QString img = makeRaw(dir.path(), QString("X%1.nef").arg(n++), 1);
        const QString xmp = XMPManager::sidecarPath(img);
        // With -o and no input file, exiftool builds the sidecar from the given tags alone.
        const auto r = vtest::runTool("exiftool", QStringList{"-q", "-o", xmp} + c.args);
        ASSERT_EQ(r.exitCode, 0) << r.err.constData();
        const auto s = XMPManager::readSidecar(img, true);
        EXPECT_EQ(s.rating, c.rating);
        EXPECT_EQ(s.colourLabel, c.label);
        EXPECT_EQ(s.rotation, c.rotation);
        // And our edit of exiftool's file still parses with the new marks.
        ASSERT_TRUE(XMPManager::write(true, false, QString("Purple"), 2, 270, img).ok);
        const QJsonObject t = exiftoolRead(xmp);
        EXPECT_EQ(t.value("XMP-xmp:Rating").toInt(), 2);
        EXPECT_EQ(t.value("XMP-xmp:Label").toString(), "Purple");
        EXPECT_EQ(t.value("XMP-tiff:Orientation").toInt(), 8);
        EXPECT_EQ(t.value("XMP-xmpDM:Pick").toInt(), 1);
    }
}
