/*
 * Tests the small services the program builds on: standard folders, hashing, whole-file writes,
 * volume identifiers, the JSON settings store, log categories and the clock. The settings tests
 * mostly write through one UserDefaults and read through a second one on the same path, because a
 * store answers from memory and would hide a failed save. Several tests change state the whole
 * process shares, such as the volume resolver, the message handler and the shared clock, and put
 * it back before they end so that later tests do not meet it.
 */
#include "platform/AppPaths.h"
#include "platform/AtomicFile.h"
#include "platform/Clock.h"
#include "platform/Hashing.h"
#include "platform/UserDefaults.h"
#include "platform/VolumeIdentity.h"

#include "TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QLoggingCategory>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QSize>
#include <QStandardPaths>
#include <QThread>
#include <thread>

TEST(AppPaths, FollowTheXdgVariablesOfTheTestHome)
{
    const QString home = vtest::testHome();
    EXPECT_EQ(AppPaths::applicationSupport(), home + "/xdg_data_home/Vantelle");
    EXPECT_EQ(AppPaths::caches(), home + "/xdg_cache_home/Vantelle");
    // Logs put the "Logs" folder before the program's name, while data and caches put the name
    // straight under their base.
    EXPECT_EQ(AppPaths::logs(), home + "/xdg_state_home/Logs/Vantelle");
    EXPECT_FALSE(AppPaths::caches().startsWith(QDir::homePath() + "/.cache") && home.isEmpty());
}

TEST(Hashing, Sha256KnownVector)
{
    // The digest is compared as text, so lower-case hexadecimal is part of what callers may rely
    // on.
    EXPECT_EQ(Hashing::sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(AtomicFile, WritesWholeFileAndReportsFailure)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("sub/a.txt");
    EXPECT_FALSE(AtomicFile::write(path, "x")); // parent missing
    QString error;
    // The last argument makes the missing folder "sub"; without it the same path was refused
    // above.
    ASSERT_TRUE(AtomicFile::write(path, "hello", &error, true)) << qPrintable(error);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), "hello");
    EXPECT_EQ(QDir(dir.filePath("sub")).entryList(QDir::Files | QDir::Hidden).size(), 1); // no temp left
}

TEST(VolumeIdentity, RejectsIdentifiersThatCouldNameAPath)
{
    // Separators, spaces, colons, letters beyond ASCII and the empty string are refused. The list
    // is decoded as UTF-8 so that "ä" arrives as one letter and not as two bytes.
    for (const char* bad : { "", "../x", "a/b", "a b", "ä", "a:b" })
        EXPECT_FALSE(VolumeIdentity::isValidIdentifier(QString::fromUtf8(bad))) << bad;
    EXPECT_TRUE(VolumeIdentity::isValidIdentifier("1234-ABCD-ef"));
    // What a resolver answers passes the same check, so an identifier that could climb out of a
    // folder comes back as no identifier.
    VolumeIdentity::setResolverForTesting([](const QString&) { return std::optional<QString>("../evil"); });
    EXPECT_FALSE(VolumeIdentity::uuidString("/").has_value());
    // The resolver is static and would outlive the test.
    VolumeIdentity::setResolverForTesting({});
}

// Without udev the UUID and label come from the volume's superblock: here an ext4 image made
// on a regular file, read without mounting it.
TEST(VolumeIdentity, ReadsUuidLabelAndTypeFromASuperblock)
{
    QString mkfs = QStandardPaths::findExecutable("mkfs.ext4");
    // The sbin folders are often missing from an ordinary user's PATH, so they are searched by
    // name before the test is skipped.
    if (mkfs.isEmpty())
        mkfs = QStandardPaths::findExecutable("mkfs.ext4", { "/usr/sbin", "/sbin" });
    if (mkfs.isEmpty())
        GTEST_SKIP() << "mkfs.ext4 is not installed";
    QTemporaryDir dir;
    const QString image = dir.filePath("drive.img");
    {
        QFile f(image);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // 4 << 20 is 4 MiB. No size is passed to mkfs, which then takes it from the file; the
        // block closes the file before the tool opens it.
        ASSERT_TRUE(f.resize(4 << 20));
    }
    // -F makes mkfs accept a regular file, and -L and -U fix the label and UUID to compare with.
    // The space in the label shows that it is read unescaped.
    const auto made = vtest::runTool(mkfs, { "-q", "-F", "-L", "Photos SSD", "-U", "0f3c2a9e-5b1d-4c7e-9a21-6d8e4f0b7c35", image });
    ASSERT_EQ(made.exitCode, 0) << made.err.constData();
    const VolumeIdentity::Superblock sb = VolumeIdentity::probe(image);
    EXPECT_EQ(sb.uuid, "0f3c2a9e-5b1d-4c7e-9a21-6d8e4f0b7c35");
    EXPECT_EQ(sb.label, "Photos SSD");
    EXPECT_EQ(sb.type, "ext4");

    // No file system, no file: nothing.
    vtest::writeFileMakingFolder(dir.filePath("noise.img"), QByteArray(1 << 20, '\x5A'));
    // An unknown format and a missing file give the same empty result, so a caller cannot tell
    // them apart by it.
    EXPECT_EQ(VolumeIdentity::probe(dir.filePath("noise.img")), VolumeIdentity::Superblock {});
    EXPECT_EQ(VolumeIdentity::probe(dir.filePath("missing.img")), VolumeIdentity::Superblock {});
}

TEST(UserDefaults, RoundTripsEveryTypeWithAwkwardKeys)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("defaults.json");
    const QDateTime date = QDateTime::fromMSecsSinceEpoch(1'700'000'000'123, Qt::UTC);
    {
        // The block destroys this store before the next one opens the path, and the destructor
        // saves what is pending. The reads further down therefore test the file and not this
        // store's memory.
        UserDefaults d(path);
        EXPECT_FALSE(d.contains("x"));
        EXPECT_TRUE(d.set("lastTagged:/Volumes/CARD/Shoot", QString("a/IMG_1.CR3")));
        EXPECT_TRUE(d.set("flag", true));
        EXPECT_TRUE(d.set("count", 42));
        // A whole number on purpose: JSON has a single number type, so the store has to keep 3.0
        // apart from the integer 3 itself.
        EXPECT_TRUE(d.set("ratio", 3.0));
        EXPECT_TRUE(d.set("when", date));
        // The length is given because the data starts with a NUL byte, at which a plain C string
        // would end.
        EXPECT_TRUE(d.set("blob", QByteArray("\x00\x01", 2)));
        EXPECT_TRUE(d.set("list", QVariantList { 1, "two", false }));
        EXPECT_TRUE(d.set("dict", QVariantMap { { "a:b/c", 2.5 } }));
        // A value of a type the store cannot hold is refused at once, and the key stays absent
        // after the reload.
        EXPECT_FALSE(d.set("unstorable", QVariant::fromValue(QSize(1, 2))));
    }
    UserDefaults d(path);
    EXPECT_EQ(d.stringValue("lastTagged:/Volumes/CARD/Shoot"), QString("a/IMG_1.CR3"));
    EXPECT_EQ(d.boolValue("flag"), true);
    EXPECT_EQ(d.integerValue("count"), 42);
    EXPECT_FALSE(d.integerValue("ratio").has_value()); // a double stays a double
    EXPECT_EQ(d.doubleValue("ratio"), 3.0);
    // Widening goes one way: the integer 42 reads as 42.0, but the double 3.0 does not read as an
    // integer.
    EXPECT_EQ(d.doubleValue("count"), 42.0);
    EXPECT_EQ(d.dateValue("when"), date);
    EXPECT_EQ(d.object("blob").toByteArray(), QByteArray("\x00\x01", 2));
    EXPECT_EQ(d.object("list").toList().size(), 3);
    EXPECT_EQ(d.object("dict").toMap().value("a:b/c").toDouble(), 2.5);
    EXPECT_FALSE(d.boolValue("count").has_value()); // wrong type reads as absent
    EXPECT_FALSE(d.contains("unstorable"));
    // The answer is the number of keys removed. The removal has to be flushed before a new store
    // on the same path can see it.
    EXPECT_EQ(d.removeIf([](const QString& k) { return k.startsWith("lastTagged:"); }), 1);
    EXPECT_TRUE(d.flush());
    EXPECT_FALSE(UserDefaults(path).contains("lastTagged:/Volumes/CARD/Shoot"));
}

TEST(UserDefaults, CorruptFileReadsAsEmptyAndConcurrentSetsLoseNothing)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("defaults.json");
    ASSERT_TRUE(AtomicFile::write(path, "{not json"));
    UserDefaults d(path);
    EXPECT_TRUE(d.keys().isEmpty());
    std::vector<std::thread> threads;
    // Each thread sets 25 keys of its own, so no value replaces another and the file must end with
    // 4 * 25 = 100 keys. The thread number is captured by value because the loop goes on changing
    // it.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&d, t] {
            for (int i = 0; i < 25; ++i)
                d.set(QString("k%1-%2").arg(t).arg(i), i);
        });
    // Joining comes before the flush, or a late set could miss the file; destroying a thread that
    // is still joinable would also end the program.
    for (auto& th : threads)
        th.join();
    EXPECT_TRUE(d.flush());
    EXPECT_EQ(UserDefaults(path).keys().size(), 100);
}

TEST(UserDefaults, WritesAreCoalescedOffTheCallersThreadAndFlushed)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("defaults.json");
    {
        // A delay no test outlives: nothing reaches the disk until the flush.
        UserDefaults d(path, 3'600'000);
        for (int i = 0; i < 50; ++i)
            ASSERT_TRUE(d.set("lastTagged:/shoot", QString("IMG_%1.CR3").arg(i)));
        // With this call there are 51 sets on two keys, which the flush below turns into a single
        // write.
        ASSERT_TRUE(d.set("gridNumRows", 4));
        EXPECT_EQ(d.stringValue("lastTagged:/shoot"), QString("IMG_49.CR3")); // reads come from memory
        EXPECT_FALSE(QFile::exists(path));
        EXPECT_EQ(d.writeCount(), 0);
        EXPECT_TRUE(d.flush());
        EXPECT_EQ(d.writeCount(), 1); // latest value wins, one whole-file write
        EXPECT_EQ(UserDefaults(path).stringValue("lastTagged:/shoot"), QString("IMG_49.CR3"));
        EXPECT_TRUE(d.flush());
        EXPECT_EQ(d.writeCount(), 1); // nothing pending, nothing written
        ASSERT_TRUE(d.set("gridNumRows", 5));
    } // the destructor writes what is pending
    EXPECT_EQ(UserDefaults(path).integerValue("gridNumRows"), 5);

    // With a short delay the background writer saves without a flush.
    UserDefaults quick(path, 0);
    ASSERT_TRUE(quick.set("gridNumRows", 6));
    // Each poll opens a new store, since the first one would answer 6 from memory before anything
    // is saved.
    EXPECT_TRUE(vtest::waitUntil([&] { return UserDefaults(path).integerValue("gridNumRows") == 6; }));
}

TEST(UserDefaults, AFailedWriteNamesTheUnsavedKeysAndFlushRetries)
{
    QTemporaryDir dir;
    const QString blocker = dir.filePath("not-a-folder");
    QFile f(blocker);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    // The parent of the settings path is a regular file, so writing must fail. The delay of an
    // hour leaves the first attempt to flush().
    UserDefaults d(blocker + "/defaults.json", 3'600'000);
    QStringList failedKeys;
    // Counts the failures reported, so the handler flushes again on the first one and does not
    // call itself without end.
    int reentered = 0;
    QObject::connect(&d, &UserDefaults::writeFailed, [&](const QStringList& keys, const QString&) {
        failedKeys = keys;
        if (reentered++ == 0)
            d.flush(); // a handler may flush again without dead-locking the store
    });
    d.set("b", 1);
    d.set("a", 2);
    EXPECT_FALSE(d.flush());
    // The keys come sorted, although "b" was set first.
    EXPECT_EQ(failedKeys, (QStringList { "a", "b" }));
    // A failed save leaves the values in memory, which is what lets a later flush write them.
    EXPECT_EQ(d.integerValue("a"), 2);
    // Once the folder can hold the file, the next flush saves what failed before.
    ASSERT_TRUE(QFile::remove(blocker));
    ASSERT_TRUE(QDir().mkpath(blocker));
    EXPECT_TRUE(d.flush());
    EXPECT_EQ(UserDefaults(blocker + "/defaults.json").integerValue("b"), 1);
}

TEST(UserDefaults, TheStandardStoreIsFlushedWhenTheApplicationQuits)
{
    UserDefaults& d = UserDefaults::standard();
    // The standard store is shared by the whole process and may have written before, so the count
    // is compared with its earlier value.
    const int before = d.writeCount();
    ASSERT_TRUE(d.set("quitFlushProbe", QString("saved")));
    // The signal is private to Qt and cannot be emitted from here, so it is invoked by name. The
    // direct connection finishes the slots before the call returns, and the test program itself
    // does not quit.
    ASSERT_TRUE(QMetaObject::invokeMethod(QCoreApplication::instance(), "aboutToQuit", Qt::DirectConnection));
    EXPECT_GT(d.writeCount(), before);
    EXPECT_EQ(UserDefaults(d.filePath()).stringValue("quitFlushProbe"), QString("saved"));
    d.remove("quitFlushProbe");
}

namespace {
struct CapturedMessage {
    QString category, text;
};
// Kept outside the function because a Qt message handler is a plain function pointer and cannot
// carry state.
QList<CapturedMessage> captured;
void capture(QtMsgType, const QMessageLogContext& context, const QString& text)
{
    captured.append({ QString::fromLatin1(context.category), text });
}
} // namespace

TEST(Logging, AComponentsLinesCarryItsCategoryAndRulesTurnThemOff)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("defaults.json");
    ASSERT_TRUE(AtomicFile::write(path, "{not json"));
    captured.clear();
    const QtMessageHandler previous = qInstallMessageHandler(capture);
    { UserDefaults unreadable(path); }
    // The damaged file was set aside: the same damage again for the second store.
    ASSERT_TRUE(AtomicFile::write(path, "{not json"));
    QLoggingCategory::setFilterRules(QStringLiteral("vantelle.platform.userdefaults.warning=false"));
    { UserDefaults unreadable(path); }
    // Rules and handler are put back before the assertions, because a failed ASSERT leaves the
    // test at once.
    QLoggingCategory::setFilterRules(QString());
    qInstallMessageHandler(previous);
    // Two damaged loads leave one message: the first is captured, the second is silenced by the
    // rule.
    ASSERT_EQ(captured.size(), 1);
    EXPECT_EQ(captured[0].category, "vantelle.platform.userdefaults");
    EXPECT_TRUE(captured[0].text.startsWith("[UserDefaults] ")) << captured[0].text.toStdString();
}

// A file nested past any real settings would overflow the stack while it is read: it is set
// aside, the store starts from defaults and says so.
TEST(UserDefaults, DeeplyNestedFileIsSetAsideAndTheStoreStartsFromDefaults)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("defaults.json");
    // The brackets balance, so the text is valid JSON and its depth alone makes it unacceptable.
    const QByteArray deep = "{\"k\":" + QByteArray(1'000'000, '[') + QByteArray(1'000'000, ']') + "}";
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(deep);
    f.close();
    UserDefaults d(path);
    EXPECT_TRUE(d.keys().isEmpty());
    EXPECT_TRUE(d.loadProblem().contains("damaged")) << d.loadProblem().toStdString();
    QFile aside(path + ".damaged");
    ASSERT_TRUE(aside.open(QIODevice::ReadOnly));
    // Compared inside EXPECT_TRUE so that a failure does not print two megabytes of brackets.
    EXPECT_TRUE(aside.readAll() == deep);
    EXPECT_TRUE(d.set("burstGroupsEnabled", true));
    EXPECT_TRUE(d.flush());
    UserDefaults again(path);
    EXPECT_EQ(again.boolValue("burstGroupsEnabled"), true);
    EXPECT_TRUE(again.loadProblem().isEmpty());
    // Nesting that real settings use still reads, and brackets inside strings do not count.
    EXPECT_TRUE(again.set("nested", QVariantMap { { "a", QVariantList { QVariantList { QStringLiteral("[[[[{{{{") } } } }));
    EXPECT_TRUE(again.flush());
    EXPECT_EQ(UserDefaults(path).object("nested").toMap().value("a").toList().value(0).toList().value(0), QStringLiteral("[[[[{{{{"));
}

// A settings file past its bound is damaged even when it would parse: it is set aside unread
// (a 2 GB file held the first window for a minute), and the store starts from defaults.
TEST(UserDefaults, AFilePastItsBoundIsSetAsideUnread)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("defaults.json");
    // Valid JSON, padded with spaces to one byte past the bound.
    QByteArray text = "{\"burstGroupsEnabled\":true}";
    // With the 32 MiB bound, 33,554,432 bytes, the 27 bytes of JSON get 33,554,406 spaces, which
    // makes 33,554,433 in all.
    text.append(QByteArray(UserDefaults::kMaxFileBytes + 1 - text.size(), ' '));
    vtest::writeFileMakingFolder(path, text);
    {
        UserDefaults d(path);
        EXPECT_TRUE(d.keys().isEmpty());
        EXPECT_TRUE(d.loadProblem().contains("damaged (it is larger than 32 MiB)")) << d.loadProblem().toStdString();
        // The file set aside keeps its full size, and its old path is free for the next save.
        EXPECT_EQ(QFileInfo(path + ".damaged").size(), text.size());
        EXPECT_FALSE(QFile::exists(path));
    }
    // Far past the bound, as a sparse file: the same, without reading it.
    vtest::writeSparseFile(path, "{", qint64(3) << 30);
    UserDefaults d(path);
    EXPECT_TRUE(d.keys().isEmpty());
    EXPECT_TRUE(d.loadProblem().contains("larger than")) << d.loadProblem().toStdString();
    EXPECT_EQ(QFileInfo(path + ".damaged").size(), qint64(3) << 30);
    EXPECT_TRUE(d.set("burstGroupsEnabled", true));
    EXPECT_TRUE(d.flush());
    EXPECT_EQ(UserDefaults(path).boolValue("burstGroupsEnabled"), true);
}

TEST(Clock, ManualClockMovesOnlyWhenTold)
{
    auto clock = std::make_shared<ManualClock>();
    const QDateTime t0 = clock->now();
    clock->advanceSeconds(30);
    EXPECT_EQ(t0.secsTo(clock->now()), 30);
    // One advance moves both the calendar time and the monotonic count, which starts at zero: 30 s
    // gives 30000 ms.
    EXPECT_EQ(clock->monotonicMs(), 30000);
    Clock::setShared(clock);
    EXPECT_EQ(Clock::shared()->now(), clock->now());
    Clock::setShared(nullptr);
}
