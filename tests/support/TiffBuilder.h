#pragma once
// Small TIFF structures for tests: for the capture-date tests, IFD0 and an optional Exif IFD with
// the entries given, values longer than four bytes placed after the IFDs, in either byte order;
// and files laid out by hand, directories and values where the test puts them.
#include "FileBytes.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QtEndian>
#include <algorithm>
#include <optional>

namespace tifftest {

struct Entry {
    quint16 tag = 0;
    quint16 type = 2; // ASCII
    quint32 count = 0;
    QByteArray value; // out of line when longer than four bytes
};

// An ASCII date entry: the text and a NUL, count 20 unless given.
inline Entry date(quint16 tag, const char* text, std::optional<quint32> count = std::nullopt, quint16 type = 2)
{
    QByteArray v(text);
    v.append('\0');
    return {tag, type, count.value_or(quint32(v.size())), v};
}

struct Built {
    QByteArray bytes;
    QList<qint64> valuePositions; // where each entry's out-of-line value lies, in entry order (IFD0, then Exif)
};

// IFD0 at ifd0At (default right after the header), the Exif IFD at exifAt (default after IFD0),
// values after the last IFD; the result padded with zero bytes to at least padTo.
inline Built build(bool bigEndian, const QList<Entry>& ifd0, const QList<Entry>& exif = {}, qint64 ifd0At = 8,
                   qint64 exifAt = -1, qint64 padTo = 0, const QByteArray& magic = QByteArray())
{
    auto put16 = [&](QByteArray& b, qint64 at, quint16 v) {
        if (bigEndian)
            qToBigEndian(v, b.data() + at);
        else
            qToLittleEndian(v, b.data() + at);
    };
    auto put32 = [&](QByteArray& b, qint64 at, quint32 v) {
        if (bigEndian)
            qToBigEndian(v, b.data() + at);
        else
            qToLittleEndian(v, b.data() + at);
    };
    QList<Entry> first = ifd0;
    if (!exif.isEmpty())
        first.append({0x8769, 4, 1, QByteArray()});
    const qint64 ifd0Size = 2 + 12 * first.size() + 4;
    if (exifAt < 0)
        exifAt = ifd0At + ifd0Size;
    const qint64 exifSize = exif.isEmpty() ? 0 : 2 + 12 * exif.size() + 4;
    qint64 dataAt = std::max(ifd0At + ifd0Size, exifAt + exifSize);

    Built out;
    QByteArray& b = out.bytes;
    b = QByteArray(std::max(dataAt, padTo), '\0');
    b[0] = b[1] = bigEndian ? 'M' : 'I';
    if (magic.isEmpty())
        put16(b, 2, 42);
    else
        b.replace(2, 2, magic.left(2));
    put32(b, 4, quint32(ifd0At));

    auto writeIFD = [&](qint64 at, const QList<Entry>& entries) {
        put16(b, at, quint16(entries.size()));
        for (int i = 0; i < entries.size(); ++i) {
            const Entry& e = entries[i];
            const qint64 p = at + 2 + 12 * i;
            put16(b, p, e.tag);
            put16(b, p + 2, e.type);
            put32(b, p + 4, e.count);
            if (e.tag == 0x8769 && e.value.isEmpty()) {
                put32(b, p + 8, quint32(exifAt));
            } else if (e.value.size() <= 4) {
                b.replace(p + 8, e.value.size(), e.value);
            } else {
                if (dataAt + e.value.size() > b.size())
                    b.resize(dataAt + e.value.size(), '\0');
                b.replace(dataAt, e.value.size(), e.value);
                put32(b, p + 8, quint32(dataAt));
                out.valuePositions.append(dataAt);
                dataAt += e.value.size() + (e.value.size() % 2);
            }
        }
    };
    writeIFD(ifd0At, first);
    if (!exif.isEmpty())
        writeIFD(exifAt, exif);
    if (b.size() < padTo)
        b.resize(padTo, '\0');
    return out;
}

// ---- files laid out by hand ----

struct Field {
    quint16 tag = 0;
    quint16 type = 7; // UNDEFINED
    quint32 count = 0;
    QByteArray value; // the value's bytes (the count is taken from them unless given)
    qint64 at = -1;   // where a value of more than four bytes lies in the file
    qint64 base = 0;  // what that offset counts from (a maker note's own header)
};

// A TIFF file of `size` zero bytes to place directories and values in, at the offsets given,
// little- or big-endian; IFD0 at 8.
class Layout {
public:
    Layout(bool little, qint64 size) : m_little(little), m_bytes(size, '\0')
    {
        m_bytes[0] = m_bytes[1] = little ? 'I' : 'M';
        put16(2, 42);
        put32(4, 8);
    }
    void put16(qint64 at, quint16 v)
    {
        m_little ? qToLittleEndian(v, m_bytes.data() + at) : qToBigEndian(v, m_bytes.data() + at);
    }
    void put32(qint64 at, quint32 v)
    {
        m_little ? qToLittleEndian(v, m_bytes.data() + at) : qToBigEndian(v, m_bytes.data() + at);
    }
    void place(qint64 at, const QByteArray& bytes) { m_bytes.replace(at, bytes.size(), bytes); }
    // A directory at `at`, and the values of its fields where they say.
    void directory(qint64 at, const QList<Field>& fields, quint32 next = 0)
    {
        put16(at, quint16(fields.size()));
        for (int i = 0; i < fields.size(); ++i) {
            const Field& f = fields[i];
            const qint64 p = at + 2 + 12 * i;
            put16(p, f.tag);
            put16(p + 2, f.type);
            put32(p + 4, f.count ? f.count : quint32(f.value.size()));
            if (f.at < 0) {
                place(p + 8, f.value.left(4));
            } else {
                place(f.at, f.value);
                put32(p + 8, quint32(f.at - f.base));
            }
        }
        put32(at + 2 + 12 * fields.size(), next);
    }
    // A LONG field holding an offset (a sub-directory's).
    Field pointer(quint16 tag, quint32 offset) const
    {
        QByteArray v(4, '\0');
        m_little ? qToLittleEndian(offset, v.data()) : qToBigEndian(offset, v.data());
        return { tag, 4, 1, v };
    }
    const QByteArray& bytes() const { return m_bytes; }

private:
    bool m_little;
    QByteArray m_bytes;
};

} // namespace tifftest
