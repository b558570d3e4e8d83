/*
 * Judges a single eye crop as open or closed, by a neural network or by searching for an open eye
 * with cascades. Both ways end in a logit, which classifyEyeState checks and turns into a label
 * with a confidence. The network sees the crop as a small letterboxed square in linear light,
 * while the cascades see it in ordinary grey at a fixed eye width. Each model is built by its load
 * function, which hands out either a working object or null, and guards its OpenCV state with a
 * mutex. The process-wide choice is made once and then shared by the callers.
 */
#include "faces/EyeStateModel.h"

#include "faces/Log.h"
#include "platform/Resources.h"

#include <QFileInfo>
#include <QMutex>
#include <QPainter>
#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

#include <array>
#include <cmath>
#include <mutex>

namespace {

// sRGB-encoded 8-bit value to linear light, 0-1.
const std::array<float, 256>& linearTable()
{
    // A function-local static is filled on the first call, and concurrent first callers wait for
    // it. The curve is far from straight: 128 is about half of 255 but only about 0.216 in linear
    // light.
    static const std::array<float, 256> table = [] {
        std::array<float, 256> t {};
        for (int i = 0; i < 256; ++i) {
            const double c = i / 255.0;
            t[i] = float(c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4));
        }
        return t;
    }();
    return table;
}

// The crop's luminance in linear light, 16 bits, at its own size.
QImage linearGray16(const QImage& crop)
{
    const std::array<float, 256>& lin = linearTable();
    QImage gray(crop.size(), QImage::Format_Grayscale16);
    if (gray.isNull())
        return {};
    // Grey input needs no colour weights, so each byte goes straight through the table.
    if (crop.format() == QImage::Format_Grayscale8) {
        for (int y = 0; y < crop.height(); ++y) {
            const uchar* in = crop.constScanLine(y);
            auto* out = reinterpret_cast<quint16*>(gray.scanLine(y));
            for (int x = 0; x < crop.width(); ++x)
                out[x] = quint16(std::lround(lin[in[x]] * 65535.0f));
        }
        return gray;
    }
    const QImage rgb = crop.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < rgb.height(); ++y) {
        const auto* in = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
        auto* out = reinterpret_cast<quint16*>(gray.scanLine(y));
        for (int x = 0; x < rgb.width(); ++x) {
            const float v = 0.2126f * lin[qRed(in[x])] + 0.7152f * lin[qGreen(in[x])] + 0.0722f * lin[qBlue(in[x])];
            // The weights add up to 1, so the clamp only catches float rounding and keeps the
            // result within 16 bits.
            out[x] = quint16(std::lround(std::clamp(v, 0.0f, 1.0f) * 65535.0f));
        }
    }
    return gray;
}

// Plain (gamma-encoded) grey of the crop as an OpenCV matrix, as the cascades were trained on.
cv::Mat plainGray(const QImage& crop)
{
    const QImage gray = crop.convertToFormat(QImage::Format_Grayscale8);
    cv::Mat mat(gray.height(), gray.width(), CV_8UC1);
    for (int y = 0; y < gray.height(); ++y)
        std::memcpy(mat.ptr(y), gray.constScanLine(y), size_t(gray.width()));
    return mat;
}

} // namespace

QImage letterboxSquare(const QImage& crop, int size)
{
    if (crop.isNull() || crop.width() <= 0 || crop.height() <= 0 || size <= 0)
        return {};
    // Converted before scaling, so that the smoothing averages amounts of light rather than
    // gamma-encoded values; 16 bits keep the dark tones apart meanwhile.
    const QImage linear = linearGray16(crop);
    if (linear.isNull())
        return {};
    QImage square(size, size, QImage::Format_Grayscale16);
    if (square.isNull())
        return {};
    // A new QImage holds undefined pixels, so the bars must be painted explicitly.
    square.fill(Qt::black);
    // The longer side fills the square: a 100x40 crop at size 64 has scale 0.64 and becomes
    // 64x25.6, drawn 19.2 pixels from the top.
    const double scale = double(size) / std::max(crop.width(), crop.height());
    const double w = crop.width() * scale;
    const double h = crop.height() * scale;
    {
        // The inner block ends the painter before the square is converted and returned.
        QPainter painter(&square);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.drawImage(QRectF((size - w) / 2, (size - h) / 2, w, h), linear);
    }
    return square.convertToFormat(QImage::Format_Grayscale8);
}

EyeVerdict verdictFromLogit(double logit)
{
    // A logit of 2 gives p = 0.881, so "Closed" at 0.881; -2 gives p = 0.119, so "Open" at 0.881.
    const double p = 1.0 / (1.0 + std::exp(-logit));
    if (p > 0.5)
        return { QStringLiteral("Closed"), p };
    return { QStringLiteral("Open"), 1.0 - p };
}

std::optional<EyeVerdict> classifyEyeState(const EyeStateModel* model, const QImage& eyeCrop)
{
    if (!model || eyeCrop.isNull())
        return std::nullopt;
    const std::optional<double> x = model->logit(eyeCrop);
    // A NaN would fail the p > 0.5 test in verdictFromLogit and come out as "Open", so non-finite
    // logits are dropped here.
    if (!x || !std::isfinite(*x))
        return std::nullopt;
    return verdictFromLogit(*x);
}

// ---- OnnxEyeStateModel ----------------------------------------------------------------------

struct OnnxEyeStateModel::Impl {
    // Setting the input and running the network are two steps on shared state, so the mutex has to
    // cover both together.
    mutable QMutex mutex;
    mutable cv::dnn::Net net;
};

OnnxEyeStateModel::OnnxEyeStateModel(std::unique_ptr<Impl> impl)
    : d(std::move(impl))
{
}

// Defined here because unique_ptr needs the complete Impl to delete it, and the header only
// declares it.
OnnxEyeStateModel::~OnnxEyeStateModel() = default;

std::unique_ptr<OnnxEyeStateModel> OnnxEyeStateModel::load(const QString& path, QString* error)
{
    auto impl = std::make_unique<Impl>();
    try {
        impl->net = cv::dnn::readNetFromONNX(QFile::encodeName(path).toStdString());
        // Thrown into the handler below, so this failure fills `error` and returns nullptr the
        // same way as an OpenCV exception.
        if (impl->net.empty())
            throw std::runtime_error("the file holds no network");
        // One trial run: a network that does not answer the contract fails here, not per eye.
        cv::Mat probe(std::vector<int> { 1, 1, 64, 64 }, CV_32F, cv::Scalar(0));
        impl->net.setInput(probe, "input");
        const cv::Mat out = impl->net.forward("logit");
        if (out.total() < 1)
            throw std::runtime_error("the network's \"logit\" is empty");
    } catch (const std::exception& e) {
        if (error) {
            // OpenCV's messages run over several lines; the first non-empty one says it.
            QString text = QString::fromLocal8Bit(e.what()).trimmed();
            if (const qsizetype at = text.indexOf(QLatin1Char('\n')); at > 0)
                text.truncate(at);
            *error = text.isEmpty() ? QStringLiteral("unknown error") : text;
        }
        return nullptr;
    }
    // make_unique cannot reach the private constructor, hence the plain new.
    return std::unique_ptr<OnnxEyeStateModel>(new OnnxEyeStateModel(std::move(impl)));
}

std::optional<double> OnnxEyeStateModel::logit(const QImage& eyeCrop) const
{
    const QImage letterbox = letterboxSquare(eyeCrop, 64);
    if (letterbox.isNull())
        return std::nullopt;
    return logitOfLetterbox(letterbox);
}

std::optional<double> OnnxEyeStateModel::logitOfLetterbox(const QImage& letterbox) const
{
    // The loops below read exactly 64 rows of 64 pixels, so another size must not get past this
    // point.
    if (letterbox.size() != QSize(64, 64))
        return std::nullopt;
    const QImage gray = letterbox.convertToFormat(QImage::Format_Grayscale8);
    cv::Mat input(std::vector<int> { 1, 1, 64, 64 }, CV_32F);
    float* values = input.ptr<float>();
    for (int y = 0; y < 64; ++y) {
        const uchar* row = gray.constScanLine(y);
        // Row after row in one block: the pixel at x 2, y 1 lands at index 66. The values stay
        // 0-255, as the network's input expects.
        for (int x = 0; x < 64; ++x)
            values[y * 64 + x] = float(row[x]);
    }
    // Taken only once the input is ready, and held until the result has been read, since the
    // output matrix may share memory with the network.
    QMutexLocker lock(&d->mutex);
    try {
        d->net.setInput(input, "input");
        const cv::Mat out = d->net.forward("logit");
        // The value is read as a float, so an output of another depth is refused rather than
        // misread.
        if (out.total() < 1 || out.depth() != CV_32F)
            return std::nullopt;
        return double(out.ptr<float>()[0]);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// ---- OpenEyeDetectorModel -------------------------------------------------------------------

struct OpenEyeDetectorModel::Impl {
    mutable QMutex mutex;
    mutable std::vector<cv::CascadeClassifier> cascades;
};

OpenEyeDetectorModel::OpenEyeDetectorModel(std::unique_ptr<Impl> impl)
    : d(std::move(impl))
{
}

OpenEyeDetectorModel::~OpenEyeDetectorModel() = default;

QStringList OpenEyeDetectorModel::defaultCascadePaths()
{
    return { QStringLiteral("/usr/share/opencv4/haarcascades/haarcascade_eye.xml"),
             QStringLiteral("/usr/share/opencv4/haarcascades/haarcascade_eye_tree_eyeglasses.xml") };
}

// All or nothing: one path that is missing or does not load discards the cascades already read, so
// a model never searches with part of its list.
std::unique_ptr<OpenEyeDetectorModel> OpenEyeDetectorModel::load(const QStringList& cascadePaths)
{
    if (cascadePaths.isEmpty())
        return nullptr;
    auto impl = std::make_unique<Impl>();
    for (const QString& path : cascadePaths) {
        if (!QFileInfo(path).isFile())
            return nullptr;
        cv::CascadeClassifier cascade;
        try {
            if (!cascade.load(QFile::encodeName(path).toStdString()) || cascade.empty())
                return nullptr;
        } catch (const std::exception&) {
            return nullptr;
        }
        impl->cascades.push_back(std::move(cascade));
    }
    return std::unique_ptr<OpenEyeDetectorModel>(new OpenEyeDetectorModel(std::move(impl)));
}

std::optional<double> OpenEyeDetectorModel::logit(const QImage& eyeCrop) const
{
    if (eyeCrop.isNull() || eyeCrop.width() <= 0 || eyeCrop.height() <= 0)
        return std::nullopt;
    // The crop spans the eye and 1.2 eye widths on either side.
    const double scale = eyeWidth * 3.4 / eyeCrop.width();
    const cv::Mat gray = plainGray(eyeCrop);
    cv::Mat scaled;
    try {
        // At least one pixel each way, because a very flat crop could round to a height of 0,
        // which resize rejects.
        const cv::Size target(std::max(1, int(std::lround(gray.cols * scale))), std::max(1, int(std::lround(gray.rows * scale))));
        // Area averaging avoids aliasing when shrinking; cubic interpolation gives smoother edges
        // when enlarging.
        cv::resize(gray, scaled, target, 0, 0, scale < 1 ? cv::INTER_AREA : cv::INTER_CUBIC);
        QMutexLocker lock(&d->mutex);
        // The first cascade with a hit settles the answer, so the next one runs only when those
        // before it found nothing.
        for (cv::CascadeClassifier& cascade : d->cascades) {
            std::vector<cv::Rect> eyes;
            cascade.detectMultiScale(scaled, eyes, 1.05, 3, 0, cv::Size(20, 20));
            if (!eyes.empty())
                return openLogit;
        }
    } catch (const std::exception&) {
        // A failed search gives no verdict; falling through to closedLogit would report an eye as
        // closed without having looked.
        return std::nullopt;
    }
    return closedLogit;
}

// ---- the choice -----------------------------------------------------------------------------

EyeStateModelChoice chooseEyeStateModel(const std::optional<QString>& networkPath, const QStringList& cascadePaths)
{
    EyeStateModelChoice choice;
    // Remembers that a network was given but did not load. The failure line is then the only one
    // logged, since the "not found" lines further down would be untrue.
    bool networkFailed = false;
    if (networkPath) {
        QString error;
        if (std::unique_ptr<OnnxEyeStateModel> network = OnnxEyeStateModel::load(*networkPath, &error)) {
            choice.model = std::move(network);
            return choice;
        }
        choice.log << QStringLiteral("[FaceAnalyzer] Failed to load EyeStateCNN.onnx: ") + error;
        networkFailed = true;
    }
    if (std::unique_ptr<OpenEyeDetectorModel> detector = OpenEyeDetectorModel::load(cascadePaths)) {
        if (!networkFailed)
            choice.log << QStringLiteral("[FaceAnalyzer] EyeStateCNN.onnx not found — judging eyes with the open-eye detector.");
        choice.model = std::move(detector);
        return choice;
    }
    if (!networkFailed)
        choice.log << QStringLiteral("[FaceAnalyzer] EyeStateCNN.onnx not found in bundle — eyes-closed detection disabled.");
    return choice;
}

const EyeStateModel* eyeStateModel()
{
    // The shared pointer in this static keeps the model alive, so callers must not delete what
    // they get. A network installed later is noticed only after a restart.
    static const EyeStateModelChoice chosen = [] {
        EyeStateModelChoice choice = chooseEyeStateModel(Resources::path(QStringLiteral("EyeStateCNN"), QStringLiteral("onnx")),
                                                         OpenEyeDetectorModel::defaultCascadePaths());
        for (const QString& line : choice.log)
            qCWarning(lcFaceAnalyzer).noquote() << line;
        return choice;
    }();
    return chosen.model.get();
}
