// Shifts the capture time of every image of a folder through the store, the way the sheet
// starts it, and says on standard output when each file's write starts and when its RAW has
// been written. The crash-safety test kills it at chosen moments and reads what the journal left.
//   time_shift_crash_child FOLDER DELTA_SECONDS STOP_KIND STOP_COUNT
// Lines: "RECORD" once the run's record is on disk (before the first file), "START <thread>
// <name>" before a file's write, "PATCH <thread> <name>" after each value written into it,
// "WROTE <thread> <name>" once its RAW is written (its sidecar not yet), "END" once the summary
// is set. With STOP_KIND "FINISH-PATCH" the child finishes the run a killed child left instead,
// saying "PATCH" after each value it writes. The thread that prints the STOP_COUNT-th line of
// STOP_KIND then stands still, so that the kill lands right there.
#include "library/ImageStore.h"
#include "library/TimeShiftJournal.h"
#include "files/ExifReader.h"
#include "platform/DecoderProcess.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <unistd.h>

namespace {

QByteArray stopKind;
int stopCount = 0;
int seenOfKind = 0; // under sayLock

std::mutex sayLock;

void say(const QByteArray& line)
{
    // The workers write at once: a line and its count go together, so the thread that stands
    // still is the one whose line is the STOP_COUNT-th of its kind on standard output.
    bool stop = false;
    {
        const std::lock_guard lock(sayLock);
        const QByteArray whole = line + '\n';
        std::fwrite(whole.constData(), 1, size_t(whole.size()), stdout);
        std::fflush(stdout);
        stop = !stopKind.isEmpty() && line.startsWith(stopKind) && ++seenOfKind == stopCount;
    }
    if (stop)
        QThread::sleep(30);
}

QByteArray threadTag()
{
    return QByteArray::number(quintptr(QThread::currentThreadId()), 16);
}

// The date writer's own writes, each followed by its line.
RawDateWriter::Options sayingEachWrite(const QByteArray& name)
{
    RawDateWriter::Options options;
    options.writeAt = [name](int fd, const char* data, qint64 n, qint64 offset) -> qint64 {
        const ssize_t written = ::pwrite(fd, data, size_t(n), off_t(offset));
        say("PATCH " + threadTag() + ' ' + name);
        return written;
    };
    return options;
}

} // namespace

int main(int argc, char** argv)
{
    DecoderProcess::serveIfAsked(argc, argv);
    QCoreApplication app(argc, argv);
    if (argc < 5)
        return 2;
    const QString folder = QString::fromLocal8Bit(argv[1]);
    const qint64 delta = QByteArray(argv[2]).toLongLong();
    stopKind = QByteArray(argv[3]);
    stopCount = QByteArray(argv[4]).toInt();
    if (stopKind == "-")
        stopKind.clear();

    if (stopKind == "FINISH-PATCH") {
        stopKind = "PATCH";
        ImageStore store;
        store.completeFileDate = [](const QString& path, const QList<RawDateWriter::FieldChange>& changes) {
            return RawDateWriter::completeShift(path, changes, sayingEachWrite(QFileInfo(path).fileName().toUtf8()));
        };
        store.shiftFileDate = [](const QString& path, double d) {
            return RawDateWriter::shiftDate(path, d, sayingEachWrite(QFileInfo(path).fileName().toUtf8()));
        };
        QObject::connect(&store, &ImageStore::interruptedTimeShiftChanged, &app, [&] {
            if (const auto shift = store.interruptedTimeShift())
                store.resolveInterruptedTimeShift(shift->id, ImageStore::InterruptedTimeShiftChoice::finish);
        });
        QObject::connect(&store, &ImageStore::timeShiftResultChanged, &app, [&] {
            if (store.timeShiftResult()) {
                say("END");
                QTimer::singleShot(0, &app, [&] { app.exit(0); });
            }
        });
        store.checkInterruptedTimeShifts(folder);
        return app.exec();
    }

    ImageStore store;
    ImageItemList items;
    UuidSet ids;
    for (const QString& name :
         QDir(folder).entryList({"*.tif", "*.cr3", "*.CR3", "*.nef", "*.dng"}, QDir::Files, QDir::Name)) {
        items.append(ImageItem::create(folder + '/' + name, folder));
        ids.insert(items.last()->id);
        store.selectionOrder.append(items.last()->id);
    }
    if (items.size() < 2)
        return 2;
    store.setCurrentFolderURL(folder);
    store.setItems(items);
    store.setSelectedIDs(ids);

    std::atomic<bool> recordSeen = false;
    store.shiftFileDate = [&recordSeen](const QString& path, double d) {
        // The first file's start comes after the record (the run writes it first).
        if (!recordSeen.exchange(true)) {
            const auto names = QDir(TimeShiftJournal::directory()).entryList({"*.json"}, QDir::Files);
            if (!names.isEmpty())
                say("RECORD");
        }
        const QByteArray name = QFileInfo(path).fileName().toUtf8();
        say("START " + threadTag() + ' ' + name);
        const RawDateWriter::Result result = RawDateWriter::shiftDate(path, d, sayingEachWrite(name));
        if (std::holds_alternative<RawDateWriter::Shifted>(result))
            say("WROTE " + threadTag() + ' ' + name);
        return result;
    };
    QObject::connect(&store, &ImageStore::timeShiftResultChanged, &app, [&] {
        if (store.timeShiftResult()) {
            say("END");
            QTimer::singleShot(0, &app, [&] { app.exit(0); });
        }
    });
    const ImageItemPtr reference = items.first();
    const auto date = ExifReader::readExifSync(reference->url).captureDate;
    if (!date)
        return 3;
    store.batchTimeShift(date->addSecs(delta));
    return app.exec();
}
