#pragma once
// Decoders that stand in for the files in the staged-loading tests: each image made carries the
// file it was made for and its kind in its text keys, so a test can tell what is on screen.
// Decodes run on the real worker pools; a gate holds them until a test opens it.
#include "TestSupport.h"

#include "library/ImageStore.h"
#include "platform/Clock.h"
#include "platform/Scheduler.h"
#include "platform/UserDefaults.h"
#include "settings/AppSettings.h"
#include "ui/image/MainImageLoader.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QMutex>
#include <QRandomGenerator>
#include <QSet>
#include <QThread>
#include <QUuid>
#include <atomic>
#include <memory>

namespace loadertest {

inline QImage tagged(const QString& url, const QString& kind, QSize size = { 64, 48 })
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::darkGray);
    image.setText(QStringLiteral("item"), url);
    image.setText(QStringLiteral("kind"), kind);
    return image;
}

inline QString itemOf(const QImage& image) { return image.text(QStringLiteral("item")); }
inline QString kindOf(const QImage& image) { return image.text(QStringLiteral("kind")); }

// A switch the worker threads wait on.
struct Gate {
    std::atomic<bool> open { true };
    void wait() const
    {
        QElapsedTimer timer;
        timer.start();
        while (!open.load() && timer.elapsed() < 10000)
            QThread::msleep(1);
    }
};

struct FakeFiles {
    QMutex mutex;
    QSet<QString> hqFiles; // urls with a full-quality preview file
    QSet<QString> broken;  // urls that yield no image at any stage
    Gate fitGate;
    Gate hqGate;
    Gate highResGate;
    Gate stampGate; // the image's drive, asked whether a full-quality file exists
    std::atomic<int> maxDelayMs { 0 }; // random extra time per decode
    std::atomic<int> fitCalls { 0 };
    std::atomic<int> hqCalls { 0 };
    std::atomic<int> highResCalls { 0 };
    std::atomic<int> stampReadsOnMainThread { 0 };

    bool isBroken(const QString& url)
    {
        QMutexLocker lock(&mutex);
        return broken.contains(url);
    }
    bool hasHQ(const QString& url)
    {
        QMutexLocker lock(&mutex);
        return hqFiles.contains(url);
    }
    void delay()
    {
        if (const int max = maxDelayMs.load(); max > 0)
            QThread::msleep(QRandomGenerator::global()->bounded(max + 1));
    }
};

inline MainImageLoader::Decoders fakeDecoders(const std::shared_ptr<FakeFiles>& files)
{
    MainImageLoader::Decoders d;
    d.loadHQ = [files](const MainImageLoader::CacheRequest&, const QString& url) {
        ++files->hqCalls;
        files->hqGate.wait();
        files->delay();
        return files->hasHQ(url) && !files->isBroken(url) ? tagged(url, "hq", { 128, 96 }) : QImage();
    };
    d.containsHQ = [files](const MainImageLoader::CacheRequest&, const QString& url) {
        if (QThread::currentThread() == QCoreApplication::instance()->thread())
            ++files->stampReadsOnMainThread;
        files->stampGate.wait();
        return files->hasHQ(url);
    };
    d.fitPreview = [files](const QString& url, int, int rotation) {
        ++files->fitCalls;
        files->fitGate.wait();
        files->delay();
        if (files->isBroken(url))
            return QImage();
        QImage image = tagged(url, "fit", { 96, 64 });
        image.setText(QStringLiteral("rotation"), QString::number(rotation));
        return image;
    };
    d.highRes = [files](const QString& url, const std::optional<MainImageLoader::CacheRequest>&) {
        ++files->highResCalls;
        files->highResGate.wait();
        files->delay();
        return files->isBroken(url) ? QImage() : tagged(url, "full", { 256, 192 });
    };
    d.maxPixelSize = [] { return 2048; };
    d.isLowPowerMode = [] { return false; };
    return d;
}

// A store with n items, a loader with fake decoders, manual time and timers.
struct LoaderFixture {
    explicit LoaderFixture(int n)
        : defaults(QDir(vtest::testHome()).filePath(QUuid::createUuid().toString(QUuid::WithoutBraces) + ".json"))
        , settings(defaults)
    {
        Clock::setShared(clock);
        ImageItemList list;
        for (int i = 0; i < n; ++i)
            list.append(ImageItem::create(QStringLiteral("/shoot/IMG_%1.CR3").arg(i, 4, 10, QChar('0')), "/shoot"));
        store.setItems(list);
        store.previewScope = PreviewCache::Scope { QStringLiteral("test-folder") };
        store.setSelectedIndex(0);
        loader = std::make_unique<MainImageLoader>(store, settings, fakeDecoders(files), scheduler);
        loader->setForceHighRes({ [this] { return forceHighRes; }, [this](bool v) { forceHighRes = v; } });
        // As the view drives it.
        QObject::connect(&store, &ImageStore::selectedIndexChanged, loader.get(),
                         [this] { loader->selectionChanged(); });
    }
    ~LoaderFixture()
    {
        loader.reset();
        // Work still on the pools finishes against the fakes, which it keeps alive.
        files->fitGate.open = files->hqGate.open = files->highResGate.open = files->stampGate.open = true;
        Clock::setShared(nullptr);
    }

    ImageItemPtr item(int i) const { return store.items().at(i); }
    QString url(int i) const { return store.items().at(i)->url; }
    void select(int i) { store.setSelectedIndex(i); }
    // Spins the event loop until the predicate holds.
    bool waitFor(const std::function<bool()>& predicate, int timeoutMs = 10000)
    {
        return vtest::waitUntil(predicate, timeoutMs);
    }
    // Lets queued deliveries arrive.
    void settle(int ms = 30) { vtest::spinEvents(ms); }

    UserDefaults defaults;
    AppSettings settings;
    ImageStore store;
    std::shared_ptr<ManualScheduler> scheduler = std::make_shared<ManualScheduler>();
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<FakeFiles> files = std::make_shared<FakeFiles>();
    std::unique_ptr<MainImageLoader> loader;
    bool forceHighRes = false;
};

} // namespace loadertest
