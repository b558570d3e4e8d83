/*
 * Pins down which folder the cache clearing may delete and how it treats a link there. One test
 * hands pairs of root and cache folder to the guard; the other puts a real link at the root in the
 * test home, clears it, and clears again with nothing left.
 */
#include "files/CacheStore.h"
#include "platform/AppPaths.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

TEST(CacheClearGuard, OnlyTheApplicationsOwnCacheRoot)
{
    // Accepted are absolute roots named exactly Folders, one level below a cache folder named
    // Vantelle; doubled or trailing slashes pass, dot parts do not, even where they would resolve
    // to an accepted path.
    const QString caches = "/home/ann/.cache/Vantelle";
    struct Case {
        QString root;
        QString caches;
        bool clearable;
    } cases[] = {
        { "/home/ann/.cache/Vantelle/Folders", caches, true },
        { "/home/ann/.cache//Vantelle/Folders/", "/home/ann/.cache//Vantelle", true }, // doubled and trailing slashes
        { "", caches, false },
        { "Folders", caches, false },
        { "Vantelle/Folders", "Vantelle", false },
        { "/", caches, false },
        { "/home/ann/.cache/Vantelle", caches, false },                 // the cache folder itself
        { "/home/ann/.cache", caches, false },
        { "/home/ann/.cache/Vantelle/Folders/..", caches, false },
        { "/home/ann/.cache/Vantelle/../Vantelle/Folders", caches, false },
        { "/home/ann/.cache/Vantelle/./Folders", caches, false },
        { "/home/ann/.cache/Other/Folders", "/home/ann/.cache/Other", false }, // not our folder
        { "/home/ann/.cache/Vantelle/Folders", "", false },
        { "/home/ann/Folders", "/home/ann", false },
        { "/home/ann/.cache/Vantelle/Folders2", caches, false },
        { "/home/ann/.cache/Vantelle/Folders/x", caches, false },
    };
    for (const Case& c : cases)
        EXPECT_EQ(CacheStore::isClearableRoot(c.root, c.caches), c.clearable) << c.root.toStdString() << " in "
                                                                              << c.caches.toStdString();
}

TEST(CacheClearGuard, ClearingRemovesALinkedRootWithoutFollowingIt)
{
    const auto root = CacheStore::cacheRoot();
    ASSERT_TRUE(root.has_value());
    // The lines below delete this path for real, so the test stops here unless it lies in the test
    // home.
    ASSERT_TRUE(root->startsWith(vtest::testHome()));
    QDir(*root).removeRecursively();
    QFile::remove(*root);
    QTemporaryDir elsewhere;
    QFile keep(elsewhere.filePath("keep.txt"));
    ASSERT_TRUE(keep.open(QIODevice::WriteOnly));
    keep.write("x");
    keep.close();
    // Making a link does not create its parent folder.
    QDir().mkpath(AppPaths::caches());
    ASSERT_TRUE(QFile::link(elsewhere.path(), *root));

    EXPECT_TRUE(CacheStore::clearCacheRoot());
    // Asks about the name itself; exists() would follow the link.
    EXPECT_FALSE(QFileInfo(*root).isSymLink());
    EXPECT_TRUE(QFileInfo::exists(elsewhere.filePath("keep.txt")));
    EXPECT_TRUE(CacheStore::clearCacheRoot()); // nothing there: nothing to do
}

} // namespace
