/*
 * Checks a binary index that maps image names to 64-bit numbers, with one index for each image
 * folder. The helpers build records byte by byte without using the encoder, so decoding is held to
 * a fixed layout. The later tests plant valid, torn, damaged, oversized or foreign files, either
 * in the folder's cache directory or beside the images, and run reads and sessions over them. A
 * session keeps other sessions of its folder waiting until it is destroyed, so the tests close
 * theirs before they read the file back.
 */
#include "files/CacheStore.h"
#include "files/FolderIdentity.h"
#include "files/IndexCache.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtConcurrent>
#include <QtEndian>
#include <atomic>
#include <thread>

namespace {

// A record is a little-endian 16-bit name length, the name and a little-endian 64-bit value, so
// "a.jpg" takes 2 + 5 + 8 = 15 bytes. The length counts UTF-8 bytes, not characters, and names
// must stay below 65536 bytes to fit it.
QByteArray record(const QByteArray& name, quint64 value)
{
    QByteArray out;
    uchar n[2];
    qToLittleEndian<quint16>(quint16(name.size()), n);
    uchar v[8];
    qToLittleEndian<quint64>(value, v);
    out.append(reinterpret_cast<const char*>(n), 2);
    out.append(name);
    out.append(reinterpret_cast<const char*>(v), 8);
    return out;
}

// Returns void because ASSERT_TRUE leaves the enclosing function with a plain return. A failed
// open ends this helper and records the failure, but the calling test goes on.
void writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// A file that cannot be opened gives the same empty array as an empty file, so compare the result
// with bytes that are not empty.
QByteArray readBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// An image folder with its own cache directory (the test home's caches).
struct Folder {
    // Gives every Folder a new path and with it its own key; the directory is removed when the
    // Folder goes out of scope.
    QTemporaryDir dir;
    QString path() const { return dir.path(); }
    // writeBytes creates no parent directories, so this directory has to exist before a test
    // writes to indexPath().
    QString cacheDirectory() const
    {
        return *CacheStore::folderCacheDirectory(FolderIdentity::key(path()), true);
    }
    QString indexPath() const { return QDir(cacheDirectory()).filePath("index.dat"); }
    QString legacyPath() const { return QDir(path()).filePath("index.dat"); }
};

} // namespace

TEST(IndexCache, DecodesRecordsAndIgnoresWhatCannotBeRead)
{
    const QByteArray magic = IndexCache::magic();
    // The explicit size keeps the two trailing NUL bytes, which belong to the 8-byte magic.
    ASSERT_EQ(magic, QByteArray("VXIDX1\0\0", 8));
    // The largest 64-bit value shows that all eight value bytes are read back.
    const QByteArray ab = record("a.jpg", 1) + record("b/c.CR3", 0xFFFFFFFFFFFFFFFFull);
    using E = IndexCache::Entries;
    struct Case {
        const char* name;
        QByteArray bytes;
        E expected;
    };
    // Decoding stops at the first record that is incomplete or has length zero and keeps what came
    // before. The truncated tail has 9 of its 15 bytes: length, name and 2 of the 8 value bytes. A
    // zero length hides even the intact z.jpg behind it. Bad UTF-8 costs only its own record,
    // since the length still tells where ok.jpg starts.
    const Case cases[] = {
        { "empty file", {}, {} },
        { "magic only", magic, {} },
        { "wrong magic", QByteArray("VXIDX2\0\0", 8) + ab, {} },
        { "short file", magic.left(5), {} },
        { "two records", magic + ab, E { { "a.jpg", 1 }, { "b/c.CR3", 0xFFFFFFFFFFFFFFFFull } } },
        { "later record wins", magic + record("a.jpg", 1) + record("a.jpg", 7), E { { "a.jpg", 7 } } },
        { "truncated tail", magic + ab + record("d.jpg", 4).left(9), E { { "a.jpg", 1 }, { "b/c.CR3", 0xFFFFFFFFFFFFFFFFull } } },
        { "one stray byte", magic + ab + QByteArray(1, 'x'), E { { "a.jpg", 1 }, { "b/c.CR3", 0xFFFFFFFFFFFFFFFFull } } },
        { "zero length ends the read", magic + record("a.jpg", 1) + QByteArray(2, '\0') + record("z.jpg", 9), E { { "a.jpg", 1 } } },
        { "bad UTF-8 is skipped", magic + record("\xff\xfe", 3) + record("ok.jpg", 5), E { { "ok.jpg", 5 } } },
        { "UTF-8 names", magic + record("Été/日本.jpg", 11), E { { QString::fromUtf8("Été/日本.jpg"), 11 } } },
    };
    for (const Case& c : cases)
        EXPECT_EQ(IndexCache::decode(c.bytes), c.expected) << c.name;
}

TEST(IndexCache, EncodingSkipsNamesTheFormatCannotHold)
{
    // Too long for the 16-bit length: 70000 cut to 16 bits is 4464, and a reader would take the
    // rest of the name for further records.
    const QString longName(70000, QLatin1Char('x'));
    // An empty name would be stored as length zero, which ends decoding and would hide the records
    // after it.
    const IndexCache::Entries entries { { "a.jpg", 42 }, { longName, 1 }, { QString(), 2 } };
    const QByteArray bytes = IndexCache::magic() + IndexCache::encodeRecords(entries);
    EXPECT_EQ(IndexCache::decode(bytes), (IndexCache::Entries { { "a.jpg", 42 } }));
}

TEST(IndexCache, SessionsAppendAndTheFileOnlyGrows)
{
    Folder folder;
    EXPECT_TRUE(IndexCache::read(folder.path()).isEmpty());
    {
        IndexCache::Session session(folder.path());
        ASSERT_TRUE(session.hasHandle());
        EXPECT_EQ(session.path(), folder.indexPath());
        session.append({ { "a.jpg", 1 }, { "b.jpg", 2 } });
        session.append({});
        // The later record for a.jpg wins over the value 1 from the first append, and the empty
        // append in between must leave the file readable.
        session.append({ { "a.jpg", 3 } });
    }
    EXPECT_EQ(IndexCache::read(folder.path()), (IndexCache::Entries { { "a.jpg", 3 }, { "b.jpg", 2 } }));
    const qint64 size = QFileInfo(folder.indexPath()).size();
    {
        // A reopened session continues behind the existing records: the file grows, and c.jpg
        // joins a.jpg and b.jpg to make three entries.
        IndexCache::Session session(folder.path());
        session.append({ { "c.jpg", 4 } });
    }
    EXPECT_GT(QFileInfo(folder.indexPath()).size(), size);
    EXPECT_EQ(IndexCache::read(folder.path()).value("c.jpg"), 4u);
    EXPECT_EQ(IndexCache::read(folder.path()).size(), 3);
}

TEST(IndexCache, SessionCutsATornTailBeforeAppending)
{
    Folder folder;
    // The torn tail is 6 bytes long: a length of 5 and only 4 bytes of the name. A record appended
    // right behind it would be read as the missing part of b.jpg, so the session has to cut back
    // to the end of a.jpg first.
    writeBytes(folder.indexPath(), IndexCache::magic() + record("a.jpg", 1) + record("b.jpg", 2).left(6));
    {
        IndexCache::Session session(folder.path());
        session.append({ { "c.jpg", 3 } });
    }
    EXPECT_EQ(IndexCache::read(folder.path()), (IndexCache::Entries { { "a.jpg", 1 }, { "c.jpg", 3 } }));
}

TEST(IndexCache, SessionsOfOneFolderAreSerialisedAndLoseNoRecord)
{
    Folder folder;
    const QString path = folder.path();
    // Held by pointer so that the test can end this session at a chosen moment.
    auto first = std::make_unique<IndexCache::Session>(path);
    std::atomic<bool> secondOpened { false };
    auto second = QtConcurrent::run([&] {
        IndexCache::Session session(path);
        secondOpened = true;
        session.append({ { "second.jpg", 2 } });
    });
    QThread::msleep(100);
    EXPECT_FALSE(secondOpened.load()); // waits for the first session
    first->append({ { "first.jpg", 1 } });
    // Must come before the wait: the second session opens only once this one is destroyed, so
    // waiting first would never end.
    first.reset();
    second.waitForFinished();
    EXPECT_TRUE(secondOpened.load());

    // Many runs at once, each appending its own records in batches: every record survives.
    QList<QFuture<void>> runs;
    for (int r = 0; r < 8; ++r)
        runs.append(QtConcurrent::run([path, r] {
            IndexCache::Session session(path);
            for (int b = 0; b < 5; ++b) {
                IndexCache::Entries batch;
                for (int i = 0; i < 20; ++i)
                    batch.insert(QStringLiteral("r%1/b%2/%3.jpg").arg(r).arg(b).arg(i), quint64(r * 1000 + b * 100 + i));
                session.append(batch);
            }
        }));
    for (auto& run : runs)
        run.waitForFinished();
    // The two records from above and 8 runs of 5 batches with 20 names make 802. The last name of
    // run 7, batch 4 carries 7000 + 400 + 19 = 7419.
    const IndexCache::Entries all = IndexCache::read(path);
    EXPECT_EQ(all.size(), 2 + 8 * 5 * 20);
    EXPECT_EQ(all.value("r7/b4/19.jpg"), 7419u);
}

TEST(IndexCache, OldIndexBesideTheImagesIsMovedIntoTheCacheDirectory)
{
    Folder folder;
    writeBytes(folder.legacyPath(), IndexCache::magic() + record("a.jpg", 5));
    // Asking for the path is enough to move the old file; no read or session is needed.
    EXPECT_EQ(IndexCache::cacheURL(folder.path()), folder.indexPath());
    EXPECT_FALSE(QFile::exists(folder.legacyPath()));
    EXPECT_EQ(IndexCache::read(folder.path()), (IndexCache::Entries { { "a.jpg", 5 } }));
}

TEST(IndexCache, AnotherProgramsIndexFileIsNeverMovedNorDeleted)
{
    Folder folder;
    // The explicit length carries the bytes past the embedded NUL, where a plain C string would
    // end after 15 bytes.
    const QByteArray foreign("SQLite format 3\0 some other program's index", 44);
    writeBytes(folder.legacyPath(), foreign);
    // The answer is the path in the cache directory even though nothing was moved there; the
    // session then starts a new index at it.
    EXPECT_EQ(IndexCache::cacheURL(folder.path()), folder.indexPath());
    {
        IndexCache::Session session(folder.path());
        session.append({ { "a.jpg", 1 } });
    }
    EXPECT_EQ(readBytes(folder.legacyPath()), foreign);
    EXPECT_EQ(IndexCache::read(folder.path()), (IndexCache::Entries { { "a.jpg", 1 } }));
}

TEST(IndexCache, AnExistingIndexInTheCacheDirectoryIsNotReplacedByAnOldOne)
{
    Folder folder;
    // Both files are valid, so it is the place and not the content that decides which one is read.
    writeBytes(folder.indexPath(), IndexCache::magic() + record("new.jpg", 1));
    writeBytes(folder.legacyPath(), IndexCache::magic() + record("old.jpg", 2));
    EXPECT_EQ(IndexCache::read(folder.path()), (IndexCache::Entries { { "new.jpg", 1 } }));
    EXPECT_TRUE(QFile::exists(folder.legacyPath())); // not adopted: the target exists
}

TEST(IndexCache, ADamagedIndexInTheCacheDirectoryIsStartedAfresh)
{
    Folder folder;
    // Longer than the 8-byte magic, so the file fails by its content and not by being short.
    writeBytes(folder.indexPath(), QByteArray("garbage!garbage!"));
    {
        IndexCache::Session session(folder.path());
        ASSERT_TRUE(session.hasHandle());
        session.append({ { "a.jpg", 1 } });
    }
    EXPECT_EQ(IndexCache::read(folder.path()), (IndexCache::Entries { { "a.jpg", 1 } }));
}

// An index past its bound is damaged even when its records read: it is not read, a session
// starts it afresh in the cache directory, and one beside the images is neither adopted nor touched.
TEST(IndexCache, AnIndexPastItsBoundIsNotRead)
{
    const QByteArray index = IndexCache::magic() + record("a.jpg", 5);
    // The record itself is valid and the size is one byte over the bound, so only the size can
    // cause the refusal.
    const qint64 past = IndexCache::kMaxFileBytes + 1;
    {
        Folder folder;
        vtest::writeSparseFile(folder.indexPath(), index, past);
        EXPECT_TRUE(IndexCache::read(folder.path()).isEmpty());
        {
            IndexCache::Session session(folder.path());
            ASSERT_TRUE(session.hasHandle());
            session.append({ { "b.jpg", 1 } });
        }
        EXPECT_EQ(IndexCache::read(folder.path()), (IndexCache::Entries { { "b.jpg", 1 } }));
        // A new index holding just b.jpg needs 8 + 15 = 23 bytes; a size below 64 shows that the
        // old contents were dropped and not appended to.
        EXPECT_LT(QFileInfo(folder.indexPath()).size(), 64);
    }
    Folder folder;
    vtest::writeSparseFile(folder.legacyPath(), index, past);
    EXPECT_TRUE(IndexCache::read(folder.path()).isEmpty());
    EXPECT_EQ(QFileInfo(folder.legacyPath()).size(), past);
}

TEST(IndexCache, ForeignFileAtAnExplicitPathIsNeverAppendedTo)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("index.dat");
    writeBytes(path, QByteArray("not an index at all"));
    // Without leave to replace a foreign file the session gets no handle, and append on such a
    // session must do nothing. A folder's own session starts afresh over a damaged file instead.
    auto session = IndexCache::Session::openFile(path, /*replaceForeign=*/false);
    EXPECT_FALSE(session->hasHandle());
    session->append({ { "a.jpg", 1 } });
    session.reset();
    EXPECT_EQ(readBytes(path), QByteArray("not an index at all"));
}

TEST(IndexCache, WriteReplacesTheWholeFile)
{
    Folder folder;
    IndexCache::write({ { "a.jpg", 1 }, { "b.jpg", 2 } }, folder.path());
    // The second write drops a.jpg and b.jpg, where a session's append would have kept them.
    IndexCache::write({ { "c.jpg", 3 } }, folder.path());
    EXPECT_EQ(IndexCache::read(folder.path()), (IndexCache::Entries { { "c.jpg", 3 } }));
}

TEST(IndexCache, AWaitingSessionGivesUpWhenStopped)
{
    Folder folder;
    const QString path = folder.path();
    // Stays open to the end of the test, so only the stop request can end the other session's
    // wait.
    IndexCache::Session holder(path);
    std::stop_source stop;
    auto waiting = QtConcurrent::run([&] {
        IndexCache::Session session(path, stop.get_token());
        return session.hasHandle();
    });
    QThread::msleep(50);
    EXPECT_FALSE(waiting.isFinished());
    stop.request_stop();
    EXPECT_FALSE(waiting.result()); // a session without handle, at once
    holder.append({ { "a.jpg", 1 } });
}
