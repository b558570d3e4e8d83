#pragma once
// Tiled face detection on a decoded image, the loading of a file for it, the crops, and the
// backend through which the shared FaceAnalyzer reaches all of it.
#include "faces/FaceEngine.h"
#include "faces/FaceTiling.h"
#include "files/FaceAnalyzer.h"

#include <QFuture>
#include <QImage>
#include <QMutex>
#include <QString>
#include <functional>
#include <memory>

class QThreadPool;

namespace FaceDetection {

// Longest side of the image detection runs on.
inline constexpr int detectionMaxPixelSize = 6000;

// The file's image for detection: upright (orientation applied), at most 6000 pixels on its
// longer side; a RAW file's embedded preview when it has one. Null when it cannot be read.
QImage loadForDetection(const QString& path);
// The same image no larger than the tiled search reads it (FaceTiling::searchedLongSide): a
// large photo decodes at a fraction of its size (JPEG scaling), in a fraction of the time, and
// the search finds the same faces. What the analyser detects and crops on.
QImage loadForSearch(const QString& path);

// Searches the tiles of FaceTiling::searchPlan (the whole image, and the four corner tiles
// where they see finer), each scaled for the smallest face it looks for, at once on the pool
// (the calling thread takes part), and merges the duplicates (overlap 0.5). Most confident first.
QList<FaceTiling::DetectedFace> detectWithTiling(const FaceEngine& engine, const QImage& image, QThreadPool* pool);

// One crop per face, in list order, with its margin; a face whose crop cannot be cut is left out.
QList<FaceResult> cropFaces(const QImage& image, const QList<FaceTiling::DetectedFace>& faces);

} // namespace FaceDetection

// The detector behind FaceAnalyzer. The landmark model is loaded once, as soon as the backend
// is made (the application makes it at launch, before any folder opens), as the first job of
// the face-analysis worker, so that every face request queues behind the load and none
// loads it again; calls wait for the load and then run one detection at a time (its tiles in
// parallel). A missing model leaves the backend unavailable: no faces, nothing stored.
class FaceDetectionBackend final : public FaceAnalyzer::Backend {
public:
    explicit FaceDetectionBackend(const QString& landmarkModelPath = FaceEngine::defaultLandmarkModelPath());
    // With the loading step given (tests).
    explicit FaceDetectionBackend(std::function<std::shared_ptr<FaceEngine>()> load);

    QList<FaceResult> analyzeAndCache(const QImage& image, const QString& url, const PreviewCache::Scope& scope,
                                      const QString& itemKey) override;
    std::optional<QList<FaceResult>> detectFaces(const QString& url) override;
    bool isAvailable() const override;

    // The loaded engine (waits for the load); nullptr when the model could not be loaded.
    // Never call it on the main thread.
    std::shared_ptr<FaceEngine> engine() const;
    // Detection and crops on an image, one run at a time; nullopt without an engine.
    std::optional<QList<FaceResult>> detectOn(const QImage& image);

private:
    QFuture<std::shared_ptr<FaceEngine>> m_load;
    QMutex m_detectMutex;
};
