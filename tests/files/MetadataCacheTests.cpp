/*
 * Checks a store of image metadata that keeps one property list per folder, named after the
 * folder's key, in a cache directory common to all folders. The tests write through the update
 * calls or plant raw bytes at the records file's path, then load the records or look at the files
 * themselves. They pin down how a missing, damaged, oversized or unreadable file is treated, how
 * files under an old key are taken over, and that updates from several threads lose nothing. Files
 * in the cache directory lie outside the temporary folders and are not removed with them.
 */
#include "files/FolderIdentity.h"
#include "files/MetadataCache.h"
#include "platform/AtomicFile.h"
#include "platform/PropertyList.h"
#include "platform/VolumeIdentity.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <atomic>
#include <thread>
#include <unistd.h>

namespace {

// Replaces the volume lookup for one scope. The destructor puts an empty resolver back even when
// an ASSERT leaves the test early, so later tests do not inherit the replacement. Folder keys
// computed while it lives must not be compared with keys from outside it.
struct ResolverGuard {
    explicit ResolverGuard(VolumeIdentity::Resolver r) { VolumeIdentity::setResolverForTesting(std::move(r)); }
    ~ResolverGuard() { VolumeIdentity::setResolverForTesting({}); }
};

// A fresh folder to cache, with its records file path.
struct Folder {
    QTemporaryDir dir;
    QString path() const { return dir.path(); }
    // Works out the key anew on each call, so the result follows the resolver in force at that
    // moment.
    QString recordsFile() const { return *MetadataCache::cacheDirectory() + "/" + FolderIdentity::key(path()) + ".plist"; }
};

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Goes past MetadataCache, so a test can plant bytes that the cache itself would not write.
void writeRaw(const QString& path, const QByteArray& data) { ASSERT_TRUE(AtomicFile::write(path, data, nullptr, true)); }

QByteArray plist(const QVariantMap& root) { return *PropertyList::write(root); }

// The expected value for many comparisons. Both dates end in odd milliseconds (987 and 001), so a
// round trip that kept whole seconds only would fail, and the negative rotation would expose a
// number read back as unsigned.
CachedItemMetadata fullRecord()
{
    CachedItemMetadata r;
    r.captureDate = QDateTime::fromMSecsSinceEpoch(1'650'000'000'987LL, Qt::UTC);
    r.isTagged = true;
    r.starRating = 4;
    r.colourLabel = QStringLiteral("Purple");
    r.pixelWidth = 6000;
    r.pixelHeight = 4000;
    r.isRejected = false;
    r.anyEyesClosed = true;
    r.cameraModel = QStringLiteral("ILCE-7RM4");
    r.rotation = -90;
    r.sourceModified = QDateTime::fromMSecsSinceEpoch(1'700'000'000'001LL, Qt::UTC);
    r.sourceSize = 61'234'567;
    return r;
}

} // namespace

TEST(MetadataCache, RoundTripOfEveryFieldAndAbsentFieldsLeftOut)
{
    Folder folder;
    // One record with many fields set and one left at its defaults, to tell a stored value from an
    // absent one.
    MetadataCache::merge({ { "a/DSC_0001.ARW", fullRecord() }, { "DSC_0002.JPG", CachedItemMetadata {} } }, folder.path());
    const auto records = MetadataCache::load(folder.path());
    ASSERT_EQ(records.size(), 2);
    EXPECT_EQ(records.value("a/DSC_0001.ARW"), fullRecord());
    EXPECT_EQ(records.value("DSC_0002.JPG"), CachedItemMetadata {});

    const QByteArray bytes = readAll(folder.recordsFile());
    EXPECT_TRUE(bytes.startsWith("bplist00"));
    const QVariantMap root = PropertyList::read(bytes)->toMap();
    // Only these three fields are written for a default record; the optional ones leave no key at
    // all. QVariantMap sorts its keys, so the list has to be in alphabetical order.
    EXPECT_EQ(root.value("DSC_0002.JPG").toMap().keys(), (QStringList { "isPreview", "isTagged", "starRating" }));
    // The date has to be stored as a property list date, not as a string or a number.
    EXPECT_EQ(root.value("a/DSC_0001.ARW").toMap().value("captureDate").metaType().id(), QMetaType::QDateTime);
}

TEST(MetadataCache, StampTestInputsSurviveTheRoundTrip)
{
    Folder folder;
    const QString image = folder.dir.filePath("IMG_1.CR3");
    writeRaw(image, QByteArray(1234, 'x'));
    const auto stamp = FileStamp::of(image);
    ASSERT_TRUE(stamp);
    // The key is the path relative to the folder, while the stamp was taken from the full path.
    MetadataCache::updateBatch({ { "IMG_1.CR3", [&](CachedItemMetadata& r) { r.setSourceStamp(*stamp); } } }, folder.path());
    const auto record = MetadataCache::load(folder.path()).value("IMG_1.CR3");
    EXPECT_EQ(record.sourceModified, stamp->modified);
    EXPECT_EQ(record.sourceSize, 1234);
    EXPECT_TRUE(record.matchesStamp(stamp));
    // The size must match exactly, so 1235 against 1234 fails. The time may differ by 1 ms but not
    // by 2 ms.
    EXPECT_FALSE(record.matchesStamp(FileStamp { stamp->modified, 1235 }));
    EXPECT_FALSE(record.matchesStamp(FileStamp { stamp->modified.addMSecs(2), 1234 }));
    EXPECT_TRUE(record.matchesStamp(FileStamp { stamp->modified.addMSecs(1), 1234 }));
}

TEST(MetadataCache, UpdateOperations)
{
    Folder folder;
    // updateTagged on a key without a record starts from the default record.
    MetadataCache::updateTagged(true, "new.jpg", folder.path());
    CachedItemMetadata tagged;
    tagged.isTagged = true;
    EXPECT_EQ(MetadataCache::load(folder.path()).value("new.jpg"), tagged);

    // A key listed twice gets both transforms in order.
    MetadataCache::updateBatch({ { "b.jpg", [](CachedItemMetadata& r) { r.starRating = 2; } },
                                 { "b.jpg", [](CachedItemMetadata& r) { r.starRating += 1; r.anyEyesClosed = true; } } },
                               folder.path());
    // The order shows in the number: setting 2 and then adding 1 gives 3, while the reverse order
    // would end at 2.
    EXPECT_EQ(MetadataCache::load(folder.path()).value("b.jpg").starRating, 3);

    // Clears anyEyesClosed to absent, not to false, and leaves the star rating alone.
    MetadataCache::clearGroupPhotoFields(folder.path());
    EXPECT_FALSE(MetadataCache::load(folder.path()).value("b.jpg").anyEyesClosed.has_value());
    EXPECT_EQ(MetadataCache::load(folder.path()).value("b.jpg").starRating, 3);

    const QDateTime when = QDateTime::fromMSecsSinceEpoch(1'600'000'000'500LL, Qt::UTC);
    const FileStamp stamp { when.addSecs(5), 99 };
    // Dates create records, stamps only accompany them: c.jpg gets a date without a stamp, while
    // only-stamp.jpg has no date and so gets no record.
    MetadataCache::updateCaptureDates({ { "b.jpg", when }, { "c.jpg", when } }, { { "b.jpg", stamp }, { "only-stamp.jpg", stamp } },
                                      folder.path());
    const auto records = MetadataCache::load(folder.path());
    EXPECT_EQ(records.value("b.jpg").captureDate, when);
    EXPECT_EQ(records.value("b.jpg").sourceSize, 99);
    EXPECT_EQ(records.value("c.jpg").captureDate, when);
    EXPECT_FALSE(records.value("c.jpg").sourceSize.has_value());
    EXPECT_FALSE(records.contains("only-stamp.jpg"));
}

TEST(MetadataCache, ClearingAFolderWithoutAFileWritesAnEmptyDictionary)
{
    Folder folder;
    MetadataCache::clearGroupPhotoFields(folder.path());
    const auto root = PropertyList::read(readAll(folder.recordsFile()));
    ASSERT_TRUE(root);
    // The type is checked first because toMap() also gives an empty map for a value that is no
    // dictionary.
    EXPECT_EQ(root->metaType().id(), QMetaType::QVariantMap);
    EXPECT_TRUE(root->toMap().isEmpty());
}

TEST(MetadataCache, CorruptFileReadsAsEmptyAndIsReplaced)
{
    // A valid record as the base; each variant below spoils one field of it.
    QVariantMap good = fullRecord().toPropertyList();
    QVariantMap noStar = good;
    noStar.remove("starRating");
    QVariantMap stringBool = good;
    stringBool.insert("isTagged", QStringLiteral("yes"));
    QVariantMap wrongOptional = good;
    wrongOptional.insert("pixelWidth", QStringLiteral("6000"));
    // One bad record condemns the whole file: where "a" is valid and "b" is not, the load still
    // gives nothing. A wrong type counts as damage for an optional field too, as with the string
    // for pixelWidth.
    const std::vector<std::pair<const char*, QByteArray>> cases = {
        { "garbage", QByteArray("\x00\x01garbage", 9) },
        { "empty file", QByteArray() },
        { "truncated", plist({ { "a", good } }).left(20) },
        { "record without starRating", plist({ { "a", good }, { "b", noStar } }) },
        { "string for a boolean", plist({ { "a", good }, { "b", stringBool } }) },
        { "string for an integer", plist({ { "b", wrongOptional } }) },
        { "root is an array", *PropertyList::write(QVariantList { good }) },
        // A one-entry dictionary whose key is UTF-16 text holding NUL (this aborted libplist).
        { "key holding NUL", QByteArray("bplist00"
                                        "\xD1\x01\x02\x63\x00\x61\x00\x00\x00\x62\x10\x07\x08\x0B\x12\x00\x00\x00\x00\x00\x00\x01"
                                        "\x01\x00\x00\x00\x00\x00\x00\x00\x03\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x14", 55) },
    };
    for (const auto& [name, bytes] : cases) {
        // A new folder for each case, so no records or .damaged file carry over from the case
        // before.
        Folder folder;
        writeRaw(folder.recordsFile(), bytes);
        EXPECT_TRUE(MetadataCache::load(folder.path()).isEmpty()) << name;
        // The update starts from an empty set, so x.jpg must be the only key afterwards.
        MetadataCache::updateTagged(true, "x.jpg", folder.path());
        const auto records = MetadataCache::load(folder.path());
        EXPECT_EQ(records.keys(), QStringList { "x.jpg" }) << name;
        // The damaged bytes are kept aside.
        QFile aside(folder.recordsFile() + ".damaged");
        // For the empty file the expected value is false: there is nothing to keep, and even an
        // empty .damaged file would make the left side true.
        EXPECT_EQ(aside.open(QIODevice::ReadOnly) && aside.readAll() == bytes, !bytes.isEmpty()) << name;
    }
    // Keys the record type does not know are ignored.
    Folder folder;
    QVariantMap extra = good;
    extra.insert("futureField", 7);
    writeRaw(folder.recordsFile(), plist({ { "a", extra } }));
    EXPECT_EQ(MetadataCache::load(folder.path()).value("a"), fullRecord());
}

// A records file past its bound is damaged even when it decodes: it reads as empty, unread,
// and the next update keeps it aside and starts afresh (a 2 GB file held the program at quit).
TEST(MetadataCache, AFilePastItsBoundReadsAsEmptyAndIsKeptAside)
{
    Folder folder;
    const QString file = folder.recordsFile();
    const qint64 size = MetadataCache::kMaxFileBytes + 1;
    // The contents are a valid property list, so only the size, one byte over the bound, can make
    // the load give nothing.
    vtest::writeSparseBinaryPlist(file, plist({ { "a.jpg", fullRecord().toPropertyList() } }), size);
    EXPECT_TRUE(MetadataCache::load(folder.path()).isEmpty());
    MetadataCache::updateTagged(true, "x.jpg", folder.path());
    EXPECT_EQ(MetadataCache::load(folder.path()).keys(), QStringList { "x.jpg" });
    // The full size under the new name shows that the file was kept whole, not cut or copied in
    // part.
    EXPECT_EQ(QFileInfo(file + ".damaged").size(), size);
}

TEST(MetadataCache, AFileThatCannotBeReadNowIsLeftAlone)
{
    Folder folder;
    MetadataCache::merge({ { "keep.jpg", fullRecord() } }, folder.path());
    const QString file = folder.recordsFile();
    const QByteArray before = readAll(file);

    // Root reads files whatever their permission bits say, so this part would prove nothing there.
    if (::geteuid() != 0) {
        ASSERT_TRUE(QFile::setPermissions(file, QFileDevice::WriteOwner));
        // Unreadable is not the same as damaged: the records may be fine, so the update must be
        // dropped instead of replacing them with a set holding only other.jpg.
        MetadataCache::updateTagged(false, "other.jpg", folder.path());
        // Read permission has to come back before the comparison, as readAll gives an empty array
        // for a file it cannot open.
        ASSERT_TRUE(QFile::setPermissions(file, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        EXPECT_EQ(readAll(file), before);
    }
    // Something that exists at the records file's name but cannot be read as a file.
    ASSERT_TRUE(QFile::remove(file));
    ASSERT_TRUE(QDir().mkpath(file));
    // The marker shows that the directory was neither emptied nor swapped for a new one.
    QFile inside(file + "/marker");
    ASSERT_TRUE(inside.open(QIODevice::WriteOnly));
    inside.close();
    MetadataCache::updateTagged(false, "other.jpg", folder.path());
    EXPECT_TRUE(QFileInfo(file).isDir());
    EXPECT_TRUE(QFile::exists(file + "/marker"));
    EXPECT_TRUE(MetadataCache::load(folder.path()).isEmpty());
    // Lies in the cache directory and not in the temporary folder, so it has to be removed by
    // hand.
    QDir(file).removeRecursively();
}

TEST(MetadataCache, LegacyFilesAreAdoptedUnlessTheKeyHasItsOwn)
{
    // A fixed volume identity makes the current key differ from the legacy one. It has to be in
    // place before the first key is computed.
    ResolverGuard guard([](const QString&) { return std::optional<QString>("0F3C-11AA"); });
    const QString dir = *MetadataCache::cacheDirectory();
    {
        Folder folder;
        const QString key = FolderIdentity::key(folder.path());
        const QString legacy = FolderIdentity::legacyKey(folder.path());
        // With equal keys the old and the new file would be the same one, and the checks below
        // would mean nothing.
        ASSERT_NE(key, legacy);
        writeRaw(dir + "/" + legacy + ".plist", plist({ { "old.jpg", fullRecord().toPropertyList() } }));
        // Not a property list: the file is taken over by name, with its bytes unchanged.
        writeRaw(dir + "/" + legacy + "-folder.plist", "older");
        writeRaw(dir + "/" + legacy + "-timer.plist", "timer");
        // The load itself performs the move, so the checks on the files have to follow it.
        EXPECT_EQ(MetadataCache::load(folder.path()).value("old.jpg"), fullRecord());
        EXPECT_TRUE(QFile::exists(dir + "/" + key + ".plist"));
        EXPECT_FALSE(QFile::exists(dir + "/" + legacy + ".plist"));
        EXPECT_EQ(readAll(dir + "/" + key + "-folder.plist"), "older");
        EXPECT_TRUE(QFile::exists(dir + "/" + legacy + "-timer.plist")) << "timer files are never adopted";
    }
    {
        Folder folder;
        const QString key = FolderIdentity::key(folder.path());
        const QString legacy = FolderIdentity::legacyKey(folder.path());
        // With a file under the current key, the legacy records are neither merged in nor moved.
        writeRaw(dir + "/" + key + ".plist", plist({ { "mine.jpg", fullRecord().toPropertyList() } }));
        writeRaw(dir + "/" + legacy + ".plist", plist({ { "legacy.jpg", fullRecord().toPropertyList() } }));
        const auto records = MetadataCache::load(folder.path());
        EXPECT_EQ(records.keys(), QStringList { "mine.jpg" });
        EXPECT_TRUE(QFile::exists(dir + "/" + legacy + ".plist")) << "the legacy file stays where it is";
    }
}

TEST(MetadataCache, ConcurrentUpdatesOfOneFolderLoseNoRecord)
{
    Folder folder;
    constexpr int kThreads = 8, kPerThread = 40;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is copied because the loop changes it while the threads run; folder may be taken by
        // reference, as every thread is joined before it goes.
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                const QString key = QStringLiteral("t%1/IMG_%2.ARW").arg(t).arg(i);
                // Odd steps use updateTagged and even ones merge, so both ways of writing compete
                // for the same file.
                if (i % 2)
                    MetadataCache::updateTagged(true, key, folder.path());
                else
                    MetadataCache::merge({ { key, fullRecord() } }, folder.path());
                (void)MetadataCache::load(folder.path()); // readers take no lock and see whole files
            }
        });
    }
    for (auto& t : threads)
        t.join();
    // Every thread writes its own keys, so 8 x 40 = 320 records must remain. A write based on an
    // outdated read would lose some.
    EXPECT_EQ(MetadataCache::load(folder.path()).size(), kThreads * kPerThread);
}

// Updates that wait on a write are applied together; each call still returns only once its own
// change is on disk, and a thread's updates of one record land in the order it made them.
TEST(MetadataCache, ConcurrentUpdatesOfTwoFoldersKeepEveryChangeInOrder)
{
    Folder folders[2];
    constexpr int kThreads = 6, kSteps = 30;
    // Counted in an atomic and checked after the joins, so the threads need no assertions of their
    // own.
    std::atomic<int> unseen { 0 };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // Even threads use the first folder and odd ones the second, three threads each.
            const QString folder = folders[t % 2].path();
            const QString key = QStringLiteral("IMG_%1.CR3").arg(t);
            for (int step = 1; step <= kSteps; ++step) {
                // Each batch sets a record that only this thread writes and increments one that
                // the folder's three threads share.
                MetadataCache::updateBatch({ { key, [step](CachedItemMetadata& r) { r.starRating = step; } },
                                             { "shared.CR3", [](CachedItemMetadata& r) { ++r.starRating; } } },
                                           folder);
                // No other thread writes this key, so a different value can only mean that the
                // update had not reached the file when the call returned.
                if (MetadataCache::load(folder).value(key).starRating != step)
                    ++unseen;
            }
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(unseen.load(), 0) << "an update returned before its change was written";
    for (int f = 0; f < 2; ++f) {
        const auto records = MetadataCache::load(folders[f].path());
        // Three threads with a key each and the shared record make four.
        EXPECT_EQ(records.size(), kThreads / 2 + 1);
        // Three threads with 30 steps each make 90. A lost increment would give less, one applied
        // twice more.
        EXPECT_EQ(records.value("shared.CR3").starRating, kThreads / 2 * kSteps) << "every increment applied once";
        for (int t = f; t < kThreads; t += 2)
            EXPECT_EQ(records.value(QStringLiteral("IMG_%1.CR3").arg(t)).starRating, kSteps);
    }
}

TEST(MetadataCache, MoveAndDeleteByKey)
{
    const QString dir = *MetadataCache::cacheDirectory();
    // Made-up keys of 64 characters; both calls below accept them, unlike "../x" further down.
    const QString a = QString(64, 'a'), b = QString(64, 'b');
    writeRaw(dir + "/" + a + ".plist", "A records");
    writeRaw(dir + "/" + a + "-timer.plist", "A timer");
    writeRaw(dir + "/" + b + ".plist", "B records");
    // Each file is moved on its own: the records stay because b already has some, while the timer
    // file finds its place free and moves.
    MetadataCache::moveCache(a, b);
    EXPECT_EQ(readAll(dir + "/" + b + ".plist"), "B records") << "files under the new key win";
    EXPECT_EQ(readAll(dir + "/" + a + ".plist"), "A records");
    EXPECT_EQ(readAll(dir + "/" + b + "-timer.plist"), "A timer");
    EXPECT_FALSE(QFile::exists(dir + "/" + a + "-timer.plist"));

    MetadataCache::deleteCache(b);
    for (const char* suffix : { ".plist", "-folder.plist", "-timer.plist" })
        EXPECT_FALSE(QFile::exists(dir + "/" + b + suffix)) << suffix;
    // Deleting b must not touch the records that the move left under a.
    EXPECT_TRUE(QFile::exists(dir + "/" + a + ".plist"));

    // Keys that are not folder keys name nothing.
    const QString outside = QFileInfo(dir).absolutePath() + "/x.plist";
    writeRaw(outside, "not ours");
    MetadataCache::deleteCache("../x");
    // Nothing is left under b to stop this move, so only the refusal of the key keeps the outside
    // file in place.
    MetadataCache::moveCache("../x", b);
    EXPECT_EQ(readAll(outside), "not ours");
}

TEST(MetadataCache, DeleteForAFolderRemovesItsFiles)
{
    Folder folder;
    MetadataCache::updateTagged(true, "a.jpg", folder.path());
    const QString dir = *MetadataCache::cacheDirectory();
    const QString key = FolderIdentity::key(folder.path());
    // Timer files are not adopted from an old key, but they do go when the folder's cache is
    // deleted.
    writeRaw(dir + "/" + key + "-timer.plist", "t");
    MetadataCache::deleteFor(folder.path());
    EXPECT_FALSE(QFile::exists(folder.recordsFile()));
    EXPECT_FALSE(QFile::exists(dir + "/" + key + "-timer.plist"));
    EXPECT_TRUE(MetadataCache::load(folder.path()).isEmpty());
}
