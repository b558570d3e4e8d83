#pragma once
// The face services the image library calls: the shared analyser with its in-memory results,
// and the existence test and clearing of the on-disk face crops.
//
// FaceAnalyzer is guarded by one mutex (its memory cache); detection itself runs on the
// caller's thread, outside the lock (the backend runs one detection at a time). Until the
// face subsystem installs a backend that can see, the analyser finds no faces and stores
// nothing, so that no image is recorded on disk as having no faces by an analyser that
// cannot see them.
#include "files/PreviewCache.h"
#include "files/ThumbnailLoader.h"

#include <QHash>
#include <QImage>
#include <QList>
#include <QFuture>
#include <QMutex>
#include <QString>
#include <QUuid>
#include <atomic>
#include <memory>
#include <optional>

// One face found on an image: its crop and what is known about it.
struct FaceResult {
    QUuid id = QUuid::createUuid();
    QImage cropImage;
    std::optional<bool> hasClosedEyes;
    std::optional<int> sharpness;
};

class FaceAnalyzer {
public:
    // The real detector, supplied by the face subsystem.
    class Backend {
    public:
        virtual ~Backend() = default;
        // Finds the faces on an already decoded image and stores their crops and manifest in
        // the folder's face-crop cache (also when none is found). Thread-safe; never throws.
        virtual QList<FaceResult> analyzeAndCache(const QImage& image, const QString& url,
                                                  const PreviewCache::Scope& scope, const QString& itemKey)
            = 0;
        // Loads the file for detection and finds its faces with their crops, most confident
        // first; nullopt when the file cannot be read or the detector cannot run, so that
        // nothing is remembered and a later request tries again. Thread-safe; never throws.
        virtual std::optional<QList<FaceResult>> detectFaces(const QString& url)
        {
            Q_UNUSED(url);
            return std::nullopt;
        }
        // False once the detector is known to be unusable (its model failed to load).
        virtual bool isAvailable() const { return true; }
    };

    enum class Priority { Utility, UserInitiated };

    static FaceAnalyzer& shared();

    // Installs (or, with nullptr, removes) the backend.
    void setBackend(std::shared_ptr<Backend> backend);
    // Whether a backend can detect faces; without one no crops are ever made.
    bool canDetect() const;

    // The faces of an image file, most confident first: from the folder's crop cache when a
    // cache request is given (an empty entry counts), else from memory, else by detection
    // (remembered, also when empty). An unreadable file gives an empty list, not remembered.
    // Runs on the calling thread.
    QList<FaceResult> analyze(const QString& url, const std::optional<ThumbnailLoader::CacheRequest>& cacheRequest);
    // The same on the analyser's own worker, one request at a time, user-initiated requests
    // before utility ones. A request whose flag is set before it starts ends at once with an
    // empty list.
    QFuture<QList<FaceResult>> analyzeInBackground(const QString& url,
                                                   const std::optional<ThumbnailLoader::CacheRequest>& cacheRequest,
                                                   Priority priority,
                                                   std::shared_ptr<const std::atomic<bool>> cancelled = nullptr);
    // Stores crops cut from a high-resolution image unless the crop cache has a valid entry
    // for the file; true when crops were made and stored (whatever their number). Nothing is
    // done, and false answered, when no detector is available.
    static bool generateCropsIfMissing(const QImage& image, const QString& url,
                                       const ThumbnailLoader::CacheRequest& cacheRequest);

    // Detects on the image and stores the crops; an empty list without a backend.
    QList<FaceResult> analyzeAndCache(const QImage& image, const QString& url, const PreviewCache::Scope& scope,
                                      const QString& itemKey);

    // In-memory results: image URL to its faces, and the URLs least recently used first.
    static constexpr int cacheLimit = 40;
    void remember(const QList<FaceResult>& faces, const QString& url);
    std::optional<QList<FaceResult>> cached(const QString& url);
    int cachedCount() const;
    // Empties the in-memory results (critical memory pressure, clearing of the HQ cache).
    void clearMemoryCache();

private:
    mutable QMutex m_mutex;
    std::shared_ptr<Backend> m_backend;
    QHash<QString, QList<FaceResult>> m_cache;
    QList<QString> m_cacheOrder;
};

namespace FaceCropCache {
// "<first 10 bytes of SHA-256(itemKey) in hex>-<size>-<mtime second>"; nullopt when the
// source cannot be stat'ed.
std::optional<QString> baseName(const QString& itemKey, const QString& sourcePath);
// Whether the image has a readable manifest in the folder's "faces" subfolder; creates
// nothing. A damaged manifest counts as missing, so that the entry is made again.
bool contains(const PreviewCache::Scope& scope, const QString& itemKey, const QString& sourcePath);
// The stored faces of the image, in stored order; an empty list records an image without
// faces. nullopt when there is no entry or its manifest is damaged. Crop files that are
// missing or unreadable are skipped; each value stays with its own crop.
std::optional<QList<FaceResult>> load(const PreviewCache::Scope& scope, const QString& itemKey,
                                      const QString& sourcePath);
// Writes the crops ("<base>-face<i>.jpg", JPEG 0.85) and then the manifest ("<base>.json"),
// each through a temporary file moved into place. A crop that cannot be written, or moved
// into place, stops the store before the manifest, so no manifest names a missing crop.
void store(const QList<FaceResult>& faces, const PreviewCache::Scope& scope, const QString& itemKey,
           const QString& sourcePath);
// The manifest's text for a list of faces, and its reading: one "closedEyes" and one
// "sharpness" element per crop (null when unknown); a missing "sharpness" reads as all unknown.
struct Manifest {
    QList<std::optional<bool>> closedEyes;
    QList<std::optional<int>> sharpness;
};
QByteArray encodeManifest(const QList<FaceResult>& faces);
std::optional<Manifest> decodeManifest(const QByteArray& json);
// Deletes the folder's "faces" subfolder with everything in it; errors are ignored.
void clearAll(const PreviewCache::Scope& scope);
} // namespace FaceCropCache
