#include "platform/PropertyList.h"

#include "TestSupport.h"

#include <QPoint>
#include <QTemporaryDir>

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
