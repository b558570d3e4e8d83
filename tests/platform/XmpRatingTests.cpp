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
    XmpRating::Answer answer;
    Exiv2::XmpData xmp;
    const Exiv2Setup::XmpLock lock;
    if (Exiv2::XmpParser::decode(xmp, packet.toStdString()) != 0)
        return answer;
    answer.parsed = true;
    const auto r = xmp.findKey(Exiv2::XmpKey("Xmp.xmp.Rating"));
    if (r != xmp.end()) {
        bool ok = false;
        const qint64 v = QString::fromStdString(r->toString()).trimmed().toLongLong(&ok);
        if (ok)
            answer.rating = v;
    }
    return answer;
}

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
    struct Case {
        const char* name;
        QByteArray packet;
        bool parsed;
        std::optional<qint64> rating;
    };
    const QByteArray padded = packet("<rdf:Description rdf:about='' xmlns:xmp='http://ns.adobe.com/xap/1.0/' xmp:Rating='2'/>")
                                  .replace("<?xpacket end", QByteArray(2000, ' ') + "\n<?xpacket end")
        + QByteArray(64, '\0');
    const Case cases[] = {
        { "attribute", packet("<rdf:Description rdf:about='' xmlns:xmp='http://ns.adobe.com/xap/1.0/' xmp:Rating='3'/>"), true, 3 },
        { "another prefix", packet("<rdf:Description rdf:about='' xmlns:xap='http://ns.adobe.com/xap/1.0/' xap:Rating='4'/>"), true, 4 },
        { "element", packet("<rdf:Description rdf:about='' xmlns:xmp='http://ns.adobe.com/xap/1.0/'>"
                            "<xmp:Rating> 5 </xmp:Rating></rdf:Description>"), true, 5 },
        { "rejected", packet("<rdf:Description rdf:about='' xmlns:xmp='http://ns.adobe.com/xap/1.0/' xmp:Rating='-1'/>"), true, -1 },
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
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const XmpRating::Answer ours = XmpRating::read(c.packet);
        EXPECT_EQ(ours.parsed, c.parsed);
        EXPECT_EQ(ours.rating, c.rating);
        const XmpRating::Answer theirs = toolkit(c.packet);
        EXPECT_EQ(theirs.parsed, c.parsed);
        EXPECT_EQ(theirs.rating, c.rating);
    }
}

// Every sidecar other programs wrote among the fixtures, and the packets of the fixture JPEGs.
TEST(XmpRating, RealPacketsReadAsTheToolkitReadsThem)
{
    VT_REQUIRE_FIXTURES();
    int packets = 0, rated = 0;
    QDirIterator it(vtest::fixturesDir(), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        QByteArray bytes = f.readAll();
        if (path.endsWith(QLatin1String(".jpg"), Qt::CaseInsensitive)) {
            const qsizetype at = bytes.indexOf(QByteArray("http://ns.adobe.com/xap/1.0/\0", 29));
            if (at < 4)
                continue;
            const int length = (uchar(bytes[at - 2]) << 8) | uchar(bytes[at - 1]);
            bytes = bytes.mid(at + 29, length - 2 - 29);
        } else if (!path.endsWith(QLatin1String(".xmp"), Qt::CaseInsensitive)) {
            continue;
        }
        SCOPED_TRACE(path.toStdString());
        const XmpRating::Answer ours = XmpRating::read(bytes);
        const XmpRating::Answer theirs = toolkit(bytes);
        EXPECT_EQ(ours.parsed, theirs.parsed);
        EXPECT_EQ(ours.rating, theirs.rating);
        ++packets;
        rated += theirs.rating.has_value();
    }
    EXPECT_GE(packets, 10);
    EXPECT_GE(rated, 5);
}
