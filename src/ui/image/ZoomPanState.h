#pragma once
// The zoom model of the single-image view: fitted to the view, or zoomed at a factor with a
// pan offset. Each host of the single-image view owns one (the main window's is also driven by
// its keys, wheel and pinch). The pan offset is stored as dragged, never clamped; drawing goes
// through clampedOffset. Main thread only.
#include "platform/Observable.h"

#include <QObject>
#include <QSizeF>

class ZoomPanState : public QObject {
    Q_OBJECT
    VT_PUBLISHED_DISTINCT(bool, isFitMode, setIsFitMode, true)
    VT_PUBLISHED_DISTINCT(double, factor, setFactor, 1.0)
    VT_PUBLISHED_DISTINCT(QSizeF, panOffset, setPanOffset, 0.0, 0.0)

public:
    static constexpr double minFactor = 0.1;
    static constexpr double maxFactor = 8.0;

    using QObject::QObject;

    // The pan committed at the start of a drag (not published).
    QSizeF baseOffset { 0.0, 0.0 };

    // A pinch: leaves fit mode; factor × (1 + magnification), kept within 0.1 … 8.
    void applyMagnification(double magnification);
    // A wheel step with Option held: leaves fit mode; factor × 1.008^(−delta), kept within 0.1 … 8.
    void applyOptScroll(double delta);
    // Fit → zoomed at zoomFactor; zoomed → fit with both offsets back to zero.
    void toggleFit(double zoomFactor);
    // Both offsets back to zero; fit mode and factor unchanged.
    void resetPan();

    // Where to draw the zoomed image: panOffset limited on each axis to
    // max((imageSize × factor − viewport) / 2, 0), so an image larger than the view never
    // uncovers it and a smaller one stays centred. imageSize is the unzoomed size in points.
    QSizeF clampedOffset(const QSizeF& imageSize, const QSizeF& viewport) const;
    static QSizeF clampedOffset(const QSizeF& panOffset, double factor, const QSizeF& imageSize,
                                const QSizeF& viewport);

    // The factor kept within 0.1 … 8; a factor that is not finite gives 1.
    static double clampFactor(double factor);
};
