/*
 * Turns a photo into eye crops and eye verdicts. Both analyzeGroupPhoto and eyeCrops start from
 * examine, which detects faces on a detection-sized image, runs the landmarks pass over tiles of
 * that same image, matches its results to the faces by their boxes, and cuts the eyes from the
 * detection image or a larger reload. Boxes and eye points travel in normalised form, which lets a
 * point found on one image be placed on another of a different size.
 */
#include "faces/EyeAnalyzer.h"

#include "faces/FaceDetection.h"
#include "platform/AppPaths.h"
#include "platform/ImageDecode.h"
#include "platform/ThreadPools.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cmath>

using EyeGeometry::TileLandmarkObservation;

// A null pool means the shared face-tile pool; the pool is not owned either way. An empty model
// source is allowed, but the log sink is called unchecked and must be set.
EyeAnalyzer::EyeAnalyzer(std::shared_ptr<const FaceEngine> engine, QThreadPool* pool, ModelSource model, LogSink log)
    : m_engine(std::move(engine))
    , m_pool(pool ? pool : ThreadPools::faceTiles())
    , m_model(std::move(model))
    , m_log(std::move(log))
{
}

QImage EyeAnalyzer::loadHighResImage(const QString& path, const QSize& detectionSize, double largestFaceWidth)
{
    std::unique_ptr<ImageDecode::Source> source = ImageDecode::open(path);
    if (!source)
        return {};
    ImageDecode::ThumbnailOptions options;
    options.mode = ImageDecode::ThumbnailMode::FromImageAlways;
    // Positions found on the detection image are applied to this one, so the two must have the
    // same orientation.
    options.withTransform = true;
    if (ImageDecode::isRawPath(path))
        options.maxPixelSize = EyeGeometry::rawReloadPixelSize(std::max(detectionSize.width(), detectionSize.height()), largestFaceWidth);
    else
        options.maxPixelSize = 0; // the full size
    return source->thumbnail(options);
}

namespace {

// The eye's points normalised to the face box (from its bottom-left corner).
QList<QPointF> normalisedToBox(const QList<QPointF>& points, int from, int to, const QRectF& box)
{
    // Both ends of the index range are included. Image y runs down and the result's y runs up: in
    // a box at (100, 200) of 50 x 40, the point (110, 210) becomes (0.2, 0.75), since (240 - 210)
    // / 40 = 0.75. The box must not be empty, as its sides are divisors.
    QList<QPointF> eye;
    for (int i = from; i <= to; ++i) {
        const QPointF& p = points[i];
        eye.append(QPointF((p.x() - box.left()) / box.width(), (box.bottom() - p.y()) / box.height()));
    }
    return eye;
}

} // namespace

QList<TileLandmarkObservation> EyeAnalyzer::runLandmarks(const QImage& image, const FaceTiling::TileRegion& tile) const
{
    // Counted before the checks, so a call that returns early counts as well.
    ++m_landmarkRuns;
    QList<TileLandmarkObservation> found;
    if (!m_engine || image.isNull())
        return found;
    // Rounded outwards to whole pixels, then clipped to the image, since copy() would pad whatever
    // lies outside.
    const QRect pixels = tile.pixelRect.toAlignedRect() & image.rect();
    if (pixels.isEmpty())
        return found;
    const QImage gray = (pixels == image.rect() ? image : image.copy(pixels)).convertToFormat(QImage::Format_Grayscale8);
    const double scale = FaceTiling::tileSearchScale(gray.width(), gray.height());
    // At least 1 pixel a side: a strip 3 pixels high at scale 0.1 would otherwise round to 0 and
    // give a null image.
    const QSize target(std::max(1, int(std::lround(gray.width() * scale))), std::max(1, int(std::lround(gray.height() * scale))));
    const QImage searched = target == gray.size() ? gray : gray.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // One factor per axis, because the two target sides are rounded separately. With a tile 1000
    // wide searched at 2000, the factor is 0.5 and a hit at x 300 lies at 150 in the tile.
    const double toTile = double(gray.width()) / searched.width();
    const double toTileY = double(gray.height()) / searched.height();
    for (const FaceEngine::Detection& hit : m_engine->detect(searched)) {
        const QRectF box(hit.box.x() * toTile, hit.box.y() * toTileY, hit.box.width() * toTile, hit.box.height() * toTileY);
        TileLandmarkObservation observation;
        observation.box = FaceTiling::normalise(box, QSizeF(gray.size()));
        observation.fullImageBoundingBox = FaceTiling::mapToImage(observation.box, tile);
        observation.region = tile;
        // The landmarks are taken on the unscaled tile, which is why the box was converted back
        // first.
        const std::optional<QList<QPointF>> points = m_engine->landmarks(gray, box);
        // The size check covers the fixed indices read below, the box check the divisions in
        // normalisedToBox. A face that fails either is still appended without landmarks, so it can
        // be matched and reported as having none.
        if (points && points->size() == 68 && !box.isEmpty()) {
            EyeGeometry::Landmarks marks;
            marks.leftEye = normalisedToBox(*points, 42, 47, box);
            marks.rightEye = normalisedToBox(*points, 36, 41, box);
            observation.landmarks = marks;
        }
        found.append(observation);
    }
    return found;
}

QList<EyeAnalyzer::FaceEyes> EyeAnalyzer::examine(const QString& path)
{
    QList<FaceEyes> result;
    if (!m_engine)
        return result;
    const QImage detection = FaceDetection::loadForDetection(path);
    if (detection.isNull())
        return result;
    const QList<FaceTiling::DetectedFace> faces = FaceDetection::detectWithTiling(*m_engine, detection, m_pool);
    if (faces.isEmpty())
        return result;

    // The largest face alone decides whether the photo is loaded again; smaller faces are then cut
    // from the same image.
    double largest = 0;
    for (const FaceTiling::DetectedFace& face : faces)
        largest = std::max(largest, face.boundingBox.width());
    QImage source = detection;
    if (EyeGeometry::needsLargerImage(detection.width(), largest)) {
        const QImage larger = loadHighResImage(path, detection.size(), largest);
        // When the reload fails, the eyes are cut from the detection image instead.
        if (!larger.isNull())
            source = larger;
    }

    const QList<FaceTiling::TileRegion> tiles = FaceTiling::tileRegions(detection.width(), detection.height());
    // The landmarks pass works on the detection image even when a larger one was loaded; that one
    // serves for the crops only. A tile is searched when the callback is called for it.
    const QList<TileLandmarkObservation> observations = EyeGeometry::detectLandmarksLazily(
        faces, tiles, [&](const FaceTiling::TileRegion& tile) { return runLandmarks(detection, tile); });

    const auto eyeOf = [&](const std::optional<QList<QPointF>>& points, const TileLandmarkObservation& observation) {
        Eye eye;
        if (!points)
            return eye;
        eye.found = true;
        eye.aspectRatio = EyeGeometry::eyeAspectRatio(*points);
        // The points are scaled to the size of the image being cut. Without a crop rectangle the
        // eye still counts as found and keeps its ratio, with a null crop.
        if (const std::optional<QRect> rect = EyeGeometry::eyeCropRect(EyeGeometry::toImage(*points, observation), source.size()))
            eye.crop = source.copy(*rect);
        return eye;
    };
    for (const FaceTiling::DetectedFace& face : faces) {
        FaceEyes eyes;
        // Points into observations, so that list has to stay unchanged while the faces are
        // processed. A face without a match is appended too, which keeps the result in step with
        // the detected faces.
        const TileLandmarkObservation* match = EyeGeometry::matchFor(face.boundingBox, observations);
        eyes.matched = match != nullptr;
        if (match && match->landmarks) {
            eyes.hasLandmarks = true;
            eyes.left = eyeOf(match->landmarks->leftEye, *match);
            eyes.right = eyeOf(match->landmarks->rightEye, *match);
        }
        result.append(eyes);
    }
    return result;
}

GroupPhotoSummary EyeAnalyzer::analyzeGroupPhoto(const QString& path)
{
    GroupPhotoSummary summary;
    const QList<FaceEyes> faces = examine(path);
    const QString name = QFileInfo(path).fileName();
    const auto ratio = [](const Eye& eye) {
        return eye.aspectRatio ? QString::asprintf("%.3f", *eye.aspectRatio) : QStringLiteral("nil");
    };
    for (qsizetype i = 0; i < faces.size(); ++i) {
        const FaceEyes& face = faces[i];
        QString line = name + QStringLiteral(" face#") + QString::number(i);
        if (!face.matched) {
            m_log(line + QStringLiteral(" landmarksMatch=NONE (lazily-tiled landmarks pass never correlated to this tiled face box)"));
            continue;
        }
        if (!face.hasLandmarks) {
            m_log(line + QStringLiteral(" landmarks=NONE"));
            continue;
        }
        line += QStringLiteral(" leftEAR=") + ratio(face.left) + QStringLiteral(" rightEAR=") + ratio(face.right);
        bool closed = false;
        // Adds the verdict to the line, or nothing when there is no crop or no verdict. A face
        // whose right eye gave no ratio and no crop might read "a.jpg face#0 leftEAR=0.120
        // rightEAR=nil leftEyeModel=Closed(0.97) eyesClosed=true".
        const auto judge = [&](const Eye& eye, const QString& segment) {
            if (eye.crop.isNull())
                return;
            const std::optional<EyeVerdict> verdict = classifyEyeState(m_model ? m_model() : nullptr, eye.crop);
            if (!verdict)
                return;
            line += segment + verdict->label + QLatin1Char('(') + QString::asprintf("%.2f", verdict->confidence) + QLatin1Char(')');
            // One closed eye is enough, whatever the confidence. A face with neither eye judged is
            // logged as eyesClosed=false.
            closed = closed || verdict->label == QLatin1String("Closed");
        };
        judge(face.left, QStringLiteral(" leftEyeModel="));
        judge(face.right, QStringLiteral(" rightEyeModel="));
        line += QStringLiteral(" eyesClosed=") + (closed ? QStringLiteral("true") : QStringLiteral("false"));
        m_log(line);
        summary.anyEyesClosed = summary.anyEyesClosed || closed;
    }
    return summary;
}

QList<QImage> EyeAnalyzer::eyeCrops(const QString& path)
{
    QList<QImage> crops;
    for (const FaceEyes& face : examine(path)) {
        for (const Eye* eye : { &face.left, &face.right }) {
            // Both sides must reach their minimum: a crop of 60 x 19 is dropped. The list is flat,
            // so a crop's index does not tell which face or eye it came from.
            if (!eye->crop.isNull() && eye->crop.width() >= EyeGeometry::minimumCropWidth
                && eye->crop.height() >= EyeGeometry::minimumCropHeight)
                crops.append(eye->crop);
        }
    }
    return crops;
}

QString EyeAnalyzer::debugLogPath()
{
    const QString folder = AppPaths::applicationSupport();
    return folder.isEmpty() ? QString() : folder + QStringLiteral("/group-photo-debug.log");
}

void EyeAnalyzer::debugLog(const QString& line)
{
    const QString path = debugLogPath();
    // Without a support folder there is nowhere to write, and the line is dropped.
    if (path.isEmpty())
        return;
    QDir().mkpath(QFileInfo(path).absolutePath());
    // Appended, never replaced: a log that cannot be opened is left as it is.
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return;
    file.write((line + QLatin1Char('\n')).toUtf8());
}
