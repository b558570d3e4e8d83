// The batch capture-time shift: the reference file's date is read, the shift starts on the main
// thread, the files are shifted in consecutive chunks on worker threads (one chunk per worker,
// its files one after the other), each file's new date reaches its item on the main thread,
// the metadata cache is updated once with stamps taken after the edits, and the summary ends
// the run on the main thread. A journal of the run (TimeShiftJournal) is on disk from before the
// first file is touched until the run ends: a run cut off is reported at the next launch, or
// when its folder opens, file by file, and can be finished without shifting any file twice.
#include "library/ImageStore.h"

#include "files/ExifReader.h"
#include "files/FileStamp.h"
#include "files/MetadataCache.h"
#include "files/RawCameraGate.h"
#include "files/XMPManager.h"
#include "library/Log.h"
#include "library/TimeShiftJournal.h"
#include "platform/BackgroundWork.h"
#include "platform/FileOps.h"
#include "platform/ThreadPools.h"

#include <QFileInfo>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

namespace {

// "yyyy:MM:dd HH:mm:ss" as an XMP date value "yyyy-MM-ddTHH:mm:ss".
QByteArray xmpValue(const QString& exifText)
{
    return TimeShiftJournal::sidecarValue(exifText.toLatin1());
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
    // Finishing a run cut off: the files' entries of its record, and the writer that completes them.
    QList<TimeShiftJournal::File> recorded;
    std::function<RawDateWriter::Result(const QString&, const QList<RawDateWriter::FieldChange>&)> completer;
    std::function<void(ImageStore*, const TimeShiftCounter::Totals&)> finished; // main thread
    std::function<void(ImageStore*, const QString& error)> notStarted;           // main thread
    std::unique_ptr<TimeShiftJournal> journal;
    // Finishing a run cut off: its record, which this run goes on in, and each file's index in it.
    std::shared_ptr<TimeShiftJournal::Claim> claim;
    QList<int> recordIndices;

    // The journal, then the chunks, then the end; on a worker thread.
    void run(int workers)
    {
        QStringList paths;
        for (const ImageItemPtr& item : files)
            paths.append(item->url);
        QString error;
        // A run that finishes another goes on in its record, whose values it keeps: a file cut
        // off between two writes is known by them, not by where it stands now.
        journal = claim ? TimeShiftJournal::resume(*claim, &error) : TimeShiftJournal::begin(folder, delta, paths, &error);
        if (!journal) {
            // Without a record a run cut off could not be told apart later: nothing is touched.
            qCWarning(lcImageStore, "[ImageStore] The capture-time shift was not started: its record could not be written: %s",
                      qUtf8Printable(error));
            BackgroundWork::deliver(context, [store = store, error, notStarted = notStarted] { notStarted(store, error); });
            return;
        }
        QList<int> indices;
        for (int i = 0; i < files.size(); ++i)
            indices.append(i);
        QList<QFuture<void>> chunks;
        for (const QList<int>& chunk : ImageStore::chunked(indices, workers))
            chunks.append(QtConcurrent::run(ThreadPools::timeShift(), [this, chunk] { shiftChunk(chunk); }));
        // A chunk not started yet runs here in its turn.
        for (QFuture<void>& chunk : chunks) {
            try {
                chunk.waitForFinished();
            } catch (...) {
            }
        }
        finish();
    }

    void shiftChunk(const QList<int>& chunk) const
    {
        for (const int index : chunk) {
            const ImageItemPtr& item = files[index];
            if (task.isCancelled())
                return;
            const bool fromRecord = index < recorded.size() && !recorded[index].fields.isEmpty();
            const RawDateWriter::Result result = fromRecord ? completer(item->url, recorded[index].fields)
                                                            : writer(item->url, delta);
            if (const auto* error = std::get_if<RawDateWriteError>(&result)) {
                counter->recordFailure(item->filename + QStringLiteral(": ") + ImageStore::timeShiftFailureReason(*error));
                continue;
            }
            const auto& shifted = std::get<RawDateWriter::Shifted>(result);
            // Completed from its record, the sidecar takes the date the record names.
            const bool sidecarWritten = XMPManager::writeDateShiftValue(
                fromRecord && recorded[index].after.size() == 19 ? TimeShiftJournal::sidecarValue(recorded[index].after)
                                                                : xmpValue(shifted.text),
                item->url);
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
            // Its RAW and its sidecar carry the new date: the journal notes it before it counts,
            // once the sidecar's new name is on its drive (the RAW was synced in place).
            if (sidecarWritten && FileOps::syncDirectory(QFileInfo(item->url).absolutePath()).ok())
                journal->markDone(recordIndices.isEmpty() ? index : recordIndices.value(index, -1));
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
        // Every file is accounted for in the summary.
        journal->finish();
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

    launchTimeShift(files, delta, currentFolderURL(), {});
}

void ImageStore::launchTimeShift(const ImageItemList& files, double delta, const std::optional<QString>& folder,
                                 const QString& note, std::shared_ptr<TimeShiftJournal::Claim> claim,
                                 const QList<TimeShiftJournal::File>& recorded, const QList<int>& recordIndices)
{
    m_timeShiftProgress->setCurrent(0);
    m_timeShiftProgress->setTotal(int(files.size()));
    setIsShiftingTime(true);

    auto run = std::make_shared<TimeShiftRun>();
    run->context = this;
    run->store = this;
    run->delta = delta;
    run->files = files;
    run->folder = folder;
    run->claim = std::move(claim);
    run->recordIndices = recordIndices;
    run->writer = shiftFileDate ? shiftFileDate : [](const QString& path, double d) { return RawDateWriter::shiftDate(path, d); };
    run->recorded = recorded;
    run->completer = completeFileDate ? completeFileDate
                                      : [](const QString& path, const QList<RawDateWriter::FieldChange>& changes) {
                                            return RawDateWriter::completeShift(path, changes);
                                        };
    run->counter = std::make_shared<TimeShiftCounter>(int(files.size()), [context = run->context, self = this](int attempted) {
        BackgroundWork::deliver(context, [self, attempted] { self->m_timeShiftProgress->setCurrent(attempted); });
    });
    const bool finishing = run->claim != nullptr;
    run->finished = [total = int(files.size()), note, finishing](ImageStore* s, const TimeShiftCounter::Totals& totals) {
        s->finishTimeShift(totals, total, note);
        if (finishing)
            s->interruptedTimeShiftFinished();
    };
    run->notStarted = [finishing](ImageStore* s, const QString& error) {
        s->setIsShiftingTime(false);
        s->setTimeShiftResult(TimeShiftSummary { QUuid::createUuid(), QStringLiteral("Batch Change Time"),
                                                 QStringLiteral("No image has been changed: Vantelle could not write "
                                                                "the record it keeps of a shift while it runs (%1).")
                                                     .arg(error) });
        if (finishing)
            s->interruptedTimeShiftFinished();
    };
    timeShiftTask = run->task;
    run->task.setFuture(QtConcurrent::run(ThreadPools::timeShift(), [run, workers = scanConcurrency()] { run->run(workers); }));
}

void ImageStore::finishTimeShift(const TimeShiftCounter::Totals& totals, int total, const QString& note)
{
    setIsShiftingTime(false);
    setTimeShiftResult(TimeShiftSummary{QUuid::createUuid(), QStringLiteral("Batch Change Time"),
                                        timeShiftMessage(totals, total) + note});
    if (sortOrder() == SortOrder::captureDate) {
        applySortPreservingSelection();
    } else {
        // Views that show capture dates redraw.
        ImageItem::bumpMetadataGeneration();
        emit itemsChanged();
    }
}

// ---- shifts cut off ----

void ImageStore::checkInterruptedTimeShifts(const std::optional<QString>& folder)
{
    (void)QtConcurrent::run(ThreadPools::utility(), [context = QPointer<QObject>(this), self = this, folder] {
        QList<InterruptedTimeShift> found;
        QList<TimeShiftJournal::Damaged> damaged;
        const QList<TimeShiftJournal::Record> records = TimeShiftJournal::leftBehind(folder, &damaged);
        // A damaged record is told once, with what can be read of it; it is set aside already.
        for (const TimeShiftJournal::Damaged& d : damaged)
            found.append({ d.id, TimeShiftJournal::title(), TimeShiftJournal::message(d), QString(), d.folder, QString(), true });
        for (const TimeShiftJournal::Record& record : records) {
            const TimeShiftJournal::Report report = TimeShiftJournal::classify(record);
            found.append({ record.id, TimeShiftJournal::title(), TimeShiftJournal::message(report),
                           TimeShiftJournal::finishButtonTitle(report), record.folder,
                           TimeShiftJournal::details(report) });
        }
        if (!found.isEmpty())
            BackgroundWork::deliver(context, [self, found] { self->interruptedTimeShiftsFound(found); });
    });
}

void ImageStore::interruptedTimeShiftsFound(const QList<InterruptedTimeShift>& found)
{
    for (const InterruptedTimeShift& shift : found) {
        const auto sameId = [&](const InterruptedTimeShift& other) { return other.id == shift.id; };
        // One being finished or dropped right now is not asked about again.
        if (m_resolvingTimeShifts.contains(shift.id) || (interruptedTimeShift() && interruptedTimeShift()->id == shift.id)
            || std::any_of(m_interruptedTimeShiftQueue.cbegin(), m_interruptedTimeShiftQueue.cend(), sameId))
            continue;
        m_interruptedTimeShiftQueue.append(shift);
    }
    // While a run cut off is being finished, the others wait: it may shift their files.
    if (!interruptedTimeShift() && !m_finishingInterruptedTimeShift && !m_interruptedTimeShiftQueue.isEmpty())
        setInterruptedTimeShift(m_interruptedTimeShiftQueue.takeFirst());
}

void ImageStore::resolveInterruptedTimeShift(QString id, InterruptedTimeShiftChoice choice)
{
    if (interruptedTimeShift() && interruptedTimeShift()->id == id) {
        // A finish may shift the files the next alerts are about: they wait for it, and are read anew.
        const bool next = choice != InterruptedTimeShiftChoice::finish && !m_finishingInterruptedTimeShift
            && !m_interruptedTimeShiftQueue.isEmpty();
        setInterruptedTimeShift(next ? std::optional(m_interruptedTimeShiftQueue.takeFirst()) : std::nullopt);
    }
    switch (choice) {
    case InterruptedTimeShiftChoice::later:
        return;
    case InterruptedTimeShiftChoice::forget:
        m_resolvingTimeShifts.insert(id);
        (void)QtConcurrent::run(ThreadPools::utility(), [context = QPointer<QObject>(this), self = this, id] {
            if (const auto claim = TimeShiftJournal::claim(id))
                claim->remove();
            BackgroundWork::deliver(context, [self, id] { self->m_resolvingTimeShifts.remove(id); });
        });
        return;
    case InterruptedTimeShiftChoice::finish:
        break;
    }
    if (isShiftingTime() || isCopying()) {
        emit beepRequested();
        interruptedTimeShiftFinished();
        return;
    }
    // The files are read again under the record's lock: what the alert said may be stale.
    m_resolvingTimeShifts.insert(id);
    m_finishingInterruptedTimeShift = true;
    (void)QtConcurrent::run(ThreadPools::timeShift(), [context = QPointer<QObject>(this), self = this, id] {
        const auto claim = TimeShiftJournal::claim(id);
        if (!claim) {
            BackgroundWork::deliver(context, [self, id] {
                self->m_resolvingTimeShifts.remove(id);
                self->interruptedTimeShiftFinished();
            });
            return;
        }
        const TimeShiftJournal::Report report = TimeShiftJournal::classify(claim->record());
        QList<int> toShift; // not shifted, or shifted in part: completed from the record
        int sidecarsFixed = 0;
        QStringList sidecarsFailed;
        QStringList disagreeing; // half done otherwise than by a sidecar behind: not touched
        for (int i = 0; i < report.files.size(); ++i) {
            const TimeShiftJournal::File& file = claim->record().files[i];
            if (report.files[i].state == TimeShiftJournal::FileState::notShifted || report.files[i].rawBehind) {
                toShift.append(i);
            } else if (report.files[i].state == TimeShiftJournal::FileState::halfDone && !report.files[i].sidecarBehind) {
                disagreeing.append(QFileInfo(file.path).fileName());
            } else if (report.files[i].sidecarBehind) {
                // The RAW carries the new date: its sidecar gets that date, nothing moves twice.
                if (XMPManager::writeDateShiftValue(TimeShiftJournal::sidecarValue(file.after), file.path))
                    ++sidecarsFixed;
                else
                    sidecarsFailed.append(QFileInfo(file.path).fileName());
            }
        }
        QString note;
        if (sidecarsFixed)
            note += QStringLiteral("\n\n%1 sidecar%2 of images shifted before got the new date of %3 RAW.")
                        .arg(sidecarsFixed)
                        .arg(sidecarsFixed == 1 ? QString() : QStringLiteral("s"))
                        .arg(sidecarsFixed == 1 ? QStringLiteral("its") : QStringLiteral("their"));
        if (!sidecarsFailed.isEmpty())
            note += QStringLiteral("\n\nSidecars that could not be written (their RAW has the new date):\n")
                + sidecarsFailed.join(QLatin1Char('\n'));
        if (!disagreeing.isEmpty())
            note += QStringLiteral("\n\nLeft as they are (the RAW\u2019s date and its sidecar\u2019s disagree):\n")
                + disagreeing.join(QLatin1Char('\n'));
        const QStringList unknown = report.names(TimeShiftJournal::FileState::unknown);
        if (!unknown.isEmpty())
            note += QStringLiteral("\n\nLeft as they are (could not be checked):\n") + unknown.join(QLatin1Char('\n'));
        BackgroundWork::deliver(context, [self, claim, toShift, note, id] {
            // From here the record is gone, or held by the run until it goes.
            self->m_resolvingTimeShifts.remove(id);
            if (toShift.isEmpty()) {
                claim->remove();
                self->setTimeShiftResult(TimeShiftSummary { QUuid::createUuid(), QStringLiteral("Batch Change Time"),
                                                            QStringLiteral("No image needed shifting.") + note });
                self->interruptedTimeShiftFinished();
                return;
            }
            self->finishInterruptedTimeShift(claim, toShift, note);
        });
    });
}

void ImageStore::finishInterruptedTimeShift(const std::shared_ptr<TimeShiftJournal::Claim>& claim,
                                            const QList<int>& toShift, const QString& note)
{
    const TimeShiftJournal::Record& record = claim->record();
    // Its folder is loading (opened to show the run): the run takes the loaded items.
    if (isLoading() && record.folder && currentFolderURL() == record.folder) {
        connect(this, &ImageStore::isLoadingChanged, this,
                [this, claim, toShift, note] { finishInterruptedTimeShift(claim, toShift, note); },
                Qt::SingleShotConnection);
        return;
    }
    if (isShiftingTime() || isCopying()) {
        emit beepRequested();
        interruptedTimeShiftFinished();
        return; // the record stays for the next launch
    }
    // The open folder's items where they are the same files; others stand alone.
    QHash<QString, ImageItemPtr> open;
    for (const ImageItemPtr& item : m_items)
        open.insert(item->url, item);
    ImageItemList files;
    QList<TimeShiftJournal::File> recorded;
    for (const int index : toShift) {
        const TimeShiftJournal::File& file = record.files[index];
        recorded.append(file);
        files.append(open.value(file.path, nullptr)
                         ? open.value(file.path)
                         : ImageItem::create(file.path, record.folder.value_or(QFileInfo(file.path).absolutePath())));
    }
    launchTimeShift(files, record.delta, record.folder, note, claim, recorded, toShift);
}

void ImageStore::interruptedTimeShiftFinished()
{
    m_finishingInterruptedTimeShift = false;
    if (interruptedTimeShift() || m_interruptedTimeShiftQueue.isEmpty())
        return;
    QSet<QString> waiting;
    for (const InterruptedTimeShift& shift : std::as_const(m_interruptedTimeShiftQueue))
        waiting.insert(shift.id);
    const QList<InterruptedTimeShift> told = std::exchange(m_interruptedTimeShiftQueue, {});
    // What the files hold now; a record gone meanwhile is not told any more.
    (void)QtConcurrent::run(ThreadPools::utility(), [context = QPointer<QObject>(this), self = this, waiting, told] {
        QList<InterruptedTimeShift> found;
        for (const TimeShiftJournal::Record& record : TimeShiftJournal::leftBehind()) {
            if (!waiting.contains(record.id))
                continue;
            const TimeShiftJournal::Report report = TimeShiftJournal::classify(record);
            found.append({ record.id, TimeShiftJournal::title(), TimeShiftJournal::message(report),
                           TimeShiftJournal::finishButtonTitle(report), record.folder, TimeShiftJournal::details(report) });
        }
        // Damaged records were set aside when first found: they are told as they were.
        for (const InterruptedTimeShift& shift : told)
            if (shift.setAside)
                found.append(shift);
        BackgroundWork::deliver(context, [self, found] { self->interruptedTimeShiftsFound(found); });
    });
}
