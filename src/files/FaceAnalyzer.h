#pragma once
// The face services the image library calls: the shared analyser with its in-memory results,
// and the existence test and clearing of the on-disk face crops.
//
// FaceAnalyzer is guarded by one mutex (its memory cache); detection itself runs on the
// caller's thread, outside the lock. Until the face subsystem installs a backend the
// analyser finds no faces and stores nothing, so that no image is recorded on disk as
// having no faces by an analyser that cannot see them.
#include "files/PreviewCache.h"

#include <QHash>
#include <QImage>
#include <QList>
#include <QMutex>
#include <QString>
#include <QUuid>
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
    };

    static FaceAnalyzer& shared();

    // Installs (or, with nullptr, removes) the backend.
    void setBackend(std::shared_ptr<Backend> backend);
    // Whether a backend can detect faces; without one no crops are ever made.
    bool canDetect() const;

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
// Whether the image's manifest exists in the folder's "faces" subfolder; creates nothing.
bool contains(const PreviewCache::Scope& scope, const QString& itemKey, const QString& sourcePath);
// Deletes the folder's "faces" subfolder with everything in it; errors are ignored.
void clearAll(const PreviewCache::Scope& scope);
} // namespace FaceCropCache
