#pragma once
// How large a screen-filling preview has to be on the attached displays.
#include <QList>
#include <QSizeF>
#include <memory>

namespace FitPreview {

// One display: its size in logical pixels (points) and its device pixel ratio.
struct Screen {
    QSizeF size;
    double scale = 1.0;
};

// The displays, as the UI knows them. The default reads QGuiApplication::screens() (call it
// on the main thread); the UI or a test may install another.
class ScreenProvider {
public:
    virtual ~ScreenProvider() = default;
    virtual QList<Screen> screens() const = 0;
};
void setScreenProvider(std::shared_ptr<ScreenProvider> provider); // nullptr: the default

// For each screen min(height x scale x 1.5, width x scale), truncated; the largest over all
// screens (2048 without any), clamped to 2048...4096.
int pixelSize();
int pixelSize(const QList<Screen>& screens);

} // namespace FitPreview
