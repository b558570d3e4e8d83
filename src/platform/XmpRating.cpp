#include "platform/XmpRating.h"

#include <QXmlStreamReader>

namespace XmpRating {

namespace {

const QString kRdf = QStringLiteral("http://www.w3.org/1999/02/22-rdf-syntax-ns#");
const QString kXmp = QStringLiteral("http://ns.adobe.com/xap/1.0/");

// How deep a value's qualifiers and arrays are followed; deeper ones hold no rating.
constexpr int kMaxValueNesting = 8;

bool isRdf(const QXmlStreamReader& xml, QStringView name)
{
    return xml.namespaceUri() == kRdf && xml.name() == name;
}

bool isRating(QStringView namespaceUri, QStringView name)
{
    return namespaceUri == kXmp && name == QLatin1String("Rating");
}

// The simple value of the element whose start tag was just read (a property, an array item, a
// qualified value), read up to and including its end tag. Its text, or its rdf:resource or
// rdf:value attribute, or the rdf:value of a qualified value (rdf:parseType="Resource" or an
// rdf:Description inside), or the one item of an array; nullopt for anything else (a structure,
// an array of several items, an empty array).
std::optional<QString> elementValue(QXmlStreamReader& xml, int nesting)
{
    if (nesting > kMaxValueNesting) {
        xml.skipCurrentElement();
        return std::nullopt;
    }
    const QXmlStreamAttributes attributes = xml.attributes();
    std::optional<QString> value;
    if (attributes.hasAttribute(kRdf, QStringLiteral("resource")))
        value = attributes.value(kRdf, QStringLiteral("resource")).toString();
    else if (attributes.hasAttribute(kRdf, QStringLiteral("value")))
        value = attributes.value(kRdf, QStringLiteral("value")).toString();
    bool simple = !value; // no child element, no value attribute: the text is the value
    bool several = false;
    QString text;
    while (!xml.atEnd()) {
        switch (xml.readNext()) {
        case QXmlStreamReader::Characters:
            text += xml.text();
            break;
        case QXmlStreamReader::StartElement:
            simple = false;
            if (isRdf(xml, u"value") || isRdf(xml, u"Description")) {
                auto inner = elementValue(xml, nesting + 1);
                if (!value)
                    value = std::move(inner);
            } else if (isRdf(xml, u"Bag") || isRdf(xml, u"Seq") || isRdf(xml, u"Alt")) {
                int items = 0;
                std::optional<QString> first;
                while (xml.readNextStartElement()) {
                    if (!isRdf(xml, u"li")) {
                        xml.skipCurrentElement();
                        continue;
                    }
                    auto item = elementValue(xml, nesting + 1);
                    if (++items == 1)
                        first = std::move(item);
                }
                if (items == 1 && !value)
                    value = std::move(first);
                several |= items > 1;
            } else {
                xml.skipCurrentElement(); // a qualifier, or a structure's field
            }
            break;
        case QXmlStreamReader::EndElement:
            if (several)
                return std::nullopt;
            if (simple)
                return text;
            return value;
        default:
            break;
        }
    }
    return std::nullopt; // not well-formed: the caller sees the error
}

} // namespace

std::optional<qint64> wholeNumber(QStringView text)
{
    text = text.trimmed();
    qsizetype digits = 0;
    while (digits < text.size() && text[digits] >= u'0' && text[digits] <= u'9')
        ++digits;
    if (digits == 0)
        return std::nullopt;
    if (digits < text.size()) {
        if (text[digits] != u'.')
            return std::nullopt;
        for (qsizetype i = digits + 1; i < text.size(); ++i)
            if (text[i] != u'0')
                return std::nullopt;
    }
    bool ok = false;
    const qint64 v = text.left(digits).toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    return v;
}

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
    auto take = [&](std::optional<QString> value) {
        ++found;
        text = std::move(value);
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
        case QXmlStreamReader::DTD:
            return answer; // the XMP toolkit refuses any document type declaration (and its entities)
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
                take(elementValue(xml, 0));
                --depth; // its end element was read with it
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
    if (xml.hasError() && !rootClosed) {
        answer.toolkitMayRead = true;
        return answer;
    }
    if (found > 1)
        return answer; // the XMP toolkit refuses a property given twice
    answer.parsed = true;
    if (text)
        answer.rating = wholeNumber(*text);
    return answer;
}

} // namespace XmpRating
