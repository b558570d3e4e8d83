/*
 * Tests the property list reader and writer against themselves, Python's plistlib and libplist.
 * Values go out and back in both formats, then damaged, deeply nested and self-referring input
 * must be refused. Helpers build binary files object by object, so that one chosen part can be
 * wrong while the rest stays sound. The last part builds trees with libplist, reads its bytes into
 * values, writes those again and expects the same bytes, so the order of keys, the sharing of
 * equal values and the widths of numbers all count.
 */
#include "platform/PropertyList.h"

#include "TestSupport.h"

#include <QPoint>
#include <algorithm>
#include <plist/plist.h>
#include <random>
#include <QTemporaryDir>
#include <cmath>
#include <cstring>

namespace {
QVariantMap sample()
{
    QVariantMap nested;
    nested.insert("list", QVariantList { qlonglong(1), QStringLiteral("two"), true });
    QVariantMap m;
    m.insert("bool", false);
    m.insert("int", qlonglong(-90));
    // 5 * 2^32: it needs more than 32 bits, and cutting it to 32 would leave 0.
    m.insert("big", qlonglong(21'474'836'480LL));
    m.insert("real", 0.25);
    m.insert("text", QStringLiteral("Ærø – 東京"));
    m.insert("data", QByteArray("\x00\x01\xff", 3));
    m.insert("date", QDateTime::fromMSecsSinceEpoch(1'700'000'000'123LL, Qt::UTC));
    // Property list dates count from the start of 2001, so this one is stored as a negative
    // number, -31,622,399.544 seconds.
    m.insert("before2001", QDateTime::fromMSecsSinceEpoch(946'684'800'456LL, Qt::UTC)); // 2000-01-01
    m.insert("nested", nested);
    return m;
}
} // namespace

TEST(PropertyList, RoundTripKeepsEveryTypeInBothFormats)
{
    for (auto format : { PropertyList::Format::Binary, PropertyList::Format::Xml }) {
        QVariantMap input = sample();
        if (format == PropertyList::Format::Xml) {
            EXPECT_FALSE(PropertyList::write(input, format)) << "a date before 2001 in XML is refused";
            input.remove("before2001");
        }
        const auto bytes = PropertyList::write(input, format);
        ASSERT_TRUE(bytes);
        EXPECT_EQ(bytes->startsWith("bplist00"), format == PropertyList::Format::Binary);
        const auto back = PropertyList::read(*bytes);
        ASSERT_TRUE(back);
        QVariantMap m = back->toMap();
        QVariantMap expected = input;
        if (format == PropertyList::Format::Xml) {
            // XML dates hold whole seconds.
            const QDateTime d = expected.value("date").toDateTime();
            // Takes off the part below a second: ...000'123 ms loses 123 ms.
            expected.insert("date", d.addMSecs(-(d.toMSecsSinceEpoch() % 1000)));
        }
        for (auto it = expected.cbegin(); it != expected.cend(); ++it)
            EXPECT_EQ(m.value(it.key()), it.value()) << it.key().toStdString() << " " << int(format);
        // The loop looks up expected keys, so a key the reader added would pass it; comparing the
        // key lists catches that.
        EXPECT_EQ(m.keys(), expected.keys());
        // QVariant compares numbers across types, so a false that came back as the integer 0 would
        // still be equal. The types are therefore checked on their own.
        EXPECT_EQ(m.value("bool").metaType().id(), QMetaType::Bool);
        EXPECT_EQ(m.value("int").metaType().id(), QMetaType::LongLong);
        EXPECT_EQ(m.value("date").metaType().id(), QMetaType::QDateTime);
    }
}

TEST(PropertyList, RejectsWhatIsNoPropertyList)
{
    // The default format is binary: sample() holds a date before 2001, which XML refuses.
    const QByteArray good = *PropertyList::write(sample());
    // A binary file is read from the trailer at its end, which the bare header lacks and the
    // halved file has lost.
    for (const QByteArray& bad : { QByteArray(), QByteArray("not a plist"), QByteArray("bplist00"), good.left(good.size() / 2) })
        EXPECT_FALSE(PropertyList::read(bad)) << bad.toHex().toStdString();
    EXPECT_FALSE(PropertyList::write(QVariant::fromValue(QPoint(1, 2))));
    EXPECT_FALSE(PropertyList::write(QDateTime()));
    // A date in 1843, 4,978,307,200 seconds before 2001 and so beyond a signed 32-bit count of
    // seconds.
    EXPECT_FALSE(PropertyList::write(QDateTime::fromSecsSinceEpoch(-4'000'000'000LL, Qt::UTC)));
}

// Python's plistlib is an independent reader and writer of both formats.
TEST(PropertyList, AgreesWithAnIndependentReader)
{
    VT_REQUIRE_TOOL("python3");
    QTemporaryDir dir;
    const QString path = dir.filePath("a.plist");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(*PropertyList::write(sample()));
    f.close();
    // One run covers both directions: the script prints what it read from our file, then writes a
    // file of its own beside it for us to read.
    const auto r = vtest::runTool("python3", { "-c",
        "import plistlib,sys,datetime\n"
        "d=plistlib.load(open(sys.argv[1],'rb'))\n"
        "print(d['int'], d['big'], d['text'], d['date'].isoformat(timespec='milliseconds'), d['before2001'].isoformat(timespec='milliseconds'), d['nested']['list'])\n"
        "plistlib.dump({'when': datetime.datetime(2024,5,6,7,8,9,500000), 'n': -3, 'ok': True}, open(sys.argv[1]+'.out','wb'), fmt=plistlib.FMT_BINARY)\n",
        path });
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    // Python prints True for a boolean and 1 for an integer, so the list also shows that the types
    // were kept.
    EXPECT_EQ(QString::fromUtf8(r.out).trimmed(),
              QStringLiteral("-90 21474836480 Ærø – 東京 2023-11-14T22:13:20.123 2000-01-01T00:00:00.456 [1, 'two', True]"));
    QFile out(path + ".out");
    ASSERT_TRUE(out.open(QIODevice::ReadOnly));
    const auto back = PropertyList::read(out.readAll());
    ASSERT_TRUE(back);
    const QVariantMap m = back->toMap();
    EXPECT_EQ(m.value("when").toDateTime(), QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9, 500), Qt::UTC));
    EXPECT_EQ(m.value("n"), QVariant(qlonglong(-3)));
    EXPECT_EQ(m.value("ok"), QVariant(true));
}

namespace {
// A binary property list from raw objects: each entry is one object's bytes; references are
// one byte when there are fewer than 256 objects, else four; offsets are eight bytes.
QByteArray binaryPlist(const QList<QByteArray>& objects, quint64 top = 0)
{
    QByteArray out("bplist00");
    QList<quint64> offsets;
    for (const QByteArray& o : objects) {
        // Taken before the object is added, so the offset points at the object's first byte.
        offsets.append(quint64(out.size()));
        out += o;
    }
    const quint64 table = quint64(out.size());
    // Writes the low n bytes of v with the highest first, filling from the end: be(0x0102, 2)
    // gives 01 02.
    auto be = [](quint64 v, int n) {
        QByteArray b(n, 0);
        for (int i = n - 1; i >= 0; --i, v >>= 8)
            b[i] = char(v & 0xFF);
        return b;
    };
    for (quint64 o : offsets)
        out += be(o, 8);
    const int refSize = objects.size() < 256 ? 1 : 4;
    // The trailer is 32 bytes: six unused, the offset width, the reference width, then the object
    // count, the top object and the place of the offset table in eight bytes each.
    out += QByteArray(6, 0) + char(8) + char(refSize) + be(quint64(objects.size()), 8) + be(top, 8) + be(table, 8);
    return out;
}

// Must choose the same width as binaryPlist(), so objectCount has to be the number of objects in
// the finished file.
QByteArray ref(quint64 index, int objectCount)
{
    QByteArray b;
    for (int i = (objectCount < 256 ? 1 : 4) - 1; i >= 0; --i)
        b += char((index >> (8 * i)) & 0xFF);
    return b;
}

// The bits of the double go out highest byte first. memcpy reads them without breaking the
// aliasing rules, and the marker decides whether the value is taken as a date.
QByteArray realObject(quint8 marker, double v)
{
    quint64 bits;
    std::memcpy(&bits, &v, 8);
    QByteArray b(1, char(marker));
    for (int i = 7; i >= 0; --i)
        b += char((bits >> (8 * i)) & 0xFF);
    return b;
}
} // namespace

TEST(PropertyList, ReadsItsOwnBinaryLayoutAndRefusesDamage)
{
    // A well-formed file of this layout reads, so the damaged ones below fail for their damage.
    const auto good = PropertyList::read(binaryPlist({ QByteArray("\xD1", 1) + ref(1, 3) + ref(2, 3),
                                                       QByteArray("\x62\x00\x61\x00\x62", 5), // "ab", UTF-16
                                                       QByteArray("\x10\x07", 2) }));
    ASSERT_TRUE(good);
    // The first reference of the pair names the key, object 1, and the second names the value,
    // object 2.
    EXPECT_EQ(good->toMap().value("ab"), QVariant(qlonglong(7)));

    // Deep nesting: each array holds the next one.
    const int deep = 100'000;
    QList<QByteArray> nested;
    // With 100,000 objects each reference takes four bytes. The last array is empty, which ends
    // the chain.
    for (int i = 0; i < deep; ++i)
        nested.append(i + 1 < deep ? QByteArray("\xA1", 1) + ref(quint64(i + 1), deep) : QByteArray("\xA0", 1));
    // Shared containers: every level holds the next one twice (2^40 values when expanded).
    QList<QByteArray> doubling;
    for (int i = 0; i < 40; ++i)
        doubling.append(QByteArray("\xA2", 1) + ref(quint64(i + 1), 41) + ref(quint64(i + 1), 41));
    // Object 40, which the innermost array names twice. The whole file is 490 bytes, so a limit on
    // file size would not stop its expansion.
    doubling.append(QByteArray("\x10\x01", 2));

    // Header, offsets and trailer are well formed in each case, so the reader gets as far as the
    // named damage. "count past the end", for example, claims 2^63 - 1 characters and holds none.
    const struct {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        { "key holding NUL", binaryPlist({ QByteArray("\xD1", 1) + ref(1, 3) + ref(2, 3),
                                           QByteArray("\x63\x00\x61\x00\x00\x00\x62", 7), QByteArray("\x10\x07", 2) }) },
        { "deep nesting", binaryPlist(nested) },
        { "shared containers", binaryPlist(doubling) },
        { "array holding itself", binaryPlist({ QByteArray("\xA1", 1) + ref(0, 1) }) },
        { "dictionary keyed by itself", binaryPlist({ QByteArray("\xD1", 1) + ref(0, 2) + ref(1, 2), QByteArray("\x09", 1) }) },
        { "NaN date", binaryPlist({ realObject(0x33, std::nan("")) }) },
        { "huge date", binaryPlist({ realObject(0x33, 1e300) }) },
        { "reference past the objects", binaryPlist({ QByteArray("\xA1", 1) + ref(9, 1) }) },
        { "count past the end", binaryPlist({ QByteArray("\x5F\x13\x7F\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 10) }) },
    };
    for (const auto& c : cases)
        EXPECT_FALSE(PropertyList::read(c.bytes)) << c.name;
}

TEST(PropertyList, DeepXmlIsRefused)
{
    QByteArray xml("<?xml version=\"1.0\"?><plist version=\"1.0\">");
    // Each opening tag has its closing one below, so the text is well-formed XML and the depth is
    // the reason to refuse it.
    for (int i = 0; i < 100'000; ++i)
        xml += "<array>";
    for (int i = 0; i < 100'000; ++i)
        xml += "</array>";
    xml += "</plist>";
    EXPECT_FALSE(PropertyList::read(xml));
    EXPECT_FALSE(PropertyList::read("<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>a&#0;b</key><true/></dict></plist>"));
    EXPECT_FALSE(PropertyList::read("<?xml version=\"1.0\"?><plist version=\"1.0\"><date>99999-01-01T00:00:00Z</date></plist>"));
    const auto fine = PropertyList::read("<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>d</key>"
                                         "<data>\n AAH/\n</data><key>n</key><integer>-3</integer></dict></plist>");
    ASSERT_TRUE(fine);
    // The base64 text AAH/ stands for the bytes 00 01 FF; the line breaks and the space around it
    // are skipped.
    EXPECT_EQ(fine->toMap().value("d"), QVariant(QByteArray("\x00\x01\xff", 3)));
    EXPECT_EQ(fine->toMap().value("n"), QVariant(qlonglong(-3)));
}

namespace {
// Trees built with libplist itself, for comparing its encoder's bytes with ours.
class LibplistTrees {
public:
    explicit LibplistTrees(unsigned seed) : m_rng(seed) {}

    plist_t tree(int depth)
    {
        // Choices 0 to 7 are plain values and 8 to 10 are containers. From depth 4 on a plain
        // value is certain, which ends the recursion. The caller owns the tree.
        const int pick = depth >= 4 ? int(below(8)) : int(below(11));
        switch (pick) {
        case 0:
            return plist_new_bool(below(2));
        case 1: // small pools make equal values, which are stored once
            return plist_new_uint(kInts[below(std::size(kInts))]);
        case 2:
            return plist_new_real(kReals[below(std::size(kReals))]);
        case 3:
            return plist_new_string(text().constData());
        case 4: {
            // Each data value differs from every other: libplist shares two equal ones only when
            // their nodes' addresses hash alike, so its bytes for them depend on the heap.
            const QByteArray d = QByteArray::number(++m_dataCount) + bytes(below(3) == 0 ? 20 : 4);
            return plist_new_data(d.constData(), uint64_t(d.size()));
        }
        case 5: {
            // Dates to the millisecond (what a QDateTime carries), seconds and micros of one sign.
            const qint64 ms = qint64(below(2)) == 0 ? qint64(below(5)) * 1000 + 250
                                                   : qint64(m_rng() % 4'000'000'000ULL) * 1000 - 2'000'000'000'000LL + qint64(below(1000));
            // Division and remainder both round towards zero, so -1250 ms becomes -1 s and
            // -250,000 microseconds. The seconds stay between -2,000,000,000 and 2,000,000,000,
            // which fits an int32_t.
            return plist_new_date(int32_t(ms / 1000), int32_t((ms % 1000) * 1000));
        }
        case 6:
            return plist_new_uint(uint64_t(m_rng()) << below(40));
        case 7:
            return plist_new_real(std::ldexp(double(m_rng()), -int(below(60))) * (below(2) ? -1 : 1));
        case 8:
        case 9: {
            plist_t dict = plist_new_dict();
            // Keys in the order a QVariantMap keeps them, as our writer visits them.
            QStringList keys;
            for (int i = 0, n = int(below(18)); i < n; ++i)
                keys.append(QString::fromUtf8(text()));
            std::sort(keys.begin(), keys.end());
            // The small pool in text() repeats itself often, and a map holds each key once.
            keys.removeDuplicates();
            // The dictionary takes over the new node, so freeing the root later frees it too.
            for (const QString& k : keys)
                plist_dict_set_item(dict, k.toUtf8().constData(), tree(depth + 1));
            return dict;
        }
        default: {
            plist_t array = plist_new_array();
            // Up to 19 items: a marker byte holds counts up to 14 itself, and larger ones are
            // written as a separate integer.
            for (int i = 0, n = int(below(20)); i < n; ++i)
                plist_array_append_item(array, tree(depth + 1));
            return array;
        }
        }
    }

    // Short and long ASCII, and text beyond ASCII (two-, three- and four-byte UTF-8).
    QByteArray text()
    {
        static const char* const pool[] = { "", "a", "isTagged", "starRating", "IMG_0001.CR3", "0123456789abcdefXYZ" };
        if (below(3) != 0)
            return pool[below(std::size(pool))];
        QString s;
        for (int i = 0, n = int(below(24)); i < n; ++i) {
            // One candidate for each UTF-8 length. The first starts at 1 because a NUL would end
            // the C string libplist takes, and the last needs a surrogate pair in UTF-16.
            const char32_t cps[] = { char32_t(1 + below(127)), char32_t(0xC0 + below(0x100)), char32_t(0x6771 + below(16)),
                                     char32_t(0x1F600 + below(16)) };
            const char32_t cp = cps[below(4)];
            s += QString::fromUcs4(&cp, 1);
        }
        return s.toUtf8();
    }

    // The length runs from 0 to max inclusive, hence the + 1, which also keeps below() from being
    // called with zero.
    QByteArray bytes(unsigned max)
    {
        QByteArray b;
        for (unsigned i = 0, n = below(max + 1); i < n; ++i)
            b.append(char(m_rng()));
        return b;
    }

    // n must not be zero, since the remainder would be undefined. A standard distribution could
    // give other numbers with another library.
    unsigned below(size_t n) { return unsigned(m_rng() % n); }

private:
    // Neighbours such as 255 and 256, or 65535 and 65536, lie on either side of a change in
    // integer width. The last two are above the signed 64-bit range.
    static constexpr uint64_t kInts[] = { 0, 1, 5, 255, 256, 65535, 65536, 0xFFFFFFFFULL, 0x100000000ULL, uint64_t(-1), uint64_t(-90) };
    // 0.0 and -0.0 compare equal but differ in their sign bit, so sharing equal reals by == would
    // merge two different values.
    static constexpr double kReals[] = { 0.0, -0.0, 0.25, 0.1, 1e300, -3.5, 1.0 / 3.0 };
    std::mt19937_64 m_rng;
    int m_dataCount = 0;
};

// Takes over root and frees it. The bytes are copied first, because the buffer belongs to libplist
// and goes back through its own free function.
QByteArray libplistBytes(plist_t root)
{
    char* out = nullptr;
    uint32_t length = 0;
    plist_to_bin(root, &out, &length);
    QByteArray bytes(out, qsizetype(length));
    plist_to_bin_free(out);
    plist_free(root);
    return bytes;
}

// libplist's bytes, read into values and written by ours.
void expectSameBytes(plist_t root, const std::string& what)
{
    const QByteArray expected = libplistBytes(root);
    // A failed ASSERT leaves this helper but not the test that called it, so the remaining trees
    // are still compared.
    const auto value = PropertyList::read(expected);
    ASSERT_TRUE(value) << what;
    const auto ours = PropertyList::write(*value);
    ASSERT_TRUE(ours) << what;
    if (*ours != expected) {
        qsizetype at = 0;
        // Stops at the first byte that differs, or at the end of the shorter array when one is the
        // start of the other.
        while (at < std::min(ours->size(), expected.size()) && ours->at(at) == expected.at(at))
            ++at;
        ADD_FAILURE() << what << ": first difference at byte " << at << " of " << expected.size() << " (ours "
                      << ours->size() << ")";
    }
}
} // namespace

TEST(PropertyList, BinaryWritesAreTheBytesLibplistWrites)
{
    // The seed is fixed, and the trees share one generator, so each depends on the draws before
    // it; changing how one is built changes those after it.
    LibplistTrees trees(20261217);
    for (int i = 0; i < 400; ++i)
        expectSameBytes(trees.tree(0), "random tree " + std::to_string(i));

    // Reference and offset widths across their limits: 1, 2 and 4 bytes.
    for (const int n : { 253, 254, 255, 256, 257, 65'533, 65'534, 65'535, 65'536, 70'000 }) {
        // The array is an object as well, so n different integers make n + 1 objects: 255 items
        // give 256, and 65,535 give 65,536.
        plist_t array = plist_new_array();
        for (int i = 0; i < n; ++i)
            plist_array_append_item(array, plist_new_uint(uint64_t(i)));
        expectSameBytes(array, "array of " + std::to_string(n) + " integers");
    }
    plist_t big = plist_new_array();
    // 70,000 bytes need a four-byte count, and the 300 characters below need a two-byte one.
    plist_array_append_item(big, plist_new_data(QByteArray(70'000, 'x').constData(), 70'000));
    plist_array_append_item(big, plist_new_string(QByteArray(300, 'y').constData()));
    expectSameBytes(big, "long data and text");

    // A wide dictionary.
    plist_t wide = plist_new_dict();
    // Starting at 100,000 keeps each key at six digits, so counting order is also the sorted order
    // of a QVariantMap. The values repeat after 977 entries, which tests sharing across a large
    // dictionary.
    for (int i = 0; i < 40'000; ++i)
        plist_dict_set_item(wide, QByteArray::number(100'000 + i).constData(), plist_new_uint(uint64_t(i % 977)));
    expectSameBytes(wide, "wide dictionary");

    // Records as the metadata cache stores them.
    plist_t records = plist_new_dict();
    for (int i = 0; i < 1500; ++i) {
        plist_t r = plist_new_dict();
        // The keys are added in alphabetical order, the order in which our writer visits them;
        // another order would change the expected bytes.
        plist_dict_set_item(r, "cameraModel", plist_new_string(i % 3 ? "Canon EOS R6" : "NIKON Z 6_2"));
        // Four records fall in each second, a quarter apart: i = 5 gives 700,000,001 s and 250,000
        // microseconds.
        plist_dict_set_item(r, "captureDate", plist_new_date(700'000'000 + i / 4, (i % 4) * 250'000));
        plist_dict_set_item(r, "isPreview", plist_new_bool(0));
        plist_dict_set_item(r, "isRejected", plist_new_bool(i % 7 == 0));
        plist_dict_set_item(r, "isTagged", plist_new_bool(i % 5 == 0));
        plist_dict_set_item(r, "pixelHeight", plist_new_uint(3648));
        plist_dict_set_item(r, "pixelWidth", plist_new_uint(5472));
        plist_dict_set_item(r, "rotation", plist_new_uint(i % 2 ? 0 : 90));
        plist_dict_set_item(r, "sourceModified", plist_new_date(700'000'100 + i, 0));
        plist_dict_set_item(r, "sourceSize", plist_new_uint(uint64_t(24'000'000 + i * 1013)));
        plist_dict_set_item(r, "starRating", plist_new_uint(uint64_t(i % 6)));
        // Padding to four digits makes number 7 "IMG_0007", so the records too are added in sorted
        // order.
        plist_dict_set_item(records, QStringLiteral("shoot/IMG_%1.CR3").arg(i, 4, 10, QLatin1Char('0')).toUtf8().constData(), r);
    }
    expectSameBytes(records, "cache records");
}

TEST(PropertyList, BinaryTextStopsAtNulAsLibplistDoes)
{
    // libplist takes C strings: a key or value holding NUL is stored up to it.
    plist_t dict = plist_new_dict();
    plist_dict_set_item(dict, "ab", plist_new_string("x\xc3\xa9"));
    const QByteArray expected = libplistBytes(dict);
    // The lengths 5 and 8 carry the text past the NUL. Without them the conversion would stop
    // there, and the writer would have nothing to cut.
    const QVariantMap withNul { { QString::fromUtf8("ab\0cd", 5), QString::fromUtf8("x\xc3\xa9\0tail", 8) } };
    EXPECT_EQ(PropertyList::write(withNul), expected);
}
