#include "platform/PropertyList.h"

#include "TestSupport.h"

#include <QPoint>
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
    m.insert("big", qlonglong(21'474'836'480LL));
    m.insert("real", 0.25);
    m.insert("text", QStringLiteral("Ærø – 東京"));
    m.insert("data", QByteArray("\x00\x01\xff", 3));
    m.insert("date", QDateTime::fromMSecsSinceEpoch(1'700'000'000'123LL, Qt::UTC));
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
            expected.insert("date", d.addMSecs(-(d.toMSecsSinceEpoch() % 1000)));
        }
        for (auto it = expected.cbegin(); it != expected.cend(); ++it)
            EXPECT_EQ(m.value(it.key()), it.value()) << it.key().toStdString() << " " << int(format);
        EXPECT_EQ(m.keys(), expected.keys());
        EXPECT_EQ(m.value("bool").metaType().id(), QMetaType::Bool);
        EXPECT_EQ(m.value("int").metaType().id(), QMetaType::LongLong);
        EXPECT_EQ(m.value("date").metaType().id(), QMetaType::QDateTime);
    }
}

TEST(PropertyList, RejectsWhatIsNoPropertyList)
{
    const QByteArray good = *PropertyList::write(sample());
    for (const QByteArray& bad : { QByteArray(), QByteArray("not a plist"), QByteArray("bplist00"), good.left(good.size() / 2) })
        EXPECT_FALSE(PropertyList::read(bad)) << bad.toHex().toStdString();
    EXPECT_FALSE(PropertyList::write(QVariant::fromValue(QPoint(1, 2))));
    EXPECT_FALSE(PropertyList::write(QDateTime()));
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
    const auto r = vtest::runTool("python3", { "-c",
        "import plistlib,sys,datetime\n"
        "d=plistlib.load(open(sys.argv[1],'rb'))\n"
        "print(d['int'], d['big'], d['text'], d['date'].isoformat(timespec='milliseconds'), d['before2001'].isoformat(timespec='milliseconds'), d['nested']['list'])\n"
        "plistlib.dump({'when': datetime.datetime(2024,5,6,7,8,9,500000), 'n': -3, 'ok': True}, open(sys.argv[1]+'.out','wb'), fmt=plistlib.FMT_BINARY)\n",
        path });
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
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
        offsets.append(quint64(out.size()));
        out += o;
    }
    const quint64 table = quint64(out.size());
    auto be = [](quint64 v, int n) {
        QByteArray b(n, 0);
        for (int i = n - 1; i >= 0; --i, v >>= 8)
            b[i] = char(v & 0xFF);
        return b;
    };
    for (quint64 o : offsets)
        out += be(o, 8);
    const int refSize = objects.size() < 256 ? 1 : 4;
    out += QByteArray(6, 0) + char(8) + char(refSize) + be(quint64(objects.size()), 8) + be(top, 8) + be(table, 8);
    return out;
}

QByteArray ref(quint64 index, int objectCount)
{
    QByteArray b;
    for (int i = (objectCount < 256 ? 1 : 4) - 1; i >= 0; --i)
        b += char((index >> (8 * i)) & 0xFF);
    return b;
}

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
    EXPECT_EQ(good->toMap().value("ab"), QVariant(qlonglong(7)));

    // Deep nesting: each array holds the next one.
    const int deep = 100'000;
    QList<QByteArray> nested;
    for (int i = 0; i < deep; ++i)
        nested.append(i + 1 < deep ? QByteArray("\xA1", 1) + ref(quint64(i + 1), deep) : QByteArray("\xA0", 1));
    // Shared containers: every level holds the next one twice (2^40 values when expanded).
    QList<QByteArray> doubling;
    for (int i = 0; i < 40; ++i)
        doubling.append(QByteArray("\xA2", 1) + ref(quint64(i + 1), 41) + ref(quint64(i + 1), 41));
    doubling.append(QByteArray("\x10\x01", 2));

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
    EXPECT_EQ(fine->toMap().value("d"), QVariant(QByteArray("\x00\x01\xff", 3)));
    EXPECT_EQ(fine->toMap().value("n"), QVariant(qlonglong(-3)));
}
