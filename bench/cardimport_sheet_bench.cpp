// Imports a card of many fixture copies with the card-import sheet on screen and reports how
// long the main thread was kept from its event loop (the worst gap between 1 ms timer ticks)
// and how often the progress rows repainted. Run by hand, on the offscreen platform unless
// QT_QPA_PLATFORM says otherwise (xcb under Xvfb):
//   cardimport_sheet_bench FIXTURES WORK [COUNT]
// FIXTURES is the shared fixtures folder (its raw/ and jpeg/ files are copied round-robin onto
// WORK/card/DCIM/100CANON until COUNT files, 2000 by default); the import goes into WORK/dest.
#include "LoadAverage.h"
#include "cardimport/ui/CardImportView.h"
#include "platform/DecoderProcess.h"
#include "projects/ProjectStore.h"
#include "platform/Scheduler.h"
#include "platform/UserDefaults.h"
#include "ui/kit/TransferProgressRow.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cstdio>

namespace {

bool buildCard(const QString& fixtures, const QString& dcim, int count)
{
    QStringList sources;
    for (const char* folder : { "raw", "jpeg" }) {
        QDirIterator it(fixtures + QLatin1Char('/') + QLatin1String(folder), QDir::Files);
        while (it.hasNext())
            sources << it.next();
    }
    sources.sort();
    if (sources.isEmpty())
        return false;
    const QString folder = dcim + QStringLiteral("/100CANON");
    QDir().mkpath(folder);
    for (int i = 0; i < count; ++i) {
        const QString from = sources[i % sources.size()];
        const QString name = QStringLiteral("IMG_%1.%2").arg(i, 4, 10, QLatin1Char('0')).arg(QFileInfo(from).suffix());
        const QString to = folder + QLatin1Char('/') + name;
        if (!QFileInfo::exists(to) && !QFile::copy(from, to))
            return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    DecoderProcess::serveIfAsked(argc, argv);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3) {
        std::fprintf(stderr, "usage: cardimport_sheet_bench FIXTURES WORK [COUNT]\n");
        return 2;
    }
    const QString fixtures = args[1];
    const QString work = QDir(args[2]).absolutePath();
    const int count = args.size() > 3 ? args[3].toInt() : 2000;
    const QString dcim = work + QStringLiteral("/card/DCIM");
    const QString dest = work + QStringLiteral("/dest");
    if (!buildCard(fixtures, dcim, count)) {
        std::fprintf(stderr, "could not build the card from %s\n", qPrintable(fixtures));
        return 1;
    }
    QDir(dest).removeRecursively();
    QDir().mkpath(dest);

    UserDefaults defaults(work + QStringLiteral("/defaults.json"));
    ProjectStore::Options storeOptions;
    storeOptions.saveURL = work + QStringLiteral("/projects.plist");
    storeOptions.thumbnailsFolder = work + QStringLiteral("/Thumbnails");
    storeOptions.scheduler = std::make_shared<ManualScheduler>();
    storeOptions.defaults = &defaults;
    storeOptions.preloadThumbnails = false;
    ProjectStore projects(storeOptions);
    CardImportView::Environment env;
    env.manager.defaults = &defaults;
    env.manager.detectCards = [] { return QList<CameraCard> {}; };
    CardImportView view(projects, dest, [] {}, env);
    view.show();
    CardImportManager& manager = view.manager();
    manager.setSingleFolder(true);
    manager.setSourceA(dcim);

    // The main thread's gaps between ticks of a 1 ms timer, while the import runs.
    QList<qint64> gapsUs;
    QElapsedTimer clock;
    qint64 last = -1;
    QHash<TransferProgressRow*, int> paints;
    QList<QPointer<TransferProgressRow>> rows;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(1);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed() / 1000;
        if (last >= 0)
            gapsUs << now - last;
        last = now;
        for (TransferProgressRow* row : view.screen()->progressRows()) {
            if (!paints.contains(row))
                rows << row;
            paints[row] = row->paintCount();
        }
    });
    int publishes = 0;
    QObject::connect(manager.progressA(), &CardImportProgress::doneChanged, [&] { ++publishes; });
    qint64 runningSince = -1;
    qint64 runningUntil = -1;
    QObject::connect(&manager, &CardImportManager::phaseChanged, [&] {
        if (manager.phase() == CardImportManager::Phase::running && runningSince < 0)
            runningSince = clock.elapsed();
        if (manager.phase() == CardImportManager::Phase::succeeded || manager.phase() == CardImportManager::Phase::finished) {
            runningUntil = clock.elapsed();
            // exit(), not quit(): quit() first asks every window to close, and the sheet refuses
            // until its success screen is confirmed, so the loop would go on for ever.
            QTimer::singleShot(200, &app, [] { QCoreApplication::exit(0); });
        }
    });
    QObject::connect(&manager, &CardImportManager::preCopyNoticeChanged, [&] {
        if (manager.preCopyNotice())
            QTimer::singleShot(0, &app, [&] { manager.continueAfterNotice(CardImportFileManager::ClashResolution::keepBoth); });
    });
    QObject::connect(&manager, &CardImportManager::errorMessageChanged, [&] {
        if (manager.errorMessage()) {
            std::fprintf(stderr, "import failed: %s\n", qPrintable(*manager.errorMessage()));
            QCoreApplication::exit(1);
        }
    });

    QTimer::singleShot(300, &app, [&] {
        clock.start();
        tick.start();
        manager.start();
    });
    const int rc = app.exec();
    if (rc != 0 || runningSince < 0 || runningUntil < 0)
        return rc ? rc : 1;

    std::sort(gapsUs.begin(), gapsUs.end());
    auto pct = [&](double p) { return gapsUs.isEmpty() ? 0.0 : gapsUs[std::min<qsizetype>(gapsUs.size() - 1, qsizetype(p * gapsUs.size()))] / 1000.0; };
    const qsizetype over16 = std::count_if(gapsUs.begin(), gapsUs.end(), [](qint64 g) { return g > 16000; });
    int totalPaints = 0;
    for (int p : std::as_const(paints))
        totalPaints += p;
    const double runningS = (runningUntil - runningSince) / 1000.0;
    const auto& results = manager.results();
    std::printf("%d files, %s in %.2f s (platform %s)\n", count,
                results.isEmpty() ? "no result" : qPrintable(results.first().summary), runningS,
                qPrintable(QGuiApplication::platformName()));
    std::printf("main thread: worst gap %.1f ms, 99th percentile %.2f ms, median %.2f ms, gaps over 16 ms: %lld of %lld\n",
                pct(1.0), pct(0.99), pct(0.5), (long long)over16, (long long)gapsUs.size());
    std::printf("progress: %d publishes (%.1f/s), %d row paints over %d rows (%.1f/s)\n", publishes, publishes / runningS,
                totalPaints, int(paints.size()), totalPaints / runningS);
    std::printf("nproc %d, load average %s\n", QThread::idealThreadCount(), qPrintable(loadAverage()));
    return 0;
}
