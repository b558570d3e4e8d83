#pragma once
// The eye path of the face analyser, reached only from the two eye batch tools: for one photo
// it finds the faces with the tiled detection, obtains the 68 landmarks of each tile where
// they are needed, cuts an image of each eye and either hands the eye crops back (the
// export) or judges each eye with the eye-state model and writes one line per face to the
// debug log "group-photo-debug.log" (the rescan). The interactive face analysis never judges
// eyes.
//
// "Left" and "right" are the subject's own: the left eye is dlib's points 42-47, on the
// picture's right; the right eye is points 36-41. A face's crops come left eye first.
//
// An EyeAnalyzer is used by one thread at a time (it runs on its caller's thread; the tiles
// of a detection are searched on the given pool). The eye aspect ratio is only logged: no
// decision depends on it.
#include "faces/EyeGeometry.h"
#include "faces/EyeStateModel.h"
#include "faces/FaceEngine.h"

#include <QImage>
#include <QList>
#include <QString>
#include <functional>
#include <memory>

class QThreadPool;

struct GroupPhotoSummary {
    bool anyEyesClosed = false;
};

class EyeAnalyzer {
public:
    // The model is asked for at the first classification (null: eyes are not judged); the
    // log gets each line of the rescan.
    using ModelSource = std::function<const EyeStateModel*()>;
    using LogSink = std::function<void(const QString& line)>;

    // Without an engine no face is ever found.
    explicit EyeAnalyzer(std::shared_ptr<const FaceEngine> engine, QThreadPool* pool = nullptr,
                         ModelSource model = &eyeStateModel, LogSink log = &EyeAnalyzer::debugLog);

    // One eye of a face: its aspect ratio and its crop (any size; null when none can be cut).
    struct Eye {
        bool found = false; // the landmarks have this eye's region
        std::optional<double> aspectRatio;
        QImage crop;
    };
    // One detected face, in detection order (most confident first).
    struct FaceEyes {
        bool matched = false;      // a landmarks result was matched to the face box
        bool hasLandmarks = false; // and it has landmarks
        Eye left;
        Eye right;
    };
    // The faces of a photo with their eyes; empty when the file cannot be read or shows no face.
    QList<FaceEyes> examine(const QString& path);

    // Judges every eye of the photo and writes one line per face to the log; true in the
    // summary when an eye of some face was judged closed.
    GroupPhotoSummary analyzeGroupPhoto(const QString& path);
    // The eye crops of the photo at least 40 x 20 pixels large, face by face, left eye first;
    // not letterboxed, not judged.
    QList<QImage> eyeCrops(const QString& path);

    // The larger image the eyes are cut from when the largest face is small: a RAW file decoded
    // from its raw data at rawReloadPixelSize, any other file at its full size; upright. Null
    // when it cannot be read.
    static QImage loadHighResImage(const QString& path, const QSize& detectionSize, double largestFaceWidth);

    // The landmark results of one tile of `image`: the detector searches the tile itself
    // (scaled as the tiled detection scales it), then the landmarks of every face it found.
    QList<EyeGeometry::TileLandmarkObservation> runLandmarks(const QImage& image, const FaceTiling::TileRegion& tile) const;
    // How many tiles the landmarks pass has searched so far.
    int landmarkRuns() const { return m_landmarkRuns; }

    // Appends the line and a line feed to "group-photo-debug.log" in the Application Support
    // folder, creating folder and file when absent; a failure loses the line silently.
    static void debugLog(const QString& line);
    static QString debugLogPath();

private:
    std::shared_ptr<const FaceEngine> m_engine;
    QThreadPool* m_pool;
    ModelSource m_model;
    LogSink m_log;
    mutable int m_landmarkRuns = 0;
};
