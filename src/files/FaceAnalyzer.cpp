/*
 * Finds faces through an exchangeable backend and keeps the results in two places: a small map in
 * memory keyed by URL and, for each folder, crop files with a JSON manifest. A request that names
 * a cache entry looks on disk first, then in memory, and only then runs the detector. One mutex
 * guards the backend pointer, the map and its order of use, and is not held while detecting or
 * reading files. On disk the manifest is what makes an entry exist, so it is written after the
 * crops.
 */
#include "files/FaceAnalyzer.h"

#include "files/CacheStore.h"
#include "platform/FileTree.h"
#include "platform/Hashing.h"
#include "platform/ImageEncoder.h"
#include "platform/ThreadPools.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtConcurrent/qtconcurrenttask.h>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

FaceAnalyzer& FaceAnalyzer::shared()
{
    static FaceAnalyzer analyzer;
    return analyzer;
}

void FaceAnalyzer::setBackend(std::shared_ptr<Backend> backend)
{
    QMutexLocker lock(&m_mutex);
    m_backend = std::move(backend);
}

bool FaceAnalyzer::canDetect() const
{
    // The shared copy keeps the backend alive through the call should setBackend() replace it
    // meanwhile, and lets the call run without the lock.
    std::shared_ptr<Backend> backend;
    {
        QMutexLocker lock(&m_mutex);
        backend = m_backend;
    }
    return backend && backend->isAvailable();
}

QList<FaceResult> FaceAnalyzer::analyze(const QString& url,
                                        const std::optional<ThumbnailLoader::CacheRequest>& cacheRequest)
{
    if (cacheRequest) {
        // The optional is tested and not the list, so an entry without faces is a hit too. Copying
        // the hit to memory serves later calls that come without a cache request.
        if (std::optional<QList<FaceResult>> stored = FaceCropCache::load(cacheRequest->scope, cacheRequest->itemKey, url)) {
            remember(*stored, url);
            return *stored;
        }
    }
    if (std::optional<QList<FaceResult>> known = cached(url))
        return *known;
    std::shared_ptr<Backend> backend;
    {
        QMutexLocker lock(&m_mutex);
        backend = m_backend;
    }
    if (!backend)
        return {};
    std::optional<QList<FaceResult>> found = backend->detectFaces(url);
    if (!found)
        return {};
    remember(*found, url);
    return *found;
}

QFuture<QList<FaceResult>> FaceAnalyzer::analyzeInBackground(
    const QString& url, const std::optional<ThumbnailLoader::CacheRequest>& cacheRequest, Priority priority,
    std::shared_ptr<const std::atomic<bool>> cancelled)
{
    // The task holds a bare pointer to this analyser, which must therefore outlive the queued
    // work; the other arguments are captured by value.
    return QtConcurrent::task([this, url, cacheRequest, cancelled] {
               // The flag is read once, as the task starts, so setting it later does not stop a
               // detection under way.
               if (cancelled && cancelled->load())
                   return QList<FaceResult>();
               return analyze(url, cacheRequest);
           })
        .onThreadPool(*ThreadPools::faceAnalysis())
        .withPriority(priority == Priority::UserInitiated ? 1 : 0)
        .spawn();
}

bool FaceAnalyzer::generateCropsIfMissing(const QImage& image, const QString& url,
                                          const ThumbnailLoader::CacheRequest& cacheRequest)
{
    // Without a detector nothing can be made: the caller has nothing new to show.
    if (!shared().canDetect() || FaceCropCache::contains(cacheRequest.scope, cacheRequest.itemKey, url))
        return false;
    shared().analyzeAndCache(image, url, cacheRequest.scope, cacheRequest.itemKey);
    // Made means stored: a detector that failed to load, or a full disk, stores nothing.
    return FaceCropCache::contains(cacheRequest.scope, cacheRequest.itemKey, url);
}

QList<FaceResult> FaceAnalyzer::analyzeAndCache(const QImage& image, const QString& url,
                                                const PreviewCache::Scope& scope, const QString& itemKey)
{
    std::shared_ptr<Backend> backend;
    {
        QMutexLocker lock(&m_mutex);
        backend = m_backend;
    }
    // Stopping at a null image keeps the backend from storing an entry that says the image has no
    // faces.
    if (!backend || image.isNull())
        return {};
    return backend->analyzeAndCache(image, url, scope, itemKey);
}

void FaceAnalyzer::remember(const QList<FaceResult>& faces, const QString& url)
{
    QMutexLocker lock(&m_mutex);
    m_cache.insert(url, faces);
    // Removing the URL first keeps it in the list only once, so the list and the map hold the same
    // URLs. A repeated URL moves to the end, the place of the most recent use.
    m_cacheOrder.removeAll(url);
    m_cacheOrder.append(url);
    // With a limit of 40, the 41st URL pushes out the first in the list, the one unused for
    // longest.
    while (m_cacheOrder.size() > cacheLimit)
        m_cache.remove(m_cacheOrder.takeFirst());
}

std::optional<QList<FaceResult>> FaceAnalyzer::cached(const QString& url)
{
    QMutexLocker lock(&m_mutex);
    const auto it = m_cache.constFind(url);
    if (it == m_cache.constEnd())
        return std::nullopt;
    // A hit counts as a use and moves the URL to the end, which is why this lookup is not const.
    m_cacheOrder.removeAll(url);
    m_cacheOrder.append(url);
    return *it;
}

int FaceAnalyzer::cachedCount() const
{
    QMutexLocker lock(&m_mutex);
    return int(m_cache.size());
}

void FaceAnalyzer::clearMemoryCache()
{
    QMutexLocker lock(&m_mutex);
    // Map and order are emptied together: a URL left in the list would count against the limit
    // with no faces behind it.
    m_cache.clear();
    m_cacheOrder.clear();
}

namespace FaceCropCache {

namespace {
std::optional<QString> facesFolder(const PreviewCache::Scope& scope)
{
    const std::optional<QString> dir = CacheStore::folderCacheDirectory(scope.folderKey, false);
    // An empty path is refused too, since "faces" would then be a relative path under the working
    // directory, and clearAll() deletes what this function names.
    if (!dir || dir->isEmpty())
        return std::nullopt;
    return QDir(*dir).filePath(QStringLiteral("faces"));
}
} // namespace

std::optional<QString> baseName(const QString& itemKey, const QString& sourcePath)
{
    struct stat st {};
    // stat() follows links, so the size and time are those of the file a link points to.
    if (::stat(QFile::encodeName(sourcePath).constData(), &st) != 0)
        return std::nullopt;
    // Ten bytes give 20 hex digits, so a file of 2000 bytes gets those digits, then -2000- and the
    // second of its last change. A file whose size or second changes gets another name, and its
    // former entry is no longer found.
    const QString hash = QString::fromLatin1(Hashing::sha256(itemKey.toUtf8()).left(10).toHex());
    return hash + QLatin1Char('-') + QString::number(qint64(st.st_size)) + QLatin1Char('-')
        + QString::number(qint64(st.st_mtim.tv_sec));
}

namespace {
std::optional<QString> manifestPath(const PreviewCache::Scope& scope, const QString& itemKey, const QString& sourcePath)
{
    const std::optional<QString> folder = facesFolder(scope);
    if (!folder)
        return std::nullopt;
    const std::optional<QString> base = baseName(itemKey, sourcePath);
    if (!base)
        return std::nullopt;
    return QDir(*folder).filePath(*base + QStringLiteral(".json"));
}

// A manifest holds two short arrays; anything far larger is not one. A crop is a face cut
// from an image of at most a few tens of megapixels.
constexpr qint64 manifestLimit = 1 << 20;
constexpr qint64 cropLimit = qint64(64) << 20;

// The whole file when it is a regular file of at most `limit` bytes (a FIFO or device in its
// place is never opened for reading, so nothing blocks).
std::optional<QByteArray> readSmallFile(const QString& path, qint64 limit)
{
    QByteArray bytes;
    if (FileTree::readBoundedFile(path, bytes, limit) != FileTree::ReadStatus::Ok)
        return std::nullopt;
    return bytes;
}

std::optional<Manifest> readManifest(const QString& path)
{
    const std::optional<QByteArray> bytes = readSmallFile(path, manifestLimit);
    if (!bytes)
        return std::nullopt;
    return decodeManifest(*bytes);
}
} // namespace

QByteArray encodeManifest(const QList<FaceResult>& faces)
{
    QJsonArray closedEyes;
    QJsonArray sharpness;
    for (const FaceResult& face : faces) {
        // An unknown value is written as null rather than left out, so that element i of both
        // arrays belongs to crop i.
        closedEyes.append(face.hasClosedEyes ? QJsonValue(*face.hasClosedEyes) : QJsonValue(QJsonValue::Null));
        sharpness.append(face.sharpness ? QJsonValue(*face.sharpness) : QJsonValue(QJsonValue::Null));
    }
    QJsonObject root;
    root.insert(QStringLiteral("closedEyes"), closedEyes);
    root.insert(QStringLiteral("sharpness"), sharpness);
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

std::optional<Manifest> decodeManifest(const QByteArray& json)
{
    QJsonParseError error {};
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    const QJsonObject root = doc.object();
    const QJsonValue closed = root.value(QStringLiteral("closedEyes"));
    // This array is required because its length tells load() how many crops to look for.
    if (!closed.isArray())
        return std::nullopt;
    Manifest manifest;
    for (const QJsonValue& v : closed.toArray()) {
        if (v.isNull())
            manifest.closedEyes.append(std::nullopt);
        else if (v.isBool())
            manifest.closedEyes.append(v.toBool());
        else
            return std::nullopt;
    }
    const QJsonValue sharp = root.value(QStringLiteral("sharpness"));
    // An absent array is accepted and gives one unknown per crop; one of another type makes the
    // whole manifest invalid.
    if (sharp.isUndefined()) {
        manifest.sharpness = QList<std::optional<int>>(manifest.closedEyes.size(), std::nullopt);
        return manifest;
    }
    if (!sharp.isArray())
        return std::nullopt;
    for (const QJsonValue& v : sharp.toArray()) {
        // JSON does not set integers apart from other numbers, so only whole values are taken: 42
        // and 42.0 pass, while 42.5 makes the manifest invalid.
        if (v.isNull())
            manifest.sharpness.append(std::nullopt);
        else if (v.isDouble() && v.toDouble() == double(qint64(v.toDouble())))
            manifest.sharpness.append(int(v.toDouble()));
        else
            return std::nullopt;
    }
    return manifest;
}

bool contains(const PreviewCache::Scope& scope, const QString& itemKey, const QString& sourcePath)
{
    const std::optional<QString> manifest = manifestPath(scope, itemKey, sourcePath);
    // Only the manifest is read here. The crop files are not looked at, so load() may still return
    // fewer faces than the manifest lists.
    return manifest && readManifest(*manifest).has_value();
}

std::optional<QList<FaceResult>> load(const PreviewCache::Scope& scope, const QString& itemKey,
                                      const QString& sourcePath)
{
    const std::optional<QString> path = manifestPath(scope, itemKey, sourcePath);
    if (!path)
        return std::nullopt;
    const std::optional<Manifest> manifest = readManifest(*path);
    if (!manifest)
        return std::nullopt;
    const QString stem = path->chopped(5); // without ".json"
    QList<FaceResult> faces;
    for (int i = 0; i < manifest->closedEyes.size(); ++i) {
        // The index counts manifest elements, not faces loaded: if crop 1 of three is unreadable,
        // the list holds two faces with the values of elements 0 and 2.
        const std::optional<QByteArray> jpeg = readSmallFile(stem + QStringLiteral("-face%1.jpg").arg(i), cropLimit);
        if (!jpeg)
            continue;
        QImage crop = QImage::fromData(*jpeg, "JPEG");
        if (crop.isNull())
            continue;
        // The manifest holds no id, so a stored face gets a new one at each load.
        FaceResult face;
        face.cropImage = std::move(crop);
        face.hasClosedEyes = manifest->closedEyes[i];
        // Decoding does not compare the lengths of the two arrays, so sharpness may be the shorter
        // one; crops past its end count as unknown.
        face.sharpness = i < manifest->sharpness.size() ? manifest->sharpness[i] : std::nullopt;
        faces.append(std::move(face));
    }
    return faces;
}

namespace {
// Writes bytes to a fresh temporary file in the folder and moves it to the final name.
bool writeInPlace(const QDir& folder, const QString& finalName, const QString& extension, const QByteArray& bytes)
{
    // The temporary file lies in the target's own folder, because rename() cannot move a file
    // between file systems. The random name keeps two writers of the same entry apart.
    const QString temporary = folder.filePath(QStringLiteral("tmp-") + QUuid::createUuid().toString(QUuid::WithoutBraces)
                                              + extension);
    QFile file(temporary);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return false;
    // A short write or a failed flush, as on a full disk, must be noticed before the rename, or a
    // cut-off file would take the final name.
    const bool written = file.write(bytes) == bytes.size() && file.flush();
    file.close();
    const QString target = folder.filePath(finalName);
    // rename() replaces the target in one step.
    if (!written || ::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(target).constData()) != 0) {
        QFile::remove(temporary);
        return false;
    }
    return true;
}
} // namespace

void store(const QList<FaceResult>& faces, const PreviewCache::Scope& scope, const QString& itemKey,
           const QString& sourcePath)
{
    const std::optional<QString> folderPath = facesFolder(scope);
    if (!folderPath)
        return;
    const std::optional<QString> base = baseName(itemKey, sourcePath);
    if (!base)
        return;
    // The result is not tested: if the folder cannot be made, the first write into it fails and
    // ends the store.
    QDir().mkpath(*folderPath);
    const QDir folder(*folderPath);
    for (int i = 0; i < faces.size(); ++i) {
        if (faces[i].cropImage.isNull())
            return;
        const QByteArray jpeg = ImageEncoder::jpeg(faces[i].cropImage, 0.85);
        if (jpeg.isEmpty())
            return;
        if (!writeInPlace(folder, *base + QStringLiteral("-face%1.jpg").arg(i), QStringLiteral(".jpg"), jpeg))
            return;
    }
    // With no faces the loop is skipped, and a manifest with two empty arrays records that the
    // image was searched.
    writeInPlace(folder, *base + QStringLiteral(".json"), QStringLiteral(".json"), encodeManifest(faces));
}

void clearAll(const PreviewCache::Scope& scope)
{
    const std::optional<QString> folder = facesFolder(scope);
    if (!folder)
        return;
    const QByteArray native = QFile::encodeName(*folder);
    struct stat st {};
    // lstat() describes the entry itself, so a link to a directory does not pass the directory
    // test below.
    if (::lstat(native.constData(), &st) != 0)
        return;
    if (!S_ISDIR(st.st_mode)) {
        ::unlink(native.constData()); // a link or file in its place: never follow it
        return;
    }
    // removeRecursively removes links inside without following them.
    QDir(*folder).removeRecursively();
}

} // namespace FaceCropCache
