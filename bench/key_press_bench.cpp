// Key press to the painted frame that shows the mark, on a folder of 2000 JPEG files, in the
// single-image view and in the grid: 500 mark keys (tag, stars, reject, colour), each after a
// move to the next image, sent through the application's event capture as the platform delivers
// them; the time runs from the key's event to the end of the next frame the window paints (its
// update request, backing-store flush included) after the mark landed. Prints the median, 95th
// percentile and worst for each view, with the load average. The sidecar writes go to the
// persistence gate's threads and are not in the measured path; the run waits for them at the end.
// Run by hand: nice -n -20 build/bench/key_press_bench [folder size] [presses] [single|grid]
// (and under `taskset -c 0,1` for two cores)
#include "LoadAverage.h"
#include "files/PersistenceGate.h"
#include "focus/FocusTimerManager.h"
#include "focus/InactivityNudgeManager.h"
#include "platform/DecoderProcess.h"
#include "platform/UserDefaults.h"
#include "projects/ProjectStore.h"
#include "library/ImageStore.h"
#include "settings/AppSettings.h"
#include "settings/KeyBindings.h"
#include "ui/main/ContentView.h"
#include "ui/main/MainWindowState.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Notes when the window's last frame ended: the end of each update request it handles.
class FrameClockApplication : public QApplication {
public:
    using QApplication::QApplication;
    QObject* window = nullptr;
    QElapsedTimer clock;
    qint64 lastFrameEndNs = -1;

    bool notify(QObject* receiver, QEvent* event) override
    {
        const bool frame = event->type() == QEvent::UpdateRequest && receiver == window;
        const bool result = QApplication::notify(receiver, event);
        if (frame)
            lastFrameEndNs = clock.nsecsElapsed();
        return result;
    }
};

} // namespace

int main(int argc, char** argv)
{
    DecoderProcess::serveIfAsked(argc, argv);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CACHE_HOME", home.filePath("cache").toUtf8());
    qputenv("XDG_DATA_HOME", home.filePath("data").toUtf8());
    qputenv("XDG_STATE_HOME", home.filePath("state").toUtf8());
    FrameClockApplication app(argc, argv);
    app.clock.start();
    const int folderSize = argc > 1 ? atoi(argv[1]) : 2000;
    const int presses = argc > 2 ? atoi(argv[2]) : 500;
    // A third argument, "single" or "grid", times one view only (for a profiler).
    const QByteArray only = argc > 3 ? QByteArray(argv[3]) : QByteArray();

    QTemporaryDir folder;
    QImage image(320, 214, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    for (int i = 0; i < folderSize; ++i)
        image.save(folder.filePath(QString("IMG_%1.jpg").arg(i, 5, 10, QChar('0'))), "JPEG", 80);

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

    store.loadFolder(folder.path());
    QElapsedTimer wait;
    wait.start();
    while ((store.isLoading() || store.items().size() < folderSize) && wait.elapsed() < 120000)
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    if (store.items().size() < folderSize) {
        std::fprintf(stderr, "folder did not load\n");
        return 1;
    }
    while (store.isIndexing() && wait.elapsed() < 120000)
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    QApplication::processEvents();

    app.window = &view;
    const Qt::Key keys[] = { Qt::Key_T, Qt::Key_3, Qt::Key_X, Qt::Key_6 };
    std::printf("load average: %s\n", qPrintable(loadAverage()));
    for (const ViewMode mode : { ViewMode::develop, ViewMode::grid }) {
        if (!only.isEmpty() && only != (mode == ViewMode::grid ? "grid" : "single"))
            continue;
        view.windowState().setViewMode(mode);
        for (int i = 0; i < 20; ++i)
            QApplication::processEvents();
        std::vector<double> times;
        times.reserve(presses);
        int landed = 0, unpainted = 0;
        for (int i = 0; i < presses; ++i) {
            if (store.selectedIndex() >= store.items().size() - 1) {
                store.isSystemReselecting = true;
                store.setSelectedIndex(0);
                store.isSystemReselecting = false;
            } else {
                QTest::keyClick(&view, Qt::Key_Right);
            }
            // The move's own frame is painted before the mark key comes.
            for (int k = 0; k < 5; ++k)
                QApplication::processEvents();
            const quint64 before = ImageItem::metadataGeneration();
            const qint64 start = app.clock.nsecsElapsed();
            QTest::keyClick(&view, keys[i % 4]);
            if (ImageItem::metadataGeneration() != before)
                ++landed;
            // Until the window has painted a frame after the key.
            QElapsedTimer limit;
            limit.start();
            while (app.lastFrameEndNs < start && limit.elapsed() < 1000)
                QApplication::processEvents(QEventLoop::AllEvents, 1);
            if (app.lastFrameEndNs < start) {
                ++unpainted;
                continue;
            }
            times.push_back((app.lastFrameEndNs - start) / 1e6);
        }
        PersistenceGate::shared().waitForPendingWrites();
        if (times.empty()) {
            std::printf("%s: no frame painted after a key\n", mode == ViewMode::grid ? "grid" : "single image");
            continue;
        }
        std::sort(times.begin(), times.end());
        std::printf("%s: key press -> painted frame, %d presses on %d files: median %.3f ms, p95 %.3f ms, worst %.3f ms; "
                    "marks landed %d/%d, no frame %d\n",
                    mode == ViewMode::grid ? "grid" : "single image", presses, folderSize, times[times.size() / 2],
                    times[times.size() * 95 / 100], times.back(), landed, presses, unpainted);
    }
    return 0;
}
