/*
 * Builds small trees in temporary folders and checks how FileTree sizes, removes, lists, moves and
 * reads their entries. Results are judged by the returned value and, for removals and moves, also
 * by what is left on disk, so a call that answers correctly but destroys a file still fails. Files
 * get different sizes so that a sum or a size tells which of them was counted or kept.
 */
#include "platform/FileTree.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace {
// A failed assertion returns only from this helper, so the calling test runs on without the file.
void touch(const QString& path, qint64 size = 1)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(size, 'x'));
}
} // namespace

TEST(FileTree, RemovalRefusesBadRootsAndNamesAndNeverFollowsLinks)
{
    QTemporaryDir root, outside;
    touch(outside.filePath("keep/photo.jpg"), 7);
    touch(root.filePath("tree/a/b/c.jpg"), 5);
    touch(root.filePath("tree/.hidden/h.jpg"), 100);
    ASSERT_TRUE(QFile::link(outside.filePath("keep"), root.filePath("tree/a/linkToDir")));
    ASSERT_TRUE(QFile::link(outside.filePath("keep/photo.jpg"), root.filePath("tree/linkToFile")));
    ASSERT_TRUE(QFile::link(outside.filePath("keep"), root.filePath("topLink")));

    // The sizes 5, 100 and 7 keep the sums apart: by default only c.jpg counts, passing false adds
    // the hidden folder for 105, and the 7 bytes behind the links appear in neither.
    EXPECT_EQ(FileTree::entrySize(root.path(), "tree"), 5);
    EXPECT_EQ(FileTree::entrySize(root.path(), "tree", false), 105);
    EXPECT_EQ(FileTree::entrySize(root.path(), "topLink"), 0);

    struct Case {
        QString root, name;
    };
    // "tree/a" exists, so its refusal shows that a name must be a direct entry of the root, not a
    // path below it.
    for (const Case& c : { Case { "", "tree" }, Case { "relative/dir", "tree" }, Case { root.path(), "" },
                           Case { root.path(), "." }, Case { root.path(), ".." }, Case { root.path(), "tree/a" } })
        EXPECT_FALSE(FileTree::removeEntry(c.root, c.name)) << c.root.toStdString() << " " << c.name.toStdString();
    EXPECT_TRUE(QFile::exists(root.filePath("tree/a/b/c.jpg")));

    EXPECT_TRUE(FileTree::removeEntry(root.path(), "tree"));
    EXPECT_TRUE(FileTree::removeEntry(root.path(), "topLink"));
    // Removing what is already absent counts as success.
    EXPECT_TRUE(FileTree::removeEntry(root.path(), "missing"));
    EXPECT_EQ(FileTree::list(root.path()), QStringList {});
    EXPECT_TRUE(QFile::exists(outside.filePath("keep/photo.jpg")));
    EXPECT_FALSE(FileTree::list("relative"));
}

TEST(FileTree, MoveNeverReplacesAndReadTellsMissingFromUnreadable)
{
    QTemporaryDir dir;
    touch(dir.filePath("a"), 1);
    touch(dir.filePath("b"), 2);
    EXPECT_FALSE(FileTree::moveWithoutReplacing(dir.filePath("a"), dir.filePath("b")));
    // Size 2 shows that b kept its own content; a's single byte would give 1.
    EXPECT_EQ(QFileInfo(dir.filePath("b")).size(), 2);
    EXPECT_TRUE(FileTree::moveWithoutReplacing(dir.filePath("a"), dir.filePath("c")));
    EXPECT_FALSE(QFile::exists(dir.filePath("a")));

    QByteArray data;
    EXPECT_EQ(FileTree::readFile(dir.filePath("b"), data), FileTree::ReadStatus::Ok);
    EXPECT_EQ(data, "xx");
    EXPECT_EQ(FileTree::readFile(dir.filePath("none"), data), FileTree::ReadStatus::Missing);
    // A path that runs through a regular file counts as Missing, not as Error.
    EXPECT_EQ(FileTree::readFile(dir.filePath("b/under-a-file"), data), FileTree::ReadStatus::Missing);
    EXPECT_EQ(FileTree::readFile(dir.path(), data), FileTree::ReadStatus::Error);
}

// A bounded read answers a file of at most the bound whole, and one past it (a sparse file far
// past it too) as TooLarge, with nothing read, so that its reader can treat it as damaged.
TEST(FileTree, ABoundedReadRefusesAFilePastItsBound)
{
    QTemporaryDir dir;
    constexpr qint64 bound = 1 << 20;
    struct Case {
        const char* name;
        qint64 size;
        FileTree::ReadStatus expected;
    };
    // The last size is 1048576 + 2147483648 = 2148532224, more than a signed 32-bit integer holds.
    const Case cases[] = {
        { "empty", 0, FileTree::ReadStatus::Ok },
        { "at the bound", bound, FileTree::ReadStatus::Ok },
        { "one byte past", bound + 1, FileTree::ReadStatus::TooLarge },
        { "2 GiB past", bound + (qint64(2) << 30), FileTree::ReadStatus::TooLarge },
    };
    for (const Case& c : cases) {
        const QString path = dir.filePath(c.name);
        // "head" takes 4 bytes, so the empty case is first written at size 4 and then rewritten
        // with no content.
        vtest::writeSparseFile(path, "head", std::max<qint64>(c.size, 4));
        if (c.size == 0)
            vtest::writeFileMakingFolder(path, {});
        // Old content shows that a refused read empties the buffer.
        QByteArray data = "stale";
        QString reason;
        EXPECT_EQ(FileTree::readBoundedFile(path, data, bound, &reason), c.expected) << c.name;
        if (c.expected == FileTree::ReadStatus::Ok) {
            EXPECT_EQ(data.size(), c.size) << c.name;
        } else {
            EXPECT_TRUE(data.isEmpty()) << c.name;
            EXPECT_EQ(reason, "it is larger than 1 MiB") << c.name;
        }
    }
    QByteArray data;
    EXPECT_EQ(FileTree::readBoundedFile(dir.filePath("none"), data, bound), FileTree::ReadStatus::Missing);
    EXPECT_EQ(FileTree::readBoundedFile(dir.path(), data, bound), FileTree::ReadStatus::Error);
}
