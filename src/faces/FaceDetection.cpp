/*
 * Turns an image file into a list of face crops. The file is decoded no larger than the search
 * needs and reduced to grey, the tiles of that grey image are searched in parallel, and the hits
 * are merged in whole-image coordinates before the crops are cut from the decoded image.
 * FaceDetectionBackend runs this chain around one engine that is loaded in the background and that
 * detection waits for. From detectOn() and detectFaces(), nullopt means there was no engine or no
 * readable image, which is not the same as an empty list.
 */
#include "faces/FaceDetection.h"

#include "files/DecodeFailures.h"
#include "platform/ImageDecode.h"
#include "platform/ThreadPools.h"

#include <QFileInfo>
#include <QtConcurrent/QtConcurrentMap>
#include <QtConcurrent/QtConcurrentRun>
#include <cmath>

namespace FaceDetection {

namespace {
QImage load(const QString& path, bool forSearch)
{
    // Held until the function returns, so the check for a known failure, the decode and the
    // recording of a new failure all fall within one turn.
    const DecodeFailures::Turn turn(path);
    std::optional<FileStamp> stamp;
    if (DecodeFailures::knownToFail(path, &stamp))
        return {};
    std::unique_ptr<ImageDecode::Source> source = ImageDecode::open(path);
    if (!source) {
        DecodeFailures::remember(path, stamp);
        return {};
    }
    ImageDecode::ThumbnailOptions options;
    options.maxPixelSize = detectionMaxPixelSize;
    const QSizeF size = source->orientedPixelSize();
    // Without a known size the limit stays at detectionMaxPixelSize. Otherwise the search is
    // planned for the size a full detection decode would have: an 8000 x 6000 photo is planned as
    // 6000 x 4500, and only as many pixels as its finest search reads are decoded.
    if (forSearch && !size.isEmpty()) {
        const QSizeF capped = size.scaled(QSizeF(detectionMaxPixelSize, detectionMaxPixelSize), Qt::KeepAspectRatio);
        const QSizeF detection = std::max(size.width(), size.height()) > detectionMaxPixelSize ? capped : size;
        options.maxPixelSize = std::clamp(FaceTiling::searchedLongSide(detection.width(), detection.height()), 1,
                                          detectionMaxPixelSize);
    }
    options.mode = ImageDecode::isRawPath(path) ? ImageDecode::ThumbnailMode::FromImageIfAbsent
                                                : ImageDecode::ThumbnailMode::FromImageAlways;
    options.withTransform = true;
    QImage image = source->thumbnail(options);
    if (image.isNull())
        DecodeFailures::remember(path, stamp);
    return image;
}
} // namespace

QImage loadForDetection(const QString& path)
{
    return load(path, false);
}

QImage loadForSearch(const QString& path)
{
    return load(path, true);
}

namespace {

// The image in grey, reduced by a whole factor (each pixel the mean of a factor x factor
// block), in row bands at once on the pool: one pass over a large image instead of a grey
// copy at full size followed by five smooth scalings of it.
QImage reducedGray(const QImage& image, int factor, QThreadPool* pool)
{
    // These three formats keep a pixel as one 32-bit QRgb, which the loop below reads directly;
    // other formats are converted first.
    const QImage rgb = (image.format() == QImage::Format_RGB32 || image.format() == QImage::Format_ARGB32
                        || image.format() == QImage::Format_ARGB32_Premultiplied)
        ? image
        : image.convertToFormat(QImage::Format_RGB32);
    // Only whole blocks count: leftover columns and rows at the right and bottom are dropped, so
    // 1001 pixels with factor 2 give 500. An image smaller than one block gives a null result.
    const int w = rgb.width() / factor;
    const int h = rgb.height() / factor;
    QImage gray(w, h, QImage::Format_Grayscale8);
    if (gray.isNull())
        return {};
    QList<int> bands;
    for (int y = 0; y < h; y += 64)
        bands.append(y);
    const int area = factor * factor;
    // Each band writes its own rows of gray, at most 64 of them. gray must not be copied before
    // the bands finish, as scanLine() would then detach it in the middle of the writes.
    QtConcurrent::blockingMap(pool, bands, [&](int first) {
        const int last = std::min(h, first + 64);
        for (int y = first; y < last; ++y) {
            uchar* out = gray.scanLine(y);
            for (int x = 0; x < w; ++x) {
                int sum = 0;
                for (int dy = 0; dy < factor; ++dy) {
                    const QRgb* row = reinterpret_cast<const QRgb*>(rgb.constScanLine(y * factor + dy)) + x * factor;
                    // The weights add up to 256, so the shift brings a pixel back to 0-255 (white:
                    // 255 * 256 >> 8 = 255) and the block's mean fits a uchar.
                    for (int dx = 0; dx < factor; ++dx)
                        sum += (qRed(row[dx]) * 77 + qGreen(row[dx]) * 150 + qBlue(row[dx]) * 29) >> 8;
                }
                out[x] = uchar(sum / area);
            }
        }
    });
    return gray;
}

// Searches one tile of the image at `scale` (from the original image's pixels to the searched
// ones), reading it from the grey image reduced by `reduction`.
QList<FaceTiling::DetectedFace> searchTile(const FaceEngine& engine, const QImage& gray, double reduction,
                                           const FaceTiling::TileRegion& tile, double scale)
{
    // The tile is widened to whole grey pixels and held within the image: a left edge at 333.3
    // reads from column 333. QRect's corners are inclusive, hence the - 1 on right and bottom.
    const QRectF r(tile.pixelRect.topLeft() / reduction, tile.pixelRect.size() / reduction);
    const QRect whole(int(std::floor(r.left())), int(std::floor(r.top())), 0, 0);
    const int right = std::min(gray.width(), int(std::ceil(r.right())));
    const int bottom = std::min(gray.height(), int(std::ceil(r.bottom())));
    const QRect pixels(whole.topLeft(), QPoint(right - 1, bottom - 1));
    if (pixels.isEmpty())
        return {};
    // A view of the tile's pixels, not a copy.
    const QImage view(gray.constScanLine(pixels.top()) + pixels.left(), pixels.width(), pixels.height(),
                      gray.bytesPerLine(), QImage::Format_Grayscale8);
    // scale counts from original pixels, but the grey image is already reduced: scale 0.4 with a
    // reduction of 2 leaves 0.8 to apply.
    const double fromGray = scale * reduction;
    const QSize target(std::max(1, int(std::lround(pixels.width() * fromGray))),
                       std::max(1, int(std::lround(pixels.height() * fromGray))));
    const QImage searched = target == pixels.size()
        ? view
        : view.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    QList<FaceTiling::DetectedFace> faces;
    for (const FaceEngine::Detection& hit : engine.detect(searched)) {
        // Dividing by the searched size cancels the scaling, so hits from tiles searched at
        // different scales become comparable once mapped to the image.
        const QRectF inTile = FaceTiling::normalise(hit.box, QSizeF(searched.size()));
        faces.append({ FaceTiling::mapToImage(inTile, tile), hit.confidence });
    }
    return faces;
}

} // namespace

QList<FaceTiling::DetectedFace> detectWithTiling(const FaceEngine& engine, const QImage& image, QThreadPool* pool)
{
    if (image.isNull())
        return {};
    const QList<FaceTiling::TileSearch> plan = FaceTiling::searchPlan(image.width(), image.height());
    // The grey image is reduced by the whole factor that still leaves the finest search at
    // least one of its pixels per searched pixel.
    double finest = 0;
    for (const FaceTiling::TileSearch& search : plan)
        finest = std::max(finest, search.scale);
    // Rounded down so that the grey image stays at least as fine as the finest search: 0.4 gives
    // 2.5, so factor 2. A scale above 1 would give 0 and is raised to 1; searchTile() then does
    // the enlarging.
    const int factor = finest > 0 ? std::max(1, int(1.0 / finest)) : 1;
    const QImage gray = factor == 1 && image.format() == QImage::Format_Grayscale8 ? image
                                                                                     : reducedGray(image, factor, pool);
    if (gray.isNull())
        return {};
    // Measured instead of taken from factor, because leftover columns were dropped: 1001 pixels
    // reduced to 500 is 2.002.
    const double reduction = double(image.width()) / gray.width();
    const QList<FaceTiling::TileRegion> tiles = FaceTiling::tileRegions(image.width(), image.height());
    // The results keep the plan's order, so at equal confidence the whole image's hit comes first
    // and is the one deduplicate() keeps.
    const QList<QList<FaceTiling::DetectedFace>> perTile = QtConcurrent::blockingMapped<QList<QList<FaceTiling::DetectedFace>>>(
        pool, plan, [&](const FaceTiling::TileSearch& search) {
            return searchTile(engine, gray, reduction, tiles[search.tile], search.scale);
        });
    // Tile by tile (the whole image first), in the detector's order within a tile.
    QList<FaceTiling::DetectedFace> all;
    for (const QList<FaceTiling::DetectedFace>& faces : perTile)
        all.append(faces);
    return FaceTiling::deduplicate(all, 0.5);
}

// The result can be shorter than faces, so positions in the two lists need not match.
QList<FaceResult> cropFaces(const QImage& image, const QList<FaceTiling::DetectedFace>& faces)
{
    QList<FaceResult> results;
    for (const FaceTiling::DetectedFace& face : faces) {
        const std::optional<QRect> rect = FaceTiling::cropRect(face.boundingBox, image.size());
        if (!rect)
            continue;
        FaceResult result;
        result.cropImage = image.copy(*rect);
        if (result.cropImage.isNull())
            continue;
        results.append(std::move(result));
    }
    return results;
}

} // namespace FaceDetection

// The path is captured by value because the lambda runs on a worker, possibly after the argument
// is gone.
FaceDetectionBackend::FaceDetectionBackend(const QString& landmarkModelPath)
    : FaceDetectionBackend([landmarkModelPath] { return FaceEngine::load(landmarkModelPath); })
{
}

FaceDetectionBackend::FaceDetectionBackend(std::function<std::shared_ptr<FaceEngine>()> load)
    : m_load(QtConcurrent::run(ThreadPools::faceAnalysis(), std::move(load)))
{
}

// Copies of a QFuture share one state, so concurrent callers wait for the same load. A load that
// ended without a result counts as no engine.
std::shared_ptr<FaceEngine> FaceDetectionBackend::engine() const
{
    QFuture<std::shared_ptr<FaceEngine>> load = m_load;
    load.waitForFinished();
    return load.resultCount() > 0 ? load.result() : nullptr;
}

bool FaceDetectionBackend::isAvailable() const
{
    // Unknown while loading: counted as available, so no work is skipped on a guess.
    if (!m_load.isFinished())
        return true;
    return engine() != nullptr;
}

std::optional<QList<FaceResult>> FaceDetectionBackend::detectOn(const QImage& image)
{
    const std::shared_ptr<FaceEngine> loaded = engine();
    if (!loaded || image.isNull())
        return std::nullopt;
    // Taken only after the wait for the engine, and held through both the search and the crops.
    QMutexLocker lock(&m_detectMutex);
    const QList<FaceTiling::DetectedFace> faces = FaceDetection::detectWithTiling(*loaded, image, ThreadPools::faceTiles());
    return FaceDetection::cropFaces(image, faces);
}

std::optional<QList<FaceResult>> FaceDetectionBackend::detectFaces(const QString& url)
{
    // Asked first so that no file is decoded when nothing could search it. A file that cannot be
    // read reaches detectOn() as a null image and gives nullopt too.
    if (!engine())
        return std::nullopt;
    return detectOn(FaceDetection::loadForSearch(url));
}

QList<FaceResult> FaceDetectionBackend::analyzeAndCache(const QImage& image, const QString& url,
                                                        const PreviewCache::Scope& scope, const QString& itemKey)
{
    std::optional<QList<FaceResult>> faces = detectOn(image);
    if (!faces)
        return {}; // a detector that cannot see records nothing
    // An image without faces is stored as well, as an empty list; only the nullopt case skips the
    // store.
    FaceCropCache::store(*faces, scope, itemKey, url);
    return *faces;
}
