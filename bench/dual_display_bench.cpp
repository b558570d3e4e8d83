// The second-display preview following the grid's selection, through the main window:
//  - a selection change to the image after the one shown, once the preview has had time to
//    prefetch it;
//  - a jump to an image far away (not prefetched);
//  - a held arrow key at 30 moves a second: frames that show an image other than the one
//    selected at that moment, and frames after the key is released that show anything but the
//    last selection.
// The time is from the selection change to the preview's first frame of the new image (its
// grid thumbnail or better). Without QT_QPA_PLATFORM the program runs on the offscreen platform
// with two screens of its own. Prints medians, the 90th percentile and the worst case with the
// load average, since the machine may be shared. Run by hand:
//   build/bench/dual_display_bench FOLDER [SAMPLES]
// FOLDER is made by scripts/make-bench-folder (2000 files for the figures the project reports).
#include "LoadAverage.h"

#include "files/PersistenceGate.h"
#include "focus/FocusTimerManager.h"
#include "focus/InactivityNudgeManager.h"
#include "library/ImageStore.h"
#include "platform/DecoderProcess.h"
#include "platform/UserDefaults.h"
#include "projects/ProjectStore.h"
#include "settings/AppSettings.h"
#include "settings/KeyBindings.h"
#include "ui/image/DualDisplayManager.h"
#include "ui/image/DualDisplayPreviewView.h"
#include "ui/image/MainImageLoader.h"
#include "ui/image/MainImageView.h"
#include "ui/main/ContentView.h"
#include "ui/main/MainWindowState.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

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

void idle(int ms)
{
    spin([] { return false; }, ms);
}

struct Stats {
    std::vector<double> ms;
    void print(const char* what) const
    {
        if (ms.empty()) {
            std::printf("%s: no samples\n", what);
            return;
        }
        std::vector<double> s = ms;
        std::sort(s.begin(), s.end());
        std::printf("%s: n=%zu median %.2f ms, p90 %.2f ms, worst %.2f ms\n", what, s.size(), s[s.size() / 2],
                    s[std::min(s.size() - 1, s.size() * 9 / 10)], s.back());
    }
};

} // namespace

int main(int argc, char** argv)
{
    DecoderProcess::serveIfAsked(argc, argv);
    QTemporaryDir home;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        QFile screens(home.filePath("screens.json"));
        if (screens.open(QIODevice::WriteOnly))
            screens.write(R"({ "screens": [
                { "name": "1-main", "x": 0, "y": 0, "width": 1920, "height": 1080, "logicalDpi": 96, "dpr": 1 },
                { "name": "2-side", "x": 1920, "y": 0, "width": 1920, "height": 1080, "logicalDpi": 96, "dpr": 1 } ] })");
        screens.close();
        qputenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + screens.fileName()).toUtf8());
    }
    qputenv("HOME", home.path().toUtf8());
    for (const char* sub : { "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CONFIG_HOME" })
        qputenv(sub, home.filePath(QString::fromLatin1(sub).toLower()).toUtf8());
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FOLDER [SAMPLES]   (scripts/make-bench-folder makes FOLDER)\n", argv[0]);
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    const int samples = argc > 2 ? std::max(4, atoi(argv[2])) : 40;

    UserDefaults defaults(home.filePath("defaults.json"));
    AppSettings settings(defaults);
    KeyBindings bindings(defaults);
    ImageStore store;
    ProjectStore projects;
    FocusTimerManager focusTimer(defaults);
    InactivityNudgeManager nudge;
    DualDisplayManager manager;
    ContentView::Environment env { store, settings, bindings, projects, focusTimer, nudge };
    env.dualDisplay = &manager;
    ContentView view(std::move(env));
    view.resize(1600, 1000);
    view.show();

    std::printf("nproc %d, load average before: %s\n", QThread::idealThreadCount(), qPrintable(loadAverage()));
    store.loadFolder(folder);
    if (!spin([&] { return !store.isLoading() && !store.items().isEmpty(); }, 300000)
        || !spin([&] { return !store.isIndexing(); }, 300000)) {
        std::fprintf(stderr, "folder did not load\n");
        return 1;
    }
    const int count = int(store.items().size());
    view.windowState().setViewMode(ViewMode::grid);
    store.setHiResResumePromptNewCount(std::nullopt);
    store.setSelectedIndex(0);
    manager.open(store, settings, projects);
    if (!manager.isActive() || !manager.previewView()) {
        std::fprintf(stderr, "the preview did not open (%lld screens)\n", qlonglong(QGuiApplication::screens().size()));
        return 1;
    }
    std::printf("folder: %d images; preview on %s\n", count,
                qPrintable(manager.previewWindow()->screen() ? manager.previewWindow()->screen()->name() : QString("?")));
    MainImageView& image = manager.previewView()->imageView();
    MainImageLoader& loader = image.loader();
    QWidget* window = manager.previewWindow();
    const auto shows = [&](const ImageItemPtr& item) {
        return loader.displayItemID() == item->id && !loader.displayImage().isNull();
    };
    // From the selection change to the preview's first frame of the image.
    const auto timeTo = [&](int index) -> std::optional<double> {
        const ImageItemPtr item = store.items()[index];
        QElapsedTimer timer;
        timer.start();
        store.setSelectedIndex(index);
        if (!spin([&] { return shows(item); }, 30000))
            return std::nullopt;
        window->repaint();
        return timer.nsecsElapsed() / 1e6;
    };

    Stats prefetched, cold;
    int failed = 0;
    const int stride = std::max(7, count / samples);
    for (int i = 0; i + 1 < count && int(prefetched.ms.size()) < samples; i += stride) {
        // A jump far from the last image: nothing of it was prefetched.
        if (const auto ms = timeTo(i))
            cold.ms.push_back(*ms);
        else
            ++failed;
        idle(400); // the neighbours are prefetched meanwhile
        if (const auto ms = timeTo(i + 1))
            prefetched.ms.push_back(*ms);
        else
            ++failed;
    }

    // A held arrow key at 30 moves a second, in keyboard mode in the grid.
    int frames = 0, stale = 0, staleAfterRelease = 0;
    bool released = false;
    QObject::connect(&loader, &MainImageLoader::displayImageChanged, &loader, [&] {
        ++frames;
        const ImageItemPtr selected = store.selectedItem();
        if (!selected || loader.displayItemID() != selected->id) {
            ++stale;
            if (released)
                ++staleAfterRelease;
        }
    });
    store.setSelectedIndex(0);
    idle(400);
    frames = stale = 0;
    const int moves = std::min(count - 1, 120);
    QElapsedTimer held;
    held.start();
    for (int m = 0; m < moves; ++m) {
        QTest::keyClick(&view, Qt::Key_Right);
        const qint64 due = (m + 1) * 1000 / 30;
        spin([&] { return held.elapsed() >= due; }, 1000);
    }
    released = true;
    const ImageItemPtr last = store.selectedItem();
    QElapsedTimer settle;
    settle.start();
    const bool settled = spin([&] { return last && shows(last); }, 30000);
    const double settleMs = settle.nsecsElapsed() / 1e6;
    idle(500);

    prefetched.print("selection -> preview first frame, prefetched");
    cold.print("selection -> preview first frame, not prefetched");
    std::printf("held arrow, %d moves at 30/s (ended on image %d): %d frames, %d stale while held, %d stale after "
                "release; last image shown %s %.2f ms after release\n",
                moves, last ? int(store.items().indexOf(last)) : -1, frames, stale - staleAfterRelease,
                staleAfterRelease, settled ? "" : "NOT", settleMs);
    std::printf("failed samples: %d\n", failed);
    std::printf("load average after: %s\n", qPrintable(loadAverage()));
    manager.close();
    PersistenceGate::shared().waitForPendingWrites();
    return 0;
}
