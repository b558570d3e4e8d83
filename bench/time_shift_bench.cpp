// Times the batch capture-time shift of a whole folder by +1 hour through ImageStore (the
// reference read, every file's EXIF read, the in-place writes, sidecars and the one cache
// update), and optionally `exiftool -overwrite_original -AllDates+=1` on a copy of the folder.
//
// Usage: time_shift_bench FOLDER [EXIFTOOL_COPY]
// FOLDER is changed in place (its files' dates move by one hour): run it on a scratch copy.
// EXIFTOOL_COPY, when given, is a second copy of the same files for exiftool. The caches live in
// a fresh temporary home. Run by hand; never a timed test.
#include "library/ImageStore.h"
#include "platform/DecoderProcess.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <cstdio>

namespace {

void isolateHome(const QTemporaryDir& home)
{
    const QByteArray root = QFile::encodeName(home.path());
    qputenv("HOME", root);
    for (const char* name : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_CONFIG_HOME"}) {
        const QByteArray dir = root + '/' + QByteArray(name).toLower();
        QDir().mkpath(QFile::decodeName(dir));
        qputenv(name, dir);
    }
}

void waitFor(const std::function<bool()>& done)
{
    while (!done())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
}

} // namespace

int main(int argc, char** argv)
{
    DecoderProcess::serveIfAsked(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FOLDER [EXIFTOOL_COPY]\n", argv[0]);
        return 2;
    }
    const QString folder = QFileInfo(QString::fromLocal8Bit(argv[1])).absoluteFilePath();
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/vantelle-bench-home-XXXXXX"));
    if (!home.isValid())
        return 2;
    isolateHome(home);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("Vantelle"));

    ImageStore store;
    store.setSortOrder(SortOrder::filename);
    store.loadFolder(folder);
    const TaskHandle load = *store.loadTask;
    waitFor([&] { return load.future().isFinished(); });

    // The reference: the first image with a capture date.
    ImageItemPtr reference;
    UuidSet all;
    for (const ImageItemPtr& item : store.items()) {
        all.insert(item->id);
        if (!reference && item->exifInfo().captureDate)
            reference = item;
    }
    if (!reference) {
        std::fprintf(stderr, "no image with a capture date in %s\n", qPrintable(folder));
        return 1;
    }
    store.setSelectedIDs(all);
    store.selectionOrder = {reference->id};

    QElapsedTimer clock;
    clock.start();
    store.batchTimeShift(reference->exifInfo().captureDate->addSecs(3600));
    waitFor([&] { return store.timeShiftResult().has_value(); });
    const double shiftMs = clock.nsecsElapsed() / 1e6;
    const QString firstLine = store.timeShiftResult()->message.section(QLatin1Char('\n'), 0, 0);

    std::printf("folder: %s (%lld images)\n", qPrintable(folder), qlonglong(store.items().size()));
    std::printf("processors (nproc): %d, workers: %d\n", QThread::idealThreadCount(), ImageStore::scanConcurrency());
    std::printf("vantelle batch shift +1 h: %.1f ms (%s)\n", shiftMs, qPrintable(firstLine));

    if (argc >= 3) {
        const QString copy = QFileInfo(QString::fromLocal8Bit(argv[2])).absoluteFilePath();
        QProcess exiftool;
        exiftool.setProcessChannelMode(QProcess::MergedChannels);
        clock.restart();
        exiftool.start(QStringLiteral("exiftool"), {QStringLiteral("-overwrite_original"), QStringLiteral("-AllDates+=1"), copy});
        exiftool.waitForFinished(-1);
        const double exiftoolMs = clock.nsecsElapsed() / 1e6;
        const QString summary = QString::fromUtf8(exiftool.readAll()).trimmed().replace(QLatin1Char('\n'), QStringLiteral("; "));
        std::printf("exiftool -overwrite_original -AllDates+=1: %.1f ms (%s)\n", exiftoolMs, qPrintable(summary.right(160)));
        std::printf("ratio vantelle / exiftool: 1/%.1f\n", exiftoolMs / shiftMs);
    }
    return 0;
}
