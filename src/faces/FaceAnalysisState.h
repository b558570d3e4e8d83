#pragma once
// The faces of the one image a view shows, and whether they are still being found. Every view
// that shows faces owns one. Requests become work on the shared FaceAnalyzer; an answer is
// published only while its file is still the current one, so a view never shows the faces of
// an image it has moved away from.
//
// Main thread only: every call and every change happens there; the analysis, prefetches and
// sharper-crop work run on the analyser's workers and the utility pool.
#include "files/FaceAnalyzer.h"
#include "library/ImageItem.h"

#include <QFuture>
#include <QImage>
#include <QList>
#include <QObject>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class ImageStore;
class QThreadPool;

class FaceAnalysisState : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isAnalyzing READ isAnalyzing NOTIFY isAnalyzingChanged)
public:
    using CacheRequest = ThumbnailLoader::CacheRequest;
    using Cancelled = std::shared_ptr<std::atomic<bool>>;

    // The analyser's entry points; tests replace them.
    struct Service {
        std::function<QFuture<QList<FaceResult>>(const QString& url, const std::optional<CacheRequest>& request,
                                                 FaceAnalyzer::Priority priority, Cancelled cancelled)>
            analyze;
        // Runs on a worker of `generationPool`.
        std::function<bool(const QImage& image, const QString& url, const CacheRequest& request)> generateCropsIfMissing;
        QThreadPool* generationPool = nullptr;
    };
    static Service defaultService();

    explicit FaceAnalysisState(QObject* parent = nullptr, Service service = defaultService());
    ~FaceAnalysisState() override;

    bool isAnalyzing() const { return m_isAnalyzing; }
    const QList<FaceResult>& faces() const { return m_faces; }
    const std::optional<QString>& currentURL() const { return m_currentURL; }
    int prefetchCount() const { return int(m_prefetches.size()); }

    // Shows the faces of `url`; nothing when it is already the current file.
    void analyze(const QString& url, const std::optional<CacheRequest>& cacheRequest);
    // Stops everything and shows nothing.
    void clear();
    void cancelPrefetch();
    // Looks at the current file again (finding newly stored crops first); nothing for another file.
    void forceReanalyze(const QString& url, const std::optional<CacheRequest>& cacheRequest);
    // Stores crops cut from a full-resolution decode unless some are stored, then shows them
    // if the file is still current.
    void generateSharperCrops(const QImage& image, const QString& url, const CacheRequest& cacheRequest);
    // Warms the analyser's memory with the neighbours within `window` of `around` (not itself).
    void prefetch(int around, const ImageItemList& items, int window, const std::optional<PreviewCache::Scope>& scope);

    // What the main window and the grid do when the selection moves: the selected image with
    // the folder's cache request, then its displayed neighbours within `window`; clears when
    // nothing is selected.
    void analyzeSelection(const ImageStore& store, int window);
    // The grid's way: the image at `index` of the store's items, then its neighbours in items.
    void analyzeItemAt(const ImageStore& store, int index, int window);

signals:
    void isAnalyzingChanged(bool isAnalyzing);
    void facesChanged();

private:
    void setIsAnalyzing(bool value);
    void setFaces(QList<FaceResult> faces);
    void cancelGeneration();
    std::optional<CacheRequest> requestFor(const ImageStore& store, const ImageItem& item) const;

    Service m_service;
    bool m_isAnalyzing = false;
    QList<FaceResult> m_faces;
    std::optional<QString> m_currentURL;
    Cancelled m_analysis;
    Cancelled m_generation;
    QList<Cancelled> m_prefetches;
};
