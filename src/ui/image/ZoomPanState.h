#pragma once
// The zoom model of the single-image view: fitted to the view, or zoomed at a factor with a
// pan offset. One per main window, shared by the single-image view and the filmstrip.
// Main thread only.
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

    // The factor kept within 0.1 … 8; a factor that is not finite gives 1.
    static double clampFactor(double factor);
};
