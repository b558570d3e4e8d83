/*
 * Wraps dlib's frontal face detector and its landmark predictor behind Qt types. load() hands out
 * an engine only when the model file could be read and has 68 points, so the searching methods
 * need no check of their own. detect() borrows a detector from a pool in Impl for the length of
 * one search, while landmarks() uses the one shared model, which is not changed after loading.
 * dlib's exceptions are caught here and become a null engine, an empty list or nullopt.
 */
#include "faces/FaceEngine.h"

#include "faces/Log.h"

#include <QFileInfo>
#include <QMutex>
#include <dlib/image_processing.h>
#include <dlib/image_processing/frontal_face_detector.h>

#include <fstream>
#include <vector>

namespace {

// Copied row by row because QImage pads its scan lines to 4 bytes: a 10-pixel row takes 12. dlib
// takes the row count before the column count.
void copyGray(const QImage& gray, dlib::array2d<unsigned char>& out)
{
    out.set_size(gray.height(), gray.width());
    for (int y = 0; y < gray.height(); ++y) {
        const uchar* row = gray.constScanLine(y);
        std::copy(row, row + gray.width(), &out[y][0]);
    }
}

// dlib's right and bottom edges belong to the rectangle, hence the - 1: a box at 10 with width 20
// becomes 10 to 29. detect() needs no such step, as dlib's width() already counts both edges.
dlib::rectangle toRectangle(const QRectF& box)
{
    return dlib::rectangle(long(std::lround(box.left())), long(std::lround(box.top())),
                           long(std::lround(box.right())) - 1, long(std::lround(box.bottom())) - 1);
}

// The detector's own threshold is a score of 0; the hits just above it are mostly patterns on
// clothes and backgrounds, while real faces score well above 0.4.
constexpr double minimumScore = 0.2;

} // namespace

struct FaceEngine::Impl {
    dlib::shape_predictor landmarkModel;
    // Only copied, never searched with, so a copy always starts from a detector without scratch
    // state of an earlier search.
    dlib::frontal_face_detector prototype;
    // Detectors keep scratch state while they search: one per concurrent search.
    mutable QMutex poolMutex;
    mutable std::vector<std::unique_ptr<dlib::frontal_face_detector>> idle;

    // The lock covers the hand-over, not the search. The pool starts empty and grows to at most
    // the number of searches that ran at once; each detector taken must come back through give()
    // to be reused.
    std::unique_ptr<dlib::frontal_face_detector> take() const
    {
        QMutexLocker lock(&poolMutex);
        if (idle.empty())
            return std::make_unique<dlib::frontal_face_detector>(prototype);
        auto detector = std::move(idle.back());
        idle.pop_back();
        return detector;
    }
    void give(std::unique_ptr<dlib::frontal_face_detector> detector) const
    {
        QMutexLocker lock(&poolMutex);
        idle.push_back(std::move(detector));
    }
};

FaceEngine::FaceEngine(std::unique_ptr<Impl> impl)
    : d(std::move(impl))
{
}

// Defined here because unique_ptr can delete Impl only where the type is complete, and the header
// merely declares it.
FaceEngine::~FaceEngine() = default;

QString FaceEngine::defaultLandmarkModelPath()
{
    return QStringLiteral("/usr/share/dlib/shape_predictor_68_face_landmarks.dat");
}

std::shared_ptr<FaceEngine> FaceEngine::load(const QString& landmarkModelPath)
{
    if (!QFileInfo(landmarkModelPath).isFile()) {
        qCWarning(lcFaceAnalyzer).noquote()
            << "[FaceAnalyzer] Landmark model not found at" << landmarkModelPath << "(package libdlib-data); no faces will be found";
        return nullptr;
    }
    auto impl = std::make_unique<Impl>();
    try {
        // A file that cannot be opened or is cut short makes deserialize() throw, which the
        // handler below turns into nullptr.
        std::ifstream in(QFile::encodeName(landmarkModelPath).toStdString(), std::ios::binary);
        dlib::deserialize(impl->landmarkModel, in);
        impl->prototype = dlib::get_frontal_face_detector();
    } catch (const std::exception& e) {
        qCWarning(lcFaceAnalyzer).noquote()
            << "[FaceAnalyzer] Failed to load" << landmarkModelPath << ":" << e.what() << "; no faces will be found";
        return nullptr;
    }
    // A sound model with another number of points would load without an error, but the callers'
    // landmark numbers would then mean other points.
    if (impl->landmarkModel.num_parts() != 68) {
        qCWarning(lcFaceAnalyzer).noquote() << "[FaceAnalyzer] Landmark model" << landmarkModelPath << "has"
                                            << impl->landmarkModel.num_parts()
                                            << "points, 68 expected; no faces will be found";
        return nullptr;
    }
    // The constructor is private, so make_shared could not reach it.
    return std::shared_ptr<FaceEngine>(new FaceEngine(std::move(impl)));
}

QList<FaceEngine::Detection> FaceEngine::detect(const QImage& gray) const
{
    QList<Detection> result;
    // Unlike landmarks(), this does not convert: an image in another format gives an empty list.
    if (gray.isNull() || gray.format() != QImage::Format_Grayscale8)
        return result;
    dlib::array2d<unsigned char> pixels;
    copyGray(gray, pixels);
    auto detector = d->take();
    std::vector<dlib::rect_detection> found;
    try {
        (*detector)(pixels, found, minimumScore);
    } catch (const std::exception&) {
        // Hits gathered before the exception are dropped, and the detector still goes back to the
        // pool.
        found.clear();
    }
    d->give(std::move(detector));
    for (const dlib::rect_detection& hit : found) {
        const dlib::rectangle& r = hit.rect;
        result.append({ QRectF(r.left(), r.top(), r.width(), r.height()), float(hit.detection_confidence) });
    }
    return result;
}

std::optional<QList<QPointF>> FaceEngine::landmarks(const QImage& image, const QRectF& faceBox) const
{
    if (image.isNull() || faceBox.isEmpty())
        return std::nullopt;
    const QImage gray = image.convertToFormat(QImage::Format_Grayscale8);
    dlib::array2d<unsigned char> pixels;
    copyGray(gray, pixels);
    dlib::full_object_detection shape;
    try {
        shape = d->landmarkModel(pixels, toRectangle(faceBox)); // const: safe from several threads
    } catch (const std::exception&) {
        return std::nullopt;
    }
    QList<QPointF> points;
    points.reserve(int(shape.num_parts()));
    // Position in the list is the model's point number, so no point may be skipped here. Points
    // can lie outside the image when the face is cut off by its edge.
    for (unsigned long i = 0; i < shape.num_parts(); ++i)
        points.append(QPointF(shape.part(i).x(), shape.part(i).y()));
    return points;
}
