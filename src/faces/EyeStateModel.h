#pragma once
// Judging one eye crop open or closed. All OpenCV code lives in EyeStateModel.cpp.
//
// A model answers the logit of the eye being closed; classifyEyeState turns it into a verdict.
// Two models exist:
// - OnnxEyeStateModel runs a trained network ("EyeStateCNN.onnx" among the resources) through
//   OpenCV's DNN module. Its contract: input "input", 1x1x64x64 float, the grey values 0-255
//   (unscaled) of the crop letterboxed to 64x64 in linear grey; output "logit", element 0 read.
//   No trained network ships with the program.
// - OpenEyeDetectorModel, used when no network is installed, looks for an open eye with
//   OpenCV's two eye cascades (Debian's opencv-data) on the crop, scaled so that the eye is
//   about 60 pixels wide. An eye found by either cascade answers -2 ("Open"), none +2
//   ("Closed"): its confidence is always 0.88 and says nothing about the eye at hand.
//
// A model is used by one thread at a time (the rescan judges one photo after another); each
// one guards its OpenCV objects with a mutex of its own all the same.
#include <QImage>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

class EyeStateModel {
public:
    virtual ~EyeStateModel() = default;
    // The logit of the eye in this crop (not letterboxed, as cut from the photo) being closed;
    // nullopt when the model cannot judge it.
    virtual std::optional<double> logit(const QImage& eyeCrop) const = 0;
};

class OnnxEyeStateModel final : public EyeStateModel {
public:
    // The network at `path`; nullptr, with the reason in *error, when it cannot be loaded or
    // does not answer a 64x64 input with a "logit".
    static std::unique_ptr<OnnxEyeStateModel> load(const QString& path, QString* error = nullptr);
    ~OnnxEyeStateModel() override;
    std::optional<double> logit(const QImage& eyeCrop) const override;
    // The network run on an already letterboxed 64x64 grey image.
    std::optional<double> logitOfLetterbox(const QImage& letterbox) const;

private:
    struct Impl;
    explicit OnnxEyeStateModel(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> d;
};

class OpenEyeDetectorModel final : public EyeStateModel {
public:
    // Where Debian's opencv-data installs the two cascades.
    static QStringList defaultCascadePaths();
    // Both cascades; nullptr when either file is missing or does not load.
    static std::unique_ptr<OpenEyeDetectorModel> load(const QStringList& cascadePaths = defaultCascadePaths());
    ~OpenEyeDetectorModel() override;
    std::optional<double> logit(const QImage& eyeCrop) const override;

    // The eye's width the crop is scaled to before the search, and the logits answered.
    static constexpr double eyeWidth = 60;
    static constexpr double openLogit = -2;
    static constexpr double closedLogit = 2;

private:
    struct Impl;
    explicit OpenEyeDetectorModel(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> d;
};

struct EyeVerdict {
    QString label; // "Open" or "Closed"
    double confidence = 0;
    bool operator==(const EyeVerdict&) const = default;
};

// p = 1 / (1 + e^-logit) is the probability of a closed eye: above 0.5 "Closed" with p,
// otherwise "Open" with 1 - p (so a logit of 0 is "Open" at 0.5).
EyeVerdict verdictFromLogit(double logit);
// The model's verdict on a crop; nullopt without a model or when it cannot judge the crop.
std::optional<EyeVerdict> classifyEyeState(const EyeStateModel* model, const QImage& eyeCrop);

// The crop scaled to fit a size x size square of linear grey (8 bits), centred on black bars
// (at fractional offsets, not rounded to whole pixels). Null for an empty crop or size.
QImage letterboxSquare(const QImage& crop, int size);

// Which model judges eyes, chosen once: the network when one is given and loads, else the
// open-eye detector when its cascades load, else none. `log` gets the lines to report.
struct EyeStateModelChoice {
    std::shared_ptr<const EyeStateModel> model; // null: eyes are not judged
    QStringList log;
};
EyeStateModelChoice chooseEyeStateModel(const std::optional<QString>& networkPath, const QStringList& cascadePaths);

// The process's model: chosen on first use from the resource "EyeStateCNN.onnx" and Debian's
// cascades, its log lines written once to the "[FaceAnalyzer]" log, kept for the rest of the
// process. Thread-safe; null when eyes cannot be judged.
const EyeStateModel* eyeStateModel();
