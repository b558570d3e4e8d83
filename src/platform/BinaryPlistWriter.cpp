/*
 * Turns a tree of QVariant values into the bytes of a binary property list in two passes. The
 * first walks the tree depth-first, numbers the objects, and keeps encoded scalars in one buffer
 * and the containers' member numbers in another. Equal scalars other than byte arrays share one
 * object, found through a hash table. The second pass copies the objects out in number order,
 * noting where each begins, then adds the offset table and trailer. One value that cannot be
 * stored fails the whole write.
 */
#include "platform/BinaryPlistWriter.h"
#include "platform/PropertyList.h"

#include <QDateTime>
#include <QHashFunctions>
#include <cstring>
#include <vector>

namespace {

// Milliseconds from the Unix epoch to 1 January 2001 UTC.
constexpr qint64 kReferenceEpochMs = 978'307'200'000LL;

// The width of references and offsets: 1, 2, 3, 4 or 8 bytes.
int neededBytes(quint64 value)
{
    if (value < (1ULL << 8))
        return 1;
    if (value < (1ULL << 16))
        return 2;
    if (value < (1ULL << 24))
        return 3;
    if (value < (1ULL << 32))
        return 4;
    return 8;
}

// The width of an integer object: as above, but never 3 (the format has no 3-byte integer).
int integerBytes(quint64 value)
{
    const int n = neededBytes(value);
    return n == 3 ? 4 : n;
}

// The exponent for an integer marker, which gives its byte count as a power of two. Expects 1, 2,
// 4 or 8; anything else would be taken for 8.
int log2Of(int bytes)
{
    return bytes == 1 ? 0 : bytes == 2 ? 1 : bytes == 4 ? 2 : 3;
}

void appendBigEndian(QByteArray& out, quint64 value, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i)
        out.append(char(quint8(value >> (8 * i))));
}

// A negative value arrives cast to quint64 with its top bits set, so it takes eight bytes of two's
// complement: -1 becomes 0x13 and eight 0xFF bytes, while 300 becomes 0x11 0x01 0x2C.
void appendInteger(QByteArray& out, quint64 value)
{
    const int n = integerBytes(value);
    out.append(char(0x10 | log2Of(n)));
    appendBigEndian(out, value, n);
}

// A marker holding a count, with a following integer when the count does not fit in it.
void appendCountMarker(QByteArray& out, quint8 kind, quint64 count)
{
    // The low four bits hold counts up to 14, since 15 there announces the integer: fourteen ASCII
    // characters give 0x5E, fifteen give 0x5F 0x10 0x0F.
    if (count < 15) {
        out.append(char((kind << 4) | int(count)));
        return;
    }
    out.append(char((kind << 4) | 0x0F));
    appendInteger(out, count);
}

// Good for one run(): a second would number its root after the first run's objects, while the
// trailer names object 0 as the root.
class Writer {
public:
    explicit Writer(int maxDepth) : m_maxDepth(maxDepth) {}

    std::optional<QByteArray> run(const QVariant& root)
    {
        if (!visit(root, 0))
            return std::nullopt;
        return serialize();
    }

private:
    enum Kind : quint8 { Scalar, Array, Dict };

    struct Object {
        Kind kind;
        quint64 start; // bytes in m_scalars, or references in m_refs
        quint64 length; // bytes, or the member count (key-value pairs for a dictionary)
    };

    // Numbers an object and its members depth-first; returns false when something cannot be stored.
    bool visit(const QVariant& value, int depth, quint64* index = nullptr)
    {
        // The root is at depth 0, so a limit of 0 still admits a scalar or an empty container. The
        // check also bounds the recursion.
        if (depth > m_maxDepth)
            return false;
        quint64 dummy = 0;
        quint64& at = index ? *index : dummy;
        switch (value.metaType().id()) {
        case QMetaType::Bool:
            m_scratch.clear();
            m_scratch.append(char(value.toBool() ? 0x09 : 0x08));
            at = shared(false);
            return true;
        case QMetaType::Int:
        case QMetaType::Long:
        case QMetaType::LongLong:
        case QMetaType::Short:
            m_scratch.clear();
            appendInteger(m_scratch, quint64(value.toLongLong()));
            at = shared(false);
            return true;
        case QMetaType::UInt:
        case QMetaType::ULong:
        case QMetaType::ULongLong:
        case QMetaType::UShort:
            m_scratch.clear();
            appendInteger(m_scratch, quint64(value.toULongLong()));
            at = shared(false);
            return true;
        case QMetaType::Double:
        case QMetaType::Float: {
            const double d = value.toDouble();
            m_scratch.clear();
            // Four bytes are enough when the value survives the trip through float: 0.5 does, 0.1
            // does not. NaN is unequal to itself and so takes eight.
            if (double(float(d)) == d) {
                const float f = float(d);
                quint32 bits;
                std::memcpy(&bits, &f, 4);
                m_scratch.append(char(0x22));
                appendBigEndian(m_scratch, bits, 4);
            } else {
                quint64 bits;
                std::memcpy(&bits, &d, 8);
                m_scratch.append(char(0x23));
                appendBigEndian(m_scratch, bits, 8);
            }
            at = shared(false);
            return true;
        }
        case QMetaType::QString:
            appendText(value.toString());
            at = shared(false);
            return true;
        case QMetaType::QByteArray: {
            const QByteArray d = value.toByteArray();
            m_scratch.clear();
            appendCountMarker(m_scratch, 0x4, quint64(d.size()));
            m_scratch.append(d);
            at = unshared();
            return true;
        }
        case QMetaType::QDateTime: {
            const QDateTime d = value.toDateTime();
            if (!PropertyList::isRepresentableDate(d))
                return false;
            const double seconds = BinaryPlistWriter::dateSeconds(d.toMSecsSinceEpoch() - kReferenceEpochMs);
            quint64 bits;
            std::memcpy(&bits, &seconds, 8);
            m_scratch.clear();
            m_scratch.append(char(0x33));
            appendBigEndian(m_scratch, bits, 8);
            at = shared(false);
            return true;
        }
        case QMetaType::QStringList:
        case QMetaType::QVariantList: {
            const QVariantList list = value.toList();
            // The container takes its number before its members are visited, which makes a root
            // container object 0. Its references are reserved as one block, because nested
            // containers append their own to m_refs during the loop: for [[x], y] the outer list
            // has slots 0 and 1, the inner one slot 2.
            at = m_objects.size();
            const quint64 refs = m_refs.size();
            m_objects.push_back({ Array, refs, quint64(list.size()) });
            m_refs.resize(refs + quint64(list.size()));
            for (qsizetype i = 0; i < list.size(); ++i) {
                // The child's number goes through a local because the recursive visit may resize
                // m_refs, which would leave a reference into it dangling.
                quint64 child = 0;
                if (!visit(list.at(i), depth + 1, &child))
                    return false;
                m_refs[refs + quint64(i)] = child;
            }
            return true;
        }
        case QMetaType::QVariantMap: {
            const QVariantMap map = value.toMap();
            const quint64 n = quint64(map.size());
            at = m_objects.size();
            const quint64 refs = m_refs.size();
            m_objects.push_back({ Dict, refs, n });
            m_refs.resize(refs + 2 * n);
            quint64 i = 0;
            for (auto it = map.cbegin(); it != map.cend(); ++it, ++i) {
                appendText(it.key());
                // Keys fill the first n slots and values the next n, the order serialize() copies
                // out: two pairs give key, key, value, value.
                m_refs[refs + i] = shared(true);
                quint64 child = 0;
                if (!visit(it.value(), depth + 1, &child))
                    return false;
                m_refs[refs + n + i] = child;
            }
            return true;
        }
        default:
            return false;
        }
    }

    // Text into m_scratch: up to its first NUL, ASCII when every byte is, else UTF-16 big-endian.
    void appendText(const QString& text)
    {
        QByteArray utf8 = text.toUtf8();
        if (const qsizetype nul = utf8.indexOf('\0'); nul >= 0)
            utf8.truncate(nul);
        m_scratch.clear();
        bool ascii = true;
        for (const char c : std::as_const(utf8)) {
            if (quint8(c) >= 0x80) {
                ascii = false;
                break;
            }
        }
        if (ascii) {
            appendCountMarker(m_scratch, 0x5, quint64(utf8.size()));
            m_scratch.append(utf8);
            return;
        }
        const QString units = QString::fromUtf8(utf8);
        // The count is in UTF-16 units, not characters: U+1F600 alone is a surrogate pair and
        // gives 0x62 and four bytes.
        appendCountMarker(m_scratch, 0x6, quint64(units.size()));
        for (const QChar c : units)
            appendBigEndian(m_scratch, c.unicode(), 2);
    }

    // The object of m_scratch's bytes: an earlier equal one, or a new one.
    quint64 shared(bool isKey)
    {
        const QByteArrayView bytes(m_scratch);
        // The role seeds the hash and is compared below, so a key and a value with the same text
        // stay two objects.
        const size_t hash = qHash(bytes, size_t(isKey ? 0x9e3779b9U : 0U));
        // Growing before the search keeps free slots in the table, without which the probe loop
        // might not end. The first call makes 1024 slots; a call that finds 512 entries in them
        // doubles the table.
        if ((m_used + 1) * 2 > m_slots.size())
            grow();
        const size_t mask = m_slots.size() - 1;
        for (size_t slot = hash & mask;; slot = (slot + 1) & mask) {
            const quint64 entry = m_slots[slot];
            if (entry == 0) {
                const quint64 index = add();
                m_slots[slot] = index + 1;
                // Both vectors are indexed by object number. Containers and byte arrays take
                // numbers without passing here, so resizing fills their places with zeros, which
                // go unread because no slot points to them.
                m_hashes.resize(m_objects.size());
                m_hashes[index] = hash;
                m_isKey.resize(m_objects.size());
                m_isKey[index] = isKey;
                ++m_used;
                return index;
            }
            const quint64 index = entry - 1;
            const Object& o = m_objects[index];
            if (m_hashes[index] == hash && m_isKey[index] == isKey && o.length == quint64(bytes.size())
                && std::memcmp(m_scalars.constData() + o.start, bytes.data(), size_t(bytes.size())) == 0)
                return index;
        }
    }

    quint64 unshared() { return add(); }

    quint64 add()
    {
        const quint64 index = m_objects.size();
        m_objects.push_back({ Scalar, quint64(m_scalars.size()), quint64(m_scratch.size()) });
        m_scalars.append(m_scratch);
        return index;
    }

    void grow()
    {
        std::vector<quint64> old = std::move(m_slots);
        m_slots.assign(old.empty() ? 1024 : old.size() * 2, 0);
        const size_t mask = m_slots.size() - 1;
        for (const quint64 entry : old) {
            if (entry == 0)
                continue;
            // The wider mask changes where an entry belongs, so each is placed anew from its kept
            // hash. Entries are already distinct, so no bytes are compared.
            size_t slot = m_hashes[entry - 1] & mask;
            while (m_slots[slot] != 0)
                slot = (slot + 1) & mask;
            m_slots[slot] = entry;
        }
    }

    QByteArray serialize()
    {
        const quint64 count = m_objects.size();
        const int refSize = neededBytes(count);
        QByteArray out;
        out.reserve(qsizetype(8 + m_scalars.size() + m_refs.size() * quint64(refSize) + count * 16 + 32));
        out.append("bplist00", 8);
        std::vector<quint64> offsets(count);
        for (quint64 i = 0; i < count; ++i) {
            offsets[i] = quint64(out.size());
            const Object& o = m_objects[i];
            if (o.kind == Scalar) {
                out.append(m_scalars.constData() + o.start, qsizetype(o.length));
                continue;
            }
            appendCountMarker(out, o.kind == Array ? 0xA : 0xD, o.length);
            const quint64 refs = o.kind == Array ? o.length : 2 * o.length;
            for (quint64 r = 0; r < refs; ++r)
                appendBigEndian(out, m_refs[o.start + r], refSize);
        }
        const quint64 tableOffset = quint64(out.size());
        // Each object starts before the table, so a width that holds the table's offset holds
        // every entry.
        const int offsetSize = neededBytes(tableOffset);
        for (const quint64 offset : offsets)
            appendBigEndian(out, offset, offsetSize);
        // The trailer is 32 bytes, counted back from the end of the file by readers. A root of
        // true gives 42 bytes in all: the 8-byte header, 0x09 at offset 8, a one-byte table at
        // offset 9, and the trailer.
        out.append(QByteArray(6, '\0'));
        out.append(char(offsetSize));
        out.append(char(refSize));
        appendBigEndian(out, count, 8);
        appendBigEndian(out, 0, 8); // the root is the first object
        appendBigEndian(out, tableOffset, 8);
        return out;
    }

    const int m_maxDepth;
    std::vector<Object> m_objects;
    std::vector<quint64> m_refs;
    QByteArray m_scalars;
    // Holds one encoded scalar at a time, to be stored by shared() or unshared() before the next
    // one clears it; hence a dictionary key is stored before its value is visited.
    QByteArray m_scratch;
    // Open addressing: object index + 1 per slot, 0 when free; a power-of-two size kept half empty.
    std::vector<quint64> m_slots;
    std::vector<size_t> m_hashes;
    std::vector<bool> m_isKey;
    size_t m_used = 0;
};

} // namespace

namespace BinaryPlistWriter {

// Division and remainder both truncate toward zero, so times before 2001 still add up: -1500 ms
// gives -1 s and -500000 µs, thus -1.5. The whole seconds must fit in 32 bits, about 68 years
// either side of 2001.
double dateSeconds(qint64 msSinceReference)
{
    // libplist keeps a date as seconds plus microseconds / 1e6 in a double.
    const int32_t seconds = int32_t(msSinceReference / 1000);
    const int32_t micros = int32_t((msSinceReference % 1000) * 1000);
    return double(seconds) + double(micros) / 1000000;
}

std::optional<QByteArray> write(const QVariant& root, int maxDepth)
{
    return Writer(maxDepth).run(root);
}

} // namespace BinaryPlistWriter
