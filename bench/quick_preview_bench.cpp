// The grid's quick preview on a real folder, through the main window and its key handling:
//  - Space to the first frame, drawn with the image's grid thumbnail;
//  - Space to the frame with the sharp screen-fit preview, cold (first opening of the image)
//    and warm (opened again: RAW files find their stored fit render);
//  - with the preview open, an arrow key to the next image's first frame.
// Prints medians, the 90th percentile and the worst case with the load average, since the machine
// may be shared. Run by hand:
//   build/bench/quick_preview_bench FOLDER [SAMPLES]
// FOLDER is made by scripts/make-bench-folder (2000 files for the figures the project reports).
#include "files/FitPreview.h"
#include "files/PersistenceGate.h"
#include "focus/FocusTimerManager.h"
#include "focus/InactivityNudgeManager.h"
#include "library/ImageStore.h"
#include "platform/DecoderProcess.h"
#include "platform/UserDefaults.h"
#include "projects/ProjectStore.h"
#include "settings/AppSettings.h"
#include "settings/KeyBindings.h"
#include "ui/grid/GridView.h"
#include "ui/grid/QuickPreviewOverlay.h"
#include "ui/main/ContentView.h"
#include "ui/main/MainWindowState.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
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

QString loadAverage()
{
    QFile file("/proc/loadavg");
    if (!file.open(QIODevice::ReadOnly))
        return "unknown";
    return QString::fromLatin1(file.readAll()).section(' ', 0, 2);
}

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
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FOLDER [SAMPLES]   (scripts/make-bench-folder makes FOLDER)\n", argv[0]);
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    const int samples = argc > 2 ? std::max(4, atoi(argv[2])) : 60;

    UserDefaults defaults(home.filePath("defaults.json"));
    AppSettings settings(defaults);
    KeyBindings bindings(defaults);
    ImageStore store;
    ProjectStore projects;
    FocusTimerManager focusTimer(defaults);
    InactivityNudgeManager nudge;
    ContentView view({ store, settings, bindings, projects, focusTimer, nudge });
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
    std::printf("folder: %d images, fit preview %d px\n", count, FitPreview::pixelSize());
    view.windowState().setViewMode(ViewMode::grid);
    QApplication::processEvents();
    // The folder's offer of high-resolution previews would sit over the window: declined.
    store.setHiResResumePromptNewCount(std::nullopt);

    QuickPreviewOverlay& preview = view.quickPreview();
    const auto frame = [&] { view.repaint(); };
    const auto space = [&] {
        QTest::keyClick(&view, Qt::Key_Space);
    };
    Stats firstFrame, sharpCold, sharpWarm, arrowFrame;
    int withoutThumbnail = 0, arrowWithoutThumbnail = 0, failed = 0;
    const int stride = std::max(1, count / samples);
    for (int i = 0; i + 1 < count && int(sharpCold.ms.size()) < samples; i += stride) {
        // The image in view with its grid thumbnail, as the user sees it before pressing Space.
        store.isSystemReselecting = true;
        store.setSelectedIndex(i);
        store.isSystemReselecting = false;
        const ImageItemPtr item = store.selectedItem();
        if (!spin([&] { return !item->thumbnail().isNull() || item->thumbnailUnavailable(); }, 20000))
            continue;
        if (item->thumbnail().isNull())
            ++withoutThumbnail;

        for (const bool warm : { false, true }) {
            QElapsedTimer timer;
            timer.start();
            space();
            frame();
            const double first = timer.nsecsElapsed() / 1e6;
            if (!warm && preview.item() == item && !preview.shownImage().isNull())
                firstFrame.ms.push_back(first);
            const QImage thumbnail = item->thumbnail();
            const bool sharp = spin([&] {
                return preview.previewFailed()
                    || (!preview.previewImage().isNull() && preview.previewImage().cacheKey() != thumbnail.cacheKey());
            }, 30000);
            frame();
            const double ms = timer.nsecsElapsed() / 1e6;
            if (sharp && !preview.previewFailed())
                (warm ? sharpWarm : sharpCold).ms.push_back(ms);
            else if (!warm)
                ++failed;
            if (warm) {
                // While open: the arrow key to the next image's first frame.
                QElapsedTimer arrow;
                arrow.start();
                QTest::keyClick(&view, Qt::Key_Right);
                frame();
                arrowFrame.ms.push_back(arrow.nsecsElapsed() / 1e6);
                if (preview.shownImage().isNull())
                    ++arrowWithoutThumbnail;
            }
            space(); // closed again
            QApplication::processEvents();
        }
    }
    firstFrame.print("Space -> first frame with the grid thumbnail");
    sharpCold.print("Space -> sharp fit preview, cold");
    sharpWarm.print("Space -> sharp fit preview, warm");
    arrowFrame.print("arrow key while open -> next image's first frame");
    std::printf("images without a grid thumbnail: %d; without a preview: %d; arrow frames without a thumbnail: %d\n",
                withoutThumbnail, failed, arrowWithoutThumbnail);
    std::printf("load average after: %s\n", qPrintable(loadAverage()));
    PersistenceGate::shared().waitForPendingWrites();
    return 0;
}
