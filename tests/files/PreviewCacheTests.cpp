// Preview file names and the store/load operations of the folder's preview cache.
#include "TestSupport.h"
#include "files/PreviewCache.h"
#include "platform/AppPaths.h"
#include "platform/ImageDecode.h"
#include "platform/ImageEncoder.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <sys/stat.h>
#include <utime.h>

namespace {

// The key becomes one path component below caches()/Folders. SetUp empties only this scope's
// folder, so a test that uses another key works in a folder that SetUp does not touch.
const PreviewCache::Scope kScope { QString(64, QLatin1Char('c')) };

// Creates the file, or overwrites one of the same name, because WriteOnly truncates. A second call
// with other content or another time therefore acts as an edit in place, and the returned path
// stays the same.
QString makeSource(const QTemporaryDir& dir, const QString& name, const QByteArray& content, qint64 mtime)
{
    const QString path = dir.filePath(name);
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(content);
    // The buffered bytes must reach the disk before utime() runs. A later write would set the
    // modification time to the present, and the names built from it would no longer match the
    // expected ones.
    f.close();
    // The two fields are access time and modification time, both in whole seconds.
    struct utimbuf times { time_t(mtime), time_t(mtime) };
    utime(QFile::encodeName(path).constData(), &times);
    return path;
}

// The tests check only sizes and stored bytes, so one opaque colour is enough.
QImage solid(int w, int h)
{
    QImage image(w, h, QImage::Format_RGBX8888);
    image.fill(QColor(200, 40, 40));
    return image;
}

// Hidden entries are included so that a leftover whose name begins with a dot also shows up. A
// folder that does not exist gives an empty list.
QStringList filesIn(const QString& dir) { return QDir(dir).entryList(QDir::Files | QDir::Hidden); }

// Every test starts from an empty cache folder: the tests share one process and one scope.
class PreviewCacheFiles : public ::testing::Test {
protected:
    // removeRecursively() also answers true when the folder does not exist, so the first test
    // passes here too. If the removal fails, the assertion keeps the test body from running on old
    // files.
    void SetUp() override { ASSERT_TRUE(QDir(AppPaths::caches() + "/Folders/" + kScope.folderKey).removeRecursively()); }
};

} // namespace

TEST_F(PreviewCacheFiles, NameFollowsTheFormula)
{
    QTemporaryDir dir;
    const QString source = makeSource(dir, "DSC_0001.NEF", QByteArray(12345, 'x'), 1'700'000'123);
    // The hash covers the relative name "day 1/DSC_0001.NEF", not the temporary path of the
    // source. The first 10 bytes of the digest give 20 hex digits.
    const QString hash = QString::fromLatin1(
        QCryptographicHash::hash(QByteArray("day 1/DSC_0001.NEF"), QCryptographicHash::Sha256).left(10).toHex());
    EXPECT_EQ(hash.size(), 20);
    EXPECT_EQ(PreviewCache::filename("day 1/DSC_0001.NEF", source, 90), hash + "-12345-1700000123-r90@1300.jpg");
    EXPECT_EQ(PreviewCache::baseName("day 1/DSC_0001.NEF", source, 90), hash + "-12345-1700000123-r90");
    // All variants share the base name of hash, size, modification second and rotation. They
    // differ in subfolder and ending: hq ends in "-v2.heic", while fit carries the requested 2560
    // after the "@".
    EXPECT_EQ(PreviewCache::hqPath(kScope, "day 1/DSC_0001.NEF", source, 90),
              AppPaths::caches() + "/Folders/" + kScope.folderKey + "/hq/" + hash + "-12345-1700000123-r90-v2.heic");
    EXPECT_EQ(PreviewCache::fitPath(kScope, "day 1/DSC_0001.NEF", source, 2560, 0),
              AppPaths::caches() + "/Folders/" + kScope.folderKey + "/fit/" + hash + "-12345-1700000123-r0@2560.jpg");
}

// The name depends on the file's size and whole modification second, not on its content. An edit
// that keeps both therefore finds the old cache entry again.
TEST_F(PreviewCacheFiles, ChangedFileOrRotationGetsANewNameSameSizeAndSecondKeepsIt)
{
    QTemporaryDir dir;
    const QString source = makeSource(dir, "a.jpg", "1234567890", 1'700'000'000);
    const auto original = PreviewCache::filename("a.jpg", source, 0);
    ASSERT_TRUE(original);
    EXPECT_NE(PreviewCache::filename("a.jpg", source, 90), original);
    makeSource(dir, "a.jpg", "abcdefghij", 1'700'000'000); // edited in place: same size and second
    EXPECT_EQ(PreviewCache::filename("a.jpg", source, 0), original);
    makeSource(dir, "a.jpg", "abcdefghij", 1'700'000'001);
    EXPECT_NE(PreviewCache::filename("a.jpg", source, 0), original);
    // The time is back at its first value and the content grows from 10 to 11 bytes, so only the
    // size can account for the new name.
    makeSource(dir, "a.jpg", "abcdefghijk", 1'700'000'000);
    EXPECT_NE(PreviewCache::filename("a.jpg", source, 0), original);
}

// A missing source has no size or time to build a name from, so the name is empty and the stores
// and loads that need it do nothing.
TEST_F(PreviewCacheFiles, MissingSourceOrBadScopeWritesNothingAndAnswersAbsent)
{
    QTemporaryDir dir;
    const QString missing = dir.filePath("gone.nef");
    EXPECT_FALSE(PreviewCache::filename("gone.nef", missing, 0));
    PreviewCache::store(solid(10, 10), kScope, "gone.nef", missing, 0);
    // Either state passes: the previews folder was never created, or it exists and is empty.
    EXPECT_FALSE(QDir(AppPaths::caches() + "/Folders/" + kScope.folderKey + "/previews").exists()
                 && !filesIn(AppPaths::caches() + "/Folders/" + kScope.folderKey + "/previews").isEmpty());
    EXPECT_TRUE(PreviewCache::loadHQ(kScope, "gone.nef", missing, 0).isNull());
    EXPECT_FALSE(PreviewCache::containsHQ(kScope, "gone.nef", missing, 0));
    EXPECT_FALSE(PreviewCache::loadRemote(kScope, "gone.nef", missing, 0));

    // This source exists, so in the loop below only the scope key can be the reason for a refusal.
    const QString source = makeSource(dir, "a.jpg", "x", 1'700'000'000);
    // The keys cover a leading parent step, an absolute path, an empty key and a parent step in
    // the middle. Joined to caches()/Folders, "../escape" would resolve to caches()/escape, which
    // is the place checked after the loop.
    for (const QString& key : { QString("../escape"), QString("/abs"), QString(), QString("x/../../y") }) {
        const PreviewCache::Scope bad { key };
        EXPECT_FALSE(PreviewCache::directory(bad)) << key.toStdString();
        PreviewCache::store(solid(10, 10), bad, "a.jpg", source, 0);
        PreviewCache::markHQComplete(bad);
        EXPECT_FALSE(PreviewCache::isHQComplete(bad));
    }
    EXPECT_FALSE(QDir(AppPaths::caches()).exists("escape"));
}

TEST_F(PreviewCacheFiles, StoreWritesAJpegUnderItsNameAndLeavesNoTemporaryFile)
{
    QTemporaryDir dir;
    const QString source = makeSource(dir, "a.nef", "raw", 1'700'000'000);
    PreviewCache::store(solid(1300, 867), kScope, "a.nef", source, 90);
    const auto path = PreviewCache::previewPath(kScope, "a.nef", source, 90);
    ASSERT_TRUE(path);
    const QImage back(*path);
    // An image that failed to decode would be null with size 0 x 0, so this also proves that the
    // stored file is readable.
    EXPECT_EQ(back.size(), QSize(1300, 867));
    EXPECT_EQ(filesIn(QFileInfo(*path).absolutePath()), QStringList { QFileInfo(*path).fileName() });
}

TEST_F(PreviewCacheFiles, StoringHQTwiceLeavesOneV2FileAndNoOlderName)
{
    if (!ImageEncoder::canEncodeHeic())
        GTEST_SKIP() << "no HEVC encoder installed";
    QTemporaryDir dir;
    const QString source = makeSource(dir, "a.nef", "raw", 1'700'000'000);
    const QString hq = *PreviewCache::directory(kScope) + "/hq";
    QDir().mkpath(hq);
    const QString older = hq + "/" + *PreviewCache::baseName("a.nef", source, 0) + ".heic";
    // Plants an empty file under the name without "-v2", which storing must remove. The folder is
    // made first because opening a file does not create its parents.
    QFile(older).open(QIODevice::WriteOnly);
    PreviewCache::storeHQ(solid(640, 480), kScope, "a.nef", source, 0, 0.4);
    PreviewCache::storeHQ(solid(640, 480), kScope, "a.nef", source, 0, 0.4);
    EXPECT_EQ(filesIn(hq), QStringList { QFileInfo(*PreviewCache::hqPath(kScope, "a.nef", source, 0)).fileName() });
    EXPECT_TRUE(PreviewCache::containsHQ(kScope, "a.nef", source, 0));
    EXPECT_EQ(PreviewCache::loadHQ(kScope, "a.nef", source, 0).size(), QSize(640, 480));

    // A stored image larger than 6500 pixels comes back at 6500 on its long side.
    PreviewCache::storeHQ(solid(7000, 64), kScope, "big.nef", source, 0, 0.4);
    // "big.nef" borrows the file of a.nef for size and time, so only the hashed name keeps the two
    // entries apart.
    EXPECT_EQ(PreviewCache::loadHQ(kScope, "big.nef", source, 0).width(), 6500);
}

TEST_F(PreviewCacheFiles, MarkerAndClearing)
{
    const PreviewCache::Scope scope { QString(64, QLatin1Char('d')) };
    PreviewCache::clearHQCache(scope); // no "hq" yet: nothing happens
    EXPECT_FALSE(PreviewCache::isHQComplete(scope));
    // No hq folder exists at this point, so marking has to create what it needs. The marker then
    // disappears together with the folder when the cache is cleared.
    PreviewCache::markHQComplete(scope);
    EXPECT_TRUE(PreviewCache::isHQComplete(scope));
    PreviewCache::clearHQCache(scope);
    EXPECT_FALSE(PreviewCache::isHQComplete(scope));
    EXPECT_FALSE(QDir(*PreviewCache::directory(scope) + "/hq").exists());
}

TEST_F(PreviewCacheFiles, ClearingNeverFollowsALinkOutOfTheCache)
{
    QTemporaryDir outside;
    QFile keep(outside.filePath("keep.txt"));
    keep.open(QIODevice::WriteOnly);
    keep.write("mine");
    keep.close();
    const PreviewCache::Scope scope { QString(64, QLatin1Char('e')) };
    QDir().mkpath(*PreviewCache::directory(scope));
    // The link stands where the remote folder would be. Clearing must remove the link itself and
    // leave the folder it points to, with keep.txt, untouched.
    ASSERT_TRUE(QFile::link(outside.path(), *PreviewCache::directory(scope) + "/remote"));
    PreviewCache::clearRemoteCache(scope);
    EXPECT_TRUE(QFile::exists(outside.filePath("keep.txt")));
    EXPECT_FALSE(QFileInfo(*PreviewCache::directory(scope) + "/remote").isSymLink());
}

TEST_F(PreviewCacheFiles, RemoteAndGridStoresAnswerTheStoredBytes)
{
    QTemporaryDir dir;
    const QString source = makeSource(dir, "a.nef", "raw", 1'700'000'000);
    const auto bytes = PreviewCache::storeRemote(solid(2048, 1365), kScope, "a.nef", source, 0);
    // Checked first because two empty optionals compare equal, and the comparison below would then
    // pass with nothing stored.
    ASSERT_TRUE(bytes);
    EXPECT_EQ(PreviewCache::loadRemote(kScope, "a.nef", source, 0), bytes);
    const auto grid = PreviewCache::storeGridThumb(solid(960, 640), kScope, "a.nef", source, 0);
    ASSERT_TRUE(grid);
    EXPECT_EQ(PreviewCache::loadGridThumb(kScope, "a.nef", source, 0), grid);
    EXPECT_TRUE(QImage::fromData(*grid).size() == QSize(960, 640));
    // Clearing the remote cache drops the grid thumbnails as well, as the last two checks show.
    PreviewCache::clearRemoteCache(kScope);
    EXPECT_FALSE(PreviewCache::loadRemote(kScope, "a.nef", source, 0));
    EXPECT_FALSE(PreviewCache::loadGridThumb(kScope, "a.nef", source, 0));
}

// A stored file past its bound is damaged even when it would decode: it is neither read nor
// decoded (the image's own file serves instead), and a failure list past its bound lists nothing.
TEST_F(PreviewCacheFiles, StoredFilesPastTheirBoundAreNotRead)
{
    QTemporaryDir dir;
    const QString source = makeSource(dir, "a.nef", "raw", 1'700'000'000);
    PreviewCache::store(solid(1300, 867), kScope, "a.nef", source, 0);
    PreviewCache::storeFit(solid(800, 533), kScope, "a.nef", source, 800, 0, 0.8);
    ASSERT_TRUE(PreviewCache::storeRemote(solid(2048, 1365), kScope, "a.nef", source, 0));
    ASSERT_TRUE(PreviewCache::storeGridThumb(solid(960, 640), kScope, "a.nef", source, 0));
    const QString failed = *PreviewCache::baseName("b.nef", makeSource(dir, "b.nef", "raw", 1'700'000'000), 0);
    PreviewCache::updateHQFailures(kScope, { failed }, {});
    // This and the checks before the resize show that the entries are readable at their normal
    // size, so the later refusals can only come from the growth.
    ASSERT_EQ(PreviewCache::hqFailures(kScope), QSet<QString> { failed });

    const QString base = *PreviewCache::directory(kScope) + "/";
    const QString name = *PreviewCache::baseName("a.nef", source, 0);
    const QString preview = *PreviewCache::previewPath(kScope, "a.nef", source, 0);
    const QString fit = *PreviewCache::fitPath(kScope, "a.nef", source, 800, 0);
    ASSERT_TRUE(PreviewCache::openStored(preview));
    ASSERT_TRUE(PreviewCache::openStored(fit));
    const qint64 past = PreviewCache::kMaxStoredFileBytes + 1;
    // Growing a file keeps its original bytes at the front, so the image data is still intact and
    // only the length, one byte past the bound, gives a reason to refuse it.
    for (const QString& path : { preview, fit, base + "remote/" + name + "@2048.jpg", base + "grid/" + name + "@960.jpg" })
        ASSERT_TRUE(QFile::resize(path, past)) << path.toStdString();
    ASSERT_TRUE(QFile::resize(base + "hq/.failed", PreviewCache::kMaxFailureListBytes + 1));

    EXPECT_FALSE(PreviewCache::openStored(preview));
    EXPECT_FALSE(PreviewCache::openStored(fit));
    EXPECT_FALSE(PreviewCache::loadRemote(kScope, "a.nef", source, 0));
    EXPECT_FALSE(PreviewCache::loadGridThumb(kScope, "a.nef", source, 0));
    EXPECT_TRUE(PreviewCache::hqFailures(kScope).isEmpty());
}
