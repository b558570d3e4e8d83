#include "platform/XmpRating.h"

#include <QXmlStreamReader>

#include <cstring>
#include <string_view>
#include <vector>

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

// Qt's reader checks each attribute of an element against every one before it, and looks each
// prefixed name up through the namespace declarations in scope one by one: its time grows with
// the square of one element's attributes, and with names times declarations. A CR3's XMP box of
// 100,000 attributes held it for minutes. So the reader walks a packet only as far as that work
// stays within kMaxSteps (a camera's or Lightroom's packet needs a few thousand), counted tag by
// tag by the linear pass below, and never more than kMaxWalkedBytes: a rating is kept in the
// first description of every packet written, within its first kilobytes.
constexpr qint64 kMaxSteps = 1 << 19;
constexpr qsizetype kMaxWalkedBytes = 256 << 10;

bool isXmlSpace(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

// The first byte at or after `from` that follows `what`; n when there is none.
qsizetype after(const char* p, qsizetype n, qsizetype from, std::string_view what)
{
    const std::string_view rest(p + from, size_t(n - from));
    const size_t at = rest.find(what);
    return at == std::string_view::npos ? n : from + qsizetype(at + what.size());
}

// How many of the first n bytes the reader may walk: n, or the start of the first tag at which
// the reader's work on the names would pass kMaxSteps. Not a parse: malformed text is counted
// as the reader's work up to where the reader stops on it, or more.
qsizetype walkable(const char* p, qsizetype n)
{
    std::vector<qint64> outer; // the declarations in scope outside each open element
    qint64 inScope = 0;
    qint64 steps = 0;
    qsizetype i = 0;
    while (i < n) {
        const void* lt = std::memchr(p + i, '<', size_t(n - i));
        if (!lt)
            return n;
        const qsizetype tag = static_cast<const char*>(lt) - p;
        const std::string_view rest(p + tag, size_t(n - tag));
        if (rest.starts_with("<!--")) {
            i = after(p, n, tag + 4, "-->");
            continue;
        }
        if (rest.starts_with("<![CDATA[")) {
            i = after(p, n, tag + 9, "]]>");
            continue;
        }
        if (rest.starts_with("<?")) {
            i = after(p, n, tag + 2, "?>");
            continue;
        }
        if (rest.starts_with("<!")) { // a document type declaration, with its internal subset
            int brackets = 0;
            for (i = tag + 2; i < n && (p[i] != '>' || brackets > 0); ++i)
                brackets += p[i] == '[' ? 1 : p[i] == ']' ? -1 : 0;
            ++i;
            continue;
        }
        if (rest.starts_with("</")) {
            if (!outer.empty()) {
                inScope = outer.back();
                outer.pop_back();
            }
            i = tag + 2;
            continue;
        }
        // A start tag: its name, then its attributes and namespace declarations.
        qsizetype j = tag + 1;
        qint64 names = 0, attributes = 0, declarations = 0;
        bool prefixed = false;
        for (; j < n && !isXmlSpace(p[j]) && p[j] != '>' && p[j] != '/'; ++j)
            prefixed |= p[j] == ':';
        names += prefixed;
        bool empty = false;
        while (j < n) {
            while (j < n && isXmlSpace(p[j]))
                ++j;
            if (j >= n || p[j] == '>') {
                ++j;
                break;
            }
            if (p[j] == '/') {
                empty = true;
                j += 2;
                break;
            }
            const qsizetype name = j;
            prefixed = false;
            for (; j < n && !isXmlSpace(p[j]) && p[j] != '=' && p[j] != '>' && p[j] != '/'; ++j)
                prefixed |= p[j] == ':';
            const std::string_view attribute(p + name, size_t(j - name));
            if (attribute == "xmlns" || attribute.starts_with("xmlns:")) {
                ++declarations;
            } else {
                ++attributes;
                names += prefixed;
            }
            while (j < n && p[j] != '"' && p[j] != '\'' && p[j] != '>')
                ++j;
            if (j < n && p[j] != '>') {
                const void* close = std::memchr(p + j + 1, p[j], size_t(n - j - 1));
                j = close ? static_cast<const char*>(close) - p + 1 : n;
            }
        }
        steps += attributes * (attributes - 1) / 2 + names * (inScope + declarations);
        if (steps > kMaxSteps)
            return tag;
        if (!empty) {
            outer.push_back(inScope);
            inScope += declarations;
        }
        i = j;
    }
    return n;
}

} // namespace

bool toolkitReadsQuickly(const QByteArray& packet)
{
    constexpr qsizetype kToolkitPacketBytes = 4 << 10;
    qsizetype counted = 0;
    for (const char c : packet)
        if (c != ' ' && c != '\n' && c != '\r' && c != '\t' && c != '\0' && ++counted > kToolkitPacketBytes)
            return false;
    return true;
}

std::optional<qint64> wholeNumber(QStringView text)
{
    text = text.trimmed();
    // XMP's Integer and Real may carry a sign.
    const bool negative = text.startsWith(u'-');
    if (negative || text.startsWith(u'+'))
        text = text.mid(1);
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
    if (!ok || (negative && v != 0))
        return std::nullopt;
    return v;
}

Answer read(const QByteArray& packet)
{
    qsizetype n = packet.size();
    if (n > kMaxWalkedBytes)
        n = std::max<qsizetype>(0, packet.lastIndexOf('<', kMaxWalkedBytes)); // a tag's start, not a character's middle
    else
        while (n > 0 && (packet[n - 1] == '\0' || packet[n - 1] == ' ' || packet[n - 1] == '\n' || packet[n - 1] == '\r' || packet[n - 1] == '\t'))
            --n;
    Answer answer;
    if (n == 0)
        return answer;
    const qsizetype walked = walkable(packet.constData(), n);
    // Whether the walk stops before the packet's end: then only a document that closes before
    // that point, or a rating read whole before it, gives an answer.
    const bool bounded = walked < n || n < packet.size();
    QXmlStreamReader xml(QByteArray::fromRawData(packet.constData(), walked));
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
        if (!bounded || xml.error() != QXmlStreamReader::PrematureEndOfDocumentError) {
            answer.toolkitMayRead = true;
            return answer;
        }
        // The walk's bound came first. A rating read whole before it is the packet's (a second
        // one past the bound is not looked for); without one, the rating is not known.
        if (found != 1 || !text)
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
