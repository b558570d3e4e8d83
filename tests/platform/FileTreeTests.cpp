#include "platform/FileTree.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace {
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

    EXPECT_EQ(FileTree::entrySize(root.path(), "tree"), 5);
    EXPECT_EQ(FileTree::entrySize(root.path(), "tree", false), 105);
    EXPECT_EQ(FileTree::entrySize(root.path(), "topLink"), 0);

    struct Case {
        QString root, name;
    };
    for (const Case& c : { Case { "", "tree" }, Case { "relative/dir", "tree" }, Case { root.path(), "" },
                           Case { root.path(), "." }, Case { root.path(), ".." }, Case { root.path(), "tree/a" } })
        EXPECT_FALSE(FileTree::removeEntry(c.root, c.name)) << c.root.toStdString() << " " << c.name.toStdString();
    EXPECT_TRUE(QFile::exists(root.filePath("tree/a/b/c.jpg")));

    EXPECT_TRUE(FileTree::removeEntry(root.path(), "tree"));
    EXPECT_TRUE(FileTree::removeEntry(root.path(), "topLink"));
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
    EXPECT_EQ(QFileInfo(dir.filePath("b")).size(), 2);
    EXPECT_TRUE(FileTree::moveWithoutReplacing(dir.filePath("a"), dir.filePath("c")));
    EXPECT_FALSE(QFile::exists(dir.filePath("a")));

    QByteArray data;
    EXPECT_EQ(FileTree::readFile(dir.filePath("b"), data), FileTree::ReadStatus::Ok);
    EXPECT_EQ(data, "xx");
    EXPECT_EQ(FileTree::readFile(dir.filePath("none"), data), FileTree::ReadStatus::Missing);
    EXPECT_EQ(FileTree::readFile(dir.filePath("b/under-a-file"), data), FileTree::ReadStatus::Missing);
    EXPECT_EQ(FileTree::readFile(dir.path(), data), FileTree::ReadStatus::Error);
}
