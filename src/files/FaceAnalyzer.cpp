#include "files/FaceAnalyzer.h"

#include "files/CacheStore.h"
#include "platform/Hashing.h"

#include <QDir>
#include <QFile>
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
    QMutexLocker lock(&m_mutex);
    return m_backend != nullptr;
}

QList<FaceResult> FaceAnalyzer::analyzeAndCache(const QImage& image, const QString& url,
                                                const PreviewCache::Scope& scope, const QString& itemKey)
{
    std::shared_ptr<Backend> backend;
    {
        QMutexLocker lock(&m_mutex);
        backend = m_backend;
    }
    if (!backend || image.isNull())
        return {};
    return backend->analyzeAndCache(image, url, scope, itemKey);
}

void FaceAnalyzer::remember(const QList<FaceResult>& faces, const QString& url)
{
    QMutexLocker lock(&m_mutex);
    m_cache.insert(url, faces);
    m_cacheOrder.removeAll(url);
    m_cacheOrder.append(url);
    while (m_cacheOrder.size() > cacheLimit)
        m_cache.remove(m_cacheOrder.takeFirst());
}

std::optional<QList<FaceResult>> FaceAnalyzer::cached(const QString& url)
{
    QMutexLocker lock(&m_mutex);
    const auto it = m_cache.constFind(url);
    if (it == m_cache.constEnd())
        return std::nullopt;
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
    m_cache.clear();
    m_cacheOrder.clear();
}

namespace FaceCropCache {

namespace {
std::optional<QString> facesFolder(const PreviewCache::Scope& scope)
{
    const std::optional<QString> dir = CacheStore::folderCacheDirectory(scope.folderKey, false);
    if (!dir || dir->isEmpty())
        return std::nullopt;
    return QDir(*dir).filePath(QStringLiteral("faces"));
}
} // namespace

std::optional<QString> baseName(const QString& itemKey, const QString& sourcePath)
{
    struct stat st {};
    if (::stat(QFile::encodeName(sourcePath).constData(), &st) != 0)
        return std::nullopt;
    const QString hash = QString::fromLatin1(Hashing::sha256(itemKey.toUtf8()).left(10).toHex());
    return hash + QLatin1Char('-') + QString::number(qint64(st.st_size)) + QLatin1Char('-')
        + QString::number(qint64(st.st_mtim.tv_sec));
}

bool contains(const PreviewCache::Scope& scope, const QString& itemKey, const QString& sourcePath)
{
    const std::optional<QString> folder = facesFolder(scope);
    if (!folder)
        return false;
    const std::optional<QString> base = baseName(itemKey, sourcePath);
    if (!base)
        return false;
    struct stat st {};
    const QString manifest = QDir(*folder).filePath(*base + QStringLiteral(".json"));
    return ::lstat(QFile::encodeName(manifest).constData(), &st) == 0;
}

void clearAll(const PreviewCache::Scope& scope)
{
    const std::optional<QString> folder = facesFolder(scope);
    if (!folder)
        return;
    const QByteArray native = QFile::encodeName(*folder);
    struct stat st {};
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
