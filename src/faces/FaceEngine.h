#pragma once
// The face detector and the 68-point landmark model. All dlib code lives in FaceEngine.cpp.
//
// Loading reads the landmark model file (about 100 MB, a second or more): never on the main
// thread. A loaded engine is thread-safe: every call takes a detector of its own from a small
// pool, so several tiles are searched at once.
#include <QImage>
#include <QList>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <memory>
#include <optional>

class FaceEngine {
public:
    // A face box in pixels of the searched image (top-left origin) with the detector's score.
    struct Detection {
        QRectF box;
        float confidence = 0;
    };

    // Loads the landmark model and prepares the detector; nullptr, after one "[FaceAnalyzer]"
    // log line, when the model file is missing or damaged.
    static std::shared_ptr<FaceEngine> load(const QString& landmarkModelPath);
    // Where Debian's libdlib-data installs the 68-point model.
    static QString defaultLandmarkModelPath();

    ~FaceEngine();
    FaceEngine(const FaceEngine&) = delete;
    FaceEngine& operator=(const FaceEngine&) = delete;

    // The upright frontal faces of an 8-bit grey image, in the detector's order.
    QList<Detection> detect(const QImage& gray) const;
    // The 68 landmarks of the face in `faceBox` (pixels of `image`, top-left origin), in the
    // model's numbering (36-41 the subject's right eye, 42-47 the left); nullopt for an empty
    // image or box.
    std::optional<QList<QPointF>> landmarks(const QImage& image, const QRectF& faceBox) const;

private:
    struct Impl;
    explicit FaceEngine(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> d;
};
