/*
 * Exercises the on-disk store of face crops and the analyzer that sits in front of it with a
 * memory cache and a pluggable backend. A test that needs the disk builds a Folder, whose
 * temporary directory supplies both the source image and the scope, and creates the cache
 * directory before it expects a stored entry. An entry is a JSON manifest plus numbered crop
 * files, their names derived from the item key and the source file's size and modification time.
 * Small fake backends stand in for detection, so the tests can tell from call counts and crop
 * widths which source answered.
 */
#include "files/CacheStore.h"
#include "files/FaceAnalyzer.h"
#include "files/FolderIdentity.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

namespace {
struct Folder {
    QTemporaryDir dir;
    PreviewCache::Scope scope() const { return { FolderIdentity::key(dir.path()) }; }
    // An absent result becomes an empty string, for which QFileInfo::exists answers false, so a
    // test can ask about the directory without creating it.
    QString cacheDirectory(bool create) const
    {
        return CacheStore::folderCacheDirectory(scope().folderKey, create).value_or(QString());
    }
    // Opening for writing truncates, so a second call with the same name replaces the content. The
    // QFile closes when the function returns, so the size is on disk before a caller takes the
    // file's stamp. The default text is 4 bytes long, which shows up in the cache entry's name.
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
        // One pixel is enough to give the face a crop that is not null.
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
    // Closing flushes the buffered text; contains() reads the file by its path and could otherwise
    // see it empty.
    manifest.close();
    EXPECT_TRUE(FaceCropCache::contains(folder.scope(), "IMG_1.jpg", image));
    EXPECT_FALSE(FaceCropCache::contains(folder.scope(), "IMG_2.jpg", image)); // another key
    // Eleven bytes instead of four. The length has to differ, because the name holds only whole
    // seconds and both writes may fall into the same one.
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
    // The unnamed QFile creates an empty file and closes it at the end of the statement.
    QFile(cache.filePath("faces/a.json")).open(QIODevice::WriteOnly);

    // A link inside "faces" to a folder outside is removed, never followed.
    QTemporaryDir outside;
    QFile keep(outside.filePath("keep.jpg"));
    keep.open(QIODevice::WriteOnly);
    keep.close();
    ASSERT_EQ(::symlink(QFile::encodeName(outside.path()).constData(),
                        QFile::encodeName(cache.filePath("faces/link")).constData()),
              0);

    // By now "faces" holds a plain file, a subfolder and a link, so the removal has to be
    // recursive and still stop at the link.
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
    // Asks about the link itself. exists() follows links, so it would also answer false for a link
    // left behind whose target had been deleted.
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
    // A QImage made from a size and a format has uninitialised pixels; they are filled before the
    // backend copies from them.
    image.fill(Qt::red);
    EXPECT_EQ(analyzer.analyzeAndCache(image, url, folder.scope(), "IMG_1.jpg").size(), 1);
    // A single url shows that the call made before the backend was set did not reach it later.
    EXPECT_EQ(backend->analysed, QStringList { url });
}

TEST(FaceAnalyzer, MemoryCacheKeepsTheFortyMostRecentAndClears)
{
    FaceAnalyzer analyzer;
    // Numbers 0 to 44 go in; with room for 40, the five oldest, 0 to 4, drop out and 5 to 44 stay.
    for (int i = 0; i < 45; ++i)
        analyzer.remember({ FaceResult() }, QStringLiteral("/s/%1.jpg").arg(i));
    EXPECT_EQ(analyzer.cachedCount(), FaceAnalyzer::cacheLimit);
    EXPECT_FALSE(analyzer.cached("/s/4.jpg").has_value());
    // The lookup itself changes the order: 5 was the next to go, and reading it makes 6 the
    // oldest. This must come before the next remember(), which pushes one entry out.
    ASSERT_TRUE(analyzer.cached("/s/5.jpg").has_value()); // now the most recent
    // An empty list takes up a place like any other result.
    analyzer.remember({}, "/s/new.jpg");
    EXPECT_TRUE(analyzer.cached("/s/5.jpg").has_value());
    EXPECT_FALSE(analyzer.cached("/s/6.jpg").has_value()); // the least recent went
    analyzer.clearMemoryCache();
    EXPECT_EQ(analyzer.cachedCount(), 0);
}

namespace {
QImage crop(int width, QColor colour)
{
    QImage image(width, 10, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

// The width serves as a label: it survives JPEG exactly, while pixel values do not, so a test can
// tell which crop came back. A value left out stays unknown, which is not the same as false or 0.
FaceResult face(int width, std::optional<bool> closed = std::nullopt, std::optional<int> sharpness = std::nullopt)
{
    FaceResult result;
    result.cropImage = crop(width, Qt::gray);
    result.hasClosedEyes = closed;
    result.sharpness = sharpness;
    return result;
}

// Call this only once the cache directory exists. With an empty path QDir means the working
// directory, and the result would point to a "faces" folder there.
QString facesDir(const Folder& folder) { return QDir(folder.cacheDirectory(false)).filePath("faces"); }

// A failed ASSERT leaves only this helper; the calling test records the failure and runs on.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// A backend that counts detections and finds one face of a fixed width on readable files.
struct CountingBackend final : FaceAnalyzer::Backend {
    int detections = 0;
    QList<FaceResult> analyzeAndCache(const QImage&, const QString&, const PreviewCache::Scope&, const QString&) override
    {
        return {};
    }
    // No value means that the file could not be read, as opposed to an empty list, which means
    // that it holds no face.
    std::optional<QList<FaceResult>> detectFaces(const QString& url) override
    {
        // Counted before the file is checked, so failed attempts are included.
        ++detections;
        if (!QFileInfo(url).isFile())
            return std::nullopt;
        return QList<FaceResult> { face(30) };
    }
};
} // namespace

TEST(FaceCropCache, StoreAndLoadRoundTripWithTheirFileNames)
{
    Folder folder;
    const QString url = folder.image("IMG_1.jpg");
    EXPECT_FALSE(FaceCropCache::load(folder.scope(), "IMG_1.jpg", url).has_value()); // no cache directory yet
    folder.cacheDirectory(true);
    // The three faces cover both values known, neither known, and only the eyes known.
    FaceCropCache::store({ face(40, true, 7), face(30), face(20, false) }, folder.scope(), "IMG_1.jpg", url);

    const QString base = *FaceCropCache::baseName("IMG_1.jpg", url);
    QStringList names = QDir(facesDir(folder)).entryList(QDir::Files, QDir::Name);
    // The crops sort before the manifest because '-' comes before '.' in character order.
    EXPECT_EQ(names, (QStringList { base + "-face0.jpg", base + "-face1.jpg", base + "-face2.jpg", base + ".json" }));
    QFile manifest(QDir(facesDir(folder)).filePath(base + ".json"));
    ASSERT_TRUE(manifest.open(QIODevice::ReadOnly));
    // Compared byte for byte: compact JSON with one array per property, where position n belongs
    // to crop n and null stands for an unknown value.
    EXPECT_EQ(manifest.readAll(), QByteArray(R"({"closedEyes":[true,null,false],"sharpness":[7,null,null]})"));
    EXPECT_TRUE(FaceCropCache::contains(folder.scope(), "IMG_1.jpg", url));

    const std::optional<QList<FaceResult>> loaded = FaceCropCache::load(folder.scope(), "IMG_1.jpg", url);
    ASSERT_TRUE(loaded.has_value());
    ASSERT_EQ(loaded->size(), 3);
    EXPECT_EQ((*loaded)[0].cropImage.width(), 40); // stored order kept
    EXPECT_EQ((*loaded)[2].cropImage.width(), 20);
    EXPECT_EQ((*loaded)[0].hasClosedEyes, true);
    EXPECT_EQ((*loaded)[0].sharpness, 7);
    EXPECT_FALSE((*loaded)[1].hasClosedEyes.has_value());
    // An empty optional does not equal false, so this also proves that "open" was not loaded as
    // "unknown".
    EXPECT_EQ((*loaded)[2].hasClosedEyes, false);
    const QColor pixel = (*loaded)[1].cropImage.pixelColor(5, 5);
    EXPECT_NEAR(pixel.red(), 160, 3); // Qt::gray, through JPEG
}

TEST(FaceCropCache, EntriesThatLoadPartlyOrNotAtAll)
{
    Folder folder;
    const QString url = folder.image("IMG_1.jpg");
    folder.cacheDirectory(true);
    const PreviewCache::Scope scope = folder.scope();

    // No faces: only the manifest, and a load answers an empty list, not a miss.
    FaceCropCache::store({}, scope, "IMG_1.jpg", url);
    const QString base = *FaceCropCache::baseName("IMG_1.jpg", url);
    EXPECT_EQ(QDir(facesDir(folder)).entryList(QDir::Files), QStringList { base + ".json" });
    ASSERT_TRUE(FaceCropCache::load(scope, "IMG_1.jpg", url).has_value());
    EXPECT_TRUE(FaceCropCache::load(scope, "IMG_1.jpg", url)->isEmpty());

    // Four crops, then two: the leftovers 2 and 3 stay on disk but are never read.
    FaceCropCache::store({ face(10), face(11), face(12), face(13) }, scope, "IMG_1.jpg", url);
    FaceCropCache::store({ face(20), face(21) }, scope, "IMG_1.jpg", url);
    EXPECT_TRUE(QFileInfo::exists(QDir(facesDir(folder)).filePath(base + "-face3.jpg")));
    // The number of faces comes from the manifest, not from the crop files present: four files,
    // two listed, two loaded.
    EXPECT_EQ(FaceCropCache::load(scope, "IMG_1.jpg", url)->size(), 2);

    // Three listed, crop 1 missing: crops 0 and 2 keep their own values.
    FaceCropCache::store({ face(30), face(31), face(32) }, scope, "IMG_1.jpg", url);
    writeFile(QDir(facesDir(folder)).filePath(base + ".json"), R"({"closedEyes":[true,null,false]})");
    QFile::remove(QDir(facesDir(folder)).filePath(base + "-face1.jpg"));
    const QList<FaceResult> partial = *FaceCropCache::load(scope, "IMG_1.jpg", url);
    ASSERT_EQ(partial.size(), 2);
    EXPECT_EQ(partial[0].hasClosedEyes, true);
    // The second result is crop 2, so it takes the third flag, false. Matching flags by position
    // in the result would have given it crop 1's null.
    EXPECT_EQ(partial[1].hasClosedEyes, false);
    EXPECT_EQ(partial[1].cropImage.width(), 32);
    EXPECT_FALSE(partial[0].sharpness.has_value()); // no "sharpness" member: all unknown

    // A touched source file is another entry; a deleted one has none and stores nothing.
    struct utimbuf times { 1000000, 1000000 };
    // Only the time changes, to second 1000000; the size is still 4, so the entry's name now ends
    // in "-4-1000000" and the stored one no longer matches.
    ASSERT_EQ(::utime(QFile::encodeName(url).constData(), &times), 0);
    EXPECT_FALSE(FaceCropCache::contains(scope, "IMG_1.jpg", url));
    EXPECT_FALSE(FaceCropCache::load(scope, "IMG_1.jpg", url).has_value());
    const QString gone = folder.dir.filePath("gone.jpg");
    FaceCropCache::store({ face(10) }, scope, "gone.jpg", gone);
    EXPECT_FALSE(FaceCropCache::contains(scope, "gone.jpg", gone));
}

TEST(FaceCropCache, ADamagedManifestCountsAsMissingAndIsMadeAgain)
{
    Folder folder;
    const QString url = folder.image("IMG_1.jpg");
    folder.cacheDirectory(true);
    FaceCropCache::store({ face(10) }, folder.scope(), "IMG_1.jpg", url);
    const QString manifest = QDir(facesDir(folder)).filePath(*FaceCropCache::baseName("IMG_1.jpg", url) + ".json");
    // The "closedEyes" array is required and takes true, false or null. "sharpness" may be missing
    // altogether, but a wrong type inside it spoils the whole manifest.
    const QByteArray damaged[] = { "", "{\"closedEyes\":[tr", "[]", R"({"sharpness":[]})", R"({"closedEyes":[1]})",
                                   R"({"closedEyes":[null],"sharpness":["x"]})" };
    for (const QByteArray& text : damaged) {
        SCOPED_TRACE(text.constData());
        writeFile(manifest, text);
        EXPECT_FALSE(FaceCropCache::contains(folder.scope(), "IMG_1.jpg", url));
        EXPECT_FALSE(FaceCropCache::load(folder.scope(), "IMG_1.jpg", url).has_value());
    }

    // The shared analyzer outlives this test, so the backend is taken out again in a destructor,
    // which also runs when an ASSERT returns early.
    struct Reset {
        ~Reset() { FaceAnalyzer::shared().setBackend(nullptr); }
    } reset;
    struct Storing final : FaceAnalyzer::Backend {
        QList<FaceResult> analyzeAndCache(const QImage&, const QString& url, const PreviewCache::Scope& scope,
                                          const QString& itemKey) override
        {
            FaceCropCache::store({ face(12) }, scope, itemKey, url);
            // Nothing is returned although a crop was stored, so the true expected below cannot
            // come from the returned faces.
            return {};
        }
    };
    FaceAnalyzer::shared().setBackend(std::make_shared<Storing>());
    const ThumbnailLoader::CacheRequest request { folder.scope(), "IMG_1.jpg", 0 };
    // The last damaged text is still on disk here, so a manifest that merely exists does not hold
    // back the work.
    EXPECT_TRUE(FaceAnalyzer::generateCropsIfMissing(crop(64, Qt::red), url, request));
    EXPECT_TRUE(FaceCropCache::contains(folder.scope(), "IMG_1.jpg", url));
    EXPECT_EQ(FaceCropCache::load(folder.scope(), "IMG_1.jpg", url)->size(), 1);
    // The entry is readable now, so the same request has nothing left to do.
    EXPECT_FALSE(FaceAnalyzer::generateCropsIfMissing(crop(64, Qt::red), url, request));
}

TEST(FaceCropCache, ACropThatCannotBeWrittenKeepsTheManifestOut)
{
    Folder folder;
    const QString url = folder.image("IMG_1.jpg");
    folder.cacheDirectory(true);
    const QString base = *FaceCropCache::baseName("IMG_1.jpg", url);

    // A crop without pixels.
    FaceCropCache::store({ face(10), FaceResult() }, folder.scope(), "IMG_1.jpg", url);
    // One good crop is not enough: an entry with a crop that failed must read as missing, so that
    // it can be made again.
    EXPECT_FALSE(FaceCropCache::contains(folder.scope(), "IMG_1.jpg", url));

    // A crop whose move into place fails (a folder holds its name): no manifest, no temporary file left.
    QDir().mkpath(QDir(facesDir(folder)).filePath(base + "-face1.jpg/inside"));
    // A file cannot be renamed over a folder, so crop 1 fails at its last step, after its
    // temporary file was written.
    FaceCropCache::store({ face(10), face(11) }, folder.scope(), "IMG_1.jpg", url);
    EXPECT_FALSE(FaceCropCache::contains(folder.scope(), "IMG_1.jpg", url));
    EXPECT_TRUE(QDir(facesDir(folder)).entryList({ "tmp-*" }, QDir::Files).isEmpty());
}

TEST(FaceAnalyzer, AnalyzeReadsDiskThenMemoryThenDetects)
{
    Folder folder;
    const QString url = folder.image("IMG_1.jpg");
    const ThumbnailLoader::CacheRequest request { folder.scope(), "IMG_1.jpg", 0 };
    FaceAnalyzer analyzer;
    // Were this empty answer remembered, the call after the backend is set would return it instead
    // of detecting.
    EXPECT_TRUE(analyzer.analyze(url, request).isEmpty()); // no backend: nothing, nothing remembered
    EXPECT_EQ(analyzer.cachedCount(), 0);

    auto backend = std::make_shared<CountingBackend>();
    analyzer.setBackend(backend);
    // No cache directory exists yet, so disk and memory both miss and the backend is asked.
    EXPECT_EQ(analyzer.analyze(url, request).size(), 1);
    EXPECT_EQ(analyzer.analyze(url, request).size(), 1); // from memory
    EXPECT_EQ(backend->detections, 1);

    // A stored entry wins over memory when a cache request is given, and only then.
    folder.cacheDirectory(true);
    FaceCropCache::store({ face(50), face(51) }, folder.scope(), "IMG_1.jpg", url);
    // Without a request the disk is not consulted, and memory still holds the one face detected
    // earlier.
    EXPECT_EQ(analyzer.analyze(url, std::nullopt).size(), 1);
    const QList<FaceResult> stored = analyzer.analyze(url, request);
    ASSERT_EQ(stored.size(), 2);
    EXPECT_EQ(stored[0].cropImage.width(), 50);
    EXPECT_EQ(analyzer.analyze(url, std::nullopt).size(), 2); // and is remembered
    // Still 1: the two stored faces came from disk without a detection.
    EXPECT_EQ(backend->detections, 1);

    // An unreadable file is looked at every time and never remembered.
    const QString missing = folder.dir.filePath("missing.jpg");
    EXPECT_TRUE(analyzer.analyze(missing, std::nullopt).isEmpty());
    EXPECT_TRUE(analyzer.analyze(missing, std::nullopt).isEmpty());
    // One detection from before plus two attempts on the missing file.
    EXPECT_EQ(backend->detections, 3);
    EXPECT_FALSE(analyzer.cached(missing).has_value());
}
