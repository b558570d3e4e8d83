// The single-image view on a real folder: time from a selection change to the new image painted,
// with the next image prefetched and without (its large image dropped first), and the time to a
// sharp 100 % view of a full RAW decode (cold: no stored full-quality file; warm: the stored file).
// Prints medians and the worst case with the load average, since the machine may be shared.
// Run by hand:
//   build/bench/single_image_bench [FOLDER [STEPS]]
// FOLDER defaults to a copy of the shared RAW and JPEG fixtures (scripts/make-bench-folder makes
// larger ones); the RAW decode uses raw/colorchart.dng from the shared fixtures.
#include "files/FitPreview.h"
#include "library/ImageStore.h"
#include "platform/DecoderProcess.h"
#include "platform/UserDefaults.h"
#include "projects/ProjectStore.h"
#include "settings/AppSettings.h"
#include "ui/image/MainImageLoader.h"
#include "ui/image/MainImageView.h"
#include "ui/image/ZoomPanState.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

QString fixturesDir()
{
    const QString env = qEnvironmentVariable("VANTELLE_FIXTURES_DIR");
    if (!env.isEmpty())
        return env;
    return QDir(QCoreApplication::applicationDirPath()).absoluteFilePath("../../../shared/fixtures");
}

bool spin(const std::function<bool()>& done, int timeoutMs = 60000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 1);
        QThread::usleep(100);
    }
    return true;
}

struct Stats {
    std::vector<double> ms;
    void add(double v) { ms.push_back(v); }
    void print(const char* what) const
    {
        if (ms.empty()) {
            std::printf("%s: no samples\n", what);
            return;
        }
        std::vector<double> s = ms;
        std::sort(s.begin(), s.end());
        std::printf("%s: n=%zu median %.1f ms, p90 %.1f ms, worst %.1f ms\n", what, s.size(), s[s.size() / 2],
                    s[std::min(s.size() - 1, s.size() * 9 / 10)], s.back());
    }
};

QString loadAverage()
{
    QFile file("/proc/loadavg");
    if (!file.open(QIODevice::ReadOnly))
        return "unknown";
    return QString::fromLatin1(file.readAll()).section(' ', 0, 2);
}

struct Window {
    explicit Window(const QString& home)
        : defaults(QDir(home).filePath("defaults.json"))
        , settings(defaults)
        , view(store, settings, projects, zoom)
    {
        view.setForceHighRes({ [this] { return force; }, [this](bool v) { force = v; } });
        view.resize(1600, 1000);
        view.show();
    }
    bool open(const QString& folder)
    {
        store.loadFolder(folder);
        return spin([&] { return !store.isLoading() && !store.items().isEmpty(); })
            && spin([&] { return !store.isIndexing(); });
    }
    // Selects index and waits until the view has painted an image of that item that is its large
    // image (stage 2 done); answers the milliseconds from the selection to that paint.
    double step(int index)
    {
        QElapsedTimer timer;
        timer.start();
        store.setSelectedIndex(index);
        const ImageItemPtr item = store.selectedItem();
        const bool ok = spin([&] {
            return view.loader().displayItemID() == item->id && !item->highQualityImage().isNull()
                && view.shownImage().cacheKey() == item->highQualityImage().cacheKey();
        });
        // The frame with it, drawn now (it may have been drawn already in the last event round).
        view.repaint();
        return ok ? timer.nsecsElapsed() / 1e6 : -1;
    }

    UserDefaults defaults;
    AppSettings settings;
    ImageStore store;
    ProjectStore projects;
    ZoomPanState zoom;
    MainImageView view;
    bool force = false;
};

} // namespace

int main(int argc, char** argv)
{
    DecoderProcess::serveIfAsked(argc, argv);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    for (const char* sub : { "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CONFIG_HOME" })
        qputenv(sub, home.filePath(QString::fromLatin1(sub).toLower()).toUtf8());
    QApplication app(argc, argv);

    const QString fixtures = fixturesDir();
    QTemporaryDir made;
    QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    const int steps = argc > 2 ? std::max(4, atoi(argv[2])) : 40;
    if (folder.isEmpty()) {
        // The shared RAW and JPEG fixtures, copied round robin under distinct names.
        QStringList sources;
        for (const char* sub : { "raw", "jpeg" }) {
            QDirIterator it(QDir(fixtures).filePath(sub), QDir::Files, QDirIterator::Subdirectories);
            while (it.hasNext())
                sources << it.next();
        }
        sources.sort();
        if (sources.isEmpty()) {
            std::fprintf(stderr, "no fixtures at %s (set VANTELLE_FIXTURES_DIR or pass a folder)\n", qPrintable(fixtures));
            return 1;
        }
        for (int i = 0; i < 60; ++i) {
            const QString src = sources[i % sources.size()];
            QFile::copy(src, made.filePath(QString("%1-%2").arg(i, 5, 10, QChar('0')).arg(QFileInfo(src).fileName())));
        }
        folder = made.path();
    }

    std::printf("nproc %d, load average before: %s\n", QThread::idealThreadCount(), qPrintable(loadAverage()));
    {
        Window w(home.path());
        if (!w.open(folder)) {
            std::fprintf(stderr, "folder did not load\n");
            return 1;
        }
        const int count = int(w.store.items().size());
        std::printf("folder: %d images, fit preview %d px\n", count, FitPreview::pixelSize());
        Stats prefetched, cold;
        w.step(0);
        for (int i = 1; i < std::min(steps, count); ++i) {
            const ImageItemPtr next = w.store.items().at(i);
            if (i % 2 == 0) {
                // Prefetched: wait for the neighbour's screen-fit preview, then step.
                if (!spin([&] { return !next->highQualityImage().isNull(); }, 20000))
                    continue; // a file with no picture
                prefetched.add(w.step(i));
            } else {
                // Not prefetched: wait for the prefetch to settle, drop what it made, then step.
                spin([&] { return !next->highQualityImage().isNull(); }, 20000);
                w.store.setHighQualityImage(QImage(), next, false);
                const double ms = w.step(i);
                if (ms >= 0)
                    cold.add(ms);
            }
        }
        prefetched.print("selection change -> new image painted, prefetched");
        cold.print("selection change -> screen-fit preview painted, not prefetched");
    }

    const QString dng = QDir(fixtures).filePath("raw/colorchart.dng");
    if (QFile::exists(dng)) {
        Stats coldRaw, warmRaw;
        for (int run = 0; run < 3; ++run) {
            QTemporaryDir one;
            QFile::copy(dng, one.filePath("colorchart.dng"));
            Window w(home.path());
            if (!w.open(one.path()))
                continue;
            const ImageItemPtr item = w.store.items().first();
            for (int pass = 0; pass < 2; ++pass) {
                // Back to fit with no large image in memory; pass 1 finds the stored full-quality file.
                w.zoom.setIsFitMode(true);
                spin([&] { return !w.view.loader().displayImage().isNull() && !w.view.loader().isLoadingHighRes(); });
                w.store.setHighQualityImage(QImage(), item, false);
                QElapsedTimer timer;
                timer.start();
                w.force = true;
                w.zoom.toggleFit(1.0);
                const bool ok = spin([&] {
                    return item->highResLoaded && !w.view.loader().isLoadingHighRes()
                        && w.view.shownImage().cacheKey() == item->highQualityImage().cacheKey();
                });
                w.view.repaint();
                if (!ok)
                    continue;
                const double ms = timer.nsecsElapsed() / 1e6;
                (pass == 0 ? coldRaw : warmRaw).add(ms);
                if (run == 0 && pass == 0)
                    std::printf("colorchart.dng full decode: %dx%d pixels, drawn at %.0fx%.0f points\n",
                                item->highQualityImage().width(), item->highQualityImage().height(),
                                w.view.shownPointSize().width(), w.view.shownPointSize().height());
            }
        }
        coldRaw.print("zoom to 100% -> full RAW decode painted (no stored file)");
        warmRaw.print("zoom to 100% -> stored full-quality file painted");
    } else {
        std::printf("no %s: RAW decode not measured\n", qPrintable(dng));
    }
    std::printf("load average after: %s\n", qPrintable(loadAverage()));
    return 0;
}
