// The rating read from an XMP packet without the XMP toolkit, against the toolkit's own reading.
#include "platform/Exiv2Setup.h"
#include "platform/XmpRating.h"

#include "TestSupport.h"

#include <QDirIterator>
#include <QFile>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>
#pragma GCC diagnostic pop

namespace {

// The XMP toolkit's answer for the same packet: whether it parses, and its Xmp.xmp.Rating.
XmpRating::Answer toolkit(const QByteArray& packet)
{
    // A packet the toolkit refuses returns this Answer as it was default-built, which the tests
    // compare as not parsed and without a rating.
    XmpRating::Answer answer;
    Exiv2::XmpData xmp;
    // Taken before decode and held until the function returns, because Exiv2's XMP parser is not
    // thread-safe by itself.
    const Exiv2Setup::XmpLock lock;
    if (Exiv2::XmpParser::decode(xmp, packet.toStdString()) != 0)
        return answer;
    answer.parsed = true;
    const auto r = xmp.findKey(Exiv2::XmpKey("Xmp.xmp.Rating"));
    if (r != xmp.end()) {
        // An array's one item, else the (possibly qualified) simple value.
        const bool array = r->typeId() == Exiv2::xmpBag || r->typeId() == Exiv2::xmpSeq || r->typeId() == Exiv2::xmpAlt
            || r->typeId() == Exiv2::langAlt;
        // An array of two items leaves the rating empty, since neither item can stand for the
        // whole. For a language alternative, toString() would put the language in front of the
        // text, so the item itself is asked for. The text then goes through the same wholeNumber
        // the tests check on its own, so this comparison shows whether both readers find the same
        // value, not whether the number is converted rightly.
        if (!array || r->count() == 1)
            answer.rating = XmpRating::wholeNumber(QString::fromStdString(array ? r->toString(0) : r->toString()));
    }
    return answer;
}

// Wraps the given descriptions in a complete packet. Only the x and rdf prefixes are declared out
// here, so a description has to declare xmp and whatever other prefix it uses.
QByteArray packet(const char* descriptions)
{
    return QByteArray("<?xpacket begin='\xEF\xBB\xBF' id='W5M0MpCehiHzreSzNTczkc9d'?>\n"
                      "<x:xmpmeta xmlns:x='adobe:ns:meta/'>"
                      "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>")
        + descriptions + "</rdf:RDF></x:xmpmeta>\n<?xpacket end='w'?>";
}

} // namespace

TEST(XmpRating, ReadsTheTopLevelRatingAsTheToolkitDoes)
{
    // The expected outcome of one packet, the same for both readers. A true parsed with an empty
    // rating means the packet was read but holds no usable rating, while a false parsed means it
    // gives no answer at all.
    struct Case {
        const char* name;
        QByteArray packet;
        bool parsed;
        std::optional<qint64> rating;
    };
    // Puts 2,000 spaces inside the packet, before its trailer, and 64 NUL bytes after it. NUL is
    // not a legal XML character, so the packet can count as parsed only if that tail does not
    // reach the XML rules.
    const QByteArray padded = packet("<rdf:Description rdf:about='' xmlns:xmp='http://ns.adobe.com/xap/1.0/' xmp:Rating='2'/>")
                                  .replace("<?xpacket end", QByteArray(2000, ' ') + "\n<?xpacket end")
        + QByteArray(64, '\0');
    // The cases go from plain values through arrays, qualified values and ratings that are not the
    // top-level one to packets that must be refused. Cutting at 150 bytes ends the text inside the
    // opening rdf:RDF tag, before any description. The two DTD cases use mid() to drop the packet
    // header, so that the DOCTYPE comes directly before x:xmpmeta; the offset found in an empty
    // packet fits, as the text up to there is the same in each packet.
    const Case cases[] = {
        { "attribute", packet("<rdf:Description rdf:about='' xmlns:xmp='http://ns.adobe.com/xap/1.0/' xmp:Rating='3'/>"), true, 3 },
        { "another prefix", packet("<rdf:Description rdf:about='' xmlns:xap='http://ns.adobe.com/xap/1.0/' xap:Rating='4'/>"), true, 4 },
        { "element", packet("<rdf:Description rdf:about='' xmlns:xmp='http://ns.adobe.com/xap/1.0/'>"
                            "<xmp:Rating> 5 </xmp:Rating></rdf:Description>"), true, 5 },
        // A reject ("-1") is no rating, as the sidecar reader takes it.
        { "rejected", packet("<rdf:Description rdf:about='' xmlns:xmp='http://ns.adobe.com/xap/1.0/' xmp:Rating='-1'/>"), true, std::nullopt },
        // XMP's Real type: what exiftool writes for -XMP-xmp:Rating=5.0.
        { "a real number", packet("<rdf:Description rdf:about='' xmlns:xmp='http://ns.adobe.com/xap/1.0/' xmp:Rating='5.0'/>"), true, 5 },
        { "a real number in an element", packet("<rdf:Description rdf:about='' xmlns:xmp='http://ns.adobe.com/xap/1.0/'>"
                                                "<xmp:Rating>4.00</xmp:Rating></rdf:Description>"), true, 4 },
        { "a fraction", packet("<rdf:Description rdf:about='' xmlns:xmp='http://ns.adobe.com/xap/1.0/' xmp:Rating='2.5'/>"), true, std::nullopt },
        // The forms of a value that the toolkit and exiftool read as the value itself.
        { "an array of one item", packet("<rdf:Description rdf:about='' xmlns:xmp='http://ns.adobe.com/xap/1.0/'>"
                                         "<xmp:Rating><rdf:Bag><rdf:li>3</rdf:li></rdf:Bag></xmp:Rating></rdf:Description>"), true, 3 },
        { "an ordered array of one item", packet("<rdf:Description rdf:about='' xmlns:xmp='http://ns.adobe.com/xap/1.0/'>"
                                                 "<xmp:Rating>\n <rdf:Seq>\n  <rdf:li>2</rdf:li>\n </rdf:Seq>\n</xmp:Rating></rdf:Description>"), true, 2 },
        { "an alternative of one item", packet("<rdf:Description rdf:about='' xmlns:xmp='http://ns.adobe.com/xap/1.0/'><xmp:Rating>"
                                               "<rdf:Alt><rdf:li xml:lang='x-default'>4</rdf:li></rdf:Alt></xmp:Rating></rdf:Description>"), true, 4 },
        { "an array of two items", packet("<rdf:Description rdf:about='' xmlns:xmp='http://ns.adobe.com/xap/1.0/'><xmp:Rating>"
                                          "<rdf:Bag><rdf:li>3</rdf:li><rdf:li>4</rdf:li></rdf:Bag></xmp:Rating></rdf:Description>"), true, std::nullopt },
        { "a qualified value", packet("<rdf:Description rdf:about='' xmlns:xmp='http://ns.adobe.com/xap/1.0/'>"
                                      "<xmp:Rating rdf:parseType='Resource'><rdf:value>3</rdf:value><xmp:Label>q</xmp:Label>"
                                      "</xmp:Rating></rdf:Description>"), true, 3 },
        { "a qualified value in a description", packet("<rdf:Description rdf:about='' xmlns:xmp='http://ns.adobe.com/xap/1.0/'>"
                                                       "<xmp:Rating><rdf:Description><xmp:Label>q</xmp:Label><rdf:value>1</rdf:value>"
                                                       "</rdf:Description></xmp:Rating></rdf:Description>"), true, 1 },
        { "a qualified value as attributes", packet("<rdf:Description rdf:about='' xmlns:xmp='http://ns.adobe.com/xap/1.0/'>"
                                                    "<xmp:Rating rdf:value='2' xmp:Label='q'/></rdf:Description>"), true, 2 },
        { "a structure", packet("<rdf:Description rdf:about='' xmlns:xmp='http://ns.adobe.com/xap/1.0/'>"
                                "<xmp:Rating rdf:parseType='Resource'><xmp:Label>3</xmp:Label></xmp:Rating></rdf:Description>"), true, std::nullopt },
        { "in a second description", packet("<rdf:Description rdf:about='' xmlns:dc='http://purl.org/dc/elements/1.1/' dc:format='image/jpeg'/>"
                                            "<rdf:Description rdf:about='' xmlns:xmp='http://ns.adobe.com/xap/1.0/' xmp:Rating='1'/>"), true, 1 },
        { "padding and NULs after the packet", padded, true, 2 },
        { "another namespace's Rating", packet("<rdf:Description rdf:about='' xmlns:MicrosoftPhoto='http://ns.microsoft.com/photo/1.0/' "
                                               "MicrosoftPhoto:Rating='99'/>"), true, std::nullopt },
        { "a Rating inside a structure", packet("<rdf:Description rdf:about='' xmlns:xmp='http://ns.adobe.com/xap/1.0/' "
                                                "xmlns:xmpMM='http://ns.adobe.com/xap/1.0/mm/'><xmpMM:History><rdf:Seq>"
                                                "<rdf:li rdf:parseType='Resource'><xmp:Rating>2</xmp:Rating></rdf:li>"
                                                "</rdf:Seq></xmpMM:History></rdf:Description>"), true, std::nullopt },
        { "not a number", packet("<rdf:Description rdf:about='' xmlns:xmp='http://ns.adobe.com/xap/1.0/' xmp:Rating='three'/>"), true, std::nullopt },
        { "no properties", packet(""), true, std::nullopt },
        { "given twice", packet("<rdf:Description rdf:about='' xmlns:xmp='http://ns.adobe.com/xap/1.0/' xmp:Rating='3'/>"
                                "<rdf:Description rdf:about='' xmlns:xmp='http://ns.adobe.com/xap/1.0/' xmp:Rating='4'/>"), false, std::nullopt },
        { "an element left open", packet("<rdf:Description rdf:about='' xmlns:xmp='http://ns.adobe.com/xap/1.0/' xmp:Rating='3'>"), false, std::nullopt },
        { "cut short", packet("<rdf:Description rdf:about='' xmlns:xmp='http://ns.adobe.com/xap/1.0/' xmp:Rating='3'/>").left(150), false, std::nullopt },
        // The toolkit refuses any document type declaration, and with it an entity that would
        // stand for the rating.
        { "an entity declared in a DTD", "<!DOCTYPE x:xmpmeta [<!ENTITY r '4'>]>"
                                         + packet("<rdf:Description rdf:about='' xmlns:xmp='http://ns.adobe.com/xap/1.0/' xmp:Rating='&r;'/>")
                                               .mid(packet("").indexOf("<x:xmpmeta")), false, std::nullopt },
        { "a DTD without entities", "<!DOCTYPE x:xmpmeta>"
                                    + packet("<rdf:Description rdf:about='' xmlns:xmp='http://ns.adobe.com/xap/1.0/' xmp:Rating='2'/>")
                                          .mid(packet("").indexOf("<x:xmpmeta")), false, std::nullopt },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both answers are checked against the expected values in the table, not just against each
        // other, so a mistake shared by both readers would still show.
        const XmpRating::Answer ours = XmpRating::read(c.packet);
        EXPECT_EQ(ours.parsed, c.parsed);
        EXPECT_EQ(ours.rating, c.rating);
        // Only a packet that is not well-formed XML may still be one the toolkit reads.
        EXPECT_EQ(ours.toolkitMayRead, !c.parsed && (c.name == std::string("an element left open") || c.name == std::string("cut short")));
        const XmpRating::Answer theirs = toolkit(c.packet);
        EXPECT_EQ(theirs.parsed, c.parsed);
        EXPECT_EQ(theirs.rating, c.rating);
    }
}

// Every sidecar other programs wrote among the fixtures, and the packets of the fixture JPEGs.
TEST(XmpRating, RealPacketsReadAsTheToolkitReadsThem)
{
    VT_REQUIRE_FIXTURES();
    // Counted so that the closing checks can tell a real comparison from a loop that found nothing
    // to compare.
    int packets = 0, rated = 0;
    QDirIterator it(vtest::fixturesDir(), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        QByteArray bytes = f.readAll();
        if (path.endsWith(QLatin1String(".jpg"), Qt::CaseInsensitive)) {
            // The signature is 28 characters and a closing NUL. The length 29 is passed
            // explicitly, because a QByteArray made from the bare literal would end before that
            // NUL. The search stops at the first match, so one packet is taken from each JPEG.
            const qsizetype at = bytes.indexOf(QByteArray("http://ns.adobe.com/xap/1.0/\0", 29));
            // Covers a file without the signature, where at is -1, and also ensures that the two
            // length bytes read next lie inside the data.
            if (at < 4)
                continue;
            // A JPEG segment stores its length in the two bytes before its content, high byte
            // first, and counts those two bytes in it. Bytes 0x0B and 0xB8 give 3000, so the
            // packet is 3000 - 2 - 29 = 2969 bytes long and starts right after the signature. The
            // uchar casts keep a byte of 0x80 or more from turning negative before the shift.
            const int length = (uchar(bytes[at - 2]) << 8) | uchar(bytes[at - 1]);
            bytes = bytes.mid(at + 29, length - 2 - 29);
        } else if (!path.endsWith(QLatin1String(".xmp"), Qt::CaseInsensitive)) {
            // Skips other kinds of file. A sidecar needs no cutting and goes to both readers
            // whole.
            continue;
        }
        SCOPED_TRACE(path.toStdString());
        const XmpRating::Answer ours = XmpRating::read(bytes);
        const XmpRating::Answer theirs = toolkit(bytes);
        // No expected values are written down here: the toolkit's answer is the measure, so a
        // packet that both refuse passes too and is counted.
        EXPECT_EQ(ours.parsed, theirs.parsed);
        EXPECT_EQ(ours.rating, theirs.rating);
        ++packets;
        // Adds 1 when the toolkit found a rating. Counting its answers, not ours, keeps the figure
        // independent of the reader under test.
        rated += theirs.rating.has_value();
    }
    // Without these lower limits the test would also pass when the fixtures hold no packets, or
    // only packets without a rating, where two empty answers agree trivially.
    EXPECT_GE(packets, 10);
    EXPECT_GE(rated, 5);
}

// XMP's Integer and Real may carry a sign, as exiftool and Exiv2 read them; a reject's -1, or any
// value below 0, is no rating, as before.
TEST(XmpRating, WholeNumbersMayCarryASign)
{
    // Spaces around the number are ignored, but a space between sign and digit is not, so " +3 "
    // is 3 and "+ 2" is nothing. "-0" gives a rating of 0, which is not the same as having none.
    // "2e0" equals 2 but is refused, as an exponent is not an accepted form.
    const struct {
        const char* text;
        std::optional<qint64> value;
    } cases[] = {
        { "+2", 2 }, { " +3 ", 3 }, { "+4.0", 4 }, { "+02", 2 }, { "-0", 0 }, { "5", 5 },
        { "-1", std::nullopt }, { "-2.0", std::nullopt }, { "+", std::nullopt }, { "++2", std::nullopt },
        { "+-2", std::nullopt }, { "+ 2", std::nullopt }, { "2e0", std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(XmpRating::wholeNumber(QString::fromLatin1(c.text)), c.value);
        // The same text is sent through a whole packet as an attribute. A value that is no rating
        // must empty only the rating, and the packet still counts as parsed.
        const XmpRating::Answer answer = XmpRating::read(
            packet(QByteArray("<rdf:Description rdf:about='' xmlns:xmp='http://ns.adobe.com/xap/1.0/' xmp:Rating='") + c.text
                   + "'/>"));
        EXPECT_TRUE(answer.parsed);
        EXPECT_EQ(answer.rating, c.value);
    }
}

// Qt's reader takes time that grows with the square of an element's attributes and with names
// times the namespaces in scope: a packet of 100,000 attributes held it for minutes. Any packet,
// up to the 16 MiB a CR3's XMP box may hold, is walked only as far as that work and its size
// stay within bounds no camera's or editor's packet comes near: a rating read whole before the
// bound is the packet's, and without one the rating is not known (neither read nor handed to the
// toolkit). Sound packets are read whole as before.
TEST(XmpRating, APacketIsWalkedOnlyWithinBoundsThatSoundPacketsNeverReach)
{
    const QByteArray xmpNs = " xmlns:xmp='http://ns.adobe.com/xap/1.0/'";
    // attributes(2) gives " xmp:P0='v' xmp:P1='v'". The running number keeps the names distinct,
    // as XML forbids repeating an attribute within a tag, and the leading space lets the result
    // follow whatever came before.
    const auto attributes = [](int n) {
        QByteArray a;
        for (int i = 0; i < n; ++i)
            a += " xmp:P" + QByteArray::number(i) + "='v'";
        return a;
    };
    // Leaves the opening tag unfinished, so the text passed in can add attributes first and must
    // then close the tag itself, with "/>" or with ">" and a later end tag.
    const auto description = [&](const QByteArray& inside) { return "<rdf:Description rdf:about=''" + xmpNs + inside; };
    const QByteArray rated = description(" xmp:Rating='3'/>");
    // All 100,000 attributes sit in one start tag, the shape whose cost grows with the square of
    // their number.
    const QByteArray flood = description(attributes(100000) + "/>");
    // Together these make the other costly shape: 100,000 element names with 2,000 namespaces in
    // scope come to 200 million pairs. The elements take only 800,000 bytes, far below 16 MiB, so
    // the packet is heavy through its work more than its size.
    QByteArray namespaces, elements;
    for (int i = 0; i < 2000; ++i)
        namespaces += " xmlns:n" + QByteArray::number(i) + "='http://example.com/n" + QByteArray::number(i) + "'";
    for (int i = 0; i < 100000; ++i)
        elements += "<xmp:E/>";
    // 16 << 20 is 16,777,216 bytes. A single run of text has next to no names or attributes, so
    // here it is size that counts.
    const QByteArray text16MiB = QByteArray(16 << 20, 'a');
    struct Case {
        const char* name;
        QByteArray packet;
        bool parsed;
        std::optional<qint64> rating;
    };
    // Where the rating stands decides the outcome. Ahead of the flood it is kept, but in the
    // flooded tag itself or behind it the packet counts as not parsed. A second rating met before
    // the flood still spoils the first. In the case of the cut value, 300 << 10 is 307,200 spaces
    // after the 4, so the end of the value is not reached; the 4 must not be taken, since more
    // digits or a second item could still follow.
    const Case cases[] = {
        { "the rating, then 100,000 attributes in another description", packet(rated + flood), true, 3 },
        { "100,000 attributes beside the rating", packet(description(" xmp:Rating='3'" + attributes(100000) + "/>")), false, std::nullopt },
        { "100,000 attributes, then the rating", packet(flood + rated), false, std::nullopt },
        { "the rating, then 100,000 elements in scope of 2,000 namespaces",
          packet(description(namespaces + " xmp:Rating='2'>" + elements + "</rdf:Description>")), true, 2 },
        { "the rating given twice, then 100,000 attributes", packet(rated + rated + flood), false, std::nullopt },
        { "the rating, then 16 MiB of text", packet(description(" xmp:Rating='4'><xmp:T>" + text16MiB + "</xmp:T></rdf:Description>")), true, 4 },
        { "16 MiB of text, then the rating", packet(description("><xmp:T>" + text16MiB + "</xmp:T><xmp:Rating>4</xmp:Rating></rdf:Description>")), false, std::nullopt },
        { "the rating's value cut by the bound", packet(description("><xmp:Rating><rdf:Bag><rdf:li>4" + QByteArray(300 << 10, ' ')
                                                                   + "</rdf:li></rdf:Bag></xmp:Rating></rdf:Description>")), false, std::nullopt },
        { "the rating, then 16 MiB of padding", packet(rated) + QByteArray(16 << 20, ' '), true, 3 },
        // As large as sound packets come: an editor's develop settings beside the rating, a
        // long history, a JPEG's whole 64 KiB segment.
        { "600 attributes and the rating last", packet(description(attributes(600) + " xmp:Rating='5'/>")), true, 5 },
        { "the rating after 2,000 history entries", packet(description("><xmp:H><rdf:Seq>" + [] {
              // Builds about 160 KB of entries and is called on the spot. The rating comes after
              // them, so it is found only if the whole history is walked.
              QByteArray h;
              for (int i = 0; i < 2000; ++i)
                  h += "<rdf:li rdf:parseType='Resource'><xmp:A>saved</xmp:A><xmp:W>x" + QByteArray::number(i) + "</xmp:W></rdf:li>";
              return h;
          }() + "</rdf:Seq></xmp:H><xmp:Rating>1</xmp:Rating></rdf:Description>")), true, 1 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The toolkit is not asked in this test, so the table alone says what is right.
        const XmpRating::Answer ours = XmpRating::read(c.packet);
        EXPECT_EQ(ours.parsed, c.parsed);
        EXPECT_EQ(ours.rating, c.rating);
        // Must be false even where parsed is false, unlike the cut short packet of the earlier
        // test. A packet given up at the bound, or refused for its second rating, must not be
        // passed on to the toolkit, which would then face the whole of it.
        EXPECT_FALSE(ours.toolkitMayRead);
    }
}
