/*
 * Runs ImageStore's batch time shift on small generated files in a temporary folder and checks the
 * outcome in the files, the sidecars, the metadata cache and the items in memory. A test writes
 * its images, loads the folder, and selects images with the reference first. The new date given
 * for the reference then sets the amount by which the selected files move. The shift runs in the
 * background, so the tests wait for its summary, or, where no shift should start, let the
 * reference read finish before they look. Splitting the work into chunks and limiting progress
 * reports are tested on their own, without files.
 */
#include "LoadTestHelpers.h"
#include "ScopedTimeZone.h"
#include "TiffBuilder.h"

#include "files/ExifReader.h"
#include "files/MetadataCache.h"
#include "files/RawCameraGate.h"
#include "files/RawDateWriter.h"

#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>

using namespace loadtest;

namespace {

constexpr const char* exifFormat = "yyyy:MM:dd HH:mm:ss";

// Holds a rating but no dates, so date properties found in such a sidecar after a shift must have
// been added by it.
const QByteArray validSidecar =
    "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
    "<rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" xmp:Rating=\"2\"/></rdf:RDF></x:xmpmeta>";

// A TIFF-structured RAW whose Exif IFD holds DateTimeOriginal and DateTimeDigitized.
QString makeRaw(const QString& dir, const QString& name, const char* date)
{
    const QString path = dir + QLatin1Char('/') + name;
    // Model, and a pixel size so that a cached record is complete.
    const auto tiff = tifftest::build(false, {tifftest::Entry{0x0110, 2, 5, QByteArray("Cam1", 5)}},
                                      {tifftest::date(0x9003, date), tifftest::date(0x9004, date),
                                       tifftest::Entry{0xa002, 4, 1, QByteArray("\x40\0\0\0", 4)},
                                       tifftest::Entry{0xa003, 4, 1, QByteArray("\x30\0\0\0", 4)}});
    // An empty path tells the caller that the file could not be written.
    return vtest::writeFile(path, tiff.bytes) ? path : QString();
}

// The text of the file's first date value, as stored.
QString storedDate(const QString& path)
{
    const QByteArray bytes = vtest::readFile(path);
    const auto offsets = RawDateWriter::locateDateFieldOffsets(bytes, 0);
    // A file without date fields gives an empty string, which matches no expected date.
    if (!offsets || offsets->isEmpty())
        return {};
    // An EXIF date is 19 characters, as in "2023:05:01 10:00:00"; the terminating NUL after it is
    // left out.
    return QString::fromLatin1(bytes.mid(offsets->first(), 19));
}

// Reads the text as local time, so the result depends on the time zone in force at the call. Text
// that does not fit the format gives an invalid date.
QDateTime local(const char* text)
{
    return QDateTime::fromString(QString::fromLatin1(text), exifFormat);
}

// One temporary folder and the store that opens it. The images have to be written before load(),
// and load() has to succeed before select(), which looks the items up by name.
struct Folder {
    QTemporaryDir dir;
    // Declared after dir and so destroyed before it: the folder still exists while the store is
    // torn down.
    ImageStore store;

    bool load()
    {
        store.loadFolder(dir.path());
        return waitForLoad(store);
    }
    // Selects the named images; the first one is the reference.
    void select(const QStringList& keys)
    {
        UuidSet ids;
        // The set of ids has no order, so selectionOrder alone says which image is the reference.
        // It is cleared first, or the previous selection's reference would stay in front.
        store.selectionOrder.clear();
        for (const QString& key : keys) {
            const ImageItemPtr item = itemNamed(store, key);
            ids.insert(item->id);
            store.selectionOrder.append(item->id);
        }
        store.setSelectedIDs(ids);
    }
    // Starts a shift and waits for its summary.
    std::optional<TimeShiftSummary> shift(const QDateTime& newReferenceDate)
    {
        // Clears the summary of an earlier shift, which would otherwise end the wait below at
        // once.
        store.setTimeShiftResult(std::nullopt);
        store.batchTimeShift(newReferenceDate);
        // A shift that is refused or never ends leaves no summary; the wait then times out and the
        // caller gets nullopt.
        if (!vtest::waitUntil([&] { return store.timeShiftResult().has_value(); }, 30000))
            return std::nullopt;
        return store.timeShiftResult();
    }
    // Lets a started reference read come back to the main thread (the gate runs reads in order).
    void settle()
    {
        // Not waitForFinished: that may run the probe at once on this thread, ahead of the read.
        const QFuture<void> probe = RawCameraGate::shared().run([] {});
        vtest::waitUntil([&] { return probe.isFinished(); });
        // The finished probe shows only that the read is over. What it hands to the main thread
        // still arrives through the event loop, and handling one event may queue another, hence
        // several rounds.
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
    }
};

} // namespace

// The chunk size is the count divided by the workers, rounded up: 10 over 4 gives 3, so 3, 3, 3
// and 1. Rounding up can leave fewer chunks than workers, as 5 over 4 makes only three. A list no
// longer than the number of workers stays whole (4 over 4 is one chunk of 4), and an empty list
// still gives one empty chunk.
TEST(TimeShift, ChunksAreConsecutiveRunsOfEqualSize)
{
    struct Case {
        int count;
        int workers;
        QList<int> sizes;
    } cases[] = {
        {10, 4, {3, 3, 3, 1}}, {5, 4, {2, 2, 1}}, {4, 4, {4}}, {3, 4, {3}}, {7, 1, {7}}, {0, 4, {0}}, {12, 6, {2, 2, 2, 2, 2, 2}},
    };
    for (const Case& c : cases) {
        QList<int> list;
        for (int i = 0; i < c.count; ++i)
            list.append(i);
        const auto chunks = ImageStore::chunked(list, c.workers);
        QList<int> sizes, joined;
        for (const auto& chunk : chunks) {
            sizes.append(int(chunk.size()));
            joined += chunk;
        }
        EXPECT_EQ(sizes, c.sizes) << c.count << " over " << c.workers;
        // Joined again, the chunks must give the list itself: nothing lost, repeated or reordered.
        EXPECT_EQ(joined, list);
    }
}

TEST(TimeShift, ProgressIsPublishedAtMostTenTimesASecondAndAtTheEnd)
{
    // A clock moved by hand makes the 50 and 110 ms gaps exact, however slowly the test runs.
    auto clock = std::make_shared<ManualClock>();
    QList<int> published;
    TimeShiftCounter counter(5, [&](int attempted) { published.append(attempted); }, clock);
    counter.recordSuccess("a", QDateTime());  // first: always
    clock->advanceMs(50);
    counter.recordFailure("b.jpg: x");        // 50 ms later: held back
    clock->advanceMs(60);
    counter.recordSuccess("c", QDateTime());  // 110 ms after the last: published
    counter.recordSuccess("d", QDateTime());  // at once: held back
    counter.recordSuccess("e", QDateTime());  // the last: always
    // The values held back, 2 and 4, are not made up for later; the next published number already
    // includes them.
    EXPECT_EQ(published, QList<int>({1, 3, 5}));
    const auto totals = counter.totals();
    EXPECT_EQ(totals.attempted, 5);
    // A failure counts as attempted but not as succeeded, and it leaves no cache update: five
    // attempts, one failure, four updates.
    EXPECT_EQ(totals.succeeded, 4);
    EXPECT_EQ(totals.failures, QStringList({"b.jpg: x"}));
    EXPECT_EQ(totals.cacheUpdates.size(), 4);
}

TEST(TimeShift, TwoImagesMoveByOneHourAndTakeTheirNewPlaces)
{
    VT_REQUIRE_TOOL("exiftool");
    Folder f;
    const QString a = makeRaw(f.dir.path(), "a.nef", "2023:05:01 10:00:00");
    const QString b = makeRaw(f.dir.path(), "b.nef", "2023:05:01 10:30:00");
    makeRaw(f.dir.path(), "c.nef", "2023:05:01 10:45:00");
    ASSERT_TRUE(writeFile(f.dir.filePath("a.xmp"), validSidecar));
    const qint64 sizeBefore = QFileInfo(a).size();
    ASSERT_TRUE(f.load());
    ASSERT_EQ(keys(f.store.items()), "a.nef,b.nef,c.nef");
    f.store.setSelectedIndex(0);
    // The reference is b although a sorts first. From b, 10:30 to 11:30 is one hour; had a been
    // taken, the shift would be an hour and a half and a would end at 11:30.
    f.select({"b.nef", "a.nef"});

    const auto summary = f.shift(local("2023:05:01 11:30:00"));
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->title, "Batch Change Time");
    EXPECT_EQ(summary->message, "2 out of 2 images have been changed.");
    EXPECT_FALSE(f.store.isShiftingTime());
    EXPECT_EQ(f.store.timeShiftProgress()->current(), 2);
    EXPECT_EQ(f.store.timeShiftProgress()->total(), 2);

    EXPECT_EQ(storedDate(a), "2023:05:01 11:00:00");
    EXPECT_EQ(storedDate(b), "2023:05:01 11:30:00");
    // The new date is as long as the old one and replaces it in place, so the file must not grow
    // or shrink.
    EXPECT_EQ(QFileInfo(a).size(), sizeBefore);
    EXPECT_EQ(itemNamed(f.store, "a.nef")->exifInfo().captureDate, local("2023:05:01 11:00:00"));
    // Sorted by capture date: the shifted images move behind c; the selected image stays selected.
    EXPECT_EQ(keys(f.store.items()), "c.nef,a.nef,b.nef");
    ASSERT_TRUE(f.store.selectedItem());
    EXPECT_EQ(f.store.selectedItem()->cacheKey, "a.nef");

    // Another program reads the sidecar's dates as the file's.
    const auto sidecar = vtest::runTool("exiftool", {"-s3", "-XMP-exif:DateTimeOriginal", "-XMP-xmp:CreateDate", f.dir.filePath("a.xmp")});
    EXPECT_EQ(sidecar.out, "2023:05:01 11:00:00\n2023:05:01 11:00:00\n");
    // exiftool calls DateTimeDigitized CreateDate, so this also covers the second date, which
    // storedDate does not look at.
    const auto file = vtest::runTool("exiftool", {"-s3", "-ExifIFD:DateTimeOriginal", "-ExifIFD:CreateDate", a});
    EXPECT_EQ(file.out, "2023:05:01 11:00:00\n2023:05:01 11:00:00\n");

    // Reopened: the new dates come from the cache, without reading the files' EXIF again.
    markCachedModels(f.dir.path());
    ASSERT_TRUE(f.load());
    for (const char* key : {"a.nef", "b.nef"}) {
        const ImageItemPtr item = itemNamed(f.store, key);
        // The files themselves say "Cam1", so "cached" can only have come from the cache record.
        EXPECT_EQ(item->exifInfo().cameraModel, "cached") << key;
    }
    EXPECT_EQ(itemNamed(f.store, "b.nef")->exifInfo().captureDate, local("2023:05:01 11:30:00"));
    EXPECT_EQ(keys(f.store.items()), "c.nef,a.nef,b.nef");
}

TEST(TimeShift, FailedFilesAreListedAndTheOthersGoOn)
{
    Folder f;
    for (const char* name : {"r1.nef", "r2.nef", "r3.nef"})
        makeRaw(f.dir.path(), name, "2023:05:01 10:00:00");
    const QString jpeg = makeJpeg(f.dir.path(), "z.jpg", "2023:05:01 10:00:00");
    ASSERT_FALSE(jpeg.isEmpty());
    // Kept to prove below that a file reported as failed is left byte for byte as it was.
    const QByteArray jpegBefore = vtest::readFile(jpeg);
    // r3's sidecar is not UTF-8: its dates move, it is reported, its cache record is not updated.
    const QByteArray badSidecar = "<x:xmpmeta>\xFF\xFE</x:xmpmeta>";
    ASSERT_TRUE(writeFile(f.dir.filePath("r3.xmp"), badSidecar));
    ASSERT_TRUE(f.load());
    f.store.setSortOrder(SortOrder::filename);
    f.select({"r1.nef", "r2.nef", "r3.nef", "z.jpg"});

    // The reference goes from 10:00 to 09:00, so this shift is negative.
    const auto summary = f.shift(local("2023:05:01 09:00:00"));
    ASSERT_TRUE(summary);
    // r3's dates did change: it is not listed as failed (a retry would shift it twice) but
    // apart, saying what was not updated.
    EXPECT_EQ(summary->message, "3 out of 4 images have been changed.\n\nFailed:\n"
                                "z.jpg: EXIF date fields not found in this file\n\n"
                                "Changed, but not completely (do not shift these again):\n"
                                "r3.nef: dates changed, but its sidecar was not updated");
    EXPECT_TRUE(vtest::readFile(jpeg) == jpegBefore);
    EXPECT_EQ(itemNamed(f.store, "z.jpg")->exifInfo().captureDate, local("2023:05:01 10:00:00"));
    EXPECT_EQ(storedDate(f.dir.filePath("r3.nef")), "2023:05:01 09:00:00");
    // The item in memory follows the file's new date even though the cache record, checked below,
    // does not.
    EXPECT_EQ(itemNamed(f.store, "r3.nef")->exifInfo().captureDate, local("2023:05:01 09:00:00"));
    EXPECT_TRUE(vtest::readFile(f.dir.filePath("r3.xmp")) == badSidecar);
    EXPECT_EQ(keys(f.store.items()), "r1.nef,r2.nef,r3.nef,z.jpg"); // file-name order stays

    const MetadataCache::Records cache = MetadataCache::load(f.dir.path());
    EXPECT_EQ(cache.value("r1.nef").captureDate, local("2023:05:01 09:00:00"));
    EXPECT_NE(cache.value("r3.nef").captureDate, local("2023:05:01 09:00:00"));
}

TEST(TimeShift, AJpegAmongThreeRawsIsTheOneFailure)
{
    Folder f;
    for (const char* name : {"r1.nef", "r2.nef", "r3.nef"})
        makeRaw(f.dir.path(), name, "2023:05:01 10:00:00");
    makeJpeg(f.dir.path(), "z.jpg", "2023:05:01 10:00:00");
    ASSERT_TRUE(f.load());
    f.select({"r1.nef", "r2.nef", "r3.nef", "z.jpg"});
    // With no sidecar in the way, the summary has a list of failures but no section on incomplete
    // changes. Seven seconds is a shift like any other; only a difference of zero is ignored.
    const auto summary = f.shift(local("2023:05:01 10:00:07"));
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->message, "3 out of 4 images have been changed.\n\nFailed:\nz.jpg: EXIF date fields not found in this file");
}

TEST(TimeShift, NothingHappensWithoutAShiftToMake)
{
    Folder f;
    makeRaw(f.dir.path(), "a.nef", "2023:05:01 10:00:00");
    makeRaw(f.dir.path(), "b.nef", "2023:05:01 11:00:00");
    makeJpeg(f.dir.path(), "undated.jpg");
    ASSERT_TRUE(f.load());
    struct Case {
        const char* what;
        QStringList selection;
        QDateTime newDate;
    } cases[] = {
        {"no selection", {}, local("2023:05:01 12:00:00")},
        {"one image", {"a.nef"}, local("2023:05:01 12:00:00")},
        {"reference without a date", {"undated.jpg", "a.nef"}, local("2023:05:01 12:00:00")},
        {"zero shift", {"a.nef", "b.nef"}, local("2023:05:01 10:00:00")},
    };
    // These cases are passed over in silence, unlike a start during another operation, which
    // beeps.
    QSignalSpy beeps(&f.store, &ImageStore::beepRequested);
    for (const Case& c : cases) {
        f.select(c.selection);
        f.store.batchTimeShift(c.newDate);
        // The reference's date is read in the background. Without this wait the checks below could
        // pass before the store has decided anything.
        f.settle();
        EXPECT_FALSE(f.store.isShiftingTime()) << c.what;
        EXPECT_FALSE(f.store.timeShiftResult()) << c.what;
        EXPECT_FALSE(f.store.timeShiftTask) << c.what;
    }
    EXPECT_EQ(beeps.count(), 0);
    EXPECT_EQ(storedDate(f.dir.filePath("a.nef")), "2023:05:01 10:00:00");
    EXPECT_EQ(storedDate(f.dir.filePath("b.nef")), "2023:05:01 11:00:00");
}

TEST(TimeShift, ASecondStartIsRefusedWhileAShiftOrAnExportRuns)
{
    Folder f;
    makeRaw(f.dir.path(), "a.nef", "2023:05:01 10:00:00");
    makeRaw(f.dir.path(), "b.nef", "2023:05:01 11:00:00");
    ASSERT_TRUE(f.load());
    f.select({"a.nef", "b.nef"});
    QSignalSpy beeps(&f.store, &ImageStore::beepRequested);
    for (int running = 0; running < 2; ++running) {
        // The first round has only an export running, the second only a shift, so each flag must
        // refuse the start by itself.
        f.store.setIsCopying(running == 0);
        f.store.setIsShiftingTime(running == 1);
        f.store.batchTimeShift(local("2023:05:01 12:00:00"));
        f.settle();
        EXPECT_EQ(beeps.count(), running + 1);
        EXPECT_FALSE(f.store.timeShiftTask);
    }
    f.store.setIsShiftingTime(false);
    // An export that starts while the reference is read still stops the shift.
    f.store.batchTimeShift(local("2023:05:01 12:00:00"));
    // No events are processed between the start and this line, so the start has already been
    // accepted when the flag changes. The third beep therefore shows that the flags are looked at
    // again once the read is back.
    f.store.setIsCopying(true);
    f.settle();
    EXPECT_EQ(beeps.count(), 3);
    EXPECT_FALSE(f.store.timeShiftTask);
    EXPECT_EQ(storedDate(f.dir.filePath("a.nef")), "2023:05:01 10:00:00");
}

TEST(TimeShift, CancelStopsEveryChunkAfterTheFileItIsWriting)
{
    Folder f;
    QStringList names;
    for (int i = 0; i < 10; ++i) {
        names << QStringLiteral("img%1.nef").arg(i);
        makeRaw(f.dir.path(), names.last(), "2023:05:01 10:00:00");
    }
    ASSERT_TRUE(f.load());
    f.store.setSortOrder(SortOrder::filename);
    f.select(names);
    // The number depends on the machine, so the expected counts are derived from it: with 4
    // workers, 10 files make 4 chunks and the summary says 4 out of 10.
    const int chunks = int(ImageStore::chunked(names, ImageStore::scanConcurrency()).size());

    QSemaphore started, gate;
    f.store.shiftFileDate = [&](const QString& path, double delta) {
        started.release();
        // Holds each chunk inside its first file until the test opens the gate. Each call that
        // gets through hands the permit on, so a single release from the test lets them all pass.
        gate.acquire();
        gate.release();
        return RawDateWriter::shiftDate(path, delta);
    };
    f.store.batchTimeShift(local("2023:05:01 10:10:00"));
    // Waits until every chunk is inside a file. The chunks have to run side by side for this, as
    // none can finish while the gate is shut.
    ASSERT_TRUE(vtest::waitUntil([&] { return started.available() >= chunks; }, 20000));
    ASSERT_TRUE(f.store.isShiftingTime());
    ASSERT_TRUE(f.store.timeShiftTask);
    // Cancel comes before the gate opens; in the other order a chunk could go on to its second
    // file and the counts would no longer be exact.
    f.store.timeShiftTask->cancel();
    gate.release();
    ASSERT_TRUE(vtest::waitUntil([&] { return f.store.timeShiftResult().has_value(); }, 20000));

    EXPECT_EQ(f.store.timeShiftResult()->message,
              QStringLiteral("%1 out of 10 images have been changed.\n\nOperation canceled at user request.").arg(chunks));
    int moved = 0;
    for (const QString& name : names)
        moved += storedDate(f.dir.filePath(name)) == "2023:05:01 10:10:00";
    EXPECT_EQ(moved, chunks);
    int cached = 0;
    for (const CachedItemMetadata& record : MetadataCache::load(f.dir.path()))
        cached += record.captureDate == local("2023:05:01 10:10:00");
    // Files finished before the cancel took effect are recorded in the cache too, so the cache and
    // the files agree after a canceled shift.
    EXPECT_EQ(cached, chunks);
}

TEST(TimeShift, EveryFileMovesByTheSameWallClockAmountAcrossADaylightSavingChange)
{
    VT_REQUIRE_TOOL("exiftool");
    if (!vtest::ScopedTimeZone::available("Europe/Berlin"))
        GTEST_SKIP() << "time zone data not installed";
    // Set before the store exists, because the dates are read as local time when the folder loads.
    vtest::ScopedTimeZone berlin("Europe/Berlin");
    Folder f;
    // Clocks go forward at 02:00 on 2024-03-31: one file before the change, one after.
    const QString before = makeRaw(f.dir.path(), "before.nef", "2024:03:31 01:45:00");
    const QString after = makeRaw(f.dir.path(), "after.nef", "2024:03:31 03:15:00");
    ASSERT_TRUE(writeFile(f.dir.filePath("before.xmp"), validSidecar));
    ASSERT_TRUE(f.load());
    f.select({"after.nef", "before.nef"});
    const auto summary = f.shift(local("2024:03:31 04:15:00"));
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->message, "2 out of 2 images have been changed.");
    EXPECT_EQ(storedDate(after), "2024:03:31 04:15:00");
    // 02:45 does not exist on that night's clock. Adding 3600 elapsed seconds to 01:45 would give
    // 03:45 instead.
    EXPECT_EQ(storedDate(before), "2024:03:31 02:45:00"); // one wall-clock hour, not one elapsed hour
    const auto sidecar = vtest::runTool("exiftool", {"-s3", "-XMP-exif:DateTimeOriginal", f.dir.filePath("before.xmp")});
    EXPECT_EQ(sidecar.out, "2024:03:31 02:45:00\n");
    // The expected date comes from the reader's own parser rather than local(), since this time
    // falls in the skipped hour and both sides must treat it alike.
    EXPECT_EQ(itemNamed(f.store, "before.nef")->exifInfo().captureDate, ExifReader::parseExifDate("2024:03:31 02:45:00"));
}
