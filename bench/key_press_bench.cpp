// Key press to the mark in the store and the main window repainted, on a folder of 2000 JPEG
// files: 500 mark keys (tag, stars, reject, colour), each after a move to the next image, sent
// through the application's event capture as the platform delivers them. Prints the median and
// the worst time. The sidecar writes go to the persistence gate's threads and are not in the
// measured path; the run waits for them at the end.
// Run by hand: build/bench/key_press_bench [folder size] [presses]
#include "files/PersistenceGate.h"
#include "focus/FocusTimerManager.h"
#include "focus/InactivityNudgeManager.h"
#include "platform/UserDefaults.h"
#include "projects/ProjectStore.h"
#include "library/ImageStore.h"
#include "settings/AppSettings.h"
#include "settings/KeyBindings.h"
#include "ui/main/ContentView.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <cstdio>
#include <vector>

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CACHE_HOME", home.filePath("cache").toUtf8());
    qputenv("XDG_DATA_HOME", home.filePath("data").toUtf8());
    qputenv("XDG_STATE_HOME", home.filePath("state").toUtf8());
    QApplication app(argc, argv);
    const int folderSize = argc > 1 ? atoi(argv[1]) : 2000;
    const int presses = argc > 2 ? atoi(argv[2]) : 500;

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

    const Qt::Key keys[] = { Qt::Key_T, Qt::Key_3, Qt::Key_X, Qt::Key_6 };
    std::vector<double> times;
    times.reserve(presses);
    int landed = 0;
    for (int i = 0; i < presses; ++i) {
        if (store.selectedIndex() >= store.items().size() - 1) {
            store.isSystemReselecting = true;
            store.setSelectedIndex(0);
            store.isSystemReselecting = false;
        } else {
            QTest::keyClick(&view, Qt::Key_Right);
        }
        QApplication::processEvents();
        const ImageItemPtr item = store.selectedItem();
        const quint64 before = ImageItem::metadataGeneration();
        QElapsedTimer t;
        t.start();
        QTest::keyClick(&view, keys[i % 4]);
        view.repaint();
        times.push_back(t.nsecsElapsed() / 1e6);
        if (ImageItem::metadataGeneration() != before)
            ++landed;
        (void)item;
    }
    PersistenceGate::shared().waitForPendingWrites();
    std::sort(times.begin(), times.end());
    std::printf("key press -> mark in store + repaint, %d presses on %d files: median %.3f ms, p95 %.3f ms, worst %.3f ms; "
                "marks landed %d/%d\n",
                presses, folderSize, times[times.size() / 2], times[times.size() * 95 / 100], times.back(), landed,
                presses);
    return 0;
}
