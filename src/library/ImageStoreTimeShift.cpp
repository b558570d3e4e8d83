// The batch capture-time shift: the reference file's date is read, the shift starts on the main
// thread, the files are shifted in consecutive chunks on worker threads (one chunk per worker,
// its files one after the other), each file's new date reaches its item on the main thread,
// the metadata cache is updated once with stamps taken after the edits, and the summary ends
// the run on the main thread.
#include "library/ImageStore.h"

#include "files/ExifReader.h"
#include "files/FileStamp.h"
#include "files/MetadataCache.h"
#include "files/RawCameraGate.h"
#include "files/XMPManager.h"
#include "platform/BackgroundWork.h"
#include "platform/ThreadPools.h"

#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

namespace {

// "yyyy:MM:dd HH:mm:ss" as an XMP date value "yyyy-MM-ddTHH:mm:ss".
QByteArray xmpValue(const QString& exifText)
{
    QByteArray v = exifText.toLatin1();
    if (v.size() == 19) {
        v[4] = '-';
        v[7] = '-';
        v[10] = 'T';
    }
    return v;
}

struct TimeShiftRun {
    QPointer<QObject> context; // the store, while it exists
    ImageStore* store = nullptr; // used only in calls delivered while the context exists
    double delta = 0;
    TaskHandle task;
    ImageItemList files;
    std::optional<QString> folder;
    std::shared_ptr<TimeShiftCounter> counter;
    std::function<RawDateWriter::Result(const QString&, double)> writer;
    std::function<void(ImageStore*, const TimeShiftCounter::Totals&)> finished; // main thread

    void shiftChunk(const ImageItemList& chunk) const
    {
        for (const ImageItemPtr& item : chunk) {
            if (task.isCancelled())
                return;
            const RawDateWriter::Result result = writer(item->url, delta);
            if (const auto* error = std::get_if<RawDateWriteError>(&result)) {
                counter->recordFailure(item->filename + QStringLiteral(": ") + ImageStore::timeShiftFailureReason(*error));
                continue;
            }
            const auto& shifted = std::get<RawDateWriter::Shifted>(result);
            const bool sidecarWritten = XMPManager::writeDateShiftValue(xmpValue(shifted.text), item->url);
            BackgroundWork::deliver(context, [item, date = shifted.date] {
                ExifInfo info = item->exifInfo();
                info.captureDate = date;
                item->setExifInfo(info);
            });
            // The file's dates moved: what was not updated besides is reported apart, never as a
            // failure (a retry would shift the file twice).
            QStringList notUpdated;
            if (shifted.embeddedDatesNotUpdated)
                notUpdated << QStringLiteral("its embedded XMP dates");
            if (!sidecarWritten)
                notUpdated << QStringLiteral("its sidecar");
            if (notUpdated.isEmpty())
                counter->recordSuccess(item->cacheKey, shifted.date);
            else
                counter->recordIncomplete(item->filename + QStringLiteral(": dates changed, but ")
                                          + notUpdated.join(QStringLiteral(" and "))
                                          + (notUpdated.size() == 1 && !shifted.embeddedDatesNotUpdated
                                                 ? QStringLiteral(" was not updated")
                                                 : QStringLiteral(" were not updated")));
        }
    }

    // After every chunk: the cache, then the summary on the main thread.
    void finish() const
    {
        const TimeShiftCounter::Totals totals = counter->totals();
        if (folder && !totals.cacheUpdates.isEmpty()) {
            QHash<QString, QString> urls;
            for (const ImageItemPtr& item : files)
                if (!urls.contains(item->cacheKey))
                    urls.insert(item->cacheKey, item->url);
            QHash<QString, FileStamp> stamps;
            for (auto it = totals.cacheUpdates.cbegin(); it != totals.cacheUpdates.cend(); ++it) {
                const auto url = urls.constFind(it.key());
                if (url == urls.cend())
                    continue;
                if (const auto stamp = FileStamp::of(*url))
                    stamps.insert(it.key(), *stamp);
            }
            MetadataCache::updateCaptureDates(totals.cacheUpdates, stamps, *folder);
        }
        BackgroundWork::deliver(context, [store = store, totals, finished = finished] { finished(store, totals); });
    }
};

} // namespace

QString ImageStore::timeShiftFailureReason(const RawDateWriteError& error)
{
    switch (error.kind) {
    case RawDateWriteError::Kind::openFailed:
    case RawDateWriteError::Kind::writeFailed:
        return error.detail;
    case RawDateWriteError::Kind::noOriginalDate:
        return QStringLiteral("no original capture date");
    case RawDateWriteError::Kind::structureNotRecognized:
        return QStringLiteral("EXIF date fields not found in this file");
    }
    return {};
}

QString ImageStore::timeShiftMessage(const TimeShiftCounter::Totals& totals, int total)
{
    QString message = QStringLiteral("%1 out of %2 image%3 have been changed.")
                          .arg(totals.succeeded)
                          .arg(total)
                          .arg(total == 1 ? QString() : QStringLiteral("s"));
    if (totals.attempted < total)
        message += QStringLiteral("\n\nOperation canceled at user request.");
    if (!totals.failures.isEmpty())
        message += QStringLiteral("\n\nFailed:\n") + totals.failures.join(QLatin1Char('\n'));
    if (!totals.incomplete.isEmpty())
        message += QStringLiteral("\n\nChanged, but not completely (do not shift these again):\n")
            + totals.incomplete.join(QLatin1Char('\n'));
    return message;
}

void ImageStore::batchTimeShift(const QDateTime& newReferenceDate)
{
    batchTimeShift(WallClockReading { RawDateWriter::wallClockReading(newReferenceDate) });
}

void ImageStore::batchTimeShift(const WallClockReading& newReference)
{
    if (isShiftingTime() || isCopying()) {
        emit beepRequested();
        return;
    }
    const ImageItemPtr reference = firstSelectedItem();
    if (!reference)
        return;
    // The date is read from the file, not taken from the item; the start goes on from the event loop.
    (void)RawCameraGate::shared().run([context = QPointer<QObject>(this), self = this, url = reference->url, newReference] {
        const std::optional<QDateTime> date = ExifReader::readExifSync(url).captureDate;
        BackgroundWork::deliver(context, [self, newReference, date] { self->startTimeShift(newReference, date); });
    });
}

void ImageStore::startTimeShift(const WallClockReading& newReference, const std::optional<QDateTime>& referenceDate)
{
    if (!referenceDate)
        return;
    // A wall-clock difference: every file moves by the same reading across a daylight-saving change.
    const QDateTime from = RawDateWriter::wallClockReading(*referenceDate);
    const QDateTime to(newReference.naive.date(), newReference.naive.time(), Qt::UTC);
    const double delta = double(from.msecsTo(to)) / 1000.0;
    if (delta == 0)
        return;
    ImageItemList files;
    for (const ImageItemPtr& item : m_items)
        if (selectedIDs().contains(item->id))
            files.append(item);
    if (files.size() < 2)
        return;
    // The reference was read while another run or an export may have started.
    if (isShiftingTime() || isCopying()) {
        emit beepRequested();
        return;
    }

    m_timeShiftProgress->setCurrent(0);
    m_timeShiftProgress->setTotal(int(files.size()));
    setIsShiftingTime(true);

    auto run = std::make_shared<TimeShiftRun>();
    run->context = this;
    run->store = this;
    run->delta = delta;
    run->files = files;
    run->folder = currentFolderURL();
    run->writer = shiftFileDate ? shiftFileDate : [](const QString& path, double d) { return RawDateWriter::shiftDate(path, d); };
    run->counter = std::make_shared<TimeShiftCounter>(int(files.size()), [context = run->context, self = this](int attempted) {
        BackgroundWork::deliver(context, [self, attempted] { self->m_timeShiftProgress->setCurrent(attempted); });
    });
    run->finished = [total = int(files.size())](ImageStore* s, const TimeShiftCounter::Totals& totals) {
        s->finishTimeShift(totals, total);
    };
    timeShiftTask = run->task;

    QList<QFuture<void>> chunks;
    for (const ImageItemList& chunk : chunked(files, scanConcurrency()))
        chunks.append(QtConcurrent::run(ThreadPools::timeShift(), [run, chunk] { run->shiftChunk(chunk); }));
    // The run's end waits on the pool for every chunk (a chunk not started yet runs in its place).
    run->task.setFuture(QtConcurrent::run(ThreadPools::timeShift(), [run, chunks]() mutable {
        for (QFuture<void>& chunk : chunks) {
            try {
                chunk.waitForFinished();
            } catch (...) {
            }
        }
        run->finish();
    }));
}

void ImageStore::finishTimeShift(const TimeShiftCounter::Totals& totals, int total)
{
    setIsShiftingTime(false);
    setTimeShiftResult(TimeShiftSummary{QUuid::createUuid(), QStringLiteral("Batch Change Time"), timeShiftMessage(totals, total)});
    if (sortOrder() == SortOrder::captureDate) {
        applySortPreservingSelection();
    } else {
        // Views that show capture dates redraw.
        ImageItem::bumpMetadataGeneration();
        emit itemsChanged();
    }
}
