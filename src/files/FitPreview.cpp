/*
 * Computes the pixel size of a screen-filling preview from a list of displays, taken from the
 * installed provider or, without one, from Qt. One mutex guards the provider pointer.
 */
#include "files/FitPreview.h"

#include <QGuiApplication>
#include <QMutex>
#include <QScreen>
#include <algorithm>

namespace FitPreview {

namespace {

class QtScreens final : public ScreenProvider {
public:
    QList<Screen> screens() const override
    {
        QList<Screen> list;
        if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
            return list;
        for (const QScreen* screen : QGuiApplication::screens())
            list << Screen { QSizeF(screen->geometry().size()), screen->devicePixelRatio() };
        return list;
    }
};

QMutex g_mutex;
std::shared_ptr<ScreenProvider> g_provider;

} // namespace

void setScreenProvider(std::shared_ptr<ScreenProvider> provider)
{
    QMutexLocker lock(&g_mutex);
    g_provider = std::move(provider);
}

int pixelSize()
{
    std::shared_ptr<ScreenProvider> provider;
    {
        QMutexLocker lock(&g_mutex);
        // The copy keeps the provider alive and lets screens() run outside the lock, even if
        // another thread replaces it meanwhile.
        provider = g_provider;
    }
    if (!provider)
        return pixelSize(QtScreens().screens());
    return pixelSize(provider->screens());
}

int pixelSize(const QList<Screen>& screens)
{
    int best = 2048;
    bool any = false;
    for (const Screen& s : screens) {
        // A 1440 x 900 screen at scale 2 gives min(2700, 2880) = 2700.
        const int value = int(std::min(s.size.height() * s.scale * 1.5, s.size.width() * s.scale));
        best = any ? std::max(best, value) : value;
        any = true;
    }
    return std::clamp(best, 2048, 4096);
}

} // namespace FitPreview
