#include "platform/XmpRating.h"

#include <QXmlStreamReader>

namespace XmpRating {

namespace {

const QString kRdf = QStringLiteral("http://www.w3.org/1999/02/22-rdf-syntax-ns#");
const QString kXmp = QStringLiteral("http://ns.adobe.com/xap/1.0/");

bool isRdf(const QXmlStreamReader& xml, QStringView name)
{
    return xml.namespaceUri() == kRdf && xml.name() == name;
}

bool isRating(QStringView namespaceUri, QStringView name)
{
    return namespaceUri == kXmp && name == QLatin1String("Rating");
}

} // namespace

Answer read(const QByteArray& packet)
{
    qsizetype n = packet.size();
    while (n > 0 && (packet[n - 1] == '\0' || packet[n - 1] == ' ' || packet[n - 1] == '\n' || packet[n - 1] == '\r' || packet[n - 1] == '\t'))
        --n;
    Answer answer;
    if (n == 0)
        return answer;
    QXmlStreamReader xml(QByteArray::fromRawData(packet.constData(), n));
    std::optional<QString> text;
    int found = 0;
    auto take = [&](const QString& value) {
        ++found;
        text = value;
    };
    // Depth of the element open at each point; the rdf:RDF element's depth once inside it. The
    // top-level properties are the attributes of rdf:RDF's rdf:Description children and those
    // children's own child elements.
    int depth = 0;
    int rdfDepth = -1;
    bool rdfRead = false;
    bool rootClosed = false;
    while (!xml.atEnd() && !rootClosed) {
        switch (xml.readNext()) {
        case QXmlStreamReader::StartElement:
            ++depth;
            if (rdfDepth < 0) {
                if (!rdfRead && isRdf(xml, u"RDF"))
                    rdfDepth = depth;
            } else if (depth == rdfDepth + 1 && isRdf(xml, u"Description")) {
                for (const QXmlStreamAttribute& a : xml.attributes())
                    if (isRating(a.namespaceUri(), a.name()))
                        take(a.value().toString());
            } else if (depth == rdfDepth + 2 && isRating(xml.namespaceUri(), xml.name())) {
                const QString resource = xml.attributes().value(kRdf, QStringLiteral("resource")).toString();
                const QString inner = xml.readElementText(QXmlStreamReader::SkipChildElements);
                --depth; // readElementText consumed the end element
                take(resource.isEmpty() ? inner : resource);
            }
            break;
        case QXmlStreamReader::EndElement:
            if (depth == rdfDepth) {
                rdfDepth = -1; // the first rdf:RDF is the one read
                rdfRead = true;
            }
            --depth;
            rootClosed = depth == 0;
            break;
        default:
            break;
        }
    }
    // What follows the document element (the closing <?xpacket?>, padding) is not looked at.
    if (xml.hasError() && !rootClosed)
        return answer;
    if (found > 1)
        return answer; // the XMP toolkit refuses a property given twice
    answer.parsed = true;
    if (text) {
        bool ok = false;
        const qint64 v = text->trimmed().toLongLong(&ok);
        if (ok)
            answer.rating = v;
    }
    return answer;
}

} // namespace XmpRating
