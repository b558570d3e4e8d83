/*
 * Turns property-list bytes into QVariant trees and back. Reading looks at the first eight bytes:
 * the binary header leads to BinaryReader, which checks the trailer and then follows object
 * indexes from the top object, and anything else goes to XmlReader, which walks the elements in
 * order. Both build their result recursively, and a failure at any level makes the whole read
 * nullopt. Writing hands binary output to BinaryPlistWriter, while XML output first becomes a
 * libplist tree through toNode. Depth is limited throughout, and dates are converted around the
 * 2001 epoch.
 */
#include "platform/PropertyList.h"
#include "platform/BinaryPlistWriter.h"

#include <QXmlStreamReader>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <plist/plist.h>

namespace {

// Milliseconds from the Unix epoch to 1 January 2001 UTC.
constexpr qint64 kReferenceEpochMs = 978'307'200'000LL;
// The root has depth 0, so toNode and both readers accept values down to depth 256 and refuse the
// next level. This keeps their recursion from exhausting the stack.
constexpr int kMaxDepth = 256;
// Dates further than this from 2001 (about 3,000 years) are damage, not dates.
constexpr double kMaxDateSeconds = 1e11;

// Frees a whole tree, since plist_free takes the children along. Holding the container in a Node
// is therefore enough to clean up a half-built one.
struct NodeDeleter {
    void operator()(plist_t node) const
    {
        if (node)
            plist_free(node);
    }
};
using Node = std::unique_ptr<void, NodeDeleter>;

// The libplist tree behind an XML write.
plist_t toNode(const QVariant& value, int depth)
{
    // Null means failure and travels up through every level to write(), which then answers
    // nullopt. A non-null result belongs to the caller.
    if (depth > kMaxDepth)
        return nullptr;
    switch (value.metaType().id()) {
    case QMetaType::Bool:
        return plist_new_bool(value.toBool() ? 1 : 0);
    case QMetaType::Int:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
        // A negative number is passed as its 64-bit pattern, so -1 goes in as 2^64 - 1.
        return plist_new_uint(uint64_t(value.toLongLong()));
    case QMetaType::UInt:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
    case QMetaType::UShort:
        return plist_new_uint(uint64_t(value.toULongLong()));
    case QMetaType::Double:
    case QMetaType::Float:
        return plist_new_real(value.toDouble());
    case QMetaType::QString:
        return plist_new_string(value.toString().toUtf8().constData());
    case QMetaType::QByteArray: {
        const QByteArray d = value.toByteArray();
        return plist_new_data(d.constData(), uint64_t(d.size()));
    }
    case QMetaType::QDateTime: {
        const QDateTime d = value.toDateTime();
        // Has to come before the conversion below, as it ensures that the seconds fit the int32_t
        // cast.
        if (!PropertyList::isRepresentableDate(d))
            return nullptr;
        // The library's XML writer misplaces dates before 2001 by a day: refuse them.
        if (d.toMSecsSinceEpoch() < kReferenceEpochMs)
            return nullptr;
        // Not negative after the check above. A date 61,500 ms past the reference gives 61 seconds
        // and 500,000 microseconds.
        const qint64 ms = d.toMSecsSinceEpoch() - kReferenceEpochMs;
        // Seconds and microseconds carry the same sign, as the library splits a stored date.
        return plist_new_date(int32_t(ms / 1000), int32_t((ms % 1000) * 1000));
    }
    case QMetaType::QStringList:
    case QMetaType::QVariantList: {
        Node array(plist_new_array());
        // toList() also converts a QStringList, giving one QString variant per entry, so both
        // types share this branch.
        for (const QVariant& item : value.toList()) {
            plist_t child = toNode(item, depth + 1);
            if (!child)
                return nullptr;
            // The array takes ownership of the child. If a later item fails, the early return
            // frees the array with everything appended so far.
            plist_array_append_item(array.get(), child);
        }
        return array.release();
    }
    case QMetaType::QVariantMap: {
        Node dict(plist_new_dict());
        const QVariantMap map = value.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            plist_t child = toNode(it.value(), depth + 1);
            if (!child)
                return nullptr;
            plist_dict_set_item(dict.get(), it.key().toUtf8().constData(), child);
        }
        // The tree is complete, so ownership passes from the Node to the caller; without release()
        // the dictionary would be freed on return.
        return dict.release();
    }
    // An empty QVariant ends here too, so a single one inside a list or map fails the whole write.
    default:
        return nullptr;
    }
}


// ---- reading ---------------------------------------------------------------------------------
// Both formats are read here rather than by libplist: these files come from disk and may be
// damaged, and libplist aborts on some damage (a dictionary key holding NUL), recurses without
// bound on deep nesting and converts dates without range checks. Damage of any kind reads as
// nullopt.

QVariant dateFromReferenceSeconds(double seconds, bool* ok)
{
    *ok = std::isfinite(seconds) && std::abs(seconds) <= kMaxDateSeconds;
    if (!*ok)
        return {};
    // Within the bound the product is at most 1e14, so neither the rounding nor the addition can
    // overflow. 1.5 seconds gives 978,307,201,500 ms.
    return QVariant(QDateTime::fromMSecsSinceEpoch(kReferenceEpochMs + std::llround(seconds * 1000.0), Qt::UTC));
}

// The binary format: "bplist00", objects, an offset table and a 32-byte trailer. Objects are
// reached by index; a container lists the indexes of its members.
class BinaryReader {
public:
    // Keeps a pointer into `data` and no copy, so the byte array must outlive the reader.
    explicit BinaryReader(const QByteArray& data)
        : m_data(reinterpret_cast<const uchar*>(data.constData())), m_size(quint64(data.size()))
    {
        // Each reference slot yields at most one value unless containers are shared; sharing
        // that multiplies the output past this is refused.
        m_budget = m_size * 4 + 4096;
    }

    std::optional<QVariant> read()
    {
        // The 8-byte header and the 32-byte trailer must both fit, or the trailer pointer below
        // would start before the data or overlap the header.
        if (m_size < 8 + 32)
            return std::nullopt;
        const uchar* t = m_data + m_size - 32;
        m_offsetSize = t[6];
        m_refSize = t[7];
        m_objectCount = be(t + 8, 8);
        const quint64 top = be(t + 16, 8);
        m_tableOffset = be(t + 24, 8);
        // The order matters: the offset size is known to be non-zero before the division, and the
        // table to start before the trailer prior to the subtraction. Dividing also avoids a
        // product that could wrap. With 100 bytes, a table at 50 and 2-byte offsets, at most (100
        // - 32 - 50) / 2 = 9 objects are accepted.
        if (m_offsetSize < 1 || m_offsetSize > 8 || m_refSize < 1 || m_refSize > 8 || m_objectCount == 0
            || top >= m_objectCount || m_tableOffset < 8 || m_tableOffset > m_size - 32
            || m_objectCount > (m_size - 32 - m_tableOffset) / m_offsetSize)
            return std::nullopt;
        return object(top, 0);
    }

private:
    // Reads n bytes, most significant first: 01 02 gives 258. The caller has checked the bounds,
    // and n is at most 8, or high bytes would be shifted out.
    static quint64 be(const uchar* p, int n)
    {
        quint64 v = 0;
        for (int i = 0; i < n; ++i)
            v = (v << 8) | p[i];
        return v;
    }

    // Offset of object i, checked to lie among the objects.
    std::optional<quint64> offsetOf(quint64 i) const
    {
        // Needs i below m_objectCount, which read() checks for the top object and ref() for the
        // others; the trailer check then ensures that the table entry exists.
        const quint64 o = be(m_data + m_tableOffset + i * m_offsetSize, m_offsetSize);
        if (o < 8 || o >= m_tableOffset)
            return std::nullopt;
        return o;
    }

    // Whether n bytes from `at` on end before the offset table. Comparing with the remaining space
    // avoids at + n, which could wrap for a huge count in a damaged file.
    bool has(quint64 at, quint64 n) const { return at <= m_tableOffset && n <= m_tableOffset - at; }

    // The element count of the object whose marker is at `at`; `body` is set past it.
    std::optional<quint64> count(quint64 at, quint64* body) const
    {
        // The low four bits hold the count, or 0xF when an integer object with the count follows.
        // The bytes 5F 10 14 give a count of 20, with the body three bytes past the marker.
        const uchar low = m_data[at] & 0x0F;
        *body = at + 1;
        if (low != 0x0F)
            return low;
        if (!has(at + 1, 1) || (m_data[at + 1] & 0xF0) != 0x10)
            return std::nullopt;
        const int n = 1 << (m_data[at + 1] & 0x0F);
        // A count wider than 8 bytes would not fit the result of be().
        if (n > 8 || !has(at + 2, quint64(n)))
            return std::nullopt;
        *body = at + 2 + quint64(n);
        return be(m_data + at + 2, n);
    }

    // The caller has checked that m_refSize bytes exist at `at`. Refusing an index beyond the
    // object count here is what lets offsetOf() read the table without a check of its own.
    std::optional<quint64> ref(quint64 at) const
    {
        const quint64 r = be(m_data + at, m_refSize);
        if (r >= m_objectCount)
            return std::nullopt;
        return r;
    }

    // A dictionary key: text only (decoding anything else here would recurse without depth).
    std::optional<QString> key(quint64 index)
    {
        const auto at = offsetOf(index);
        if (!at || ((m_data[*at] >> 4) != 0x5 && (m_data[*at] >> 4) != 0x6))
            return std::nullopt;
        // Restarting at depth 0 does no harm, because a text object has no members to descend
        // into. The key still counts against the budget.
        auto value = object(index, 0);
        if (!value || value->metaType().id() != QMetaType::QString)
            return std::nullopt;
        QString text = value->toString();
        if (text.contains(QChar(0)))
            return std::nullopt; // no key of ours holds NUL
        return text;
    }

    // Decodes one object and, for a container, everything below it. A container that refers to
    // itself, directly or through others, is ended by the depth check.
    std::optional<QVariant> object(quint64 index, int depth)
    {
        if (depth > kMaxDepth || m_budget == 0)
            return std::nullopt;
        // Charged for each object decoded, so one reached through several references is paid for
        // each time. A file of 100 bytes may decode 100 * 4 + 4096 = 4,496 objects.
        --m_budget;
        const auto at = offsetOf(index);
        if (!at)
            return std::nullopt;
        const uchar marker = m_data[*at];
        switch (marker >> 4) {
        case 0x0:
            // The other markers of this group, such as null and fill, have no counterpart here and
            // are refused.
            if (marker == 0x08 || marker == 0x09)
                return QVariant(marker == 0x09);
            return std::nullopt;
        case 0x1: { // integer of 1, 2, 4, 8 or 16 bytes; 16-byte values keep their low 8 bytes
            const int n = 1 << (marker & 0x0F);
            if (n > 16 || !has(*at + 1, quint64(n)))
                return std::nullopt;
            const uchar* p = m_data + *at + 1 + (n == 16 ? 8 : 0);
            // Shorter integers are extended with zeros, so a single byte FF reads as 255, while
            // eight bytes FF read as -1.
            return QVariant(qlonglong(be(p, std::min(n, 8))));
        }
        case 0x2: { // real of 4 or 8 bytes
            // The low bits are the exponent of the length: marker 0x22 means 4 bytes and 0x23
            // means 8.
            const int n = 1 << (marker & 0x0F);
            if ((n != 4 && n != 8) || !has(*at + 1, quint64(n)))
                return std::nullopt;
            return QVariant(realAt(*at + 1, n));
        }
        case 0x3: {
            if (marker != 0x33 || !has(*at + 1, 8))
                return std::nullopt;
            bool ok = false;
            QVariant date = dateFromReferenceSeconds(realAt(*at + 1, 8), &ok);
            if (!ok)
                return std::nullopt;
            return date;
        }
        case 0x4: { // data
            quint64 body = 0;
            const auto n = count(*at, &body);
            // Checked before the bytes are copied, so a false count cannot cause a read or an
            // allocation beyond the data.
            if (!n || !has(body, *n))
                return std::nullopt;
            return QVariant(QByteArray(reinterpret_cast<const char*>(m_data + body), qsizetype(*n)));
        }
        case 0x5: { // ASCII text
            quint64 body = 0;
            const auto n = count(*at, &body);
            if (!n || !has(body, *n))
                return std::nullopt;
            // ASCII is a subset of UTF-8, so plain text decodes unchanged, and bytes above 0x7F
            // are taken as UTF-8 instead of being refused.
            return QVariant(QString::fromUtf8(reinterpret_cast<const char*>(m_data + body), qsizetype(*n)));
        }
        case 0x6: { // UTF-16 text, big-endian
            quint64 body = 0;
            const auto n = count(*at, &body);
            // Bounding the count by the data size first keeps the product from wrapping: 2^63
            // units times 2 would become 0 bytes and pass has().
            if (!n || *n > m_size || !has(body, *n * 2))
                return std::nullopt;
            QString text(qsizetype(*n), Qt::Uninitialized);
            // The count is in 16-bit units, as in QString, so a surrogate pair is simply copied as
            // two units.
            for (quint64 i = 0; i < *n; ++i)
                text[qsizetype(i)] = QChar(char16_t(be(m_data + body + 2 * i, 2)));
            return QVariant(text);
        }
        case 0xA: { // array
            quint64 body = 0;
            const auto n = count(*at, &body);
            if (!n || *n > m_size || !has(body, *n * m_refSize))
                return std::nullopt;
            QVariantList list;
            // The count has been checked against the bytes present, so the reservation cannot
            // exceed one element per byte of data.
            list.reserve(qsizetype(*n));
            for (quint64 i = 0; i < *n; ++i) {
                const auto r = ref(body + i * m_refSize);
                if (!r)
                    return std::nullopt;
                auto value = object(*r, depth + 1);
                if (!value)
                    return std::nullopt;
                list.append(std::move(*value));
            }
            return QVariant(list);
        }
        case 0xD: { // dictionary: n key references, then n value references
            quint64 body = 0;
            const auto n = count(*at, &body);
            if (!n || *n > m_size || !has(body, *n * 2 * m_refSize))
                return std::nullopt;
            QVariantMap map;
            for (quint64 i = 0; i < *n; ++i) {
                const auto k = ref(body + i * m_refSize);
                // Values start after all n key references. With three pairs and 1-byte references,
                // the second pair has its key at body + 1 and its value at body + 4.
                const auto v = ref(body + (*n + i) * m_refSize);
                if (!k || !v)
                    return std::nullopt;
                auto name = key(*k);
                if (!name)
                    return std::nullopt;
                auto value = object(*v, depth + 1);
                if (!value)
                    return std::nullopt;
                // A repeated key replaces the earlier entry, so the last one wins.
                map.insert(*name, std::move(*value));
            }
            return QVariant(map);
        }
        default: // UID, set and unknown kinds
            return std::nullopt;
        }
    }

    // The caller has checked that n bytes are there. be() first brings them into the machine's
    // byte order, and memcpy then takes the bits over as they are: 3F C0 00 00 gives 1.5.
    double realAt(quint64 at, int n) const
    {
        const quint64 bits = be(m_data + at, n);
        if (n == 4) {
            float f;
            const quint32 b32 = quint32(bits);
            std::memcpy(&f, &b32, 4);
            return double(f);
        }
        double d;
        std::memcpy(&d, &bits, 8);
        return d;
    }

    const uchar* m_data;
    quint64 m_size;
    int m_offsetSize = 0;
    int m_refSize = 0;
    quint64 m_objectCount = 0;
    // Also the end of the area objects may occupy: has() and offsetOf() measure against it, so no
    // object can reach into the table or trailer.
    quint64 m_tableOffset = 0;
    quint64 m_budget = 0;
};

std::optional<QVariant> readBinary(const QByteArray& data)
{
    return BinaryReader(data).read();
}

// The XML format, through Qt's streaming reader (no recursion inside the parser; entity
// expansion is bounded there).
class XmlReader {
public:
    explicit XmlReader(const QByteArray& data) : m_xml(data) {}

    std::optional<QVariant> read()
    {
        if (!nextElement() || m_xml.name() != QLatin1String("plist"))
            return std::nullopt;
        // An empty plist element fails here, as its end tag comes before any start tag.
        if (!nextElement())
            return std::nullopt;
        // The new variable already hides the method of the same name in its own initialiser, hence
        // this->.
        auto value = this->value(0);
        if (!value)
            return std::nullopt;
        // Nothing but the closing tag may follow.
        while (!m_xml.atEnd()) {
            m_xml.readNext();
            if (m_xml.isStartElement())
                return std::nullopt;
        }
        // Having read to the end also brings out errors behind the value, such as a missing
        // closing tag.
        if (m_xml.hasError())
            return std::nullopt;
        return value;
    }

private:
    // Moves to the next start element; false at an end element, the end or an error.
    bool nextElement()
    {
        // Text and comments between elements are passed over. False may mean the container's end
        // tag or an error, so the loops in value() ask hasError() afterwards.
        while (!m_xml.atEnd()) {
            m_xml.readNext();
            if (m_xml.isStartElement())
                return true;
            if (m_xml.isEndElement())
                return false;
        }
        return false;
    }

    // The value whose start tag was just read; its end tag is consumed.
    std::optional<QVariant> value(int depth)
    {
        if (depth > kMaxDepth)
            return std::nullopt;
        // Copied because m_xml.name() is only a view, and the name is still compared after
        // readElementText() has moved the reader on.
        const QString name = m_xml.name().toString();
        if (name == QLatin1String("dict")) {
            QVariantMap map;
            while (nextElement()) {
                if (m_xml.name() != QLatin1String("key"))
                    return std::nullopt;
                const QString key = m_xml.readElementText();
                // A key without a value is refused too: nextElement() then meets the dictionary's
                // end tag and answers false.
                if (m_xml.hasError() || key.contains(QChar(0)) || !nextElement())
                    return std::nullopt;
                auto v = value(depth + 1);
                if (!v)
                    return std::nullopt;
                map.insert(key, std::move(*v));
            }
            if (m_xml.hasError())
                return std::nullopt;
            return QVariant(map);
        }
        if (name == QLatin1String("array")) {
            QVariantList list;
            // Each value() call consumes its own end tag, so the end tag that stops this loop is
            // the array's.
            while (nextElement()) {
                auto v = value(depth + 1);
                if (!v)
                    return std::nullopt;
                list.append(std::move(*v));
            }
            if (m_xml.hasError())
                return std::nullopt;
            return QVariant(list);
        }
        if (name == QLatin1String("true") || name == QLatin1String("false")) {
            // Called to move past the end tag and to raise an error on a child element; any text
            // inside is ignored.
            m_xml.readElementText();
            if (m_xml.hasError())
                return std::nullopt;
            return QVariant(name == QLatin1String("true"));
        }
        // The remaining kinds hold only text, and a child element inside one of them makes the
        // reader report an error.
        const QString text = m_xml.readElementText();
        if (m_xml.hasError())
            return std::nullopt;
        if (name == QLatin1String("string"))
            return QVariant(text);
        if (name == QLatin1String("integer")) {
            const QString t = text.trimmed();
            bool ok = false;
            const qlonglong v = t.toLongLong(&ok);
            if (ok)
                return QVariant(v);
            // Reached for numbers above the signed range, which keep their bits and wrap:
            // 18446744073709551615 becomes -1, as the same eight bytes do in the binary format.
            const qulonglong u = t.toULongLong(&ok);
            if (ok)
                return QVariant(qlonglong(u));
            return std::nullopt;
        }
        if (name == QLatin1String("real")) {
            bool ok = false;
            const double v = text.trimmed().toDouble(&ok);
            if (!ok)
                return std::nullopt;
            return QVariant(v);
        }
        if (name == QLatin1String("date")) {
            const QDateTime d = QDateTime::fromString(text.trimmed(), Qt::ISODate);
            if (!d.isValid())
                return std::nullopt;
            bool ok = false;
            // Expressed as seconds from 2001 so that XML dates pass the same range check as binary
            // ones: one minute into 2001 UTC is 60.0.
            QVariant date = dateFromReferenceSeconds((d.toMSecsSinceEpoch() - kReferenceEpochMs) / 1000.0, &ok);
            if (!ok)
                return std::nullopt;
            return date;
        }
        if (name == QLatin1String("data")) {
            QByteArray base64 = text.toLatin1();
            // Base64 in XML is commonly wrapped and indented. The strict decoding below would fail
            // on that whitespace, so it goes first.
            base64.removeIf([](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
            const auto decoded = QByteArray::fromBase64Encoding(base64, QByteArray::AbortOnBase64DecodingErrors);
            if (!decoded)
                return std::nullopt;
            return QVariant(*decoded);
        }
        return std::nullopt;
    }

    QXmlStreamReader m_xml;
};

std::optional<QVariant> readXml(const QByteArray& data)
{
    return XmlReader(data).read();
}

} // namespace

namespace PropertyList {

bool isRepresentableDate(const QDateTime& date)
{
    if (!date.isValid())
        return false;
    // Division drops the fraction towards zero, so 1,500 ms before 2001 counts as -1 second. Both
    // int32_t limits are themselves excluded.
    const qint64 seconds = (date.toMSecsSinceEpoch() - kReferenceEpochMs) / 1000;
    return seconds > std::numeric_limits<int32_t>::min() && seconds < std::numeric_limits<int32_t>::max();
}

std::optional<QVariant> read(const QByteArray& data)
{
    // Empty data takes the XML path as well and becomes nullopt there, for want of a plist
    // element.
    if (data.startsWith("bplist00"))
        return readBinary(data);
    return readXml(data);
}

std::optional<QByteArray> write(const QVariant& value, Format format)
{
    if (format == Format::Binary)
        return BinaryPlistWriter::write(value, kMaxDepth);
    Node root(toNode(value, 0));
    if (!root)
        return std::nullopt;
    char* out = nullptr;
    uint32_t length = 0;
    plist_to_xml(root.get(), &out, &length);
    if (!out)
        return std::nullopt;
    // Copied because the buffer belongs to libplist and has to be released by the library's own
    // function.
    QByteArray bytes(out, qsizetype(length));
    plist_to_xml_free(out);
    return bytes;
}

} // namespace PropertyList
