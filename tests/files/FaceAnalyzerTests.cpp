#include "files/CacheStore.h"
#include "files/FaceAnalyzer.h"
#include "files/FolderIdentity.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <sys/stat.h>
#include <unistd.h>

namespace {
struct Folder {
    QTemporaryDir dir;
    PreviewCache::Scope scope() const { return { FolderIdentity::key(dir.path()) }; }
    QString cacheDirectory(bool create) const
    {
        return CacheStore::folderCacheDirectory(scope().folderKey, create).value_or(QString());
    }
    QString image(const QString& name, const QByteArray& bytes = "jpeg") const
    {
        const QString path = dir.filePath(name);
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(bytes);
        return path;
    }
};

// A backend that finds one face per image and records every call.
struct OneFace final : FaceAnalyzer::Backend {
    QStringList analysed;
    QList<FaceResult> analyzeAndCache(const QImage& image, const QString& url, const PreviewCache::Scope&,
                                      const QString&) override
    {
        analysed.append(url);
        FaceResult face;
        face.cropImage = image.copy(0, 0, 1, 1);
        return { face };
    }
};
} // namespace

TEST(FaceCropCache, ContainsAnswersForTheManifestOfTheCurrentFileVersion)
{
    Folder folder;
    const QString image = folder.image("IMG_1.jpg");
    EXPECT_FALSE(FaceCropCache::contains(folder.scope(), "IMG_1.jpg", image)); // no cache directory
    EXPECT_FALSE(QFileInfo::exists(folder.cacheDirectory(false))); // and the test created none

    const std::optional<QString> base = FaceCropCache::baseName("IMG_1.jpg", image);
    ASSERT_TRUE(base.has_value());
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(image).constData(), &st), 0);
    // SHA-256("IMG_1.jpg"), first 10 bytes, then size and modification second.
    EXPECT_EQ(base->section('-', 0, 0).size(), 20);
    EXPECT_TRUE(base->endsWith(QStringLiteral("-4-%1").arg(qint64(st.st_mtim.tv_sec))));

    const QString faces = QDir(folder.cacheDirectory(true)).filePath("faces");
    QDir().mkpath(faces);
    QFile manifest(QDir(faces).filePath(*base + ".json"));
    ASSERT_TRUE(manifest.open(QIODevice::WriteOnly));
    manifest.write(R"({"closedEyes":[],"sharpness":[]})");
    manifest.close();
    EXPECT_TRUE(FaceCropCache::contains(folder.scope(), "IMG_1.jpg", image));
    EXPECT_FALSE(FaceCropCache::contains(folder.scope(), "IMG_2.jpg", image)); // another key
    folder.image("IMG_1.jpg", "longer jpeg"); // the file changed size: another entry
    EXPECT_FALSE(FaceCropCache::contains(folder.scope(), "IMG_1.jpg", image));
    EXPECT_FALSE(FaceCropCache::contains(folder.scope(), "IMG_1.jpg", folder.dir.filePath("gone.jpg")));
}

TEST(FaceCropCache, ClearAllRemovesTheFacesFolderOnly)
{
    Folder folder;
    FaceCropCache::clearAll(folder.scope()); // nothing there: no error
    const QDir cache(folder.cacheDirectory(true));
    QDir().mkpath(cache.filePath("faces/sub"));
    QDir().mkpath(cache.filePath("hq"));
    QFile(cache.filePath("faces/a.json")).open(QIODevice::WriteOnly);

    // A link inside "faces" to a folder outside is removed, never followed.
    QTemporaryDir outside;
    QFile keep(outside.filePath("keep.jpg"));
    keep.open(QIODevice::WriteOnly);
    keep.close();
    ASSERT_EQ(::symlink(QFile::encodeName(outside.path()).constData(),
                        QFile::encodeName(cache.filePath("faces/link")).constData()),
              0);

    FaceCropCache::clearAll(folder.scope());
    EXPECT_FALSE(QFileInfo::exists(cache.filePath("faces")));
    EXPECT_TRUE(QFileInfo::exists(cache.filePath("hq")));
    EXPECT_TRUE(QFileInfo::exists(outside.filePath("keep.jpg")));
}

TEST(FaceCropCache, AFacesLinkIsRemovedWithoutFollowingIt)
{
    Folder folder;
    const QDir cache(folder.cacheDirectory(true));
    QTemporaryDir outside;
    QFile keep(outside.filePath("keep.jpg"));
    keep.open(QIODevice::WriteOnly);
    keep.close();
    ASSERT_EQ(::symlink(QFile::encodeName(outside.path()).constData(),
                        QFile::encodeName(cache.filePath("faces")).constData()),
              0);
    FaceCropCache::clearAll(folder.scope());
    EXPECT_TRUE(QFileInfo::exists(outside.filePath("keep.jpg")));
    EXPECT_FALSE(QFileInfo(cache.filePath("faces")).isSymLink());
}

TEST(FaceAnalyzer, WithoutABackendFindsNothingAndStoresNothing)
{
    Folder folder;
    FaceAnalyzer analyzer;
    EXPECT_FALSE(analyzer.canDetect());
    QImage image(8, 8, QImage::Format_RGB32);
    const QString url = folder.image("IMG_1.jpg");
    EXPECT_TRUE(analyzer.analyzeAndCache(image, url, folder.scope(), "IMG_1.jpg").isEmpty());
    EXPECT_FALSE(FaceCropCache::contains(folder.scope(), "IMG_1.jpg", url));

    auto backend = std::make_shared<OneFace>();
    analyzer.setBackend(backend);
    EXPECT_TRUE(analyzer.canDetect());
    image.fill(Qt::red);
    EXPECT_EQ(analyzer.analyzeAndCache(image, url, folder.scope(), "IMG_1.jpg").size(), 1);
    EXPECT_EQ(backend->analysed, QStringList { url });
}

TEST(FaceAnalyzer, MemoryCacheKeepsTheFortyMostRecentAndClears)
{
    FaceAnalyzer analyzer;
    for (int i = 0; i < 45; ++i)
        analyzer.remember({ FaceResult() }, QStringLiteral("/s/%1.jpg").arg(i));
    EXPECT_EQ(analyzer.cachedCount(), FaceAnalyzer::cacheLimit);
    EXPECT_FALSE(analyzer.cached("/s/4.jpg").has_value());
    ASSERT_TRUE(analyzer.cached("/s/5.jpg").has_value()); // now the most recent
    analyzer.remember({}, "/s/new.jpg");
    EXPECT_TRUE(analyzer.cached("/s/5.jpg").has_value());
    EXPECT_FALSE(analyzer.cached("/s/6.jpg").has_value()); // the least recent went
    analyzer.clearMemoryCache();
    EXPECT_EQ(analyzer.cachedCount(), 0);
}
